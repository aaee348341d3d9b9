#pragma once

#include "SpeedUnits.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace Ui {
class TQuickComparePage;
}

namespace vq {

class TKeloMeter;

// The "Quick compare" page: the speed of the last standard run beside the average of the
// others that ComboBox3 (whom) and ComboBox4 (when) choose. "Get data" asks the window, which
// asks the service and hands the average back.
class TQuickComparePage : public QWidget
{
    Q_OBJECT
public:
    explicit TQuickComparePage(QWidget *parent = nullptr);
    ~TQuickComparePage() override;

    // The service's values of the two selectors.
    QString Area() const;
    QString Period() const;

    // The speed of the last uploaded standard run, in bytes per second.
    void SetOwnSpeed(double bytesPerSecond);
    // The others' average, in whole bytes per second.
    void SetAverage(std::int64_t bytesPerSecond);
    std::int64_t OwnSpeed() const { return m_ownSpeed; }
    std::int64_t Average() const { return m_average; }

    // The unit of both dials and labels; redraws them.
    void SetUnit(const TSpeedUnit &unit);

    QComboBox *ComboBox3() const;
    QComboBox *ComboBox4() const;
    QPushButton *Button5() const;
    TKeloMeter *KeloMeter3() const;
    TKeloMeter *KeloMeter4() const;
    QLabel *Label22() const;
    QLabel *Label23() const;

Q_SIGNALS:
    // "Get data".
    void getDataClicked();

private:
    void show(QLabel *label, TKeloMeter *dial, double bytesPerSecond) const;

    std::unique_ptr<Ui::TQuickComparePage> ui;
    TSpeedUnit m_unit;
    std::int64_t m_ownSpeed = 0;
    std::int64_t m_average = 0;
};

} // namespace vq
