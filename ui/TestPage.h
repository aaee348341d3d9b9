#pragma once

#include "ReportingPage.h"
#include "RunController.h"

#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace Ui {
class TTestPage;
}

namespace vq {

class TKeloMeter;
class TRunFigures;
class TRunFiguresView;
struct TSpeedUnit;

// A test page, made once for each list ("Standard tests", "Personal tests"): the list of sites
// with their figures, the dial, the totals and "Start tests"/"Stop tests" (the personal page also
// "Configure"). It owns the list's figures and their view, and follows the run controller.
class TTestPage : public TReportingPage
{
    Q_OBJECT
public:
    TTestPage(TRunKind kind, QWidget *parent = nullptr);
    ~TTestPage() override;

    TRunKind Kind() const { return m_kind; }
    TRunFigures *Figures() const { return m_figures; }
    TRunFiguresView *View() const { return m_view; }

    // The buttons follow the runs: "Stop tests" on the page under test, the other page's button
    // disabled, and the row under test selected.
    void Follow(TRunController &controller);
    void SetUnit(const TSpeedUnit &unit);

    // The list with its totals, as it shows.
    reports::PageContent ReportContent(bool forSave) const override;

    QTreeWidget *List() const;
    TKeloMeter *Dial() const;
    QLabel *BytesValue() const;
    QLabel *TimeValue() const;
    QLabel *SpeedValue() const;
    QLabel *LastTestValue() const;
    QPushButton *StartButton() const;
    QPushButton *ConfigureButton() const; // the personal page's only

    static QString StartText();
    static QString StopText();

Q_SIGNALS:
    // "Start tests" or "Stop tests" was pressed.
    void startStopClicked();
    void configureClicked();

private:
    std::unique_ptr<Ui::TTestPage> ui;
    TRunKind m_kind;
    TRunFigures *m_figures = nullptr;
    TRunFiguresView *m_view = nullptr;
};

} // namespace vq
