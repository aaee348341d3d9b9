#include "SpeedDisplays.h"

#include "KeloMeter.h"

#include <QLabel>

namespace vq {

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
        d.dial->setMaxValue(unit.maxValue);
        d.dial->setShowValuesSkip(unit.showValuesSkip);
    }
    const TNumberFormats f;
    for (const Display &d : m_displays) {
        const double value = d.speed() / unit.divisor;
        d.label->setText(f.Speed(value, unit.name));
        d.dial->setPercent(DialPosition(value, unit));
    }
}

} // namespace vq
