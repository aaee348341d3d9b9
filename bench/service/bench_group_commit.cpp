// InsertTestResults on the reference service over SQLite (WAL, synchronous=FULL) at 8 and 50
// kept-alive connections: requests per second, p50/p99 and errors, then the rows in the file
// against the acknowledged answers. With --baseline, another build of the service is
// measured in the same run as the peer (ratio = this build / baseline).
//
//   bench_group_commit [--seconds S] [--baseline PATH-TO-veloqua-service]
#include "LoadClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace vq::bench;

namespace {

// Owns one service process listening on a loopback port the system picks; port stays 0 when start
// fails, and the destructor calls stop so every early return in main also ends the process.
struct Service {
    QProcess process;
    int port = 0;
    bool start(const QString &program, const QString &database, const QString &seed)
    {
        process.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), database,
                                QStringLiteral("--seed"), seed, QStringLiteral("--no-request-log"), QStringLiteral("--threads"),
                                QStringLiteral("64")});
        // WaitForServicePort yields the port the started process listens on, or 0 when none was
        // found, which makes start return false.
        port = WaitForServicePort(process, program);
        return port != 0;
    }
    // Only a running process is signalled; SIGTERM is sent and up to 20 s are allowed for it to
    // end, and a second call (from the destructor after main's own call) does nothing.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            process.waitForFinished(20000);
        }
    }
    ~Service() { stop(); }
};

// Counts the rows of test_results through its own named connection, or returns -1 when the file
// does not open or the query fails; the inner block ends db and q before removeDatabase, which
// must not run while a handle to that connection is still alive.
qint64 StoredResults(const QString &file)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM test_results")) && q.next())
                n = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &def) { return vq::bench::OptionValue(args, name, def); };
    const double seconds = option("--seconds", QStringLiteral("5")).toDouble();
    const QString baseline = option("--baseline", QString());

    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-group-commit-XXXXXX")); // on a real disk, not tmpfs
    const QString seed = dir.filePath(QStringLiteral("seed.json"));
    QFile f(seed);
    f.open(QIODevice::WriteOnly);
    f.write(R"({"sites": ["http://127.0.0.1:9/"], "isps": ["ISP"], "connectionTypes": ["DSL"]})");
    f.close();

    // This build is the veloqua-service beside this executable; the baseline, when given, comes
    // second, so rows 0 and 1 are this build at 8 and 50 connections and rows 2 and 3 the
    // baseline.
    QList<QPair<QString, QString>> services = {{QStringLiteral("this build"), QCoreApplication::applicationDirPath() + QStringLiteral("/veloqua-service")}};
    if (!baseline.isEmpty())
        services.append({QStringLiteral("baseline"), baseline});
    struct Row {
        QString what;
        LoadResult r;
    };
    std::vector<Row> rows;
    int n = 0;
    for (const auto &[label, program] : services) {
        for (int connections : {8, 50}) {
            // Every measurement gets a fresh database file: this build writes db1 (8) and db2
            // (50), the baseline db3 and db4, so each count holds only that run's inserts.
            const QString file = dir.filePath(QStringLiteral("db%1.sqlite").arg(++n));
            Service service;
            if (!service.start(program, file, seed))
                return 1;
            // The ids chain through the calls: the user id goes into SaveProfile, the profile id
            // into InsertVeloqua; only the resulting run id is checked before loading.
            const QByteArray user = Call(service.port, "SaveUser", {});
            const QByteArray profile = Call(service.port, "SaveProfile", "<ProfileId>0</ProfileId><UserId>" + user
                                                                               + "</UserId><ISPId>1</ISPId><TimeZone>0</TimeZone>"
                                                                                 "<ConnectionTypeId>1</ConnectionTypeId>");
            const QByteArray run = Call(service.port, "InsertVeloqua", "<ProfileId>" + profile + "</ProfileId><Veloqua>1</Veloqua>");
            if (run.isEmpty()) {
                std::fprintf(stderr, "%s: no test run to store results under\n", qPrintable(label));
                return 1;
            }
            // One request body is built once and sent unchanged on every connection, so all
            // inserts are stored under the same run.
            const QByteArray insert = Soap("<InsertTestResults " + kNs + "><VeloquaId>" + run + "</VeloquaId><DownloadTimeMS>1500"
                                           "</DownloadTimeMS><PageSize>250000</PageSize><SiteId>1</SiteId></InsertTestResults>");
            const LoadResult r = RunLoad(service.port, "/Veloqua/wsVeloqua.asmx", connections, seconds, [&](int, long) { return insert; });
            // The service is stopped before counting, so the rows are read from the file after the
            // process has ended and can be set against the answered requests (requests minus
            // errors).
            service.stop();
            const qint64 stored = StoredResults(file);
            rows.push_back({QStringLiteral("%1, %2 connections").arg(label).arg(connections), r});
            std::printf("%-32s %8.0f req/s %8.2f ms p50 %8.2f ms p99 %5d errors; %ld answered, %lld stored\n",
                        qPrintable(rows.back().what), r.requestsPerSecond, r.p50Ms, r.p99Ms, r.errors, r.requests - r.errors,
                        stored);
            std::fflush(stdout);
        }
    }
    // Four rows exist only with a baseline; row i and row i + 2 share a connection count. The
    // floors 1.0 and 0.001 keep a zero baseline from dividing by zero: 2400 against 1200 req/s
    // prints x2.00.
    if (rows.size() == 4) {
        for (int i = 0; i < 2; ++i)
            std::printf("%s connections: insert rate x%.2f, p99 x%.2f (this build / baseline)\n", i == 0 ? "8" : "50",
                        rows[size_t(i)].r.requestsPerSecond / std::max(1.0, rows[size_t(i + 2)].r.requestsPerSecond),
                        rows[size_t(i)].r.p99Ms / std::max(0.001, rows[size_t(i + 2)].r.p99Ms));
    }
    return 0;
}
