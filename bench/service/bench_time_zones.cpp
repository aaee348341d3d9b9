// The first answers of the tables by date (by ISP and by connection type, every area and
// period) for askers in time zones a whole number of hours from UTC and off it (UTC+0, +5:30,
// +5:45, -3:30), with N stored runs (a million): after a start (nothing kept yet), and after
// the next hour began and its runs came in (what was kept for the hour before no longer
// serves). Each zone is asked by a service process of its own (a Storage with its own kept
// figures) in the comparisons' own code, without HTTP, so the figures are the reading alone;
// every zone's figures are also given as a ratio to UTC+0's of the same round. SQLite in a
// temporary folder (or DIR, filled once and reused: each later run adds an hour of runs).
//
//   bench_time_zones [--rows N] [--rounds R] [--keep DIR]
#include "Comparisons.h"
#include "LoadClient.h"
#include "Storage.h"
#include "Summaries.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vq;
using namespace vq::server;

namespace {

constexpr qint64 kSpan = 31 * 86400 + 3600; // the runs reach an hour past the longest window

[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

qint64 Scalar(Storage &storage, const QString &sql)
{
    QSqlQuery q(storage.db());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Runs spread evenly over the last 31 days and one hour before `now`, over one country, 51
// states, 2,000 zip codes, 50 ISPs and 5 connection types, one profile per 20 runs; generated
// in one statement, then the summaries and indexes built as on the start of a database that
// has none.
void Fill(Storage &storage, qint64 rows, qint64 now)
{
    const qint64 profiles = std::max<qint64>(1, rows / 20);
    auto series = [&](qint64 n, const QString &select) {
        return QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < %1) ").arg(n) + select
            + QStringLiteral(" FROM g");
    };
    const QString p = QStringLiteral("(i % %1 + 1)").arg(profiles);
    storage.writeTransaction([&] {
        QSqlQuery q(storage.db());
        for (const char *drop : {"DROP TABLE summaries", "DROP INDEX tests_by_time", "DROP INDEX tests_by_state", "DROP INDEX tests_by_zip",
                                 "DROP INDEX tests_by_profile"}) {
            if (!q.exec(QLatin1String(drop)))
                throw EStorageError(q.lastError().text());
        }
        if (!q.exec(QStringLiteral("INSERT INTO users (user_id, created_at) VALUES (1, 0)"))
            || !q.exec(QStringLiteral("INSERT INTO profiles (profile_id, user_id, country, state, zip_code, isp_id, connection_type_id, "
                                      "time_zone, updated_at) ")
                       + series(profiles, QStringLiteral("SELECT i, 1, 'UNITED STATES', 'S' || ((i % 2000) % 51 + 100), "
                                                         "'Z' || (i % 2000 + 10000), i % 50 + 1, i % 5 + 1, 300, 0")))
            || !q.exec(QStringLiteral("INSERT INTO tests (profile_id, veloqua, tested_at, local_hour, isp_id, connection_type_id, zip_code, "
                                      "state, country, time_zone) ")
                       + series(rows, QStringLiteral("SELECT %1, (i * 104729) %% 300000 + 1000, %2 - (i * 7919) %% %3, 0, %1 %% 50 + 1, "
                                                     "%1 %% 5 + 1, 'Z' || (%1 %% 2000 + 10000), 'S' || ((%1 %% 2000) %% 51 + 100), "
                                                     "'UNITED STATES', 300")
                                          .arg(p)
                                          .arg(now)
                                          .arg(kSpan)
                                          .replace(QStringLiteral("%%"), QStringLiteral("%")))))
            throw EStorageError(q.lastError().text());
    });
}

struct Question {
    Comparisons::GroupBy by;
    QString area, period;
    QString name() const
    {
        return QStringLiteral("%1 %2 %3").arg(by == Comparisons::GroupBy::Isp ? QStringLiteral("ISP") : QStringLiteral("conn"), area, period);
    }
};

struct Times {
    std::vector<double> ms; // per question
    double most() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double sum() const
    {
        double s = 0;
        for (double v : ms)
            s += v;
        return s;
    }
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// Every question once at `now`, each timed.
Times AskAll(Storage &storage, int asker, const std::vector<Question> &questions, qint64 now, QStringList *worst)
{
    Comparisons c(storage);
    Times t;
    for (const Question &q : questions) {
        QElapsedTimer timer;
        timer.start();
        c.veloquaByDate(q.by, asker, q.period, q.area, now);
        t.ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (worst) {
        std::vector<size_t> order(questions.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return t.ms[x] > t.ms[y]; });
        for (size_t i = 0; i < std::min<size_t>(3, order.size()); ++i)
            *worst << QStringLiteral("%1 %2 ms").arg(questions[order[i]].name()).arg(t.ms[order[i]], 0, 'f', 1);
    }
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 rows = bench::OptionValue(args, "--rows", QStringLiteral("1000000")).toLongLong();
    const int rounds = bench::OptionValue(args, "--rounds", QStringLiteral("3")).toInt();
    QTemporaryDir tmp;
    const QString keep = bench::OptionValue(args, "--keep", QString());
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const QString database = (keep.isEmpty() ? tmp.path() : keep) + QStringLiteral("/zones.sqlite");

    qint64 now = 0;
    {
        StorageOptions filling;
        filling.queryTimeLimitMs = 3600000;
        Storage storage(database, filling);
        storage.initialize();
        if (Scalar(storage, QStringLiteral("SELECT COUNT(*) FROM tests")) < rows) {
            if (Scalar(storage, QStringLiteral("SELECT COUNT(*) FROM tests")) > 0)
                Fail(QStringLiteral("%1 holds fewer runs than asked for").arg(database));
            QElapsedTimer t;
            t.start();
            Fill(storage, rows, Storage::NowUtc());
            std::printf("%lld runs stored in %.1f s\n", rows, t.elapsed() / 1000.0);
            std::fflush(stdout);
            t.restart();
            Summaries::Migrate(storage);
            std::printf("indexes and summaries built in %.1f s (%lld summary rows)\n", t.elapsed() / 1000.0,
                        Scalar(storage, QStringLiteral("SELECT COUNT(*) FROM summaries")));
            QSqlQuery analyze(storage.db());
            analyze.exec(QStringLiteral("ANALYZE"));
        } else {
            std::printf("the database of an earlier run used again\n");
        }
        now = Scalar(storage, QStringLiteral("SELECT MAX(tested_at) FROM tests"));
    }
    std::fflush(stdout);

    // The askers: one place (zip code Z10008, state S108), four time zones (bias in minutes,
    // UTC = local + bias).
    struct Zone {
        const char *name;
        int bias;
        int asker = 0;
    };
    std::vector<Zone> zones = {{"UTC+0", 0}, {"UTC+5:30", -330}, {"UTC+5:45", -345}, {"UTC-3:30", 210}};
    {
        Storage storage(database);
        for (Zone &z : zones) {
            ProfileRecord p;
            p.userId = 1;
            p.country = QStringLiteral("UNITED STATES");
            p.state = QStringLiteral("S108");
            p.zipCode = QStringLiteral("Z10008");
            p.ispId = 9;
            p.connectionTypeId = 4;
            p.timeZone = z.bias;
            z.asker = storage.saveProfile(p);
        }
    }
    std::vector<Question> questions;
    for (const auto by : {Comparisons::GroupBy::Isp, Comparisons::GroupBy::ConnectionType}) {
        for (const char *area : {"zipcode", "state", "country", "world"}) {
            for (const char *period : {"day", "week", "month"})
                questions.push_back({by, QLatin1String(area), QLatin1String(period)});
        }
    }

    auto report = [&](const char *phase, const std::vector<Times> &first, const std::vector<Times> &again,
                      const std::vector<QStringList> &worst) {
        std::printf("\n%s: %zu questions per zone; first answers (longest, median, all of them) and answers "
                    "asked again (longest); ratio: longest first answer to UTC+0's\n",
                    phase, questions.size());
        for (size_t z = 0; z < zones.size(); ++z) {
            std::printf("  %-9s first %8.1f ms longest %6.1f ms median %8.1f ms all   again %6.1f ms longest   ratio %6.1f   (%s)\n",
                        zones[z].name, first[z].most(), first[z].median(), first[z].sum(), again[z].most(),
                        first[z].most() / std::max(0.001, first[0].most()), qPrintable(worst[z].join(QStringLiteral("; "))));
        }
        std::fflush(stdout);
    };

    // After a start: every zone asked by a process of its own that has kept nothing yet.
    std::vector<std::unique_ptr<Storage>> processes;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Times> first, again;
        std::vector<QStringList> worst(zones.size());
        processes.clear();
        for (size_t z = 0; z < zones.size(); ++z) {
            processes.push_back(std::make_unique<Storage>(database));
            first.push_back(AskAll(*processes.back(), zones[z].asker, questions, now, &worst[z]));
            again.push_back(AskAll(*processes.back(), zones[z].asker, questions, now, nullptr));
        }
        report(qPrintable(QStringLiteral("after a start, round %1").arg(round + 1)), first, again, worst);
    }

    // The next hour: its runs at the fill's rate, stored one by one as the service stores them
    // (folding as it does), up to half a minute past the hour; then every zone asked again by
    // the process that answered it before.
    const qint64 boundary = (now / 3600 + 1) * 3600;
    const qint64 until = boundary + 30;
    {
        Storage storage(database);
        const qint64 profiles = Scalar(storage, QStringLiteral("SELECT COUNT(*) FROM profiles")) - qint64(zones.size());
        const qint64 perHour = std::max<qint64>(1, rows * 3600 / kSpan);
        const qint64 count = perHour * (until - now) / 3600;
        QRandomGenerator random(7);
        QElapsedTimer t;
        t.start();
        for (qint64 i = 1; i <= count; ++i)
            storage.insertVeloqua(int(random.bounded(profiles) + 1), 1000 + int(random.bounded(300000)), {}, {}, {}, now + (until - now) * i / count);
        std::printf("\n%lld runs stored up to %lld s past the hour in %.1f s\n", count, until - boundary, t.elapsed() / 1000.0);
    }
    {
        std::vector<Times> first, again;
        std::vector<QStringList> worst(zones.size());
        for (size_t z = 0; z < zones.size(); ++z) {
            first.push_back(AskAll(*processes[z], zones[z].asker, questions, until, &worst[z]));
            again.push_back(AskAll(*processes[z], zones[z].asker, questions, until, nullptr));
        }
        report("after the hour", first, again, worst);
    }
    return 0;
}
