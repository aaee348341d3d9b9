#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vq {

class TRunFigures;
class TTestRunner;
struct TSession;

// Which list a run tests.
enum class TRunKind { Standard, Personal };

// What the profile gate in front of a standard run answered.
enum class TGateAnswer {
    Passed,        // the active profile fits: the run goes on
    ServiceFailed, // the service could not be asked
    Closed,        // refused quietly (the user refused to pick a profile and has been told)
};

// The state of the test runs, without widgets: whether a run is in progress and of which list,
// the profile gate in front of a standard run, the figures the runner reports into, what the
// status bar says after a run, and the personal list kept back while a run is in progress. The
// test pages and the window follow it through its signals.
class TRunController : public QObject
{
    Q_OBJECT
public:
    // How a request to start a run ended.
    enum class TStart {
        Ran,           // the run took place (completed, stopped or on an empty list)
        Busy,          // another run was in progress: ignored
        GateClosed,    // the gate refused quietly
        ServiceFailed, // the gate could not ask the service
    };

    TRunController(TTestRunner &runner, const TSession &session, TRunFigures &standard, TRunFigures &personal,
                   QObject *parent = nullptr);

    // The profile check in front of every standard run; none lets every run through. It is the
    // runner's gate, which a test may replace (a false answer then counts as Closed).
    void setProfileGate(std::function<TGateAnswer()> gate);

    // Runs the list and returns once the run has ended. What the runner's completion hook throws
    // reaches the caller after runEnded.
    TStart Start(TRunKind kind);
    // "Stop tests": the download in progress ends and the run stops.
    void Stop();

    // A run is in progress or being started (the gate is asking).
    bool Busy() const { return m_busy; }
    // The list under test; none while idle.
    std::optional<TRunKind> Running() const { return m_running; }
    TRunFigures &Figures(TRunKind kind) const { return kind == TRunKind::Standard ? m_standard : m_personal; }

    // What the status bar says after the last run: the sites of this run that failed; empty
    // when none did.
    QString StatusText() const { return m_status; }

    // A new personal list: shown at once, or once the run in progress has ended (and then only
    // when it differs from the list shown, so that the figures just measured stay).
    void SetPersonalSites(const QStringList &sites);

Q_SIGNALS:
    // The gate has passed: the list is about to be tested (possibly an empty one).
    void runStarting(vq::TRunKind kind);
    // The list is not empty: its rows are being tested.
    void runTesting(vq::TRunKind kind);
    void rowStarted(vq::TRunKind kind, int row);
    // The run has ended on whatever path; lastRow is the last row it reached (-1: none).
    void runEnded(vq::TRunKind kind, int lastRow);

private:
    void connectRunner();
    void end(TRunKind kind, bool tested);
    void showPersonalSites(const QStringList &sites);

    TTestRunner &m_runner;
    const TSession &m_session;
    TRunFigures &m_standard;
    TRunFigures &m_personal;
    std::function<TGateAnswer()> m_gate;
    TGateAnswer m_gateAnswer = TGateAnswer::Passed;
    bool m_busy = false;
    std::optional<TRunKind> m_running;
    int m_lastRow = -1; // the last row this run reached
    QString m_status;
    std::optional<QStringList> m_pendingPersonal;
};

} // namespace vq
