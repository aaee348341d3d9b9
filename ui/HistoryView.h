#pragma once

#include "HistoryStore.h"
#include "Prompts.h"
#include "SpeedUnits.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vq {

// "History": the speed of the kept runs of one list over the last day, week, month or all
// time, as a chart (runs the check of the computer marked as disturbed stand apart in red) and
// a table (the reason of a mark in the row's tool tip), and the shown runs as a CSV file.
class HistoryView : public QWidget
{
    Q_OBJECT
public:
    HistoryView(history::THistoryStore &store, IPrompts &prompts, QWidget *parent = nullptr);
    ~HistoryView() override;

    QComboBox *cbxList = nullptr;   // Standard tests, Personal tests
    QComboBox *cbxPeriod = nullptr; // Last day, Last week, Last month, All
    QPushButton *btnExport = nullptr;
    QChartView *chartView = nullptr;
    QTableWidget *tblRuns = nullptr;
    QLabel *lblSummary = nullptr;

    // The unit of the speeds shown (the preferences' "Multiplier").
    void SetUnit(const TSpeedUnit &unit);
    // Where "now" comes from; the system clock unless a test sets one.
    void SetClock(std::function<QDateTime()> clock);
    // Reads the store again for the chosen list and period.
    void Refresh();
    // "Export CSV...": the save dialog, then the shown runs. False when nothing was written;
    // throws vq::Error when the file cannot be written.
    bool ExportCsv();
    const QList<history::THistoryRun> &ShownRuns() const { return m_runs; }

private:
    void fillChart();
    void fillTable();

    history::THistoryStore &m_store;
    IPrompts &m_prompts;
    TSpeedUnit m_unit;
    std::function<QDateTime()> m_clock;
    QList<history::THistoryRun> m_runs;
};

} // namespace vq
