#pragma once

#include "HistoryStore.h"
#include "RunCheck.h"
#include "RunRecord.h"

namespace vq {
class TRunFigures;
}

namespace vq::history {

// What the window and veloqua-cli call around each run: the check of the computer starts with
// the run, and at its end the run is checked and kept in the history.
class TRunRecorder
{
public:
    TRunRecorder(THistoryStore &store, const platform::LinuxLoadCounters &counters,
                 const TCheckRules &rules = TCheckRules());

    // The run starts: its settings and the first sample of the counters.
    void RunStarted(const TRunContext &context);
    // The run ended: the verdict on the computer, then the run kept. Returns the run as kept,
    // its id -1 when it could not be written (ErrorString() says why; the figures are not lost
    // for the page that shows them).
    THistoryRun RunEnded(const TRunFigures &figures, bool completed,
                         const QDateTime &finished = QDateTime::currentDateTime());
    // The same for veloqua-cli, from the list's rows and the runner's summary.
    THistoryRun RunEnded(const QList<TSiteRow> &rows, const TRunSummary &summary,
                         const QDateTime &finished = QDateTime::currentDateTime());
    QString ErrorString() const { return m_error; }

private:
    THistoryRun keep(THistoryRun run);

    THistoryStore &m_store;
    TRunChecker m_checker;
    TRunContext m_context;
    QString m_error;
};

} // namespace vq::history
