// The run history: runs read back whole after a restart, the oldest dropped past the limit, a
// damaged file set aside and never emptied, a writer killed in the middle of a run, the periods
// of the view, the exports, and the figures of a test page turned into a kept run.
#include "HistoryExport.h"
#include "HistoryStore.h"
#include "RunFigures.h"
#include "RunRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace vq;
using namespace vq::history;

namespace {

// Fixed moment with a one-hour offset (3600 s) that every test time is measured from, so results
// do not follow the real clock and the offset can be checked after read-back and in the exports as
// "+01:00".
const QDateTime kNow = QDateTime(QDate(2026, 12, 12), QTime(16, 0), Qt::OffsetFromUTC, 3600);

// Builds a run whose fields all differ from their defaults, with two sites: a successful one with
// an id and step timings, and a failed one with a non-ASCII caption whose id and timings stay
// unset. The speed argument tells the runs apart in the ordering checks, and systemEngine follows
// the list, true only for Personal.
THistoryRun SampleRun(const QDateTime &started, double bytesPerSecond, TRunList list = TRunList::Standard)
{
    THistoryRun run;
    run.started = started;
    // Twelve seconds after the start, which the CSV export shows as 16:00:12.
    run.finished = started.addSecs(12);
    run.list = list;
    run.systemEngine = list == TRunList::Personal;
    run.parsingMethod = 3;
    run.profile = QStringLiteral("Home");
    run.contractedSpeed = QStringLiteral("16 Mbps");
    run.completed = true;
    run.totalBytes = 1'500'000;
    // 12,345,678 µs is exported as 12.346 seconds, rounded to three decimals.
    run.totalMicroseconds = 12'345'678;
    run.bytesPerSecond = bytesPerSecond;
    run.failedSites = 1;
    run.check.checked = true;
    run.check.disturbed = true;
    run.check.reason = QStringLiteral("processors busy 95 % of the run");
    run.check.interfaceName = QStringLiteral("wlan0");
    run.check.otherBytes = 1234;
    run.check.processorBusy = 95.5;
    // The Wi-Fi level is set and the quality is left empty, so both the stored and the JSON form
    // must keep an absent optional apart from a present one.
    run.check.wifiLevel = -56;
    THistorySite a;
    a.caption = QStringLiteral("www.example.com");
    a.siteId = 7;
    a.final = true;
    a.bytes = 1'000'000;
    a.microseconds = 800'000;
    a.bytesPerSecond = 1'250'000;
    a.httpStatus = 200;
    a.downloads = 5;
    a.lookupUs = 10;
    a.connectUs = 20;
    a.tlsUs = 0;
    a.firstByteUs = 30;
    a.transferUs = 40;
    // Only the fields below are set: read back, its siteId and step timings are expected as -1.
    THistorySite b;
    b.caption = QStringLiteral("b\u00e4d.example");
    b.final = true;
    b.failure = QStringLiteral("HTTP 404 Not Found");
    b.httpStatus = 404;
    b.downloads = 1;
    b.failedDownloads = 1;
    run.sites = {a, b};
    return run;
}

// QVERIFY and QCOMPARE return from this helper only; the failure is still recorded against the
// running test.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An empty array when the file cannot be opened, so a comparison with a missing set-aside file
// fails instead of reading nothing valid.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts rows through a connection of its own, apart from the store; -1 when the file cannot be
// opened or the query fails.
int CountRows(const QString &path, const QString &table)
{
    int count = -1;
    {
        // The database and query live in this block so they are destroyed before removeDatabase,
        // which otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            // The table name is joined into the text, so only fixed names are passed in.
            if (q.exec(QStringLiteral("SELECT count(*) FROM ") + table) && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void runsReadBackAfterRestart();
    void queriesFilter();
    void oldestRunsGoPastTheLimit();
    // Supplies one row per kind of damage; QTest runs damagedFileIsSetAside once for each row.
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void newerFileIsLeftAlone();
    void lockedFileIsLeftAlone();
    void killedWriterLosesAtMostTheRunInProgress();
    void speedOverTimePeriods();
    void csvExport();
    void jsonExport();
    void runFromFigures();
    void runFromSummary();
};

// The restart is one store written and destroyed in a scope, then a second store on the same path
// compared field by field with what went in.
void TestHistoryStore::runsReadBackAfterRestart()
{
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.filePath(QStringLiteral("data/veloqua")));
    const THistoryRun written = SampleRun(kNow, 123'456.5);
    THistoryRun second = SampleRun(kNow.addSecs(60), 99, TRunList::Personal);
    // An unchecked run must come back with checked false, otherBytes -1 and no Wi-Fi level.
    second.check = TRunCheck();   // not checked: nothing known
    second.profile = QString();   // a null text is kept as an empty one
    second.sites.clear();
    {
        THistoryStore store(path);
        QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
        QVERIFY(store.Notice().isEmpty());
        // Add returns the new run's id, above zero on success; a store that failed to open returns
        // -1.
        QVERIFY(store.Add(written) > 0);
        QVERIFY(store.Add(second) > 0);
    }
    THistoryStore store(path);
    QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
    // Runs come back by start time, so the first is the one written first, a minute earlier.
    const QList<THistoryRun> runs = store.Runs();
    QCOMPARE(runs.size(), 2);
    const THistoryRun &r = runs.at(0);
    QCOMPARE(r.started, written.started);
    // QDateTime equality compares instants only, so the offset and the wall-clock time are checked
    // on their own.
    QCOMPARE(r.started.offsetFromUtc(), 3600); // the wall clock of the run stays as it was
    QCOMPARE(r.started.time(), QTime(16, 0));
    QCOMPARE(r.finished, written.finished);
    QCOMPARE(r.list, TRunList::Standard);
    QCOMPARE(r.systemEngine, false);
    QCOMPARE(r.parsingMethod, 3);
    QCOMPARE(r.profile, QStringLiteral("Home"));
    QCOMPARE(r.contractedSpeed, QStringLiteral("16 Mbps"));
    QCOMPARE(r.completed, true);
    QCOMPARE(r.totalBytes, written.totalBytes);
    QCOMPARE(r.totalMicroseconds, written.totalMicroseconds);
    // Compared exactly: the half byte per second survives storage.
    QCOMPARE(r.bytesPerSecond, 123'456.5);
    QCOMPARE(r.failedSites, 1);
    QCOMPARE(r.check.disturbed, true);
    QCOMPARE(r.check.reason, written.check.reason);
    QCOMPARE(r.check.interfaceName, QStringLiteral("wlan0"));
    QCOMPARE(r.check.otherBytes, 1234);
    QCOMPARE(r.check.processorBusy, 95.5);
    QCOMPARE(r.check.wifiLevel, std::optional<double>(-56));
    QVERIFY(!r.check.wifiQuality);
    QCOMPARE(r.sites.size(), 2);
    const THistorySite &a = r.sites.at(0);
    QCOMPARE(a.caption, QStringLiteral("www.example.com"));
    QCOMPARE(a.siteId, 7);
    QCOMPARE(a.bytes, 1'000'000);
    QCOMPARE(a.microseconds, 800'000);
    QCOMPARE(a.bytesPerSecond, 1'250'000.0);
    QCOMPARE(a.downloads, 5);
    QCOMPARE((QList<qint64>{a.lookupUs, a.connectUs, a.tlsUs, a.firstByteUs, a.transferUs}), (QList<qint64>{10, 20, 0, 30, 40}));
    const THistorySite &b = r.sites.at(1);
    QCOMPARE(b.caption, QStringLiteral("b\u00e4d.example"));
    // The unset id of the failed site reads back as -1.
    QCOMPARE(b.siteId, -1);
    QCOMPARE(b.failure, QStringLiteral("HTTP 404 Not Found"));
    QCOMPARE(b.failedDownloads, 1);
    QCOMPARE(b.lookupUs, -1);

    const THistoryRun &s = runs.at(1);
    QCOMPARE(s.list, TRunList::Personal);
    QCOMPARE(s.systemEngine, true);
    // QCOMPARE treats a null and an empty QString as equal, so either form passes.
    QCOMPARE(s.profile, QString());
    QCOMPARE(s.check.checked, false);
    QCOMPARE(s.check.otherBytes, -1);
    QVERIFY(!s.check.wifiLevel);
    QVERIFY(s.sites.isEmpty());
}

// Three runs added newest first, told apart by speed: 1 at kNow, 2 one hour before on the personal
// list, 3 two hours before with profile "Office".
void TestHistoryStore::queriesFilter()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    // Written out of time order: the query returns them by time.
    THistoryRun other = SampleRun(kNow.addSecs(-7200), 3);
    other.profile = QStringLiteral("Office");
    for (const THistoryRun &run : {SampleRun(kNow, 1), SampleRun(kNow.addSecs(-3600), 2, TRunList::Personal), other})
        QVERIFY(store.Add(run) > 0);

    auto speeds = [&](const THistoryQuery &q) {
        QList<double> out;
        for (const THistoryRun &run : store.Runs(q))
            out.append(run.bytesPerSecond);
        return out;
    };
    // No filter: all three, oldest first, so 3 (-2 h), 2 (-1 h), 1 (now).
    QCOMPARE(speeds({}), (QList<double>{3, 2, 1}));
    THistoryQuery q;
    q.since = kNow.addSecs(-3600); // inclusive
    // Run 2 starts exactly at the lower bound and stays; run 3 is before it.
    QCOMPARE(speeds(q), (QList<double>{2, 1}));
    q.until = kNow; // exclusive
    // Run 1 starts exactly at the upper bound and is left out.
    QCOMPARE(speeds(q), (QList<double>{2}));
    THistoryQuery standard;
    standard.list = TRunList::Standard;
    // Run 2 is personal, so only 3 and 1 remain.
    QCOMPARE(speeds(standard), (QList<double>{3, 1}));
    THistoryQuery office;
    office.profile = QStringLiteral("Office");
    QCOMPARE(speeds(office), (QList<double>{3}));
    THistoryQuery bare;
    bare.withSites = false;
    // Without sites the runs still come back, but with empty site lists.
    QVERIFY(store.Runs(bare).at(0).sites.isEmpty());
    // q still holds both bounds, so this is run 2 with both its sample sites.
    QCOMPARE(store.Runs(q).at(0).sites.size(), 2); // the sites follow the filter of their runs
}

void TestHistoryStore::oldestRunsGoPastTheLimit()
{
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.path());
    // A limit of three runs; five are added one second apart with speeds 0 to 4, so 0 and 1 must
    // go.
    THistoryStore store(path, 3);
    QVERIFY(store.Open());
    for (int i = 0; i < 5; ++i)
        QVERIFY(store.Add(SampleRun(kNow.addSecs(i), i)) > 0);
    QCOMPARE(store.RunCount(), 3);
    QList<double> kept;
    for (const THistoryRun &run : store.Runs())
        kept.append(run.bytesPerSecond);
    QCOMPARE(kept, (QList<double>{2, 3, 4}));
    // Three kept runs of two sites each leave six site rows.
    QCOMPARE(CountRows(path, QStringLiteral("sites")), 3 * 2); // no site of a dropped run is left
}

void TestHistoryStore::damagedFileIsSetAside_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("cut in the middle") << "truncated";
    QTest::newRow("pages overwritten") << "overwritten";
    QTest::newRow("someone else's database") << "foreign";
}

// Each damaged file must still open: its bytes move unchanged to SetAsidePath, the notice names
// that path, and an empty history takes its place.
void TestHistoryStore::damagedFileIsSetAside()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.path());
    if (damage == QLatin1String("garbage")) {
        WriteFile(path, QByteArray("These are not the runs you are looking for.\n").repeated(200));
    } else if (damage == QLatin1String("foreign")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        db.close();
        // Drops the last handle to the connection so removeDatabase can let it go.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    } else {
        {
            THistoryStore store(path);
            QVERIFY(store.Open());
            // Doubling two sites five times gives 64 per run, and a hundred such runs fill many
            // pages.
            for (int i = 0; i < 100; ++i) {
                THistoryRun run = SampleRun(kNow.addSecs(i), i);
                for (int k = 0; k < 5; ++k)
                    run.sites += run.sites; // 64 sites: the file spans many pages
                QVERIFY(store.Add(run) > 0);
            }
        } // closing folds the log into the file
        QByteArray bytes = ReadFile(path);
        // More than sixteen 4096-byte pages, so both cuts below land on written data.
        QVERIFY(bytes.size() > 16 * 4096);
        if (damage == QLatin1String("truncated"))
            bytes.truncate(bytes.size() / 2 + 100);
        else
            bytes.replace(4096, 8 * 4096, QByteArray(8 * 4096, '\xA5'));
        WriteFile(path, bytes);
    }
    // Taken after the damage, to compare byte for byte with the set-aside copy.
    const QByteArray before = ReadFile(path);

    THistoryStore store(path);
    QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
    QVERIFY(!store.SetAsidePath().isEmpty());
    QVERIFY2(store.Notice().contains(store.SetAsidePath()), qPrintable(store.Notice()));
    QCOMPARE(ReadFile(store.SetAsidePath()), before); // kept byte for byte
    // The replacement starts empty and takes new runs at once.
    QCOMPARE(store.RunCount(), 0);
    QVERIFY(store.Add(SampleRun(kNow, 1)) > 0);

    // The new file is sound: the next start finds nothing to set aside.
    THistoryStore again(path);
    QVERIFY(again.Open());
    QVERIFY(again.Notice().isEmpty());
    QCOMPARE(again.RunCount(), 1);
}

// A file whose user_version is one past the store's schema is refused: Open fails with "newer
// version", nothing is set aside, the bytes stay as they were, and Add gives -1.
void TestHistoryStore::newerFileIsLeftAlone()
{
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.path());
    {
        THistoryStore store(path);
        QVERIFY(store.Open());
        QVERIFY(store.Add(SampleRun(kNow, 1)) > 0);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(THistoryStore::kSchemaVersion + 1)));
        db.close();
    }
    // Outside the block, once db is destroyed, so the connection is no longer in use.
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    const QByteArray before = ReadFile(path);
    THistoryStore store(path);
    QVERIFY(!store.Open());
    QVERIFY2(store.ErrorString().contains(QLatin1String("newer version")), qPrintable(store.ErrorString()));
    QVERIFY(store.SetAsidePath().isEmpty());
    QCOMPARE(ReadFile(path), before);
    QCOMPARE(store.Add(SampleRun(kNow, 2)), -1);
}

void TestHistoryStore::lockedFileIsLeftAlone()
{
    // Another program holds the file longer than the store waits: that is no damage.
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.path());
    {
        THistoryStore store(path);
        QVERIFY(store.Open());
        QVERIFY(store.Add(SampleRun(kNow, 1)) > 0);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Exclusive locking mode keeps the lock until the connection ends; the transaction and the
        // statement below hold it while the store tries to open.
        QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")));
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        // Matches no row, so the file's content does not change under the lock.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM sites WHERE 0")));

        THistoryStore store(path);
        // Waits only 200 ms, so the test does not hang while the other connection holds the lock.
        store.SetBusyTimeout(200);
        QVERIFY(!store.Open());
        // A lock gives its own message and no set-aside copy: being busy is not read as damage.
        QVERIFY2(store.ErrorString().contains(QLatin1String("cannot be read now")), qPrintable(store.ErrorString()));
        QVERIFY(store.SetAsidePath().isEmpty());
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    THistoryStore store(path);
    store.SetBusyTimeout(200);
    QVERIFY(store.Open());
    // The run written before the lock is still there.
    QCOMPARE(store.RunCount(), 1);

    // A table taken away under the open store: the read fails and says so, and gives no
    // history without its sites.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Renaming the sites table under the open store makes its next read fail.
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE sites RENAME TO sites_away")));
        // The failed read gives no runs at all rather than runs without their sites.
        QVERIFY(store.Runs({}).isEmpty());
        QVERIFY2(store.ErrorString().startsWith(QLatin1String("Cannot read the run history")), qPrintable(store.ErrorString()));
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE sites_away RENAME TO sites")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // Once the table is back the same store reads again and the error text is cleared, so
    // ErrorString reflects the last read.
    QCOMPARE(store.Runs({}).size(), 1);
    QVERIFY(store.ErrorString().isEmpty());
}

// A helper program writes runs of kSites sites and reports its commits; it is killed at different
// moments, and each reopen must show whole runs and no damage notice.
void TestHistoryStore::killedWriterLosesAtMostTheRunInProgress()
{
    QTemporaryDir dir;
    const QString path = THistoryStore::FileIn(dir.path());
    constexpr int kSites = 40;
    // Kills at different moments of a run's write; every kill must leave the kept runs whole.
    qint64 lastKept = 0;
    // Four rounds on the same file, each adding to the runs of the rounds before.
    for (int round = 0; round < 4; ++round) {
        QProcess writer;
        // The writer is found from the VQ_BIN_DIR environment variable.
        writer.setProgram(qEnvironmentVariable("VQ_BIN_DIR") + QStringLiteral("/../tests/history_writer"));
        writer.setArguments({path, QString::number(kSites)});
        writer.start();
        QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
        QByteArray out;
        // Wait for a few commits of this round, then kill without warning.
        while (out.count('\n') < 5 + round * 3) {
            QVERIFY2(writer.waitForReadyRead(30000), qPrintable(writer.readAllStandardError()));
            out += writer.readAllStandardOutput();
        }
        // Then a further 0, 7, 14 or 21 ms, to vary the moment inside the write.
        QTest::qWait(round * 7);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(30000));
        out += writer.readAllStandardOutput();
        // CrashExit confirms the process ended from the kill, not on its own.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // The last line reads "kept N"; mid(5) skips the five characters of "kept ".
        lastKept = lines.last().mid(5).toLongLong();
        QVERIFY2(lines.last().startsWith("kept ") && lastKept > 0, out.constData());

        THistoryStore store(path);
        QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
        // An interrupted write must not be taken for damage and set aside.
        QVERIFY2(store.Notice().isEmpty(), qPrintable(store.Notice()));
        const QList<THistoryRun> runs = store.Runs();
        QVERIFY(!runs.isEmpty());
        // Every run said to be kept is there; at most the one in progress came in beyond.
        QVERIFY2(runs.last().id == lastKept || runs.last().id == lastKept + 1,
                 qPrintable(QStringLiteral("last %1, said %2").arg(runs.last().id).arg(lastKept)));
        // No run is kept with only some of its sites.
        for (const THistoryRun &run : runs)
            QCOMPARE(run.sites.size(), kSites);
    }
}

// Standard runs at 2 hours, 3, 20 and 40 days ago with the seconds ago as their speed, each beside
// a personal run at -1 B/s, so any point from the wrong list shows up negative.
void TestHistoryStore::speedOverTimePeriods()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    const QList<qint64> ago{2 * 3600, 3 * 86400, 20 * 86400, 40 * 86400};
    for (const qint64 seconds : ago) {
        QVERIFY(store.Add(SampleRun(kNow.addSecs(-seconds), double(seconds))) > 0);
        QVERIFY(store.Add(SampleRun(kNow.addSecs(-seconds), -1, TRunList::Personal)) > 0);
    }
    auto count = [&](THistoryPeriod period) {
        const QList<TSpeedPoint> points = store.SpeedOverTime(TRunList::Standard, period, kNow);
        for (const TSpeedPoint &point : points)
            if (point.bytesPerSecond < 0)
                return -1; // a point of the other list
        return int(points.size());
    };
    // Day holds only the 2-hour run, Week adds the 3-day one, Month the 20-day one and All the
    // 40-day one.
    QCOMPARE(count(THistoryPeriod::Day), 1);
    QCOMPARE(count(THistoryPeriod::Week), 2);
    QCOMPARE(count(THistoryPeriod::Month), 3);
    QCOMPARE(count(THistoryPeriod::All), 4);
    const QList<TSpeedPoint> all = store.SpeedOverTime(TRunList::Standard, THistoryPeriod::All, kNow);
    // Points run oldest first, here the 40-day run.
    QCOMPARE(all.first().when, kNow.addSecs(-40 * 86400)); // oldest first
    QCOMPARE(all.first().disturbed, true);
}

// A profile beginning with "=" is written with a leading apostrophe and quoted because of its
// quotes, which are doubled; the reason is quoted because of its comma.
void TestHistoryStore::csvExport()
{
    THistoryRun run = SampleRun(kNow, 1234.5);
    run.profile = QStringLiteral("=HYPERLINK(\"x\")");
    run.check.reason = QStringLiteral("a, b");
    THistoryRun unchecked = SampleRun(kNow.addSecs(60), 1);
    unchecked.check = TRunCheck();
    const QList<QByteArray> lines = HistoryCsv({run, unchecked}).split('\n');
    // Splitting on '\n' after the last line end leaves an empty fourth piece.
    QCOMPARE(lines.size(), 4); // header, two runs, the empty rest after the last line end
    QVERIFY(lines.at(0).startsWith("started,finished,list,engine,"));
    // Lines end in CR LF, so the '\r' stays at the end of each piece.
    QVERIFY(lines.at(0).endsWith("\r"));
    // 2 sites and 1 failed, 12.346 s from 12,345,678 µs, the speed with three decimals, "built-in"
    // for a run without the system engine, then the six check cells.
    QCOMPARE(lines.at(1).trimmed(),
             QByteArray("2026-12-12T16:00:00+01:00,2026-12-12T16:00:12+01:00,standard,built-in,3,"
                        "\"'=HYPERLINK(\"\"x\"\")\",16 Mbps,yes,2,1,1500000,12.346,1234.500,yes,yes,\"a, b\",wlan0,1234,95.5,-56"));
    // "no" for checked, then six empty cells where the first run has yes, the reason, wlan0, 1234,
    // 95.5 and -56.
    QVERIFY(lines.at(2).trimmed().endsWith(",no,,,,,,")); // not checked: the check's cells stay empty
}

// Unset values become JSON null: the Wi-Fi quality, the failed site's id of -1 and the successful
// site's empty failure.
void TestHistoryStore::jsonExport()
{
    THistoryRun run = SampleRun(kNow, 1234.5);
    run.id = 9;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(HistoryJson({run}), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Runs sit in a "runs" array in the top-level object.
    const QJsonObject r = doc.object().value(QStringLiteral("runs")).toArray().at(0).toObject();
    QCOMPARE(r.value(QStringLiteral("started")).toString(), QStringLiteral("2026-12-12T16:00:00+01:00"));
    QCOMPARE(r.value(QStringLiteral("list")).toString(), QStringLiteral("standard"));
    QCOMPARE(r.value(QStringLiteral("bytesPerSecond")).toDouble(), 1234.5);
    const QJsonObject check = r.value(QStringLiteral("check")).toObject();
    QCOMPARE(check.value(QStringLiteral("disturbed")).toBool(), true);
    QCOMPARE(check.value(QStringLiteral("wifiLevel")).toDouble(), -56.0);
    QVERIFY(check.value(QStringLiteral("wifiQuality")).isNull());
    const QJsonArray sites = r.value(QStringLiteral("sites")).toArray();
    QCOMPARE(sites.size(), 2);
    QCOMPARE(sites.at(0).toObject().value(QStringLiteral("siteId")).toInt(), 7);
    QVERIFY(sites.at(0).toObject().value(QStringLiteral("failure")).isNull());
    QVERIFY(sites.at(1).toObject().value(QStringLiteral("siteId")).isNull());
    QCOMPARE(sites.at(1).toObject().value(QStringLiteral("failure")).toString(), QStringLiteral("HTTP 404 Not Found"));
    QCOMPARE(sites.at(0).toObject().value(QStringLiteral("steps")).toObject().value(QStringLiteral("firstByteUs")).toInt(), 30);
}

// Three site rows: row 0 with id 12 and two files, row 1 with a failure outcome, row 2 never given
// figures.
void TestHistoryStore::runFromFigures()
{
    TRunFigures figures;
    figures.SetSites({{QStringLiteral("a.example"), 12}, {QStringLiteral("b.example"), QVariant()},
                      {QStringLiteral("c.example"), QVariant()}});
    figures.SetRowFigures(0, 2000, 1000, true, 1'000'000);
    TFileResult page;
    page.address = QStringLiteral("http://a.example/");
    page.bytes = 1500;
    // Step timings per file; the site's figures are their sums, and the image's lookup of -1 is
    // left out: lookup 100, connect 200+50=250, TLS 0, first byte 300+60=360, transfer 400+70=470.
    page.phases = {100, 200, 0, 300, 400};
    page.remoteAddress = QStringLiteral("127.0.0.1");
    TFileResult image = page;
    // The failed image counts as one failed download of the site's two.
    image.error = QStringLiteral("HTTP 404 Not Found");
    image.phases = {-1, 50, 0, 60, 70};
    image.remoteAddress = QStringLiteral("::1");
    figures.SetRowFiles(0, {page, image});
    figures.SetRowFigures(1, 500, 0, true, -1);
    figures.SetRowOutcome(1, QStringLiteral("no data for 5 s"), 0);
    // The run's totals: 2500 bytes over 1,000,000 µs give the expected 2500 B/s.
    figures.SetTotals(2500, 1000, 1'000'000);
    TRunContext context;
    context.started = kNow;
    context.finished = kNow.addSecs(2);
    context.profile = QStringLiteral("Home");
    // A stopped run keeps completed false.
    context.completed = false;

    const THistoryRun run = RunFromFigures(figures, context);
    QCOMPARE(run.totalBytes, 2500);
    QCOMPARE(run.totalMicroseconds, 1'000'000);
    QCOMPARE(run.bytesPerSecond, 2500.0);
    // Only row 1 failed.
    QCOMPARE(run.failedSites, 1);
    QCOMPARE(run.completed, false);
    QCOMPARE(run.sites.size(), 3);
    const THistorySite &a = run.sites.at(0);
    QCOMPARE(a.siteId, 12);
    QCOMPARE(a.bytesPerSecond, 2000.0);
    QCOMPARE(a.downloads, 2);
    QCOMPARE(a.failedDownloads, 1);
    QCOMPARE((QList<qint64>{a.lookupUs, a.connectUs, a.tlsUs, a.firstByteUs, a.transferUs}),
             (QList<qint64>{100, 250, 0, 360, 470}));
    QCOMPARE(run.sites.at(1).siteId, -1);
    QCOMPARE(run.sites.at(1).failure, QStringLiteral("no data for 5 s"));
    QCOMPARE(run.sites.at(2).final, false); // never reached: kept as where the run stopped
    // Addresses of all files in order; Downloads counts the two files of row 0.
    QCOMPARE(RemoteAddresses(figures), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1")}));
    QCOMPARE(Downloads(figures), 2);
}

// The summary has figures for the first two of three rows only.
void TestHistoryStore::runFromSummary()
{
    // A run of three rows stopped during the second: the third is kept as never reached.
    TRunSummary summary;
    summary.completed = false;
    summary.totalBytes = 3000;
    summary.totalMicroseconds = 1'500'000;
    summary.failedSites = 1;
    TSiteFigures first;
    first.final = true;
    first.bytes = 2000;
    first.microseconds = 1'000'000;
    TFileResult page;
    page.phases = {10, 20, 30, 40, 50};
    page.remoteAddress = QStringLiteral("10.0.0.1");
    first.files = {page, page};
    TSiteFigures second;
    second.bytes = 1000;
    // Only milliseconds are given; the site expects 500 × 1000 = 500,000 µs.
    second.milliseconds = 500;
    second.failure = QStringLiteral("stopped");
    second.failedFiles = 1;
    summary.figures = {first, second};
    TRunContext context;
    context.started = kNow;
    context.list = TRunList::Personal;
    const QList<TSiteRow> rows{{QStringLiteral("a"), 3}, {QStringLiteral("b"), QVariant()}, {QStringLiteral("c"), QVariant()}};

    const THistoryRun run = RunFromSummary(rows, summary, context);
    QCOMPARE(run.completed, false);
    // 3000 bytes over 1,500,000 µs give 2000 B/s.
    QCOMPARE(run.bytesPerSecond, 2000.0);
    QCOMPARE(run.failedSites, 1);
    QCOMPARE(run.sites.size(), 3);
    QCOMPARE(run.sites.at(0).siteId, 3);
    QCOMPARE(run.sites.at(0).downloads, 2);
    // Two identical files of transfer 50 µs sum to 100.
    QCOMPARE(run.sites.at(0).transferUs, 100);
    QCOMPARE(run.sites.at(1).microseconds, 500'000); // only the milliseconds were known
    QCOMPARE(run.sites.at(1).failedDownloads, 1);
    QCOMPARE(run.sites.at(2).caption, QStringLiteral("c"));
    QCOMPARE(run.sites.at(2).final, false);
    // Both files share one address, and it is listed once.
    QCOMPARE(RemoteAddresses(summary), QStringList{QStringLiteral("10.0.0.1")});
    QCOMPARE(Downloads(summary), 2);
}

// Runs the tests with a QCoreApplication; none of them needs widgets.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
