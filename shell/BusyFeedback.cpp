/*
 * Turns run and service-call signals into busy feedback on the status bar, the cursor and the tray
 * icon. A run sets a busy cursor when it starts and restores it when it ends, leaving the run's
 * status text behind. A service wait shows only after it has lasted a second. m_waitShown makes
 * sure the cursor change, the saved status line and the tray hint happen once per wait, and
 * ServiceAnswered undoes them once.
 */
#include "BusyFeedback.h"

#include "CentralService.h"
#include "RunController.h"
#include "TrayIcon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStatusBar>

namespace vq {

TBusyFeedback::TBusyFeedback(QStatusBar &status, platform::TrayIcon &tray, QObject *parent)
    : QObject(parent)
    , m_status(status)
    , m_tray(tray)
{
}

void TBusyFeedback::FollowRuns(const TRunController &runs)
{
    connect(&runs, &TRunController::runStarting, this, &TBusyFeedback::RunStarting);
    // The text is read when runEnded arrives, after the controller has already set it for this
    // run.
    connect(&runs, &TRunController::runEnded, this, [this, &runs] { RunEnded(runs.StatusText()); });
}

void TBusyFeedback::FollowService(const TCentralService &service)
{
    connect(&service, &TCentralService::waiting, this,
            [this, &service](qint64 elapsed) { ServiceWaiting(elapsed, service.URL()); });
    connect(&service, &TCentralService::waitEnded, this, &TBusyFeedback::ServiceAnswered);
}

void TBusyFeedback::RunStarting()
{
    m_status.showMessage(QStringLiteral("Retrieving information from server"));
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

void TBusyFeedback::RunEnded(const QString &statusText)
{
    QGuiApplication::restoreOverrideCursor();
    // Failures look different from measurements: after a run the status bar counts them.
    m_status.clearMessage();
    if (!statusText.isEmpty())
        m_status.showMessage(statusText);
}

void TBusyFeedback::ServiceWaiting(qint64 elapsedMs, const QString &serviceUrl)
{
    if (elapsedMs >= 1000 && !m_waitShown) {
        m_waitShown = true;
        m_tray.setHint(QStringLiteral("Contacting the central service at %1").arg(serviceUrl));
        m_tray.setVisible(true);
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_statusBeforeWait = m_status.currentMessage();
        m_status.showMessage(QStringLiteral("Contacting the central service..."));
    }
    // This runs on every wait report, not only the first, so the window keeps redrawing while user
    // input stays queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TBusyFeedback::ServiceAnswered()
{
    if (!m_waitShown)
        return;
    m_waitShown = false;
    m_tray.setHint(m_startedUp ? QStringLiteral("Veloqua") : QStringLiteral("Refreshing data"));
    m_tray.setVisible(m_startedUp);
    QGuiApplication::restoreOverrideCursor();
    m_status.showMessage(m_statusBeforeWait);
}

} // namespace vq
