#pragma once

#include "HistoryTypes.h"

#include <QStringList>

#include "TestRunner.h"

namespace vq {
class TRunFigures;
}

namespace vq::history {

// What the history needs to know about a run beyond its figures.
struct TRunContext {
    QDateTime started;
    QDateTime finished;
    TRunList list = TRunList::Standard;
    bool systemEngine = false;
    int parsingMethod = 2;
    QString profile;
    QString contractedSpeed;
    bool completed = false;
    TRunCheck check;
};

// The run as the history keeps it, from the figures the test page shows at the end of a run.
// Sites that were never measured are kept too (a stopped run says where it stopped).
THistoryRun RunFromFigures(const TRunFigures &figures, const TRunContext &context);

// The same from what the runner returns (veloqua-cli has no test page): the rows of the list and
// the summary of the run. The summary says whether the run completed.
THistoryRun RunFromSummary(const QList<TSiteRow> &rows, const TRunSummary &summary, const TRunContext &context);
QStringList RemoteAddresses(const TRunSummary &summary);
int Downloads(const TRunSummary &summary);

// The addresses the run's downloads connected to, each once, in the order first seen.
QStringList RemoteAddresses(const TRunFigures &figures);
// Downloads of the run (pages and their files) that were tested to their end.
int Downloads(const TRunFigures &figures);

} // namespace vq::history
