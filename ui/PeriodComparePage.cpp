/*
 * Builds the period-comparison page: three selectors and a "Get data" button above a check list
 * and a line chart that is redrawn as the central service reports tables filled. Button4Click
 * reads the selectors and sends the request through GetData, and Attach routes each filled table
 * to its builder: the ISP table refills the check list, and the user's own speeds and the period
 * answer draw series. Changing any selector empties the chart and closes cdsVeloqua, so the chart
 * stays empty until data is fetched again. Each check-list item shows or hides the series carrying
 * the tag in its UserRole data.
 */
#include "PeriodComparePage.h"

#include "CentralService.h"
#include "ChartBuilders.h"
#include "CheckLists.h"
#include "ComparisonChart.h"
#include "ComparisonQueries.h"
#include "MainModule.h"
#include "PageReports.h"
#include "Session.h"
#include "wsVeloqua.h"

#include <QChartView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QValueAxis>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq {

PeriodComparePage::PeriodComparePage(TComparePageContext context, QWidget *parent)
    : TReportingPage(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("PeriodComparePage"));
    ComboBox1 = ChoiceSelector(QStringLiteral("ComboBox1"), PeriodCompareKinds(), this);
    ComboBox2 = ChoiceSelector(QStringLiteral("ComboBox2"), PeriodCompareAreas(), this);
    ComboBox5 = ChoiceSelector(QStringLiteral("ComboBox5"), PeriodComparePeriods(), this);
    Button4 = new QPushButton(QStringLiteral("Get data"), this);
    Button4->setObjectName(QStringLiteral("Button4"));

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setEnabled(false);
    CheckListBox1->setMinimumWidth(170);
    CheckListBox1->setMaximumWidth(240);
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu2 = new QMenu(this);
    Checkall1 = PopupMenu2->addAction(QStringLiteral("Check all"));
    Checkall1->setObjectName(QStringLiteral("Checkall1"));
    Uncheckall1 = PopupMenu2->addAction(QStringLiteral("Uncheck all"));
    Uncheckall1->setObjectName(QStringLiteral("Uncheckall1"));

    Chart1 = new TPeriodChart;
    Chart1->setObjectName(QStringLiteral("Chart1"));
    ChartView1 = new QChartView(Chart1, this); // takes the chart
    ChartView1->setObjectName(QStringLiteral("ChartView1"));
    ChartView1->setRenderHint(QPainter::Antialiasing);
    ChartView1->setMinimumSize(360, 260);
    FollowPalette(ChartView1, Chart1);
    // The axis title depends on the session's unit divisor, so without a session the chart keeps
    // the title it was built with.
    if (m_context.session)
        Chart1->AxisY->setTitleText(SpeedAxisTitle(m_context.session->FUnitDivisor));

    // Two rows: the three selectors side by side need more than the window's default width.
    auto *selectors = new QGridLayout;
    selectors->setHorizontalSpacing(8);
    selectors->addWidget(new QLabel(QStringLiteral("Compare"), this), 0, 0);
    selectors->addWidget(ComboBox1, 0, 1);
    selectors->addWidget(new QLabel(QStringLiteral("within"), this), 0, 2);
    selectors->addWidget(ComboBox2, 0, 3);
    selectors->addWidget(Button4, 0, 5);
    selectors->addWidget(new QLabel(QStringLiteral("Time period"), this), 1, 0);
    selectors->addWidget(ComboBox5, 1, 1, Qt::AlignLeft);
    selectors->setColumnStretch(4, 1);

    auto *showing = new QVBoxLayout;
    showing->addWidget(new QLabel(QStringLiteral("Showing"), this));
    showing->addWidget(CheckListBox1, 1);

    auto *body = new QHBoxLayout;
    body->addLayout(showing);
    body->addWidget(ChartView1, 1);

    auto *page = new QVBoxLayout(this);
    page->addLayout(selectors);
    page->addLayout(body, 1);

    connect(Button4, &QPushButton::clicked, this, &PeriodComparePage::Button4Click);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &PeriodComparePage::ComboBox1Change);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &PeriodComparePage::ComboBox2Change);
    // The period selector shares the area handler: changing either clears the chart and closes the
    // answer table.
    connect(ComboBox5, &QComboBox::currentIndexChanged, this, &PeriodComparePage::ComboBox2Change);
    connect(CheckListBox1, &QListWidget::itemChanged, this, &PeriodComparePage::CheckListBox1ClickCheck);
    // The point is mapped from the viewport because a scroll area reports
    // customContextMenuRequested in viewport coordinates.
    connect(CheckListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu2->popup(CheckListBox1->viewport()->mapToGlobal(at)); });
    connect(Checkall1, &QAction::triggered, this, [this] { MnuCheckClick(true); });
    connect(Uncheckall1, &QAction::triggered, this, [this] { MnuCheckClick(false); });
}

PeriodComparePage::~PeriodComparePage() = default;

bool PeriodComparePage::ComparesConnectionTypes() const
{
    // Index 0 means connection types, and so does -1 (no selection); any other index means ISPs.
    return ComboBox1->currentIndex() <= 0;
}

void PeriodComparePage::Attach(TCentralService &central)
{
    // With this page as the context object, the connection ends when the page is destroyed. Tables
    // this page does not draw fall through the default case.
    connect(&central, &TCentralService::tableFilled, this, [this](TPendingTable table) {
        switch (table) {
        case TPendingTable::Isps:
            FillIspChecklist();
            break;
        case TPendingTable::MyVeloqua:
            BuildMyConnectionSeries();
            break;
        case TPendingTable::Veloqua:
            BuildPeriodChart();
            break;
        default:
            break;
        }
    });
}

void PeriodComparePage::Button4Click()
{
    // The combo indices are turned into request values here. GetData hands the callback the
    // service and a profile id, and the callback sends the comparison request with these values.
    const bool byConnectionType = ComparesConnectionTypes();
    const QString area = QuickCompareValue(PeriodCompareAreas(), ComboBox2->currentIndex());
    const QString period = QuickCompareValue(PeriodComparePeriods(), ComboBox5->currentIndex());
    GetData(m_context, [&](TCentralService &central, int profileId) {
        RequestPeriodComparison(central, profileId, byConnectionType, period, area);
    });
}

void PeriodComparePage::clearChart()
{
    // The axis title is taken again from the session's current unit divisor. Then only the first
    // series is kept, Series1 is emptied, and the axis ranges are recomputed for what is left.
    if (m_context.session)
        Chart1->AxisY->setTitleText(SpeedAxisTitle(m_context.session->FUnitDivisor));
    Chart1->RemoveAllButFirst();
    Chart1->Series1->clear();
    Chart1->UpdateRanges();
}

void PeriodComparePage::ComboBox1Change()
{
    // The check list can be used only while ISPs are compared (index 1).
    CheckListBox1->setEnabled(ComboBox1->currentIndex() == 1);
    clearChart();
    // Closing the answer table drops the previous period answer along with the chart.
    m_context.dmMain->cdsVeloqua->Close();
}

void PeriodComparePage::ComboBox2Change()
{
    clearChart();
    m_context.dmMain->cdsVeloqua->Close();
}

void PeriodComparePage::CheckListBox1ClickCheck()
{
    // Each item whose tag matches a series in the chart sets that series' visibility from its
    // check state. Items with no matching series are skipped.
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        const QListWidgetItem *item = CheckListBox1->item(i);
        if (QAbstractSeries *series = FindSeriesByTag(Chart1, item->data(Qt::UserRole).toInt()))
            series->setVisible(item->checkState() == Qt::Checked);
    }
}

void PeriodComparePage::MnuCheckClick(bool check)
{
    SetAllChecked(*CheckListBox1, check);
    // The handler runs once more after every state is set, so each series follows the final
    // states.
    CheckListBox1ClickCheck();
}

void PeriodComparePage::BuildMyConnectionSeries()
{
    vq::BuildMyConnectionSeries(*Chart1, *m_context.dmMain->cdsMyVeloqua, m_context.session->FUnitDivisor);
}

void PeriodComparePage::BuildPeriodChart()
{
    TdmMain &dm = *m_context.dmMain;
    // ComparesConnectionTypes is read when the answer arrives, not when it was requested, so it
    // decides how the answer's rows become lines.
    vq::BuildPeriodChart(*Chart1, *dm.cdsVeloqua, *dm.cdsConnectionTypes, *dm.cdsIsps, ComparesConnectionTypes(),
                         m_context.session->FUnitDivisor);
}

void PeriodComparePage::FillIspChecklist()
{
    vq::FillIspChecklist(*CheckListBox1, *m_context.dmMain->cdsIsps);
}

void PeriodComparePage::Set3DCharts(bool on)
{
    Chart1->SetView3D(on);
    // Line widths are set again after the depth look changes.
    UpdateChartLineWidths(*Chart1);
}

reports::PageContent PeriodComparePage::ReportContent(bool forSave) const
{
    // Saving and printing give the same chart page.
    Q_UNUSED(forSave);
    return ChartPageOf(QStringLiteral("Chart1"), ChartView1, Chart1->PrintMargins());
}

} // namespace vq
