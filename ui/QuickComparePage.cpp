/*
 * Builds the quick-compare page from its designer form and keeps two speeds, the own run's and the
 * others' average, each shown on its own dial and label in the current unit. Both combo boxes are
 * filled from their choice lists in list order, so a box's current index leads straight back to
 * the service value through QuickCompareValue. SetOwnSpeed and SetAverage store bytes per second
 * and redraw one pair. SetUnit swaps the unit and redraws both pairs from the stored values.
 */
#include "QuickComparePage.h"

#include "ui_QuickComparePage.h"

#include "KeloMeter.h"
#include "QuickCompare.h"
#include "SpeedDisplays.h"

namespace vq {

TQuickComparePage::TQuickComparePage(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TQuickComparePage>())
    , m_unit(UnitFor(0))
{
    ui->setupUi(this);
    SetUpSpeedDial(ui->KeloMeter3);
    SetUpSpeedDial(ui->KeloMeter4);
    for (const TQuickCompareChoice &area : QuickCompareAreas())
        ui->ComboBox3->addItem(area.text);
    for (const TQuickCompareChoice &period : QuickComparePeriods())
        ui->ComboBox4->addItem(period.text);
    ui->ComboBox3->setCurrentIndex(0);
    ui->ComboBox4->setCurrentIndex(0);
    connect(ui->Button5, &QPushButton::clicked, this, &TQuickComparePage::getDataClicked);
}

TQuickComparePage::~TQuickComparePage() = default;

QString TQuickComparePage::Area() const
{
    return QuickCompareValue(QuickCompareAreas(), ui->ComboBox3->currentIndex());
}

QString TQuickComparePage::Period() const
{
    return QuickCompareValue(QuickComparePeriods(), ui->ComboBox4->currentIndex());
}

void TQuickComparePage::show(QLabel *label, TKeloMeter *dial, double bytesPerSecond) const
{
    // The dial and label get the speed divided by the unit's divisor; with a divisor of 1000,
    // 2,500,000 bytes per second shows as 2500.
    const double value = bytesPerSecond / m_unit.divisor;
    // Each figure on the unit's own scale, stepped up only as far as it needs.
    ResetDialScale(dial, m_unit);
    ShowOnDial(dial, value, m_unit);
    label->setText(TNumberFormats().Speed(value, m_unit.name));
}

void TQuickComparePage::SetOwnSpeed(double bytesPerSecond)
{
    // The dial and label get the unrounded speed. Only the stored copy goes through RoundHalfEven
    // into whole bytes per second, and SetUnit redraws from that copy.
    m_ownSpeed = RoundHalfEven(bytesPerSecond);
    show(ui->Label22, ui->KeloMeter3, bytesPerSecond);
}

void TQuickComparePage::SetAverage(std::int64_t bytesPerSecond)
{
    m_average = bytesPerSecond;
    show(ui->Label23, ui->KeloMeter4, double(bytesPerSecond));
}

void TQuickComparePage::SetUnit(const TSpeedUnit &unit)
{
    m_unit = unit;
    for (TKeloMeter *dial : {ui->KeloMeter3, ui->KeloMeter4}) {
        dial->setCaption(unit.name);
        ResetDialScale(dial, unit);
        dial->setShowValuesSkip(unit.showValuesSkip);
    }
    // Both pairs are redrawn from the stored whole-byte values, so after a unit change the own
    // speed shows its rounded figure.
    show(ui->Label22, ui->KeloMeter3, double(m_ownSpeed));
    show(ui->Label23, ui->KeloMeter4, double(m_average));
}

QComboBox *TQuickComparePage::ComboBox3() const { return ui->ComboBox3; }
QComboBox *TQuickComparePage::ComboBox4() const { return ui->ComboBox4; }
QPushButton *TQuickComparePage::Button5() const { return ui->Button5; }
TKeloMeter *TQuickComparePage::KeloMeter3() const { return ui->KeloMeter3; }
TKeloMeter *TQuickComparePage::KeloMeter4() const { return ui->KeloMeter4; }
QLabel *TQuickComparePage::Label22() const { return ui->Label22; }
QLabel *TQuickComparePage::Label23() const { return ui->Label23; }

} // namespace vq
