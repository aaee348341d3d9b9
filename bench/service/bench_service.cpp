// Requests per second and p99 latency of every comparison operation (each area, the periods and
// times of day taking turns) and of both inserts on the reference service with a million (or
// --rows) stored results, on SQLite and on PostgreSQL, next to nginx serving a canned SOAP
// answer on the same machine (the ceiling: ratio = service / nginx).
//
//   bench_service [--rows N] [--seconds S] [--connections C] [--no-sqlite] [--no-postgres]
//                 [--only REGEX]   (only the figures whose names match)
//                 [--keep DIR]     (the SQLite database in DIR, filled once and reused by later runs)
//                 [--postgres-url postgresql://USER@HOST:PORT]  (a running server instead of a
//                                  throw-away cluster; its database vqbench is filled once and reused)
#include "LoadClient.h"
#include "Storage.h"
#include "Summaries.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>

using namespace vq;
using namespace vq::bench;
using namespace vq::server;

namespace {

// Stored runs spread evenly over the last 31 days and one hour more (some older than every
// window, some on its edges), over one country, 51 states, 2,000 zip codes, 50 ISPs, 5
// connection types, four time zones (one of them half an hour off) and one profile per 20 runs.
// Generated inside the database in one statement per table: no SOAP, no round trip per row.
// Profile 8 asks (zip code Z10008, state S108, ISP 9, UTC-5); profile 11 is half an hour off.
int Fill(Storage &storage, qint64 rows)
{
    storage.initialize();
    {
        // A database filled by an earlier run with at least as many runs: used as it is (it also
        // holds that run's inserts, a few thousand runs of its own time).
        QSqlQuery q(storage.db());
        if (q.exec(QStringLiteral("SELECT MAX(veloqua_id), (SELECT COUNT(*) FROM summary_mark) FROM tests")) && q.next()
            && q.value(0).toLongLong() >= rows && q.value(1).toLongLong() == 1) {
            // The earlier run's inserts came within seconds, so most of them are not yet in the
            // summaries: a run now folds them in, as the next insert of a running service would.
            q.finish();
            storage.insertVeloqua(8, 123456, {}, {}, {}, Storage::NowUtc());
            return -8;
        }
    }
    storage.add(RefTable::Sites, QStringLiteral("http://127.0.0.1:9/")); // the site the inserted results name
    const qint64 profiles = std::max<qint64>(1, rows / 20);
    const qint64 now = Storage::NowUtc();
    auto series = [&](qint64 n, const QString &select) {
        return storage.isPostgres() ? select + QStringLiteral(" FROM generate_series(CAST(1 AS BIGINT), %1) AS g(i)").arg(n)
                                    : QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < %1) ")
                                              .arg(n) + select + QStringLiteral(" FROM g");
    };
    // Profile i: zip code i % 2000, whose state is (i % 2000) % 51; ISP i % 50 + 1; connection
    // type i % 5 + 1; bias 300, 360, 480 or -330 minutes by state.
    const QString bias = QStringLiteral("CASE (i % 2000) % 51 % 4 WHEN 0 THEN 300 WHEN 1 THEN 360 WHEN 2 THEN 480 ELSE -330 END");
    const QString profileSelect =
        QStringLiteral("SELECT i, 1, 'UNITED STATES', 'S' || ((i % 2000) % 51 + 100), 'Z' || (i % 2000 + 10000), i % 50 + 1, "
                       "i % 5 + 1, %1, 0")
            .arg(bias);
    // Run i belongs to profile i % profiles + 1 (so its zip code, state, ISP and connection type
    // follow from i the same way) and ran (i * 7919) % (31 days + 1 hour) seconds ago.
    const QString p = QStringLiteral("(i % %1 + 1)").arg(profiles);
    const QString at = QStringLiteral("(%1 - (i * 7919) % 2681999)").arg(now);
    const QString runBias = QString(bias).replace(QStringLiteral("i % 2000"), p + QStringLiteral(" % 2000"));
    const QString runSelect =
        QStringLiteral("SELECT %1, (i * 104729) % 300000 + 1000, '8589934592', '4294967296', '1099511627776', %2, "
                       "((%2 - 60 * (%3)) % 86400) / 3600, %1 % 50 + 1, %1 % 5 + 1, 'Z' || (%1 % 2000 + 10000), "
                       "'S' || ((%1 % 2000) % 51 + 100), 'UNITED STATES', %3")
            .arg(p, at, runBias);
    storage.writeTransaction([&] {
        QSqlQuery q(storage.db());
        // Without the summaries and the secondary indexes the runs go in several times faster;
        // the start-up migration then builds both, as for a database of an earlier version.
        for (const char *drop : {"DROP TABLE summaries", "DROP INDEX tests_by_time", "DROP INDEX tests_by_state",
                                 "DROP INDEX tests_by_zip", "DROP INDEX tests_by_profile"}) {
            if (!q.exec(QLatin1String(drop)))
                throw Error(QStringLiteral("filling failed: ") + q.lastError().text());
        }
        if (!q.exec(QStringLiteral("INSERT INTO users (user_id, created_at) VALUES (1, 0)"))
            || !q.exec(QStringLiteral("INSERT INTO profiles (profile_id, user_id, country, state, zip_code, isp_id, "
                                      "connection_type_id, time_zone, updated_at) ")
                       + series(profiles, profileSelect))
            || !q.exec(QStringLiteral("INSERT INTO tests (profile_id, veloqua, ram, ram_available, hd_free_space, tested_at, "
                                      "local_hour, isp_id, connection_type_id, zip_code, state, country, time_zone) ")
                       + series(rows, runSelect)))
            throw Error(QStringLiteral("filling failed: ") + q.lastError().text());
        if (storage.isPostgres()) {
            q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('profiles', 'profile_id'), %1)").arg(profiles));
            q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('users', 'user_id'), 1)"));
            q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('tests', 'veloqua_id'), %1)").arg(rows));
        }
    });
    return 8; // zip code Z10008, state S108, ISP 9, UTC-5
}
struct Service {
    QProcess process;
    int port = 0;
    bool start(const QString &database)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veloqua-service"),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), database,
                       QStringLiteral("--no-request-log"), QStringLiteral("--threads"), QStringLiteral("32")});
        port = WaitForServicePort(process, QStringLiteral("veloqua-service"));
        return port != 0;
    }
    ~Service()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            process.waitForFinished(20000);
        }
    }
};

struct Row {
    QString what;
    LoadResult r;
};

void Print(const std::vector<Row> &rows, const LoadResult &ceiling)
{
    std::printf("%-60s %10s %9s %9s %12s %10s\n", "", "req/s", "p50", "p99", "vs nginx", "p99 x");
    std::printf("%-60s %10.0f %7.2fms %7.2fms %12s %10s\n", "nginx, canned SOAP answer (ceiling)", ceiling.requestsPerSecond,
                ceiling.p50Ms, ceiling.p99Ms, "1.000", "1.0");
    for (const Row &row : rows)
        std::printf("%-60s %10.0f %7.2fms %7.2fms %12.3f %10.1f%s\n", qPrintable(row.what), row.r.requestsPerSecond, row.r.p50Ms,
                    row.r.p99Ms, row.r.requestsPerSecond / ceiling.requestsPerSecond, row.r.p99Ms / std::max(0.001, ceiling.p99Ms),
                    row.r.errors ? qPrintable(QStringLiteral("  (%1 errors)").arg(row.r.errors)) : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto text = [&](const char *name) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    auto option = [&](const char *name, double def) {
        const QString value = text(name);
        return value.isEmpty() ? def : value.toDouble();
    };
    const qint64 rows = qint64(option("--rows", 1000000));
    const double seconds = option("--seconds", 3);
    const int connections = int(option("--connections", 8));
    const bool postgres = !args.contains(QStringLiteral("--no-postgres"));
    const int onlyAt = args.indexOf(QStringLiteral("--only"));
    const QRegularExpression only(onlyAt >= 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1) : QString());
    QTemporaryDir dir;
    const QString keep = text("--keep");
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const QString postgresUrl = text("--postgres-url");

    // The ceiling: nginx answering every POST with a canned SOAP answer.
    const QByteArray canned = Soap("<GetAvgVeloquaResponse " + kNs + "><GetAvgVeloquaResult>123456</GetAvgVeloquaResult></GetAvgVeloquaResponse>");
    {
        QFile answer(dir.filePath(QStringLiteral("answer.xml")));
        answer.open(QIODevice::WriteOnly);
        answer.write(canned);
    }
    const int nginxPort = 20000 + int(QCoreApplication::applicationPid() % 20000);
    QFile conf(dir.filePath(QStringLiteral("nginx.conf")));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("worker_processes 2; pid %1/nginx.pid; error_log %1/error.log; daemon off;\n"
                              "events { worker_connections 1024; }\n"
                              "http { access_log off; client_body_temp_path %1; server { listen 127.0.0.1:%2;\n"
                              "  location = /Veloqua/wsVeloqua.asmx { default_type \"text/xml; charset=utf-8\"; "
                              "  client_body_buffer_size 64k; return 200 '%3'; } } }\n")
                   .arg(dir.path())
                   .arg(nginxPort)
                   .arg(QString::fromUtf8(canned))
                   .toUtf8());
    conf.close();
    QProcess nginx;
    // Stopped as nginx wants it (SIGTERM: the master ends its workers, then itself) on every
    // way out; a killed master would leave its workers listening on the port for later runs.
    struct StopNginx {
        QProcess &process;
        ~StopNginx()
        {
            if (process.state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(10000)) {
                std::fprintf(stderr, "nginx did not stop on SIGTERM; killed\n");
                process.kill();
                process.waitForFinished(5000);
            }
        }
    } stopNginx{nginx};
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-p"), dir.path(), QStringLiteral("-c"), conf.fileName()});
    // An nginx that ends within half a second did not start; most often another nginx (of an
    // earlier run) holds the port, and that one is never measured.
    if (!nginx.waitForStarted(5000) || nginx.waitForFinished(500)) {
        QFile log(dir.filePath(QStringLiteral("error.log")));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "nginx did not start: %s%s\n", nginx.readAllStandardError().constData(), log.readAll().constData());
        return 1;
    }

    auto call = [](const QByteArray &operation, const QByteArray &fields) {
        return Soap("<" + operation + " " + kNs + ">" + fields + "</" + operation + ">");
    };
    auto field = [](const QByteArray &name, const QByteArray &value) { return "<" + name + ">" + value + "</" + name + ">"; };
    const QList<QByteArray> areas = {"zipcode", "state", "country", "world"};
    const QList<QByteArray> timesOfDay = {"anytime", "morning", "afternoon", "night"};
    const QList<QByteArray> periods = {"day", "week", "month"};

    const LoadResult ceiling = RunLoad(nginxPort, "/Veloqua/wsVeloqua.asmx", connections, seconds,
                                       [&](int, long) { return call("GetAvgVeloqua", field("ProfileId", "1")); });
    if (ceiling.requests == 0 || ceiling.errors > ceiling.requests / 2) {
        std::fprintf(stderr, "nginx did not answer (%d errors); see %s/error.log\n", ceiling.errors, qPrintable(dir.path()));
        return 1;
    }

    std::vector<Row> results;
    auto measure = [&](const QString &label, const QString &database) {
        QElapsedTimer t;
        t.start();
        int profile = 0;
        {
            StorageOptions filling;
            filling.queryTimeLimitMs = 3600000; // the bulk fill is one long statement
            Storage storage(database, filling);
            profile = Fill(storage, rows);
            if (profile < 0) {
                profile = -profile;
                std::printf("%s: the database of an earlier run, with at least %lld results, used again\n", qPrintable(label), rows);
            } else {
                std::printf("%s: %lld results stored in %.1f s\n", qPrintable(label), rows, t.elapsed() / 1000.0);
                std::fflush(stdout);
                t.restart();
                Summaries::Migrate(storage);
                std::printf("%s: indexes and summaries built from them (the start-up migration) in %.1f s\n", qPrintable(label),
                            t.elapsed() / 1000.0);
                QSqlQuery analyze(storage.db());
                analyze.exec(storage.isPostgres() ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"));
            }
        }
        std::fflush(stdout);
        Service service;
        if (!service.start(database))
            return;
        auto run = [&](const QString &what, const std::function<QByteArray(long)> &body) {
            if (!only.match(what).hasMatch())
                return;
            results.push_back({label + QLatin1Char(' ') + what,
                               RunLoad(service.port, "/Veloqua/wsVeloqua.asmx", connections, seconds,
                                       [&](int c, long n) { return body(n * connections + c); })});
            std::printf("  %-52s %8.0f req/s  p99 %7.2f ms\n", qPrintable(results.back().what), results.back().r.requestsPerSecond,
                        results.back().r.p99Ms);
            std::fflush(stdout);
        };
        const QByteArray asker = field("ProfileId", QByteArray::number(profile));
        for (const QByteArray &area : areas) {
            run(QStringLiteral("GetAvgVeloqua %1, every time of day").arg(QString::fromLatin1(area)), [&](long n) {
                return call("GetAvgVeloqua", asker + field("Area", area) + field("Period", timesOfDay.at(n % 4)));
            });
        }
        for (const QByteArray &area : areas)
            run(QStringLiteral("GetAvgVeloquaByISP %1").arg(QString::fromLatin1(area)),
                [&](long) { return call("GetAvgVeloquaByISP", asker + field("Area", area)); });
        for (const QByteArray &area : areas)
            run(QStringLiteral("GetAvgVeloquaByState %1").arg(QString::fromLatin1(area)),
                [&](long) { return call("GetAvgVeloquaByState", asker + field("Area", area)); });
        run(QStringLiteral("GetMyVeloquaByDate, every period"),
            [&](long n) { return call("GetMyVeloquaByDate", asker + field("Period", periods.at(n % 3))); });
        for (const char *operation : {"GetVeloquaByConnDate", "GetVeloquaByISPDate"}) {
            for (const QByteArray &area : areas) {
                run(QStringLiteral("%1 %2, every period").arg(QLatin1String(operation), QString::fromLatin1(area)), [&](long n) {
                    return call(operation, asker + field("Period", periods.at(n % 3)) + field("Area", area));
                });
            }
        }
        // An asker half an hour off whole hours: the hours do not fit its local hours and days.
        run(QStringLiteral("GetVeloquaByISPDate world, asker at UTC+5:30"), [&](long n) {
            return call("GetVeloquaByISPDate", field("ProfileId", "11") + field("Period", periods.at(n % 3)) + field("Area", "world"));
        });
        // Writes: new runs of the asking profile, and site results of the last stored run.
        run(QStringLiteral("InsertVeloqua"), [&](long) {
            return call("InsertVeloqua", asker + field("Veloqua", "123456") + field("RAM", "1") + field("RAMAvailable", "1")
                                             + field("HDFreeSpace", "1"));
        });
        const QByteArray last = QByteArray::number(rows);
        run(QStringLiteral("InsertTestResults"), [&](long) {
            return call("InsertTestResults", field("VeloquaId", last) + field("DownloadTimeMS", "1500") + field("PageSize", "250000")
                                                 + field("SiteId", "1"));
        });
    };

    if (!args.contains(QStringLiteral("--no-sqlite")))
        measure(QStringLiteral("SQLite"), (keep.isEmpty() ? dir.path() : keep) + QStringLiteral("/bench.sqlite"));

    if (postgres && !postgresUrl.isEmpty()) {
        const QUrl url(postgresUrl);
        QProcess::execute(QStringLiteral("createdb"), {QStringLiteral("-h"), url.host(), QStringLiteral("-p"), QString::number(url.port()),
                                                       QStringLiteral("-U"), url.userName(), QStringLiteral("vqbench")});
        measure(QStringLiteral("PostgreSQL"), postgresUrl + QStringLiteral("/vqbench"));
    } else if (postgres) {
        const QString state = dir.filePath(QStringLiteral("pg"));
        const QString script = QStringLiteral(VQ_SOURCE_DIR "/scripts/pg-test-server.sh");
        if (QProcess::execute(QStringLiteral("sh"), {script, QStringLiteral("start"), state}) == 0) {
            QFile urlFile(state + QStringLiteral("/url"));
            urlFile.open(QIODevice::ReadOnly);
            const QString server = QString::fromUtf8(urlFile.readAll()).trimmed();
            const QUrl url(server);
            QProcess::execute(QStringLiteral("createdb"), {QStringLiteral("-h"), url.host(), QStringLiteral("-p"), QString::number(url.port()),
                                                           QStringLiteral("-U"), url.userName(), QStringLiteral("vqbench")});
            measure(QStringLiteral("PostgreSQL"), server + QStringLiteral("/vqbench"));
            QProcess::execute(QStringLiteral("sh"), {script, QStringLiteral("stop"), state});
        } else {
            std::fprintf(stderr, "no PostgreSQL cluster; PostgreSQL figures left out\n");
        }
    }

    std::printf("\n%d kept-alive connections, %.1f s per figure, %lld stored results\n", connections, seconds, rows);
    Print(results, ceiling);
    return 0;
}
