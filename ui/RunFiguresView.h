#pragma once

#include "SpeedUnits.h"

#include <QObject>

class QLabel;
class QTreeWidget;

namespace vq {

class TKeloMeter;
class TRunFigures;

// Shows a test list's figures on a page: one list row per site (site, bytes, time, speed), the
// totals labels with the dial, and the "Last test:" time. It keeps no figures of its own.
class TRunFiguresView : public QObject
{
    Q_OBJECT
public:
    struct Widgets {
        QTreeWidget *list = nullptr;
        QLabel *bytes = nullptr;
        QLabel *time = nullptr;
        QLabel *speed = nullptr;
        TKeloMeter *dial = nullptr;
        QLabel *lastTest = nullptr;
    };
    TRunFiguresView(TRunFigures &figures, const Widgets &widgets, QObject *parent = nullptr);

    // The unit of the speed texts; redraws the rows' speeds (a row measured in no time keeps
    // its text).
    void SetUnit(const TSpeedUnit &unit);

    // The row under test is the current one; at the end of a run it is no longer selected.
    void SetCurrentRow(int row);
    void DeselectRow(int row);

private:
    void rebuild();
    void showRow(int row);
    void showTotals();
    void showLastTest();

    TRunFigures &m_figures;
    Widgets m_w;
    TSpeedUnit m_unit;
};

} // namespace vq
