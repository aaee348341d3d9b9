// Writes runs of a fixed shape into a history file, one after another, and says "kept <id>" on
// standard output after each commit, until it is killed. Usage: history_writer FILE SITES
#include "HistoryStore.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vq::history;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    THistoryStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.Open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.ErrorString()));
        return 1;
    }
    const int sites = QByteArray(argv[2]).toInt();
    for (int n = 0;; ++n) {
        THistoryRun run;
        run.started = QDateTime::currentDateTime();
        run.finished = run.started;
        run.completed = true;
        run.profile = QStringLiteral("Home");
        run.totalBytes = n;
        for (int i = 0; i < sites; ++i) {
            THistorySite site;
            site.caption = QStringLiteral("site%1.example/%2").arg(i).arg(QString(200, u'x'));
            site.bytes = n;
            run.sites.append(site);
        }
        const auto id = store.Add(run);
        if (id < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(store.ErrorString()));
            return 1;
        }
        std::printf("kept %lld\n", static_cast<long long>(id));
        std::fflush(stdout);
    }
}
