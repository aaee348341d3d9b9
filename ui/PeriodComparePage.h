#pragma once

#include "ComparePageContext.h"
#include "ReportingPage.h"

class QAction;
class QChartView;
class QComboBox;
class QListWidget;
class QMenu;
class QPushButton;

namespace vq {

class TCentralService;
class TPeriodChart;

// "Period comparisons": the user's own line beside one line per connection type or per ISP
// over the last day, week or month.
class PeriodComparePage : public TReportingPage
{
    Q_OBJECT
public:
    explicit PeriodComparePage(TComparePageContext context, QWidget *parent = nullptr);
    ~PeriodComparePage() override;

    QComboBox *ComboBox1 = nullptr; // "Compare": connection types or ISPs
    QComboBox *ComboBox2 = nullptr; // "within": the area
    QComboBox *ComboBox5 = nullptr; // "Time period"
    QListWidget *CheckListBox1 = nullptr; // "Showing": the ISPs
    QPushButton *Button4 = nullptr;  // "Get data"
    QChartView *ChartView1 = nullptr;
    TPeriodChart *Chart1 = nullptr;
    QMenu *PopupMenu2 = nullptr; // of the check list
    QAction *Checkall1 = nullptr;
    QAction *Uncheckall1 = nullptr;

    // Whether the page compares connection types (else ISPs): decides the transformation of a
    // period answer.
    bool ComparesConnectionTypes() const;

    // "Get data": the profile check, then the user's own speeds and the comparison lines.
    void Button4Click();
    // Selector and check-list handlers.
    void ComboBox1Change();
    void ComboBox2Change(); // also of ComboBox5
    void CheckListBox1ClickCheck();
    // "Check all" (check true) or "Uncheck all", then the list's click-check handler once.
    void MnuCheckClick(bool check);

    // Draws and refills from the tables the service fills: the ISPs, the user's own speeds and
    // the period comparison.
    void Attach(TCentralService &central);

    // Called once cdsMyVeloqua or cdsVeloqua is filled.
    void BuildMyConnectionSeries();
    void BuildPeriodChart();
    // The ISP table was (re)loaded.
    void FillIspChecklist();

    // The depth look ("3DCharts"); the chart is redrawn at once.
    void Set3DCharts(bool on);

    // The chart, drawing itself into the printout or the saved picture.
    reports::PageContent ReportContent(bool forSave) const override;

private:
    void clearChart();
    TComparePageContext m_context;
};

} // namespace vq
