#include "RunController.h"

#include "RunFigures.h"
#include "Session.h"
#include "TestRunner.h"

#include <QScopeGuard>

#include <utility>

namespace vq {

TRunController::TRunController(TTestRunner &runner, const TSession &session, TRunFigures &standard,
                               TRunFigures &personal, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_session(session)
    , m_standard(standard)
    , m_personal(personal)
{
    connectRunner();
}

void TRunController::setProfileGate(std::function<TGateAnswer()> gate)
{
    m_gate = std::move(gate);
    m_runner.setStandardRunGate([this] {
        m_gateAnswer = m_gate ? m_gate() : TGateAnswer::Passed;
        return m_gateAnswer == TGateAnswer::Passed;
    });
}

void TRunController::connectRunner()
{
    // The list under test takes the runner's reports before anyone else hears of them.
    const auto figures = [this]() -> TRunFigures * { return m_running ? &Figures(*m_running) : nullptr; };
    connect(&m_runner, &TTestRunner::rowStarted, this, [this](int row) {
        if (!m_running)
            return;
        m_lastRow = row;
        Q_EMIT rowStarted(*m_running, row);
    });
    connect(&m_runner, &TTestRunner::rowCleared, this, [figures](int row) {
        if (TRunFigures *f = figures())
            f->ClearRow(row);
    });
    connect(&m_runner, &TTestRunner::rowProgress, this, [figures](int row, qint64 bytes, qint64 ms, qint64 us) {
        if (TRunFigures *f = figures())
            f->SetRowFigures(row, bytes, ms, false, us);
    });
    connect(&m_runner, &TTestRunner::rowFinished, this, [figures](int row, qint64 bytes, qint64 ms, qint64 us) {
        if (TRunFigures *f = figures())
            f->SetRowFigures(row, bytes, ms, true, us);
    });
    connect(&m_runner, &TTestRunner::rowOutcome, this, [figures](int row, const TSiteFigures &outcome) {
        if (TRunFigures *f = figures()) {
            f->SetRowOutcome(row, outcome.failure, outcome.httpStatus);
            f->SetRowFiles(row, outcome.files);
        }
    });
    connect(&m_runner, &TTestRunner::totalsChanged, this, [figures](qint64 bytes, qint64 ms, qint64 us) {
        if (TRunFigures *f = figures())
            f->SetTotals(bytes, ms, us);
    });
}

TRunController::TStart TRunController::Start(TRunKind kind)
{
    // A run never starts while another runs: a trigger that arrives then (the periodic timer,
    // showing the window, a button) is ignored; the next one comes as usual.
    if (m_busy || m_runner.Running())
        return TStart::Busy;
    m_busy = true;
    const auto idle = qScopeGuard([this] {
        m_busy = false;
        if (m_pendingPersonal) {
            const QStringList sites = *std::exchange(m_pendingPersonal, std::nullopt);
            // Only a changed site list is worth losing the results just measured for.
            if (sites != m_personal.Captions())
                showPersonalSites(sites);
        }
    });

    if (kind == TRunKind::Standard) {
        m_gateAnswer = TGateAnswer::Closed; // what a replaced gate's refusal counts as
        if (!m_runner.PassStandardRunGate())
            return m_gateAnswer == TGateAnswer::ServiceFailed ? TStart::ServiceFailed : TStart::GateClosed;
    }

    TRunFigures &figures = Figures(kind);
    m_running = kind;
    m_lastRow = -1;
    m_status.clear();
    figures.ClearTotals();
    Q_EMIT runStarting(kind);
    bool tested = false;
    // The end of the run comes on every path: complete, stopped, empty, or an error.
    const auto ended = qScopeGuard([&] { end(kind, tested); });
    if (figures.Count() == 0)
        return TStart::Ran;

    tested = true;
    Q_EMIT runTesting(kind);
    const TRunSettings settings{m_session.FUseWinInet, m_session.FParsingMethod, m_session.FHttpProxyHost,
                                m_session.FHttpProxyPort, IpVersionFromNumber(m_session.FIpVersion),
                                m_session.FSiteSeconds};
    // The standard run's completion hook runs inside; if it throws, the run ends first and the
    // error then reaches the caller, and "Last test:" keeps its time.
    const TRunSummary summary = m_runner.Run(figures.Sites(), kind == TRunKind::Standard ? 0 : 1, settings);
    if (summary.completed)
        figures.SetLastTest(summary.finished);
    return TStart::Ran;
}

void TRunController::end(TRunKind kind, bool tested)
{
    TRunFigures &figures = Figures(kind);
    const int lastRow = tested ? m_lastRow : -1;
    if (tested) {
        // Rows the run did not reach (it was stopped) show nothing of an earlier run, and only
        // the sites this run tested are counted.
        for (int row = lastRow + 1; row < figures.Count(); ++row)
            figures.ClearRow(row);
        int failed = 0;
        for (int row = 0; row <= lastRow && row < figures.Count(); ++row)
            failed += figures.Row(row).failed() ? 1 : 0;
        if (failed > 0)
            m_status = QStringLiteral("%1 of %2 sites failed (see the marked rows)").arg(failed).arg(lastRow + 1);
    }
    m_running.reset();
    Q_EMIT runEnded(kind, lastRow);
}

void TRunController::Stop()
{
    m_runner.Stop();
}

void TRunController::SetPersonalSites(const QStringList &sites)
{
    // Deferred, not ignored: the new list is shown once the run in progress has ended, so that
    // the rows under test stay where the runner reports into them.
    if (m_busy || m_runner.Running()) {
        m_pendingPersonal = sites;
        return;
    }
    showPersonalSites(sites);
}

void TRunController::showPersonalSites(const QStringList &sites)
{
    QList<TSiteRow> rows;
    for (const QString &site : sites)
        rows.append({site, QVariant()});
    m_personal.SetSites(rows);
}

} // namespace vq
