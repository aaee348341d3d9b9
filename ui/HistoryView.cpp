/*
 * Builds the History view. Changing the list or the period, or calling SetUnit, runs Refresh,
 * which asks the store for the runs since the period's start and keeps them in m_runs. fillChart
 * and fillTable then rebuild the chart and the table from that list, and ExportCsv writes the same
 * list, so the file holds exactly the runs on screen. Nothing is read until the first Refresh,
 * SetUnit or change of a combo box. Both Refresh and fillChart take "now" from m_clock.
 */
#include "HistoryView.h"

#include "Error.h"
#include "HistoryExport.h"
#include "ReportFiles.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

namespace vq {

using namespace history;

namespace {

// The table takes ownership of the item once setItem is called; numeric columns are right-aligned
// so their digits line up.
QTableWidgetItem *Item(const QString &text, bool number = false)
{
    auto *item = new QTableWidgetItem(text);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

HistoryView::HistoryView(THistoryStore &store, IPrompts &prompts, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_prompts(prompts)
    , m_unit(UnitFor(0))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    cbxList = new QComboBox(this);
    cbxList->setObjectName(QStringLiteral("cbxList"));
    cbxList->addItems({QStringLiteral("Standard tests"), QStringLiteral("Personal tests")});
    cbxPeriod = new QComboBox(this);
    cbxPeriod->setObjectName(QStringLiteral("cbxPeriod"));
    cbxPeriod->addItems({QStringLiteral("Last day"), QStringLiteral("Last week"), QStringLiteral("Last month"),
                         QStringLiteral("All")});
    // This is set before the signals are connected, so choosing the default period does not read
    // the store yet.
    cbxPeriod->setCurrentIndex(1);
    btnExport = new QPushButton(QStringLiteral("Export CSV..."), this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));

    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chartView = new QChartView(chart, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(220);

    // Seven columns, matching the seven header labels that fillTable sets.
    tblRuns = new QTableWidget(0, 7, this);
    tblRuns->setObjectName(QStringLiteral("tblRuns"));
    tblRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblRuns->verticalHeader()->hide();
    tblRuns->horizontalHeader()->setStretchLastSection(true);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("List:"), this));
    top->addWidget(cbxList);
    top->addWidget(new QLabel(QStringLiteral("Period:"), this));
    top->addWidget(cbxPeriod);
    top->addStretch(1);
    top->addWidget(btnExport);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chartView, 3);
    layout->addWidget(lblSummary);
    layout->addWidget(tblRuns, 2);

    connect(cbxList, &QComboBox::currentIndexChanged, this, &HistoryView::Refresh);
    connect(cbxPeriod, &QComboBox::currentIndexChanged, this, &HistoryView::Refresh);
    // A write failure arrives as Error and is shown through the prompts instead of leaving the
    // slot; a cancelled dialog only returns false.
    connect(btnExport, &QPushButton::clicked, this, [this] {
        try {
            ExportCsv();
        } catch (const Error &e) {
            m_prompts.error(e.message());
        }
    });
}

HistoryView::~HistoryView() = default;

void HistoryView::SetUnit(const TSpeedUnit &unit)
{
    m_unit = unit;
    Refresh();
}

void HistoryView::SetClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void HistoryView::Refresh()
{
    // The order matches the items of cbxPeriod. qBound turns -1 (no current item) into 0, and any
    // index above 3 into 3.
    static const THistoryPeriod periods[] = {THistoryPeriod::Day, THistoryPeriod::Week, THistoryPeriod::Month,
                                             THistoryPeriod::All};
    THistoryQuery query;
    query.since = PeriodStart(periods[qBound(0, cbxPeriod->currentIndex(), 3)], m_clock());
    // Any index other than 1, including -1, means the standard list.
    query.list = cbxList->currentIndex() == 1 ? TRunList::Personal : TRunList::Standard;
    query.withSites = false;
    m_runs = m_store.Runs(query);
    fillChart();
    fillTable();
}

void HistoryView::fillChart()
{
    QChart *chart = chartView->chart();
    // The chart is rebuilt from scratch on each refresh, so series and axes from the previous list
    // or unit do not pile up.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);

    auto *line = new QLineSeries;
    line->setName(QStringLiteral("Speed (%1)").arg(m_unit.name));
    line->setPointsVisible(true);
    auto *marked = new QScatterSeries;
    marked->setName(QStringLiteral("Computer busy (left out of the report)"));
    marked->setColor(QColor(0xc0, 0x39, 0x2b));
    marked->setMarkerSize(9);
    double top = 0;
    int stopped = 0;
    int disturbed = 0;
    for (const THistoryRun &run : m_runs) {
        // A stopped run gets no point on either series and does not raise the scale; it only adds
        // to the count in the summary.
        if (!run.completed) {
            ++stopped;
            continue;
        }
        // For example, 1,250,000 bytes a second with a divisor of 125,000 gives 10 on the scale.
        const double value = run.bytesPerSecond / m_unit.divisor;
        top = std::max(top, value);
        // The x value is milliseconds since the epoch, which is the form QDateTimeAxis reads
        // points in.
        const QPointF point(double(run.started.toMSecsSinceEpoch()), value);
        if (run.check.disturbed) {
            ++disturbed;
            marked->append(point);
        } else {
            line->append(point);
        }
    }
    chart->addSeries(line);
    chart->addSeries(marked);
    auto *x = new QDateTimeAxis;
    x->setFormat(cbxPeriod->currentIndex() == 0 ? QStringLiteral("HH:mm") : QStringLiteral("dd MMM"));
    // Eight ticks divide the range into seven intervals.
    x->setTickCount(cbxPeriod->currentIndex() == 1 ? 8 : 7); // a week: one tick a day
    const QDateTime now = m_clock();
    // The start is worked out again here from the same index as in Refresh, so the axis covers the
    // whole chosen period and not only the span of its runs.
    QDateTime from = PeriodStart(cbxPeriod->currentIndex() == 0   ? THistoryPeriod::Day
                                 : cbxPeriod->currentIndex() == 1 ? THistoryPeriod::Week
                                 : cbxPeriod->currentIndex() == 2 ? THistoryPeriod::Month
                                                                  : THistoryPeriod::All,
                                 now);
    if (!from.isValid())
        from = m_runs.isEmpty() ? now.addDays(-1) : m_runs.first().started;
    x->setRange(from, now);
    auto *y = new QValueAxis;
    // The scale gets 10 % of headroom above the fastest run, so with a top of 10 it reaches at
    // least 11. With no completed runs it spans 0 to 1 so that the range is never empty.
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    y->applyNiceNumbers(); // round figures on the scale
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(m_unit.name);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Each series is attached only after both axes have been added to the chart.
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // The total counts every run read, whether it was stopped, marked or neither.
    lblSummary->setText(QStringLiteral("%1 runs; %2 marked because the computer was busy; %3 stopped")
                            .arg(m_runs.size())
                            .arg(disturbed)
                            .arg(stopped));
}

void HistoryView::fillTable()
{
    const TNumberFormats formats;
    // Removes the previous items; setting the row count to the number of runs then drops any extra
    // rows.
    tblRuns->clearContents();
    tblRuns->setRowCount(int(m_runs.size()));
    tblRuns->setHorizontalHeaderLabels({QStringLiteral("Started"), QStringLiteral("Bytes"), QStringLiteral("Time (s)"),
                                        QStringLiteral("Speed"), QStringLiteral("Failed sites"), QStringLiteral("Engine"),
                                        QStringLiteral("Computer")});
    // Newest first.
    for (int i = 0; i < m_runs.size(); ++i) {
        // The index is reversed, so with three runs row 0 shows m_runs[2] and row 2 shows
        // m_runs[0].
        const THistoryRun &run = m_runs.at(m_runs.size() - 1 - i);
        tblRuns->setItem(i, 0, Item(QLocale().toString(run.started, QLocale::ShortFormat)
                                    + (run.completed ? QString() : QStringLiteral(" (stopped)"))));
        tblRuns->setItem(i, 1, Item(formats.Bytes(run.totalBytes), true));
        tblRuns->setItem(i, 2, Item(formats.Seconds(double(run.totalMicroseconds) / 1e6), true));
        tblRuns->setItem(i, 3, Item(formats.Speed(run.bytesPerSecond / m_unit.divisor, m_unit.name), true));
        tblRuns->setItem(i, 4, Item(QString::number(run.failedSites), true));
        tblRuns->setItem(i, 5, Item(EngineName(run.systemEngine)));
        // Empty when the computer was not checked; otherwise "busy" or "quiet".
        QString check = !run.check.checked ? QString() : run.check.disturbed ? QStringLiteral("busy") : QStringLiteral("quiet");
        if (run.check.wifiLevel)
            check += QStringLiteral(" (Wi-Fi %1 dBm)").arg(*run.check.wifiLevel);
        tblRuns->setItem(i, 6, Item(check));
        // Every cell of a marked row carries the reason and the same red as the chart's scatter
        // series.
        if (run.check.disturbed) {
            for (int c = 0; c < tblRuns->columnCount(); ++c) {
                tblRuns->item(i, c)->setToolTip(run.check.reason);
                tblRuns->item(i, c)->setForeground(QColor(0xc0, 0x39, 0x2b));
            }
        }
    }
    tblRuns->resizeColumnsToContents();
}

bool HistoryView::ExportCsv()
{
    SaveFileRequest request;
    request.caption = QStringLiteral("Export CSV");
    request.fileName = QStringLiteral("veloqua-history.csv");
    request.filters = {QStringLiteral("CSV file (*.csv)")};
    // No value when the user cancels the dialog; nothing is written then.
    const std::optional<QString> file = reports::ChooseReportFile(m_prompts, request, QStringLiteral("csv"));
    if (!file)
        return false;
    // May throw Error; the button's slot in the constructor catches it.
    reports::WriteReportFile(*file, HistoryCsv(m_runs));
    return true;
}

} // namespace vq
