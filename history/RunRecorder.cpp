/*
 * Ties the checker to the store around one run. RunStarted saves the context and takes the first
 * sample. Either RunEnded overload then adds the end time and the verdict from the run's bytes,
 * downloads and addresses, builds the run and keeps it. Without RunStarted first, the verdict is
 * unchecked.
 */
#include "RunRecorder.h"

#include "RunFigures.h"

namespace vq::history {

TRunRecorder::TRunRecorder(THistoryStore &store, const platform::LinuxLoadCounters &counters, const TCheckRules &rules)
    : m_store(store)
    , m_checker(counters, rules)
{
}

void TRunRecorder::RunStarted(const TRunContext &context)
{
    m_context = context;
    // A context without a start time gets the current local time.
    if (!m_context.started.isValid())
        m_context.started = QDateTime::currentDateTime();
    m_checker.Start();
}

THistoryRun TRunRecorder::RunEnded(const TRunFigures &figures, bool completed, const QDateTime &finished)
{
    m_error.clear();
    TRunContext context = m_context;
    context.finished = finished;
    // On this path completion comes from the caller; in the summary overload it comes from the
    // summary.
    context.completed = completed;
    const std::int64_t bytes = figures.HasTotals() ? figures.TotalBytes() : 0;
    context.check = m_checker.Finish({bytes, Downloads(figures)}, RemoteAddresses(figures));
    return keep(RunFromFigures(figures, context));
}

THistoryRun TRunRecorder::RunEnded(const QList<TSiteRow> &rows, const TRunSummary &summary, const QDateTime &finished)
{
    m_error.clear();
    TRunContext context = m_context;
    context.finished = finished;
    context.check = m_checker.Finish({summary.totalBytes, Downloads(summary)}, RemoteAddresses(summary));
    return keep(RunFromSummary(rows, summary, context));
}

THistoryRun TRunRecorder::keep(THistoryRun run)
{
    run.id = m_store.Add(run);
    // On failure the run is still returned, with id -1, and the store's message is copied.
    if (run.id < 0)
        m_error = m_store.ErrorString();
    return run;
}

} // namespace vq::history
