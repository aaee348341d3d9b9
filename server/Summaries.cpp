#include "Summaries.h"

#include "Storage.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace vq::server {

namespace {

constexpr int kHour = 3600;
constexpr int kDay = 86400;
constexpr qint64 kFoldEvery = 60; // seconds of runs a comparison may read run by run
constexpr int kFoldLock = 0x56510001; // PostgreSQL advisory lock key

// Which kinds keep days beside hours: the figures of the 31-day window read whole days in its
// middle. The tables by date read hours (their days are the asker's local days).
constexpr Summaries::Kind kKinds[] = {Summaries::TimeOfDay, Summaries::Isp, Summaries::ConnectionType, Summaries::State};

void Run(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        throw EStorageError(QStringLiteral("Cannot build the summaries: %1").arg(q.lastError().text()));
}

QString FloorSlotSql(const QString &value, int divisor)
{
    return QStringLiteral("(CASE WHEN %1 >= 0 THEN %1 / %2 ELSE (%1 + 1) / %2 - 1 END)").arg(value).arg(divisor);
}

const QString kColumns = QStringLiteral("kind, area, country, place, isp_id, span, shift_hours, slot, key_null, key_int, key_text, runs, total");

void Build(Storage &storage);
void AddQuarters(Storage &storage);

// The version of what the summaries count (summary_mark.version): 1, no run without a state is
// NULL (it is the empty state, the country without a state); 2, the kinds of the tables by date
// keep quarter hours.
constexpr int kVersion = 2;

bool HasColumn(Storage &storage, QSqlQuery &q, const QString &table, const QString &column)
{
    Run(q, storage.isPostgres() ? QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = '%1' AND column_name = '%2'")
                                      .arg(table, column)
                                : QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('%1') WHERE name = '%2'").arg(table, column));
    const bool has = q.next() && q.value(0).toInt() > 0;
    q.finish();
    return has;
}

// Stores "no state" as the empty state (Storage::saveProfile); returns the runs changed.
int FillMissingStates(QSqlQuery &q)
{
    Run(q, QStringLiteral("UPDATE profiles SET state = '' WHERE state IS NULL"));
    Run(q, QStringLiteral("UPDATE tests SET state = '' WHERE state IS NULL"));
    return q.numRowsAffected();
}

// The generation of summaries built anew: the clock in microseconds, so that it never repeats
// one that a service process may hold figures of from summaries built before.
qint64 FirstGeneration()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

} // namespace

int Summaries::TimeOfDayClass(int localHour)
{
    if (localHour >= 6 && localHour < 12)
        return 0;
    if (localHour >= 12 && localHour < 18)
        return 1;
    return 2;
}

QString Summaries::TimeOfDayClassSql()
{
    return QStringLiteral("CASE WHEN local_hour >= 6 AND local_hour < 12 THEN 0 WHEN local_hour >= 12 AND local_hour < 18 THEN 1 ELSE 2 END");
}

QStringList Summaries::KeySql(Kind kind)
{
    switch (kind) {
    case TimeOfDay:
        return {QStringLiteral("0"), TimeOfDayClassSql(), QStringLiteral("''")};
    case Isp:
        return {QStringLiteral("CASE WHEN isp_id IS NULL THEN 1 ELSE 0 END"), QStringLiteral("COALESCE(isp_id, 0)"), QStringLiteral("''")};
    case ConnectionType:
        return {QStringLiteral("CASE WHEN connection_type_id IS NULL THEN 1 ELSE 0 END"), QStringLiteral("COALESCE(connection_type_id, 0)"),
                QStringLiteral("''")};
    case State:
        break;
    }
    return {QStringLiteral("CASE WHEN state IS NULL THEN 1 ELSE 0 END"), QStringLiteral("0"), QStringLiteral("COALESCE(state, '')")};
}

void Summaries::Migrate(Storage &storage)
{
    storage.writeTransaction([&] {
        QSqlQuery q(storage.db());
        bool exists = false;
        if (storage.isPostgres()) {
            // Keeps out every writer of runs, and another service process starting at the same
            // time, until the summaries are complete.
            Run(q, QStringLiteral("LOCK TABLE tests IN SHARE ROW EXCLUSIVE MODE"));
            Run(q, QStringLiteral("SELECT to_regclass('summaries') IS NOT NULL"));
            exists = q.next() && q.value(0).toBool();
        } else {
            Run(q, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'summaries'"));
            exists = q.next() && q.value(0).toInt() > 0;
        }
        q.finish();

        // Covering indexes for what the comparisons still read from the runs themselves: the
        // partial hours at the window's edges (by time, within a state), a zip code's runs and a
        // profile's own runs. They replace narrower indexes of earlier versions.
        const QStringList ddl = {
            QStringLiteral("DROP INDEX IF EXISTS tests_time"),
            QStringLiteral("DROP INDEX IF EXISTS tests_area"),
            QStringLiteral("DROP INDEX IF EXISTS tests_zip"),
            QStringLiteral("DROP INDEX IF EXISTS tests_profile"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS tests_by_time ON tests "
                           "(tested_at, veloqua, local_hour, isp_id, connection_type_id, country, state)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS tests_by_state ON tests "
                           "(country, state, tested_at, veloqua, local_hour, isp_id, connection_type_id)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS tests_by_zip ON tests "
                           "(country, zip_code, tested_at, veloqua, local_hour, isp_id, connection_type_id, state)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS tests_by_profile ON tests (profile_id, tested_at, veloqua, local_hour)"),
        };
        for (const QString &statement : ddl)
            Run(q, statement);
        if (exists) {
            // Summaries of an earlier version, without a generation.
            const bool hasGeneration = HasColumn(storage, q, QStringLiteral("summary_mark"), QStringLiteral("generation"));
            if (!hasGeneration) {
                Run(q, QStringLiteral("ALTER TABLE summary_mark ADD COLUMN generation BIGINT NOT NULL DEFAULT 0"));
                Run(q, QStringLiteral("UPDATE summary_mark SET generation = %1").arg(FirstGeneration()));
            }
            if (!HasColumn(storage, q, QStringLiteral("summary_mark"), QStringLiteral("folded_id")))
                Run(q, QStringLiteral("ALTER TABLE summary_mark ADD COLUMN folded_id BIGINT NOT NULL DEFAULT 0"));
            if (!HasColumn(storage, q, QStringLiteral("summary_mark"), QStringLiteral("version")))
                Run(q, QStringLiteral("ALTER TABLE summary_mark ADD COLUMN version INTEGER NOT NULL DEFAULT 0"));
            Run(q, QStringLiteral("SELECT version FROM summary_mark"));
            const int version = q.next() ? q.value(0).toInt() : 0;
            q.finish();
            if (version < kVersion) {
                // Earlier versions kept "no state" as NULL, which no state comparison found: the
                // runs become the area of their country without a state, and the summaries are
                // built again with them.
                if (FillMissingStates(q) > 0) {
                    Run(q, QStringLiteral("DELETE FROM summaries"));
                    Run(q, QStringLiteral("DELETE FROM summary_mark"));
                    Build(storage);
                } else {
                    if (version < 2)
                        AddQuarters(storage);
                    Run(q, QStringLiteral("UPDATE summary_mark SET version = %1").arg(kVersion));
                }
            }
            return;
        }
        FillMissingStates(q);
        // A build reads and sorts every run: with SQLite's default page cache of 2 MB it writes
        // most pages to the journal many times over.
        if (!storage.isPostgres())
            Run(q, QStringLiteral("PRAGMA cache_size = -262144"));
        Run(q, QStringLiteral("DROP TABLE IF EXISTS summary_mark"));
        Run(q, QStringLiteral("CREATE TABLE summary_mark (folded_to BIGINT NOT NULL, generation BIGINT NOT NULL DEFAULT 0, "
                              "version INTEGER NOT NULL DEFAULT 0, folded_id BIGINT NOT NULL DEFAULT 0)"));
        Run(q, QStringLiteral("CREATE TABLE summaries (kind INTEGER NOT NULL, area INTEGER NOT NULL, country TEXT NOT NULL, "
                              "place TEXT NOT NULL, isp_id INTEGER NOT NULL, span INTEGER NOT NULL, shift_hours INTEGER NOT NULL, slot BIGINT NOT NULL, "
                              "key_null INTEGER NOT NULL, key_int BIGINT NOT NULL, key_text TEXT NOT NULL, "
                              "runs BIGINT NOT NULL, total BIGINT NOT NULL, "
                              "PRIMARY KEY (kind, area, country, place, isp_id, span, shift_hours, slot, key_null, key_int, key_text))%1")
                      .arg(storage.isPostgres() ? QString() : QStringLiteral(" WITHOUT ROWID")));
        Build(storage);
        if (!storage.isPostgres())
            Run(q, QStringLiteral("PRAGMA cache_size = -2000"));
    });
}

namespace {

const QString kUpsert = QStringLiteral(" ON CONFLICT (kind, area, country, place, isp_id, span, shift_hours, slot, key_null, key_int, key_text) "
                                       "DO UPDATE SET runs = summaries.runs + excluded.runs, total = summaries.total + excluded.total");

const QString kOffsets = QStringLiteral("WITH RECURSIVE o(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM o WHERE k < 23) ");

// The summary rows of one kind and area from the runs that meet a condition: hours, or days
// (of every offset for the kinds that keep them). "from" names the runs' table, with the index
// to read it by where the planner must not choose.
QString FromRunsSql(Summaries::Kind kind, int area, int span, QStringList where, const QString &from = QStringLiteral("tests"))
{
    if (area >= 1)
        where << QStringLiteral("country IS NOT NULL");
    if (area == 2)
        where << QStringLiteral("state IS NOT NULL");
    if (kind == Summaries::State)
        where << QStringLiteral("isp_id IS NOT NULL");
    const QString group = QStringLiteral("%1, %2, %3")
                              .arg(area >= 1 ? QStringLiteral("country") : QStringLiteral("''"))
                              .arg(area == 2 ? QStringLiteral("state") : QStringLiteral("''"))
                              .arg(kind == Summaries::State ? QStringLiteral("isp_id") : QStringLiteral("0"));
    const QString condition = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    if (span == kDay && Summaries::LocalDays(kind)) {
        // The days of every offset from the runs' hours (a day of offset k holds the hours h with
        // floor((h - k) / 24) its slot): the runs are read and grouped once, and only their
        // hours are multiplied by the 24 offsets.
        return QStringLiteral("%1INSERT INTO summaries (%2) SELECT %3, %4, c, p, i, %5, o.k, %6, kn, ki, kt, SUM(n), SUM(v) "
                              "FROM (SELECT %7, %8 AS h, %9, COUNT(*) AS n, SUM(veloqua) AS v FROM %10%11 GROUP BY 1, 2, 3, 4, 5, 6, 7) "
                              "AS r CROSS JOIN o GROUP BY 3, 4, 5, 7, 8, 9, 10, 11")
            .arg(kOffsets, kColumns)
            .arg(int(kind))
            .arg(area)
            .arg(span)
            .arg(FloorSlotSql(QStringLiteral("(h - o.k)"), kDay / kHour))
            .arg(QStringLiteral("%1 AS c, %2 AS p, %3 AS i")
                     .arg(area >= 1 ? QStringLiteral("country") : QStringLiteral("''"))
                     .arg(area == 2 ? QStringLiteral("state") : QStringLiteral("''"))
                     .arg(kind == Summaries::State ? QStringLiteral("isp_id") : QStringLiteral("0")),
                 FloorSlotSql(QStringLiteral("tested_at"), kHour))
            .arg(QStringLiteral("%1 AS kn, %2 AS ki, %3 AS kt").arg(Summaries::KeySql(kind).at(0), Summaries::KeySql(kind).at(1), Summaries::KeySql(kind).at(2)),
                 from, condition);
    }
    return QStringLiteral("INSERT INTO summaries (%1) SELECT %2, %3, %4, %5, 0, %6, %7, COUNT(*), SUM(veloqua) FROM %8%9 "
                          "GROUP BY 3, 4, 5, 7, 8, 9, 10, 11")
        .arg(kColumns)
        .arg(int(kind))
        .arg(area)
        .arg(group)
        .arg(span)
        .arg(FloorSlotSql(QStringLiteral("tested_at"), span), Summaries::KeySql(kind).join(QStringLiteral(", ")), from, condition);
}

// Fills the empty summaries from every stored run (quarter hours and hours from the runs, the
// hours of the kinds with quarters from those, days from the hours) and marks them complete up
// to the latest run.
void Build(Storage &storage)
{
    QSqlQuery q(storage.db());
    if (storage.isPostgres())
        Run(q, QStringLiteral("SET LOCAL work_mem = '256MB'"));
    for (const Summaries::Kind kind : kKinds) {
        for (int area = 0; area < 3; ++area)
            Run(q, FromRunsSql(kind, area, Summaries::LocalDays(kind) ? Summaries::kQuarter : kHour, {}));
    }
    Run(q, QStringLiteral("INSERT INTO summaries (%1) SELECT kind, area, country, place, isp_id, %2, 0, %3, key_null, key_int, key_text, "
                          "SUM(runs), SUM(total) FROM summaries WHERE span = %4 GROUP BY kind, area, country, place, isp_id, 8, "
                          "key_null, key_int, key_text")
               .arg(kColumns)
               .arg(kHour)
               .arg(FloorSlotSql(QStringLiteral("slot"), kHour / Summaries::kQuarter))
               .arg(Summaries::kQuarter));
    QStringList localDayKinds;
    for (const Summaries::Kind kind : kKinds) {
        if (Summaries::LocalDays(kind))
            localDayKinds << QString::number(int(kind));
    }
    Run(q, kOffsets + QStringLiteral("INSERT INTO summaries (%1) SELECT kind, area, country, place, isp_id, %2, o.k, %3, key_null, "
                                     "key_int, key_text, SUM(runs), SUM(total) FROM summaries CROSS JOIN o WHERE span = %4 "
                                     "AND (o.k = 0 OR kind IN (%5)) GROUP BY kind, area, country, place, isp_id, o.k, 8, key_null, "
                                     "key_int, key_text")
                          .arg(kColumns)
                          .arg(kDay)
                          .arg(FloorSlotSql(QStringLiteral("(slot - o.k)"), kDay / kHour))
                          .arg(kHour)
                          .arg(localDayKinds.join(QStringLiteral(", "))));
    Run(q, QStringLiteral("INSERT INTO summary_mark (folded_to, generation, version, folded_id) "
                          "SELECT COALESCE(MAX(tested_at), 0), %1, %2, COALESCE(MAX(veloqua_id), 0) FROM tests")
               .arg(FirstGeneration())
               .arg(kVersion));
}

// The quarter hours of summaries of an earlier version, from the runs up to the mark.
void AddQuarters(Storage &storage)
{
    QSqlQuery q(storage.db());
    for (const Summaries::Kind kind : kKinds) {
        for (int area = 0; Summaries::LocalDays(kind) && area < 3; ++area)
            Run(q, FromRunsSql(kind, area, Summaries::kQuarter, {QStringLiteral("tested_at <= (SELECT folded_to FROM summary_mark)")}));
    }
}

// Adds the runs in (after, upTo] to the summaries and moves the mark to upTo.
void Fold(Storage &storage, qint64 after, qint64 upTo, qint64 foldedId)
{
    // SQLite's planner, given the runs joined with the 24 offsets of the days, reads every run
    // of a country through tests_by_state (country IS NOT NULL) instead of the few in the
    // range: a fold then cost as much as the whole table, and held the writers for seconds.
    const QString runs = storage.isPostgres() ? QStringLiteral("tests") : QStringLiteral("tests INDEXED BY tests_by_time");
    for (const Summaries::Kind kind : kKinds) {
        for (int area = 0; area < 3; ++area) {
            for (const int span : {int(Summaries::kQuarter), kHour, kDay}) {
                if (span == Summaries::kQuarter && !Summaries::LocalDays(kind))
                    continue;
                QSqlQuery q = storage.prepare(FromRunsSql(kind, area, span, {QStringLiteral("tested_at > ?"), QStringLiteral("tested_at <= ?")}, runs)
                                              + kUpsert);
                q.addBindValue(after);
                q.addBindValue(upTo);
                storage.exec(q);
            }
        }
    }
    QSqlQuery q = storage.prepare(QStringLiteral("UPDATE summary_mark SET folded_to = ?, folded_id = ?"));
    q.addBindValue(upTo);
    q.addBindValue(foldedId);
    storage.exec(q);
}

// Reads the mark; on PostgreSQL first takes the lock that orders folds and runs (see Add).
enum class Lock { None, Shared, Exclusive };
struct MarkRow {
    qint64 foldedTo = 0;
    qint64 foldedId = 0; // the latest run stored when the mark last caught up with the runs
};
MarkRow Mark(Storage &storage, Lock lock)
{
    QSqlQuery q(storage.db());
    QString sql = QStringLiteral("SELECT folded_to, folded_id FROM summary_mark");
    if (storage.isPostgres() && lock != Lock::None)
        sql = QStringLiteral("SELECT folded_to, folded_id, %1(%2) FROM summary_mark")
                  .arg(lock == Lock::Shared ? QStringLiteral("pg_advisory_xact_lock_shared") : QStringLiteral("pg_advisory_xact_lock"))
                  .arg(kFoldLock);
    if (!q.exec(sql))
        storage.fail(q.lastError(), QStringLiteral("Cannot read the summaries' mark"));
    if (!q.next())
        throw EStorageError(QStringLiteral("The summaries' mark is missing."));
    return {q.value(0).toLongLong(), q.value(1).toLongLong()};
}

// The end of the next fold step after the mark, up to upTo: at most Summaries::kFoldRuns runs
// (and the rest of the second the last of them ran in), so that a fold never holds the
// writers long, however many runs came since the mark.
qint64 StepEnd(Storage &storage, qint64 mark, qint64 upTo)
{
    QSqlQuery q = storage.prepare(QStringLiteral("SELECT tested_at FROM tests WHERE tested_at > ? AND tested_at <= ? ORDER BY tested_at "
                                                 "LIMIT 1 OFFSET %1")
                                      .arg(Summaries::kFoldRuns));
    q.addBindValue(mark);
    q.addBindValue(upTo);
    storage.exec(q);
    if (!q.next())
        return upTo;
    const qint64 beyond = q.value(0).toLongLong(); // the first run past the step
    return beyond - 1 > mark ? beyond - 1 : beyond;
}

// The run's rows, added one by one: for a run older than the mark.
void AddRows(Storage &storage, const RunFacts &run)
{
    using S = Summaries;
    QVariantList binds;
    int rows = 0;
    for (int area = 0; area < 3; ++area) {
        if ((area >= 1 && run.country.isNull()) || (area == 2 && run.state.isNull()))
            continue; // such a run is in no country (or state) that an asker can name
        for (const S::Kind kind : kKinds) {
            for (int shift = -2; shift < 24; ++shift) { // -2: the quarter hour, -1: the hour, 0-23: days of each offset
                if (shift == -2 && !S::LocalDays(kind))
                    continue;
                if (shift > 0 && !S::LocalDays(kind))
                    break;
                const int span = shift == -2 ? S::kQuarter : shift < 0 ? kHour : kDay;
                binds << int(kind) << area << (area >= 1 ? run.country : QStringLiteral("")) << (area == 2 ? run.state : QStringLiteral(""))
                      << (kind == S::State ? run.ispId : 0) << span << std::max(shift, 0)
                      << FloorDiv(run.testedAt - qint64(std::max(shift, 0)) * kHour, span);
                switch (kind) {
                case S::TimeOfDay:
                    binds << 0 << qint64(S::TimeOfDayClass(run.localHour)) << QStringLiteral("");
                    break;
                case S::Isp:
                    binds << 0 << qint64(run.ispId) << QStringLiteral("");
                    break;
                case S::ConnectionType:
                    binds << 0 << qint64(run.connectionTypeId) << QStringLiteral("");
                    break;
                case S::State:
                    binds << (run.state.isNull() ? 1 : 0) << qint64(0) << (run.state.isNull() ? QStringLiteral("") : run.state);
                    break;
                }
                binds << qint64(run.veloqua);
                ++rows;
            }
        }
    }
    QStringList tuples;
    for (int i = 0; i < rows; ++i)
        tuples << QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)");
    QSqlQuery q = storage.prepare(QStringLiteral("INSERT INTO summaries (%1) VALUES %2").arg(kColumns, tuples.join(QStringLiteral(", "))) + kUpsert);
    for (const QVariant &v : binds)
        q.addBindValue(v);
    storage.exec(q);
    // Figures read from the summaries before are no longer those of the runs up to the mark.
    QSqlQuery g(storage.db());
    if (!g.exec(QStringLiteral("UPDATE summary_mark SET generation = generation + 1")))
        storage.fail(g.lastError(), QStringLiteral("Cannot move the summaries' generation"));
}

} // namespace

void Summaries::Add(Storage &storage, const RunFacts &run)
{
    // Runs up to the mark are in the summaries, later ones are not (yet). A run is normally
    // newer than the mark and costs only reading it; once the mark is kFoldEvery behind, or
    // kFoldRuns runs were stored since it last caught up (a burst), the run that notices folds
    // the runs before itself in, at most kFoldRuns of them (a few hundred a minute at ten
    // million a month; the next runs fold the rest of a larger backlog step by step). A run
    // older than the mark is added to the summaries at once.
    //
    // SQLite runs one write transaction at a time, so the mark a run reads stays true until
    // it commits. PostgreSQL runs them side by side: every run holds a shared advisory lock
    // while it reads the mark and until it commits, and a fold takes it exclusively, so it
    // waits for the runs in flight (which then are visible to it), and a run that comes after
    // waits for the fold and reads the mark it set. The lock is chosen before it is taken:
    // never upgraded, so two runs can never wait for each other.
    const MarkRow unlocked = Mark(storage, Lock::None);
    const bool due = run.testedAt - 1 - unlocked.foldedTo >= kFoldEvery || run.id - unlocked.foldedId >= kFoldRuns;
    const MarkRow mark = storage.isPostgres() ? Mark(storage, due ? Lock::Exclusive : Lock::Shared) : unlocked;
    if (run.testedAt <= mark.foldedTo) {
        AddRows(storage, run);
    } else if (due && run.testedAt - 1 > mark.foldedTo) {
        const qint64 upTo = StepEnd(storage, mark.foldedTo, run.testedAt - 1);
        Fold(storage, mark.foldedTo, upTo, upTo == run.testedAt - 1 ? run.id : mark.foldedId);
    }
}

} // namespace vq::server
