#pragma once

#include "ReportingPage.h"

#include <memory>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace Ui {
class PingPage;
}

namespace vq {

class TPingMonitor;
namespace platform {
class TrayIcon;
}

// The tray icon after a ping: green with "server: N ms" after a reply, red with
// "server: Timeout" otherwise.
void ShowPingResult(platform::TrayIcon &tray, const QString &server, int ms);

// The "Ping" page: the server box, the interval in minutes, "Ping now", the log with the newest
// row at the top, and "Clear results". The monitor does the work; the page shows it.
class TPingPage : public TReportingPage
{
    Q_OBJECT
public:
    explicit TPingPage(TPingMonitor *monitor, QWidget *parent = nullptr);
    ~TPingPage() override;

    TPingMonitor *monitor() const { return m_monitor; }

    // Every result goes to the tray icon too.
    void connectTray(platform::TrayIcon *tray);
    // The end of start-up: one ping when a server is set, else the green icon with the hint
    // "Veloqua".
    void StartUpPing(platform::TrayIcon *tray);
    // The page became the current one: the newest row is selected when there is one.
    void SelectNewestRow();

    // The log as it shows; its saved document and its printout have titles of their own.
    reports::PageContent ReportContent(bool forSave) const override;
    void PageActivated() override { SelectNewestRow(); }

    QLineEdit *Edit1() const;
    QSpinBox *UpDown1() const;
    QPushButton *btnPing() const;
    QPushButton *Button6() const;
    QTreeView *lvPing() const;

private:
    std::unique_ptr<Ui::PingPage> ui;
    TPingMonitor *m_monitor;
};

} // namespace vq
