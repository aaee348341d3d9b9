#pragma once

#include "SpeedUnits.h"

#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vq {

class TKeloMeter;
class TRunFigures;
struct TFileResult;
struct TSiteFiguresRow;

// Shows a test list's figures on a page: one list row per site (site, bytes, time, speed; a
// failed site marked, with the reason and the HTTP status in its tool tip; a tested site's tool
// tip lists its downloads with the steps each took), the totals labels with the dial, and the
// "Last test:" time. It keeps no figures of its own.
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

    // The widths the figures' columns need: the widest figure a row can show (speeds up to
    // 99,999,999.99 in every unit), or the caption when that is wider. The site column takes
    // what is left.
    void FitColumns();

    // The unit of the speed texts; redraws the rows' speeds (a row measured in no time keeps
    // its text).
    void SetUnit(const TSpeedUnit &unit);

    // The row under test is the current one; at the end of a run it is no longer selected.
    void SetCurrentRow(int row);
    void DeselectRow(int row);

    // The tool tip's table of a site's downloads: each one's steps in ms and address, and the
    // site's total per step.
    static constexpr qsizetype kMaxTipFiles = 25;
    static QString PhasesToolTip(const QList<TFileResult> &files);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void showRow(int row);
    void showMark(QTreeWidgetItem *item, const TSiteFiguresRow &r);
    void showTotals();
    void showLastTest();

    TRunFigures &m_figures;
    Widgets m_w;
    TSpeedUnit m_unit;
};

} // namespace vq
