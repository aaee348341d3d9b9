/*
 * Ties the ping page's widgets to a TPingMonitor in both directions and shows ping results on the
 * tray icon. The server box and the interval spin box write into the monitor. The monitor's change
 * signals write back only where the shown value differs, so an edit is not echoed into the field
 * it came from. The log view shows the monitor's model directly, and the report is read from that
 * view.
 */
#include "PingPage.h"

#include "PageReports.h"
#include "PingMonitor.h"
#include "TrayIcon.h"
#include "ui_PingPage.h"

#include <QHeaderView>

namespace vq {

void ShowPingResult(platform::TrayIcon &tray, const QString &server, int ms)
{
    // A negative time means no reply: image 1 goes with a reply, image 0 with a timeout.
    if (ms >= 0) {
        tray.setHint(server + QStringLiteral(": ") + QString::number(ms) + QStringLiteral(" ms"));
        tray.setImageIndex(1);
    } else {
        tray.setHint(server + QStringLiteral(": Timeout"));
        tray.setImageIndex(0);
    }
}

TPingPage::TPingPage(TPingMonitor *monitor, QWidget *parent)
    : TReportingPage(parent)
    , ui(std::make_unique<Ui::PingPage>())
    , m_monitor(monitor)
{
    ui->setupUi(this);
    // The view shares the monitor's model, so rows appear as the monitor logs them.
    ui->lvPing->setModel(m_monitor->log());
    ui->lvPing->header()->resizeSection(0, 340);
    ui->lvPing->header()->resizeSection(1, 170);
    ui->Edit1->setText(m_monitor->server());
    ui->UpDown1->setValue(m_monitor->interval());

    connect(ui->Edit1, &QLineEdit::textEdited, m_monitor, &TPingMonitor::setServer);
    // Only a different server is written back, which leaves the text being typed alone.
    connect(m_monitor, &TPingMonitor::serverChanged, this, [this](const QString &server) {
        if (ui->Edit1->text() != server)
            ui->Edit1->setText(server);
    });
    connect(ui->UpDown1, &QSpinBox::valueChanged, m_monitor, &TPingMonitor::UpDown1ChangingEx);
    connect(m_monitor, &TPingMonitor::intervalChanged, this, [this](int minutes) {
        if (ui->UpDown1->value() != minutes) {
            // The blocker keeps valueChanged from sending the value straight back to the monitor.
            const QSignalBlocker block(ui->UpDown1);
            ui->UpDown1->setValue(minutes);
        }
    });
    // "Ping now" runs the same slot as the monitor's timer.
    connect(ui->btnPing, &QPushButton::clicked, m_monitor, &TPingMonitor::Timer2Timer);
    connect(ui->Button6, &QPushButton::clicked, m_monitor, &TPingMonitor::Button6Click);
}

TPingPage::~TPingPage() = default;

void TPingPage::connectTray(platform::TrayIcon *tray)
{
    connect(m_monitor, &TPingMonitor::pingResult, tray,
            [tray](const QString &host, int ms) { ShowPingResult(*tray, host, ms); });
}

void TPingPage::StartUpPing(platform::TrayIcon *tray)
{
    // With no server set there is no ping, and a given tray shows image 1.
    if (!m_monitor->server().isEmpty()) {
        m_monitor->Timer2Timer();
    } else if (tray) {
        tray->setImageIndex(1);
        tray->setHint(QStringLiteral("Veloqua"));
    }
}

void TPingPage::SelectNewestRow()
{
    // Row 0 holds the newest result. An empty log leaves the selection unchanged.
    if (m_monitor->log()->rowCount() > 0)
        ui->lvPing->setCurrentIndex(m_monitor->log()->index(0, 0));
}

QLineEdit *TPingPage::Edit1() const { return ui->Edit1; }
QSpinBox *TPingPage::UpDown1() const { return ui->UpDown1; }
QPushButton *TPingPage::btnPing() const { return ui->btnPing; }
QPushButton *TPingPage::Button6() const { return ui->Button6; }
QTreeView *TPingPage::lvPing() const { return ui->lvPing; }

reports::PageContent TPingPage::ReportContent(bool forSave) const
{
    return ListReportOf(lvPing(), QString::fromLatin1(forSave ? reports::kPingSaveTitle : reports::kPingPrintTitle));
}

} // namespace vq
