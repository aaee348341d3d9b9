#pragma once

#include <QObject>
#include <QString>

class QStatusBar;

namespace vq {

class TCentralService;
class TRunController;
namespace platform {
class TrayIcon;
}

// What the window shows while it is busy: during a test run the busy cursor and a status line,
// and while a call to the central service takes longer than a second the busy cursor, the
// service in the tray icon's hint and a status line, which go away with the answer.
class TBusyFeedback : public QObject
{
    Q_OBJECT
public:
    TBusyFeedback(QStatusBar &status, platform::TrayIcon &tray, QObject *parent = nullptr);

    // Shows the runs of the controller and the waits of the service.
    void FollowRuns(const TRunController &runs);
    void FollowService(const TCentralService &service);

    void RunStarting();
    // statusText: what the run leaves in the status bar (empty: nothing).
    void RunEnded(const QString &statusText);
    // A service call has been waiting this long; the screen keeps being drawn meanwhile.
    void ServiceWaiting(qint64 elapsedMs, const QString &serviceUrl);
    void ServiceAnswered();
    // From now on the tray icon stays shown once a wait is over (before, it is hidden again).
    void StartUpFinished() { m_startedUp = true; }

private:
    QStatusBar &m_status;
    platform::TrayIcon &m_tray;
    bool m_startedUp = false;
    bool m_waitShown = false; // a slow service call is being shown
    QString m_statusBeforeWait;
};

} // namespace vq
