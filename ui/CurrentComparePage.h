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
class TCurrentChart;

// "Current comparisons": the latest standard-test speed as a bar beside the average of every
// ISP, or of the user's ISP in every state.
class CurrentComparePage : public TReportingPage
{
    Q_OBJECT
public:
    explicit CurrentComparePage(TComparePageContext context, QWidget *parent = nullptr);
    ~CurrentComparePage() override;

    QComboBox *ComboBox6 = nullptr; // other ISPs, or my ISP in different states
    QComboBox *ComboBox7 = nullptr; // the area
    QListWidget *CheckListBox2 = nullptr; // "Showing": ISPs or state codes
    QPushButton *Button3 = nullptr;  // "Get data"
    QChartView *ChartView2 = nullptr;
    TCurrentChart *Chart2 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QAction *Checkall1 = nullptr;
    QAction *Uncheckall1 = nullptr;

    // Whether the page compares other ISPs (else the user's ISP by state): decides the
    // transformation of a current answer.
    bool ComparesIsps() const;

    void Button3Click();
    void ComboBox6Change();
    void ComboBox7Change();
    void CheckListBox2ClickCheck();
    void MnuCheckClick(bool check);

    // Draws and refills from the tables the service fills: the ISPs and the current comparison.
    void Attach(TCentralService &central);

    // Called once cdsCurrent is filled, and by the check list.
    void BuildCurrentChart();
    // The ISP table was (re)loaded: the list shows it while the page compares ISPs.
    void FillIspChecklist();

    void Set3DCharts(bool on);

    // The chart, drawing itself into the printout or the saved picture.
    reports::PageContent ReportContent(bool forSave) const override;

private:
    TComparePageContext m_context;
};

} // namespace vq
