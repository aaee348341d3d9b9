/*
 * Keeps speed dials and labels in step with the chosen speed unit. ResetDialScale puts a dial back
 * on the unit's own maximum. ShowOnDial widens the scale by tens until a reading fits, then scales
 * the unit's dialScale to match before asking DialPosition where the needle goes. TSpeedDisplays
 * holds label, dial and speed source triples; ApplyUnit first resets every dial's caption and
 * scale, then writes each figure, so no widened scale carries over from the previous unit.
 */
#include "SpeedDisplays.h"

#include "KeloMeter.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace vq {

bool ResetDialScale(TKeloMeter *dial, const TSpeedUnit &unit)
{
    if (dial->MaxValue() == unit.maxValue)
        return false;
    dial->setMaxValue(unit.maxValue);
    return true;
}

void ShowOnDial(TKeloMeter *dial, double valueInUnits, const TSpeedUnit &unit)
{
    // The largest scale a speed of up to 99,999,999.99 in any unit needs, and a stop for
    // figures that are no numbers.
    constexpr double kLargestScale = 1e12;
    // Starting from the larger of the dial's current scale and the unit's keeps an earlier
    // widening. Example: unit maximum 100, dial at 100, value 2500: the scale goes 100, 1000,
    // 10000 and stops, since 2500 is not above 10000.
    double scale = std::max(dial->MaxValue(), unit.maxValue);
    if (std::isfinite(valueInUnits))
        while (valueInUnits > scale && scale < kLargestScale)
            scale *= 10;
    dial->setMaxValue(scale);
    TSpeedUnit scaled = unit;
    // dialScale grows by the same factor as the scale, so DialPosition places the needle against
    // the widened scale; going from 100 to 10000 multiplies it by 100.
    scaled.dialScale = unit.dialScale * (scale / unit.maxValue);
    dial->setPercent(DialPosition(valueInUnits, scaled));
}

void SetUpSpeedDial(TKeloMeter *dial)
{
    dial->setFixedSize(185, 169);
    dial->setMaxValue(100.0);
    dial->setShowValues(true);
    dial->setCaption(QStringLiteral("KB/s"));
    QFont font = dial->font();
    font.setPixelSize(11);
    font.setBold(true);
    dial->setFont(font);
}

void TSpeedDisplays::Register(QLabel *label, TKeloMeter *dial, Source speed)
{
    m_displays.append({label, dial, std::move(speed)});
}

void TSpeedDisplays::ApplyUnit(const TSpeedUnit &unit) const
{
    for (const Display &d : m_displays) {
        d.dial->setCaption(unit.name);
        ResetDialScale(d.dial, unit);
        d.dial->setShowValuesSkip(unit.showValuesSkip);
    }
    const TNumberFormats f;
    for (const Display &d : m_displays) {
        // The source gives whole bytes per second; dividing by the unit's divisor gives the figure
        // the label and the dial show.
        const double value = d.speed() / unit.divisor;
        d.label->setText(f.Speed(value, unit.name));
        ShowOnDial(d.dial, value, unit);
    }
}

} // namespace vq
