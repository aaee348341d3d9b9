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

// Speed labels with their dials, each showing a figure held elsewhere (whole bytes per second),
// redrawn in the program's unit.
class TSpeedDisplays
{
public:
    using Source = std::function<std::int64_t()>;

    void Register(QLabel *label, TKeloMeter *dial, Source speed);
    // Every dial takes the unit's caption and scale, then every label and dial shows its figure
    // in the unit, in the order of registration.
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
