// The comparisons read from the summaries give exactly what they give computed from the stored
// runs, on random runs and on runs at the edges of hours, days, periods of the day and the
// windows; a database without summaries gets them built on start. SQLite, or PostgreSQL with
// VQ_TEST_DATABASE=postgres.
#include "Comparisons.h"
#include "ReferenceService.h"
#include "ResultRows.h"
#include "Storage.h"
#include "Summaries.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace vq;
using namespace vq::server;

namespace {

// 2024-06-15 12:00:00 UTC
const qint64 kNow = QDateTime(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
constexpr qint64 H = 3600;
constexpr qint64 D = 86400;


const QStringList kAreas = {QStringLiteral("zipcode"), QStringLiteral("state"), QStringLiteral("country"), QStringLiteral("world")};
const QStringList kTimesOfDay = {QStringLiteral("anytime"), QStringLiteral("morning"), QStringLiteral("afternoon"), QStringLiteral("night")};
const QStringList kPeriods = {QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month")};

// The moments the comparisons are asked at: on and around the hour, and (the last three) while
// the latest runs are not yet in the summaries.
const qint64 kNows[] = {kNow, kNow + 1799, kNow + 1800, kNow + 1801, kNow + H - 1, kNow - 1, kNow + 17 * 60 + 23,
                        kNow + 2 * H - 1, kNow + 2 * H + 250, kNow + 2 * H + 299};

// Every comparison of one asker at one moment, as text.
QStringList Everything(Comparisons &c, int asker, qint64 now)
{
    QStringList out;
    for (const QString &area : kAreas) {
        for (const QString &tod : kTimesOfDay)
            out << QStringLiteral("avg %1 %2: %3").arg(area, tod).arg(c.avg(asker, area, tod, now));
        out << QStringLiteral("by ISP %1: %2").arg(area, test::ResultRows(c.avgByIsp(asker, area, now)));
        out << QStringLiteral("by state %1: %2").arg(area, test::ResultRows(c.avgByState(asker, area, now)));
        for (const QString &period : kPeriods) {
            out << QStringLiteral("conn %1 %2: %3")
                       .arg(area, period, test::ResultRows(c.veloquaByDate(Comparisons::GroupBy::ConnectionType, asker, period, area, now)));
            out << QStringLiteral("isp %1 %2: %3").arg(area, period, test::ResultRows(c.veloquaByDate(Comparisons::GroupBy::Isp, asker, period, area, now)));
        }
    }
    for (const QString &period : kPeriods)
        out << QStringLiteral("mine %1: %2").arg(period, test::ResultRows(c.myVeloquaByDate(asker, period, now)));
    for (const QString &period : kPeriods + kTimesOfDay)
        out << QStringLiteral("my avg %1: %2").arg(period).arg(c.myAvg(asker, period, now));
    return out;
}

QString SummaryRows(Storage &storage)
{
    QSqlQuery q = storage.prepare(QStringLiteral("SELECT kind, area, country, place, isp_id, span, shift_hours, slot, key_null, key_int, "
                                                 "key_text, runs, total FROM summaries ORDER BY kind, area, country, place, isp_id, span, "
                                                 "shift_hours, slot, key_null, key_int, key_text"));
    storage.exec(q);
    QStringList rows;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < 13; ++i)
            cells << q.value(i).toString();
        rows << cells.join(u'|');
    }
    return rows.join(u'\n');
}

qint64 Count(Storage &storage, const QString &table)
{
    QSqlQuery q = storage.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    storage.exec(q);
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Counts the work of one SQLite connection's statements: the steps of its virtual machine, in
// hundreds (the same on a busy machine as on a quiet one). For the rest of the connection's life.
int CountHundred(void *counter)
{
    ++*static_cast<qint64 *>(counter);
    return 0;
}
void CountSteps(const QSqlDatabase &db, qint64 *counter)
{
    sqlite3 *handle = *static_cast<sqlite3 *const *>(db.driver()->handle().constData());
    sqlite3_progress_handler(handle, 100, &CountHundred, counter);
}

} // namespace

class TestSummaries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void summariesGiveWhatTheRunsGive();
    void summariesOfAnOlderDatabaseAreBuiltOnStart();
    void keptFiguresAreNeverStale();
    void missingFiguresAreReadOnce();
    void aZipCodeAloneIsKept();
    void burstsAreFoldedInBoundedSteps();
    void aBurstCostsNeitherFoldsNorAnswersMore();

private:
    test::TestDatabase m_db;
    std::unique_ptr<Storage> m_storage;
    QList<int> m_askers;
};

void TestSummaries::initTestCase()
{
    qInfo("database: %s", test::TestDatabase::WantPostgres() ? "PostgreSQL" : "SQLite");
    QVERIFY2(!m_db.address().isEmpty(), qPrintable(m_db.error()));
    m_storage = std::make_unique<Storage>(m_db.address());
    m_storage->initialize();
    Storage &s = *m_storage;
    const int user = s.saveUser({}, {}, {}, {}, {}, {});

    // Places, ISPs, connection types and time zones that overlap: two zip codes in one state,
    // profiles without a state (none given, and an empty one: the same place), biases of whole
    // hours, of half and three quarters of an hour, and of both signs.
    struct Place {
        const char *country, *state, *zip;
        int bias;
    };
    const Place places[] = {
        {"US", "MA", "02134", 300}, {"US", "MA", "02139", 300}, {"US", "NY", "10001", 240}, {"US", nullptr, "99999", 360},
        {"US", "", "88888", 0},     {"IN", "DL", "110001", -330}, {"NP", "BA", "44600", -345}, {"DE", "BE", "10115", -60},
    };
    QRandomGenerator random(20240615);
    QList<ProfileRecord> profiles;
    for (int i = 0; i < 16; ++i) {
        const Place &place = places[i % std::size(places)];
        ProfileRecord p;
        p.userId = user;
        p.country = QLatin1String(place.country);
        p.state = place.state ? QString::fromLatin1(place.state) : QString();
        p.zipCode = QLatin1String(place.zip);
        p.timeZone = place.bias;
        p.ispId = 1 + i % 5;
        p.connectionTypeId = 1 + i % 3;
        p.profileId = s.saveProfile(p);
        profiles << p;
    }
    for (int i : {0, 2, 3, 5, 6, 7})
        m_askers << profiles.at(i).profileId;

    // The moments: at random over 33 days, and at and around the edges of hours, of the
    // testers' periods of the day and local days, and of every window of every "now" the test
    // asks at (kNow and the moments in summariesGiveWhatTheRunsGive).
    QList<qint64> moments;
    for (int i = 0; i < 600; ++i)
        moments << kNow - qint64(random.bounded(33 * 24)) * H + random.bounded(int(2 * H)) - H;
    for (const qint64 now : kNows) {
        for (const qint64 span : {D, 7 * D, 31 * D}) {
            for (const qint64 d : {-H, qint64(-1800), qint64(-2), qint64(-1), qint64(0), qint64(1), qint64(2), qint64(1800), H})
                moments << now - span + d;
        }
        for (const qint64 d : {-1, 0, 1, 2}) {
            if (now + d <= kNow + H + 1)
                moments << now + d;
        }
    }
    for (const Place &place : places) {
        for (qint64 day = 0; day < 32; day += 3) {
            for (const qint64 localHour : {0, 6, 12, 18}) {
                const qint64 t = (kNow / D - day) * D + localHour * H + qint64(place.bias) * 60;
                if (t <= kNow + H)
                    moments << t - 1 << t << t + 1;
            }
        }
    }
    // Last, runs every few seconds in the order they run, as a live service stores them, over
    // the hour at kNow + 2 H and the moments asked at: the latest minute or so of them stays
    // past the summaries' mark.
    const int shuffled = moments.size();
    QList<qint64> live = {kNow + 2 * H - 1, kNow + 2 * H, kNow + 2 * H + 250, kNow + 2 * H + 251, kNow + 2 * H + 299, kNow + 2 * H + 300};
    for (qint64 t = kNow + 2 * H - 900; t <= kNow + 2 * H + 300; t += 3 + random.bounded(8))
        live << t;
    std::sort(live.begin(), live.end());
    for (int i = 1; i <= 10; ++i) // at most the first of them folds the others in
        live << live.last() + 1;
    moments += live;
    for (int i = 0; i < moments.size(); ++i) {
        const ProfileRecord &p = profiles.at(random.bounded(int(profiles.size())));
        // Large speeds too, so that sums pass 2^31.
        const int speed = random.bounded(8) == 0 ? 2000000000 - random.bounded(1000) : random.bounded(500000);
        s.insertVeloqua(p.profileId, speed, {}, {}, {}, moments.at(i));
        if (i == shuffled / 2) {
            // Profiles move: a run keeps where its profile was when it ran.
            for (int k = 0; k < 4; ++k) {
                ProfileRecord moved = profiles.at(k);
                moved.state = QStringLiteral("NY");
                moved.zipCode = QStringLiteral("10001");
                moved.ispId = 7;
                moved.timeZone = 240;
                s.saveProfile(moved);
            }
        }
    }
}

void TestSummaries::summariesGiveWhatTheRunsGive()
{
    Comparisons summaries(*m_storage);
    Comparisons raw(*m_storage, Comparisons::Source::RawRows);
    int compared = 0;
    for (const qint64 now : kNows) {
        for (const int asker : m_askers) {
            const QStringList expected = Everything(raw, asker, now);
            const QStringList actual = Everything(summaries, asker, now);
            QCOMPARE(actual.size(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                QVERIFY2(actual.at(i) == expected.at(i), qPrintable(QStringLiteral("asker %1 at %2:\n  summaries: %3\n  runs:      %4")
                                                                        .arg(asker)
                                                                        .arg(now - kNow)
                                                                        .arg(actual.at(i), expected.at(i))));
                // Figures that are there at all: the comparison is not between empty answers.
                if (!expected.at(i).endsWith(QLatin1String(": ")) && !expected.at(i).endsWith(QLatin1String(": 0")))
                    ++compared;
            }
        }
    }
    QVERIFY2(compared > 2000, qPrintable(QString::number(compared)));
    // The last moments were asked while runs were past the mark.
    QSqlQuery q = m_storage->prepare(QStringLiteral("SELECT COUNT(*) FROM tests, summary_mark WHERE tested_at > folded_to"));
    m_storage->exec(q);
    QVERIFY(q.next() && q.value(0).toInt() >= 5);
}

void TestSummaries::summariesOfAnOlderDatabaseAreBuiltOnStart()
{
    // The answers from what the runs added one by one, then the same database as an earlier
    // version left it: no summaries, the narrower indexes.
    QStringList answers;
    {
        Comparisons c(*m_storage);
        for (const int asker : m_askers)
            answers += Everything(c, asker, kNow + 2 * H + 250);
    }
    const qint64 runs = Count(*m_storage, QStringLiteral("tests"));
    m_storage->writeTransaction([&] {
        QSqlQuery q(m_storage->db());
        QVERIFY(q.exec(QStringLiteral("DROP TABLE summaries")));
        QVERIFY(q.exec(QStringLiteral("DROP INDEX tests_by_time")));
        QVERIFY(q.exec(QStringLiteral("CREATE INDEX tests_time ON tests (tested_at, veloqua)")));
    });
    m_storage.reset();

    m_storage = std::make_unique<Storage>(m_db.address());
    m_storage->initialize();
    QCOMPARE(Count(*m_storage, QStringLiteral("tests")), runs);
    const QString kept = SummaryRows(*m_storage);
    QVERIFY(kept.count(u'\n') > 1000);
    {
        Comparisons c(*m_storage);
        QStringList rebuilt;
        for (const int asker : m_askers)
            rebuilt += Everything(c, asker, kNow + 2 * H + 250);
        QCOMPARE(rebuilt, answers);
    }
    QSqlQuery q = m_storage->prepare(m_storage->isPostgres() ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = 'tests' ORDER BY 1")
                                                             : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                                                              "AND tbl_name = 'tests' AND sql IS NOT NULL ORDER BY 1"));
    m_storage->exec(q);
    QStringList indexes;
    while (q.next())
        indexes << q.value(0).toString();
    indexes.removeAll(QStringLiteral("tests_pkey"));
    QCOMPARE(indexes.join(u' '), QStringLiteral("tests_by_profile tests_by_state tests_by_time tests_by_zip"));

    // A second start finds them and leaves them as they are; a new run adds to them.
    m_storage.reset();
    m_storage = std::make_unique<Storage>(m_db.address());
    m_storage->initialize();
    QCOMPARE(SummaryRows(*m_storage), kept);

    // Summaries of the version before quarter hours get them from the runs on start.
    m_storage->writeTransaction([&] {
        QSqlQuery q(m_storage->db());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM summaries WHERE span = %1").arg(Summaries::kQuarter)));
        QVERIFY(q.numRowsAffected() > 1000);
        QVERIFY(q.exec(QStringLiteral("UPDATE summary_mark SET version = 1")));
    });
    m_storage.reset();
    m_storage = std::make_unique<Storage>(m_db.address());
    m_storage->initialize();
    QCOMPARE(SummaryRows(*m_storage), kept);
    Comparisons summaries(*m_storage);
    Comparisons raw(*m_storage, Comparisons::Source::RawRows);
    m_storage->insertVeloqua(m_askers.first(), 777, {}, {}, {}, kNow - 5);
    QCOMPARE(Everything(summaries, m_askers.first(), kNow), Everything(raw, m_askers.first(), kNow));
}

void TestSummaries::keptFiguresAreNeverStale()
{
    // The figures are kept by the storage that reads (as by one service process); the runs are
    // stored through another (as by another process sharing the database).
    Storage &reader = *m_storage;
    Storage writer(m_db.address());
    Comparisons kept(reader);
    Comparisons raw(reader, Comparisons::Source::RawRows);
    auto mark = [&] {
        QSqlQuery q = reader.prepare(QStringLiteral("SELECT folded_to FROM summary_mark"));
        reader.exec(q);
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    const qint64 mark0 = mark();
    const qint64 now = mark0 + 40;
    const int asker = m_askers.at(1);
    // The world, a country, a state: every answer of the asker, equal to the runs' and, when
    // asked again, served from what is kept.
    auto answers = [&](const char *when) {
        const QStringList first = Everything(kept, asker, now);
        const int hits = reader.figureCache().hits();
        const QStringList again = Everything(kept, asker, now);
        [&] { QVERIFY2(reader.figureCache().hits() >= hits + 30, when); }();
        [&] { QCOMPARE(again, first); }();
        const QStringList expected = Everything(raw, asker, now);
        for (int i = 0; i < expected.size(); ++i)
            [&] { QVERIFY2(first.at(i) == expected.at(i), qPrintable(QStringLiteral("%1:\n  kept: %2\n  runs: %3").arg(QLatin1String(when), first.at(i), expected.at(i)))); }();
        return first;
    };
    auto changed = [](const QStringList &before, const QStringList &after) {
        int n = 0;
        for (int i = 0; i < before.size(); ++i)
            n += before.at(i) != after.at(i) ? 1 : 0;
        return n;
    };
    const QStringList start = answers("at the start");
    QVERIFY(reader.figureCache().bytes() > 0);

    // A run past the mark.
    writer.insertVeloqua(asker, 1900000000, {}, {}, {}, now - 5);
    QCOMPARE(mark(), mark0);
    const QStringList afterNew = answers("after a run past the mark");
    QVERIFY(changed(start, afterNew) > 10);

    // A run older than the mark, inside every window: added to the summaries at once.
    writer.insertVeloqua(asker, 1900000000, {}, {}, {}, mark0 - 3 * H - 17);
    QCOMPARE(mark(), mark0);
    const QStringList afterLate = answers("after a run older than the mark");
    QVERIFY(changed(afterNew, afterLate) > 10);

    // Runs older than the mark in the windows' first hours, and in an hour that straddles two
    // local days of an asker at UTC+5:30 (his midnight is 18:30 UTC): hours read per second and
    // kept, which must not serve once such a run came.
    const int halfHour = m_askers.at(3);
    const QStringList halfHourBefore = Everything(kept, halfHour, now);
    for (const qint64 span : {D, 7 * D, 31 * D})
        writer.insertVeloqua(asker, 1900000000, {}, {}, {}, now - span + 30);
    writer.insertVeloqua(halfHour, 1900000000, {}, {}, {}, FloorDiv(now, D) * D - 3 * D + 18 * H + 45 * 60);
    QCOMPARE(mark(), mark0);
    const QStringList afterEdges = answers("after runs older than the mark in the windows' first hours");
    QVERIFY(changed(afterLate, afterEdges) > 10);
    const QStringList halfHourAfter = Everything(kept, halfHour, now);
    QCOMPARE(halfHourAfter, Everything(raw, halfHour, now));
    QVERIFY(changed(halfHourBefore, halfHourAfter) > 3);

    // A fold: a run after the window moves the mark past the runs asked about, which the
    // summaries now hold; the answers stay the same, still from what was kept.
    const int misses = reader.figureCache().misses();
    writer.insertVeloqua(m_askers.at(3), 5, {}, {}, {}, now + 200);
    QCOMPARE(mark(), now + 199);
    QCOMPARE(answers("after a fold"), afterEdges);
    QCOMPARE(reader.figureCache().misses(), misses);
}

void TestSummaries::missingFiguresAreReadOnce()
{
    // Connections that miss the same figures at the same time: one reads each entry, the others
    // wait for it and answer from what it kept, all exactly as the runs give.
    Storage storage(m_db.address()); // as a service process that has kept nothing yet
    const int asker = m_askers.at(3); // UTC+5:30, a time zone off whole hours
    const qint64 now = kNow + 5 * H + 1234;
    const QString expected = test::ResultRows(Comparisons(storage, Comparisons::Source::RawRows)
                                      .veloquaByDate(Comparisons::GroupBy::Isp, asker, QStringLiteral("month"), QStringLiteral("world"), now));
    QVERIFY(!expected.isEmpty());
    // What one connection alone reads: the figures from the summaries (the hours that straddle
    // two of the asker's days with them, from their quarter hours) and the window's first hour,
    // read per second, in a cache of its own that knows the same mark.
    QSqlQuery markQuery = m_storage->prepare(QStringLiteral("SELECT folded_to FROM summary_mark"));
    m_storage->exec(markQuery);
    QVERIFY(markQuery.next());
    Storage alone(m_db.address());
    alone.figureCache().noteMark(markQuery.value(0).toLongLong());
    storage.figureCache().noteMark(markQuery.value(0).toLongLong());
    QCOMPARE(test::ResultRows(Comparisons(alone).veloquaByDate(Comparisons::GroupBy::Isp, asker, QStringLiteral("month"), QStringLiteral("world"), now)),
             expected);
    const int entries = alone.figureCache().misses();
    QCOMPARE(entries, 2);
    const int hitsBefore = alone.figureCache().hits();
    Comparisons(alone).veloquaByDate(Comparisons::GroupBy::Isp, asker, QStringLiteral("month"), QStringLiteral("world"), now);
    const int lookups = alone.figureCache().hits() - hitsBefore; // of an asker who finds them kept
    QCOMPARE(alone.figureCache().misses(), entries);
    const int misses = storage.figureCache().misses();
    const int hits = storage.figureCache().hits();
    constexpr int kConnections = 8;
    QStringList answers(kConnections);
    QStringList errors;
    std::mutex errorsMutex;
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] {
            storage.db(); // connected before the start, so that they ask at once
            ++ready;
            while (ready < kConnections)
                std::this_thread::yield();
            try {
                answers[i] = test::ResultRows(Comparisons(storage).veloquaByDate(Comparisons::GroupBy::Isp, asker, QStringLiteral("month"),
                                                                     QStringLiteral("world"), now));
            } catch (const std::exception &e) {
                std::lock_guard<std::mutex> lock(errorsMutex);
                errors << QString::fromUtf8(e.what());
            }
            storage.releaseThreadConnection();
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(errors, QStringList());
    for (const QString &answer : answers)
        QCOMPARE(answer, expected);
    QCOMPARE(storage.figureCache().misses(), misses + entries);
    QCOMPARE(storage.figureCache().hits(), hits + (kConnections - 1) * lookups);
}

void TestSummaries::aZipCodeAloneIsKept()
{
    // A service process asked only about a zip code learns the summaries' mark from those
    // answers and then keeps the zip code's whole hours, as it would after any other question.
    Storage storage(m_db.address());
    Comparisons c(storage);
    const int asker = m_askers.at(0);
    const qint64 now = kNow + 3 * H + 77;
    auto ask = [&](Comparisons &from) {
        return QStringLiteral("%1 %2")
            .arg(from.avg(asker, QStringLiteral("zipcode"), QStringLiteral("anytime"), now))
            .arg(test::ResultRows(from.veloquaByDate(Comparisons::GroupBy::Isp, asker, QStringLiteral("week"), QStringLiteral("zipcode"), now)));
    };
    Comparisons raw(storage, Comparisons::Source::RawRows);
    const QString expected = ask(raw);
    QCOMPARE(ask(c), expected);
    QCOMPARE(ask(c), expected); // read and kept now that the mark is known
    const int hits = storage.figureCache().hits();
    const int misses = storage.figureCache().misses();
    QCOMPARE(ask(c), expected);
    QVERIFY(storage.figureCache().hits() >= hits + 2);
    QCOMPARE(storage.figureCache().misses(), misses);
}

void TestSummaries::burstsAreFoldedInBoundedSteps()
{
    // Runs past the mark are bounded by number as well as by time, and a backlog of them (as
    // an earlier version left it) is folded a bounded step at a time; the answers stay exact.
    Storage &s = *m_storage;
    auto scalar = [&](const QString &sql) {
        QSqlQuery q = s.prepare(sql);
        s.exec(q);
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    auto mark = [&] { return scalar(QStringLiteral("SELECT folded_to FROM summary_mark")); };
    auto pastTheMark = [&] { return scalar(QStringLiteral("SELECT COUNT(*) FROM tests, summary_mark WHERE tested_at > folded_to")); };
    const int asker = m_askers.at(0);
    const ProfileRecord p = *s.profile(asker);
    constexpr int kPerSecond = 100;
    const int backlog = 2 * Summaries::kFoldRuns + 500;
    const qint64 start = mark() + 1;
    const qint64 pending = pastTheMark();
    s.writeTransaction([&] {
        QSqlQuery q = s.prepare(QStringLiteral("INSERT INTO tests (profile_id, veloqua, tested_at, local_hour, isp_id, connection_type_id, "
                                               "zip_code, state, country, time_zone) VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < backlog; ++i) {
            for (const QVariant &v : QVariantList{asker, 1000 + i, start + i / kPerSecond, p.ispId, p.connectionTypeId, p.zipCode, p.state,
                                                  p.country, p.timeZone})
                q.addBindValue(v);
            s.exec(q);
        }
    });
    const qint64 last = start + (backlog - 1) / kPerSecond;
    QCOMPARE(pastTheMark(), pending + backlog);
    Comparisons summaries(s);
    Comparisons raw(s, Comparisons::Source::RawRows);
    qint64 before = mark();
    int steps = 0;
    for (int i = 1; before < last; ++i) {
        s.insertVeloqua(asker, 7, {}, {}, {}, last + 100 + i);
        const qint64 after = mark();
        QVERIFY2(after > before, "a due fold did not move the mark");
        QVERIFY2(scalar(QStringLiteral("SELECT COUNT(*) FROM tests WHERE tested_at > %1 AND tested_at <= %2").arg(before).arg(after))
                     <= Summaries::kFoldRuns + kPerSecond,
                 "a fold step took more than its bound");
        QCOMPARE(Everything(summaries, asker, last + 100 + i), Everything(raw, asker, last + 100 + i));
        before = after;
        QVERIFY(++steps < 10);
    }
    QVERIFY2(steps >= 3, qPrintable(QString::number(steps)));

    // A burst within less than the time bound: it is folded as it comes, never more than the
    // bound past the mark.
    const qint64 burstStart = mark() + 1;
    qint64 most = 0;
    for (int i = 0; i < Summaries::kFoldRuns + 3 * kPerSecond; ++i) {
        s.insertVeloqua(asker, 11, {}, {}, {}, burstStart + i / kPerSecond);
        if (i % 50 == 0)
            most = std::max(most, pastTheMark());
    }
    QVERIFY2(mark() > burstStart, "a burst within a minute was never folded");
    QVERIFY2(most <= Summaries::kFoldRuns + kPerSecond, qPrintable(QString::number(most)));
    QCOMPARE(Everything(summaries, asker, burstStart + 20), Everything(raw, asker, burstStart + 20));
}

void TestSummaries::aBurstCostsNeitherFoldsNorAnswersMore()
{
    // A fold step and an answer do as much work after a burst of 20,000 runs in one country,
    // zip code and profile (within a minute, all in the current hour) as before it: a fold reads
    // the runs it folds, not all of the country's; an answer reads the summaries, the hours kept
    // and the runs past the mark, not the burst's runs again and again. Counted in SQLite's steps.
    if (m_storage->isPostgres())
        QSKIP("counts the steps of SQLite's statements");
    QTemporaryDir dir;
    qint64 foldSteps = 0; // the storage's connections count into these, so they outlive it
    qint64 askSteps = 0;
    Storage s(dir.filePath(QStringLiteral("burst.sqlite")));
    s.initialize();
    const int user = s.saveUser({}, {}, {}, {}, {}, {});
    ProfileRecord p;
    p.userId = user;
    p.country = QStringLiteral("US");
    p.state = QStringLiteral("MA");
    p.zipCode = QStringLiteral("02134");
    p.timeZone = 300;
    p.ispId = 1;
    p.connectionTypeId = 1;
    const int asker = s.saveProfile(p);
    p.state = QStringLiteral("NY");
    p.zipCode = QStringLiteral("10001");
    p.ispId = 2;
    p.connectionTypeId = 2;
    const int other = s.saveProfile(p);
    p.country = QStringLiteral("IN");
    p.state = QStringLiteral("DL");
    p.zipCode = QStringLiteral("110001");
    p.timeZone = -330;
    const int halfHour = s.saveProfile(p);

    // Runs stored past the mark in one transaction (as fast as a burst comes), then folded by
    // the inserts that come after them, a bounded step each.
    auto store = [&](const QList<std::pair<int, qint64>> &runs) {
        s.writeTransaction([&] {
            QSqlQuery q = s.prepare(QStringLiteral("INSERT INTO tests (profile_id, veloqua, tested_at, local_hour, isp_id, connection_type_id, "
                                                   "zip_code, state, country, time_zone) SELECT profile_id, ?, ?, ?, isp_id, "
                                                   "connection_type_id, zip_code, state, country, time_zone FROM profiles WHERE profile_id = ?"));
            int i = 0;
            for (const auto &[profile, at] : runs) {
                for (const QVariant &v : QVariantList{1000 + 37 * (i++ % 1000), at, int(FloorDiv(at, H) % 24), profile})
                    q.addBindValue(v);
                s.exec(q);
            }
        });
    };
    s.writeTransaction([&] { CountSteps(s.db(), &foldSteps); }); // the writer's connection
    auto mark = [&] {
        QSqlQuery q = s.prepare(QStringLiteral("SELECT folded_to FROM summary_mark"));
        s.exec(q);
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    // Folds every run before `at`; the most steps one insert (and its fold) took.
    auto fold = [&](qint64 at) {
        qint64 most = 0;
        for (int i = 0; mark() < at - 1 && i < 40; ++i) {
            foldSteps = 0;
            s.insertVeloqua(other, 5, {}, {}, {}, at);
            most = std::max(most, foldSteps);
        }
        [&] { QCOMPARE(mark(), at - 1); }();
        // A minute on, one run folds the runs of the steps: one run past the mark, as before.
        s.insertVeloqua(other, 5, {}, {}, {}, at + 61);
        [&] { QCOMPARE(mark(), at + 60); }();
        return most;
    };

    const qint64 start = kNow + 10 * H + 600;
    QList<std::pair<int, qint64>> before;
    for (int i = 0; i < 3000; ++i)
        before.append({i % 3 == 0 ? asker : i % 3 == 1 ? other : halfHour, start - 2 * D + i * 57});
    store(before);
    fold(start);
    // Then a small burst, folded as the large one will be.
    QList<std::pair<int, qint64>> small;
    for (int i = 0; i < 2400; ++i)
        small.append({i % 2 == 0 ? asker : other, start + 70 + i / 400});
    store(small);
    const qint64 foldBefore = fold(start + 80);

    Comparisons summaries(s);
    Comparisons raw(s, Comparisons::Source::RawRows);
    CountSteps(s.db(), &askSteps);
    auto answer = [&](qint64 now, bool again) {
        if (again)
            Everything(summaries, asker, now); // what the first answer after the burst reads is kept
        askSteps = 0;
        const QStringList answers = Everything(summaries, asker, now);
        const qint64 steps = askSteps;
        [&] { QCOMPARE(answers, Everything(raw, asker, now)); }();
        [&] { QCOMPARE(Everything(summaries, halfHour, now), Everything(raw, halfHour, now)); }();
        return steps;
    };
    const qint64 answerBefore = answer(start + 141, true);

    QList<std::pair<int, qint64>> burst;
    for (int i = 0; i < 20000; ++i)
        burst.append({i % 2 == 0 ? asker : other, start + 150 + i / 400});
    store(burst);
    const qint64 foldAfter = fold(start + 201);
    const qint64 answerAfter = answer(start + 262, true);
    // The next fold moves the mark a little: the first answers after it read what it moved.
    s.insertVeloqua(other, 5, {}, {}, {}, start + 324);
    const qint64 answerNext = answer(start + 325, false);
    // Another burst folded within a minute of the mark the answers were kept at: after the first
    // answers, the next ones no longer read its runs.
    QList<std::pair<int, qint64>> another;
    for (int i = 0; i < 2400; ++i)
        another.append({i % 2 == 0 ? asker : other, start + 326 + i / 400});
    store(another);
    for (int i = 0; i < 3; ++i)
        s.insertVeloqua(other, 5, {}, {}, {}, start + 333);
    QCOMPARE(mark(), start + 332);
    const qint64 answerSoon = answer(start + 334, true);
    qInfo("steps (hundreds) of a fold step %lld before, %lld after; of the answers %lld before, %lld after, %lld after the next fold, "
          "%lld after another burst",
          foldBefore, foldAfter, answerBefore, answerAfter, answerNext, answerSoon);
    QVERIFY2(foldAfter < 2 * foldBefore, "a fold step reads more than the runs it folds");
    QVERIFY2(answerAfter < 2 * answerBefore, "the answers read the burst's runs again");
    QVERIFY2(answerNext < 2 * answerBefore, "the answers after the next fold read the burst's runs again");
    QVERIFY2(answerSoon < 2 * answerBefore, "the answers read another burst's runs again");
}

QTEST_GUILESS_MAIN(TestSummaries)
#include "tst_summaries.moc"
