#pragma once

#include "SpeedUnits.h"

#include <QList>

#include <cstdint>
#include <functional>

class QLabel;

namespace vq {

class TKeloMeter;

// A speed dial as the pages show it: 185 x 169 pixels, values shown, in KB/s until a unit is
// applied.
void SetUpSpeedDial(TKeloMeter *dial);

// Shows a speed, in the unit, on a dial. Within the dial's scale the needle stands where
// DialPosition puts it. A speed past the end of the scale steps the scale up by tens, labels and
// all (a unit of 0-100 goes to 0-1000, 0-10000 ...), until the speed fits; the scale does not
// step down until ResetDialScale.
void ShowOnDial(TKeloMeter *dial, double valueInUnits, const TSpeedUnit &unit);
// The unit's own scale again (a new run, another unit). Returns whether the scale changed.
bool ResetDialScale(TKeloMeter *dial, const TSpeedUnit &unit);

// Speed labels with their dials, each showing a figure held elsewhere (whole bytes per second),
// redrawn in the program's unit.
class TSpeedDisplays
{
public:
    using Source = std::function<std::int64_t()>;

    void Register(QLabel *label, TKeloMeter *dial, Source speed);
    // Every dial takes the unit's caption and its own scale, then every label and dial shows its
    // figure in the unit, in the order of registration.
    void ApplyUnit(const TSpeedUnit &unit) const;

private:
    struct Display {
        QLabel *label;
        TKeloMeter *dial;
        Source speed;
    };
    QList<Display> m_displays;
};

} // namespace vq
