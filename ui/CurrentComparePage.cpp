/*
 * Builds the "Current comparisons" page in code: a row of selectors and a "Get data" button above
 * a "Showing" check list and a bar chart. "Get data" passes the chosen kind and area to the
 * central service. Once Attach has connected the page, the service's tableFilled signal refills
 * the ISP list or redraws the chart. Changing either selector clears the chart and closes
 * cdsCurrent, so an answer fetched for other settings is never drawn. Checking items, singly or
 * through the context menu, redraws the chart from the rows already loaded.
 */
#include "CurrentComparePage.h"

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
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

namespace vq {

CurrentComparePage::CurrentComparePage(TComparePageContext context, QWidget *parent)
    : TReportingPage(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("CurrentComparePage"));
    ComboBox6 = ChoiceSelector(QStringLiteral("ComboBox6"), CurrentCompareKinds(), this);
    ComboBox7 = ChoiceSelector(QStringLiteral("ComboBox7"), CurrentCompareAreas(), this);
    Button3 = new QPushButton(QStringLiteral("Get data"), this);
    Button3->setObjectName(QStringLiteral("Button3"));

    CheckListBox2 = new QListWidget(this);
    CheckListBox2->setObjectName(QStringLiteral("CheckListBox2"));
    CheckListBox2->setMinimumWidth(170);
    CheckListBox2->setMaximumWidth(240);
    CheckListBox2->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu2 = new QMenu(this);
    Checkall1 = PopupMenu2->addAction(QStringLiteral("Check all"));
    Checkall1->setObjectName(QStringLiteral("Checkall1"));
    Uncheckall1 = PopupMenu2->addAction(QStringLiteral("Uncheck all"));
    Uncheckall1->setObjectName(QStringLiteral("Uncheckall1"));

    // Created without a parent; the chart view it is handed to takes ownership of it.
    Chart2 = new TCurrentChart;
    Chart2->setObjectName(QStringLiteral("Chart2"));
    ChartView2 = new QChartView(Chart2, this);
    ChartView2->setObjectName(QStringLiteral("ChartView2"));
    ChartView2->setRenderHint(QPainter::Antialiasing);
    ChartView2->setMinimumSize(360, 260);
    FollowPalette(ChartView2, Chart2);
    // The speed axis title depends on the session's unit divisor, so it is set only when a session
    // is present.
    if (m_context.session)
        Chart2->AxisValue->setTitleText(SpeedAxisTitle(m_context.session->FUnitDivisor));

    auto *selectors = new QHBoxLayout;
    selectors->addWidget(new QLabel(QStringLiteral("Compare latest test with "), this));
    selectors->addWidget(ComboBox6);
    selectors->addWidget(ComboBox7);
    selectors->addStretch(1);
    selectors->addWidget(Button3);

    auto *showing = new QVBoxLayout;
    showing->addWidget(new QLabel(QStringLiteral("Showing"), this));
    showing->addWidget(CheckListBox2, 1);

    auto *body = new QHBoxLayout;
    body->addLayout(showing);
    body->addWidget(ChartView2, 1);

    auto *page = new QVBoxLayout(this);
    page->addLayout(selectors);
    page->addLayout(body, 1);

    connect(Button3, &QPushButton::clicked, this, &CurrentComparePage::Button3Click);
    connect(ComboBox6, &QComboBox::currentIndexChanged, this, &CurrentComparePage::ComboBox6Change);
    connect(ComboBox7, &QComboBox::currentIndexChanged, this, &CurrentComparePage::ComboBox7Change);
    connect(CheckListBox2, &QListWidget::itemChanged, this, &CurrentComparePage::CheckListBox2ClickCheck);
    // The list reports the click point in viewport coordinates, so it is mapped from the viewport
    // to place the menu.
    connect(CheckListBox2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu2->popup(CheckListBox2->viewport()->mapToGlobal(at)); });
    connect(Checkall1, &QAction::triggered, this, [this] { MnuCheckClick(true); });
    connect(Uncheckall1, &QAction::triggered, this, [this] { MnuCheckClick(false); });
}

CurrentComparePage::~CurrentComparePage() = default;

bool CurrentComparePage::ComparesIsps() const
{
    // Index 0, and also -1 when nothing is selected, means comparing other ISPs.
    return ComboBox6->currentIndex() <= 0;
}

void CurrentComparePage::Attach(TCentralService &central)
{
    // Until Attach is called the page never reacts to loaded tables. Because the page is the
    // connection's context object, the connection ends when the page is destroyed.
    connect(&central, &TCentralService::tableFilled, this, [this](TPendingTable table) {
        if (table == TPendingTable::Isps)
            FillIspChecklist();
        else if (table == TPendingTable::Current)
            BuildCurrentChart();
    });
}

void CurrentComparePage::Button3Click()
{
    const bool byIsp = ComparesIsps();
    // The area counts even while its list is disabled.
    const QString area = QuickCompareValue(CurrentCompareAreas(), ComboBox7->currentIndex());
    // The kind and area are read at click time and passed on with the profile id that GetData
    // supplies.
    GetData(m_context, [&](TCentralService &central, int profileId) {
        RequestCurrentComparison(central, profileId, byIsp, area);
    });
}

void CurrentComparePage::ComboBox6Change()
{
    TdmMain &dm = *m_context.dmMain;
    // The list is swapped to match the new kind: ISP names or state codes.
    if (ComparesIsps())
        vq::FillIspChecklist(*CheckListBox2, *dm.cdsIsps);
    else
        FillStateChecklist(*CheckListBox2, *dm.cdsStates);
    // The area only applies when comparing ISPs, so its selector is disabled otherwise.
    ComboBox7->setEnabled(ComparesIsps());
    // Drops the bars and the loaded answer of the previous kind, so the next chart waits for a new
    // "Get data".
    Chart2->Series2->Clear();
    dm.cdsCurrent->Close();
}

void CurrentComparePage::ComboBox7Change()
{
    // A different area makes the loaded answer stale as well.
    Chart2->Series2->Clear();
    m_context.dmMain->cdsCurrent->Close();
}

void CurrentComparePage::CheckListBox2ClickCheck()
{
    // Every check change redraws the whole chart from cdsCurrent.
    BuildCurrentChart();
}

void CurrentComparePage::MnuCheckClick(bool check)
{
    SetAllChecked(*CheckListBox2, check);
    // Redraws once more after setting every item.
    CheckListBox2ClickCheck();
}

void CurrentComparePage::BuildCurrentChart()
{
    TdmMain &dm = *m_context.dmMain;
    const double lastSpeed = m_context.session->FLastStandardSpeed;
    // Passes "by state" as the negation of ComparesIsps, together with the checked items and the
    // latest standard-test speed for the user's own bar.
    vq::BuildCurrentChart(*Chart2, *dm.cdsCurrent, *dm.cdsIsps, !ComparesIsps(), CheckMarks(*CheckListBox2), lastSpeed,
                          m_context.session->FUnitDivisor);
}

void CurrentComparePage::FillIspChecklist()
{
    // While the list shows states, ISP names would not match any bar.
    if (ComparesIsps())
        vq::FillIspChecklist(*CheckListBox2, *m_context.dmMain->cdsIsps);
}

void CurrentComparePage::Set3DCharts(bool on)
{
    Chart2->SetView3D(on);
}

reports::PageContent CurrentComparePage::ReportContent(bool forSave) const
{
    // The printout and the saved picture get the same chart content.
    Q_UNUSED(forSave);
    return ChartPageOf(QStringLiteral("Chart2"), ChartView2, Chart2->PrintMargins());
}

} // namespace vq
