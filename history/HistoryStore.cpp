/*
 * Keeps finished runs in a SQLite file through Qt's SQL module, with one named connection per
 * store. Open must succeed before Add, Runs, RunCount or SpeedOverTime do anything. It opens the
 * file and checks it, sets a damaged file aside and starts a new one, then makes the schema in an
 * empty file. Add writes a run with its sites and trims the oldest runs past the limit, all in one
 * write transaction. Runs reads runs, and optionally their sites, in one read transaction;
 * failures go into m_error and a set-aside file into m_notice.
 */
#include "HistoryStore.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vq::history {

namespace {

// Whether a failed statement says the file is damaged: corrupt, not a database, or (for the
// reads of our own tables) lacking what the store reads. A lock held too long, a read error or
// missing rights say nothing about the runs in it.
bool IsDamage(const QSqlError &error, bool schemaRead = false)
{
    // The mask keeps SQLite's primary result code out of an extended one, so an extended code
    // whose low byte is 11 still counts as corrupt.
    const int code = error.nativeErrorCode().toInt() & 0xFF;
    return code == 11 || code == 26 || (schemaRead && code == 1); // CORRUPT, NOTADB, ERROR
}

// Qt keys database connections by name across the whole process. This counter gives each store its
// own name, and the atomic add keeps the names distinct for stores made on different threads.
QAtomicInt g_connections;

// createSchema makes these in one transaction, in this order, because sites refers to runs. Every
// column except the two Wi-Fi ones is NOT NULL, which is why empty texts stand in for null ones. A
// site's key is its run plus its position in that run's list.
const char *const kSchema[] = {
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " started_ms INTEGER NOT NULL, started_offset INTEGER NOT NULL,"
    " finished_ms INTEGER NOT NULL, finished_offset INTEGER NOT NULL,"
    " list INTEGER NOT NULL, system_engine INTEGER NOT NULL, parsing_method INTEGER NOT NULL,"
    " profile TEXT NOT NULL, contracted_speed TEXT NOT NULL, completed INTEGER NOT NULL,"
    " total_bytes INTEGER NOT NULL, total_us INTEGER NOT NULL, bytes_per_second REAL NOT NULL,"
    " failed_sites INTEGER NOT NULL,"
    " checked INTEGER NOT NULL, disturbed INTEGER NOT NULL, reason TEXT NOT NULL, interface TEXT NOT NULL,"
    " other_bytes INTEGER NOT NULL, processor_busy REAL NOT NULL, wifi_level REAL, wifi_quality REAL)",
    "CREATE INDEX runs_started ON runs (started_ms)",
    "CREATE TABLE sites ("
    " run_id INTEGER NOT NULL REFERENCES runs (id), position INTEGER NOT NULL,"
    " caption TEXT NOT NULL, site_id INTEGER NOT NULL, final INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL, us INTEGER NOT NULL, bytes_per_second REAL NOT NULL,"
    " failure TEXT NOT NULL, http_status INTEGER NOT NULL, downloads INTEGER NOT NULL, failed_downloads INTEGER NOT NULL,"
    " lookup_us INTEGER NOT NULL, connect_us INTEGER NOT NULL, tls_us INTEGER NOT NULL,"
    " first_byte_us INTEGER NOT NULL, transfer_us INTEGER NOT NULL,"
    " PRIMARY KEY (run_id, position)) WITHOUT ROWID",
};

// RunOf reads these columns by index, 0 to 22, in exactly this order, so the two must change
// together.
const char kRunColumns[] =
    "id, started_ms, started_offset, finished_ms, finished_offset, list, system_engine, parsing_method,"
    " profile, contracted_speed, completed, total_bytes, total_us, bytes_per_second, failed_sites,"
    " checked, disturbed, reason, interface, other_bytes, processor_busy, wifi_level, wifi_quality";

QDateTime TimeOf(qint64 ms, int offset)
{
    // The stored offset in seconds rebuilds the time as it was shown where the run was made, not
    // in the reader's time zone.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

// A null text would be stored as NULL; the columns hold empty texts instead.
QString Text(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant Optional(const std::optional<double> &value)
{
    // A double-typed QVariant with no value binds as SQL NULL, which the nullable Wi-Fi columns
    // accept.
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

std::optional<double> OptionalOf(const QVariant &value)
{
    // A NULL column reads back as no value rather than as zero.
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

THistoryRun RunOf(const QSqlQuery &q)
{
    THistoryRun run;
    run.id = q.value(0).toLongLong();
    run.started = TimeOf(q.value(1).toLongLong(), q.value(2).toInt());
    run.finished = TimeOf(q.value(3).toLongLong(), q.value(4).toInt());
    // Only a stored 1 reads back as Personal; any other value reads back as Standard.
    run.list = q.value(5).toInt() == 1 ? TRunList::Personal : TRunList::Standard;
    run.systemEngine = q.value(6).toBool();
    run.parsingMethod = q.value(7).toInt();
    run.profile = q.value(8).toString();
    run.contractedSpeed = q.value(9).toString();
    run.completed = q.value(10).toBool();
    run.totalBytes = q.value(11).toLongLong();
    run.totalMicroseconds = q.value(12).toLongLong();
    run.bytesPerSecond = q.value(13).toDouble();
    run.failedSites = q.value(14).toInt();
    run.check.checked = q.value(15).toBool();
    run.check.disturbed = q.value(16).toBool();
    run.check.reason = q.value(17).toString();
    run.check.interfaceName = q.value(18).toString();
    run.check.otherBytes = q.value(19).toLongLong();
    run.check.processorBusy = q.value(20).toDouble();
    run.check.wifiLevel = OptionalOf(q.value(21));
    run.check.wifiQuality = OptionalOf(q.value(22));
    return run;
}

} // namespace

QDateTime PeriodStart(THistoryPeriod period, const QDateTime &now)
{
    switch (period) {
    // A day is exactly 24 hours back, while Week and Month step back by calendar days from now.
    case THistoryPeriod::Day: return now.addSecs(-24 * 3600);
    case THistoryPeriod::Week: return now.addDays(-7);
    case THistoryPeriod::Month: return now.addDays(-31);
    case THistoryPeriod::All: break;
    }
    // All gives an invalid time, which Runs takes to mean no lower bound.
    return {};
}

QString THistoryStore::FileIn(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("history.sqlite"));
}

// A limit of zero or below is raised to 1, so the run just added is never trimmed away by Add.
THistoryStore::THistoryStore(const QString &path, int runLimit)
    : m_path(path)
    , m_limit(qMax(1, runLimit))
    , m_connection(QStringLiteral("vq-history-%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
}

THistoryStore::~THistoryStore()
{
    close();
}

void THistoryStore::close()
{
    if (QSqlDatabase::contains(m_connection)) {
        {
            // The handle lives in its own block so that no copy of the connection exists when
            // removeDatabase runs. If a copy remained, Qt would warn that the connection is still
            // in use.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

bool THistoryStore::openFile()
{
    // Closing first frees the connection name, which addDatabase needs to be unused. The folder is
    // created so that a first run in a new data folder can make the file.
    close();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // The window and a periodic veloqua-cli may write at the same moment: wait for each other.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeout));
    if (!db.open()) {
        m_error = QStringLiteral("Cannot open the run history %1: %2").arg(m_path, db.lastError().text());
        return false;
    }
    return true;
}

bool THistoryStore::checkFile(QString &problem, bool &tooNew, bool &notNow)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
        problem = q.lastError().text();
        // Only a file that is not a database or is corrupt is damaged; a lock held too long, a
        // read error or missing rights say nothing about the runs in it.
        notNow = !IsDamage(q.lastError());
        return false;
    }
    const QString verdict = q.next() ? q.value(0).toString() : QString();
    // A verdict other than ok leaves both flags false, so Open treats the file as damaged and sets
    // it aside.
    if (verdict != QLatin1String("ok")) {
        problem = verdict.isEmpty() ? QStringLiteral("no verdict from the check") : verdict;
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        problem = q.lastError().text();
        notNow = !IsDamage(q.lastError());
        return false;
    }
    const int version = q.value(0).toInt();
    // A file written with a newer schema is left alone rather than read with columns this code
    // does not know.
    if (version > kSchemaVersion) {
        tooNew = true;
        return false;
    }
    // Version 0 is a fresh file only if it holds no tables. A file holding anything else is not
    // ours, so it is set aside as damaged and a new history is started in its place.
    if (version == 0) {
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
            problem = q.lastError().text();
            notNow = !IsDamage(q.lastError());
            return false;
        }
        if (q.value(0).toInt() != 0) {
            problem = QStringLiteral("the file holds other tables");
            return false;
        }
        return true; // empty: the schema is made next
    }
    // Every column the store reads must be there.
    if (!q.exec(QStringLiteral("SELECT %1 FROM runs LIMIT 0").arg(QLatin1String(kRunColumns)))
        || !q.exec(QStringLiteral("SELECT run_id, position, caption, site_id, final, bytes, us, bytes_per_second, failure,"
                                  " http_status, downloads, failed_downloads, lookup_us, connect_us, tls_us,"
                                  " first_byte_us, transfer_us FROM sites LIMIT 0"))) {
        problem = q.lastError().text();
        // Here a plain SQL error, such as a missing column, also counts as damage, because the
        // file claims our schema but lacks part of it.
        notNow = !IsDamage(q.lastError(), true);
        return false;
    }
    return true;
}

bool THistoryStore::createSchema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // The journal mode and sync level are set on every open, before the version is read.
    QSqlQuery q(db);
    // Each commit is synced through the write-ahead log; a run either is in the file whole or not.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        m_error = QStringLiteral("Cannot prepare the run history %1: %2").arg(m_path, q.lastError().text());
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        m_error = QStringLiteral("Cannot read the run history %1: %2").arg(m_path, q.lastError().text());
        return false;
    }
    if (q.value(0).toInt() == kSchemaVersion)
        return true;
    if (!db.transaction()) {
        m_error = QStringLiteral("Cannot write the run history %1: %2").arg(m_path, db.lastError().text());
        return false;
    }
    for (const char *statement : kSchema) {
        if (!q.exec(QString::fromLatin1(statement))) {
            m_error = QStringLiteral("Cannot make the run history %1: %2").arg(m_path, q.lastError().text());
            db.rollback();
            return false;
        }
    }
    // The version is stamped inside the same transaction as the tables, so a file never shows the
    // version without them.
    q.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
    if (!db.commit()) {
        m_error = QStringLiteral("Cannot make the run history %1: %2").arg(m_path, db.lastError().text());
        return false;
    }
    return true;
}

bool THistoryStore::setAside(const QString &problem)
{
    close();
    // The UTC stamp keeps set-aside names in time order. If a name is taken, -2, -3 and so on are
    // appended until a free one is found.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(m_path, aside)) {
        m_error = QStringLiteral("The run history %1 cannot be read (%2) and cannot be set aside; it was left as it is.")
                      .arg(m_path, problem);
        return false;
    }
    // The log and its index belong to the damaged file: they go with it, so that the new file
    // starts clean.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString part = m_path + QLatin1String(suffix);
        // A log or index that cannot be moved is deleted instead, so the new file does not start
        // with the old file's log.
        if (QFileInfo::exists(part) && !QFile::rename(part, aside + QLatin1String(suffix)))
            QFile::remove(part);
    }
    // m_setAside and m_notice let the caller tell the user where the old runs went, and Open still
    // succeeds.
    m_setAside = aside;
    m_notice = QStringLiteral("The run history %1 could not be read (%2). It was kept as %3 and a new history was started.")
                   .arg(m_path, problem, aside);
    return true;
}

bool THistoryStore::Open()
{
    // Messages from an earlier Open are cleared so that the caller sees only the results of this
    // attempt.
    m_error.clear();
    m_notice.clear();
    m_setAside.clear();
    if (!openFile())
        return false;
    QString problem;
    bool tooNew = false;
    bool notNow = false;
    if (!checkFile(problem, tooNew, notNow)) {
        // A passing failure, such as a lock held too long, leaves the file untouched and reports
        // the error. Only a damaged file is moved aside and replaced.
        if (notNow) {
            m_error = QStringLiteral("The run history %1 cannot be read now (%2); it was left as it is.").arg(m_path, problem);
            close();
            return false;
        }
        if (tooNew) {
            m_error = QStringLiteral("The run history %1 was written by a newer version of the program; it was left as it is.")
                          .arg(m_path);
            close();
            return false;
        }
        // After setting aside, openFile makes a new empty file, which createSchema then fills. If
        // either step fails, m_error holds the message from that step.
        if (!setAside(problem) || !openFile())
            return false;
    }
    if (!createSchema()) {
        close();
        return false;
    }
    QSqlQuery(QSqlDatabase::database(m_connection)).exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // m_open is set only once every step has succeeded, and the other methods check it first.
    m_open = true;
    return true;
}

std::int64_t THistoryStore::Add(const THistoryRun &run)
{
    if (!m_open) {
        m_error = QStringLiteral("The run history is not open.");
        return -1;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    // Each failing step rolls the whole transaction back, so a run is kept with all its sites or
    // not at all, and -1 is returned.
    auto fail = [&](const QSqlError &error) {
        m_error = QStringLiteral("Cannot keep the run in %1: %2").arg(m_path, error.text());
        db.rollback();
        return std::int64_t(-1);
    };
    // BEGIN IMMEDIATE takes the write lock at once, so that the busy timeout covers a second writer.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q.lastError());
    q.prepare(QStringLiteral("INSERT INTO runs (started_ms, started_offset, finished_ms, finished_offset, list,"
                             " system_engine, parsing_method, profile, contracted_speed, completed, total_bytes, total_us,"
                             " bytes_per_second, failed_sites, checked, disturbed, reason, interface, other_bytes,"
                             " processor_busy, wifi_level, wifi_quality)"
                             " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // A run without a valid finish time is stored as finishing when it started, because the
    // columns cannot be null.
    const QDateTime finished = run.finished.isValid() ? run.finished : run.started;
    // Values are bound by position, so this list must follow the column order of the INSERT above.
    const QList<QVariant> values{run.started.toMSecsSinceEpoch(), run.started.offsetFromUtc(),
                                 finished.toMSecsSinceEpoch(), finished.offsetFromUtc(), int(run.list),
                                 run.systemEngine ? 1 : 0, run.parsingMethod, Text(run.profile), Text(run.contractedSpeed),
                                 run.completed ? 1 : 0, qint64(run.totalBytes), qint64(run.totalMicroseconds),
                                 run.bytesPerSecond, run.failedSites, run.check.checked ? 1 : 0,
                                 run.check.disturbed ? 1 : 0, Text(run.check.reason), Text(run.check.interfaceName),
                                 qint64(run.check.otherBytes), run.check.processorBusy, Optional(run.check.wifiLevel),
                                 Optional(run.check.wifiQuality)};
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        return fail(q.lastError());
    // id is the INTEGER PRIMARY KEY, so the rowid SQLite has just assigned is the run's id.
    const std::int64_t id = q.lastInsertId().toLongLong();

    QSqlQuery site(db);
    site.prepare(QStringLiteral("INSERT INTO sites (run_id, position, caption, site_id, final, bytes, us, bytes_per_second,"
                                " failure, http_status, downloads, failed_downloads, lookup_us, connect_us, tls_us,"
                                " first_byte_us, transfer_us) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    for (qsizetype i = 0; i < run.sites.size(); ++i) {
        const THistorySite &s = run.sites.at(i);
        // The position is the site's index in run.sites, and Runs sorts by it to give the sites
        // back in this order.
        const QList<QVariant> row{qint64(id), qint64(i), Text(s.caption), s.siteId,
                                  s.final ? 1 : 0, qint64(s.bytes), qint64(s.microseconds), s.bytesPerSecond,
                                  Text(s.failure), s.httpStatus, s.downloads,
                                  s.failedDownloads, qint64(s.lookupUs), qint64(s.connectUs), qint64(s.tlsUs),
                                  qint64(s.firstByteUs), qint64(s.transferUs)};
        for (const QVariant &value : row)
            site.addBindValue(value);
        if (!site.exec())
            return fail(site.lastError());
    }

    // The oldest runs past the limit go in the same transaction.
    q.prepare(QStringLiteral("SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET ?"));
    // With a limit of 3 and ids 1 to 5, the descending ids are 5, 4, 3, 2, 1; offset 3 picks 2,
    // and every run up to 2 is deleted, leaving three. No row back means the limit is not yet
    // reached.
    q.addBindValue(m_limit);
    if (!q.exec())
        return fail(q.lastError());
    if (q.next()) {
        const qint64 cut = q.value(0).toLongLong();
        // finish releases the SELECT before the deletes and the commit, so it no longer holds a
        // read open on the file.
        q.finish();
        QSqlQuery drop(db);
        // Sites are deleted before their runs, because they refer to them.
        drop.prepare(QStringLiteral("DELETE FROM sites WHERE run_id <= ?"));
        drop.addBindValue(cut);
        if (!drop.exec())
            return fail(drop.lastError());
        drop.prepare(QStringLiteral("DELETE FROM runs WHERE id <= ?"));
        drop.addBindValue(cut);
        if (!drop.exec())
            return fail(drop.lastError());
    }
    q.finish();
    if (!db.commit())
        return fail(db.lastError());
    return id;
}

QList<THistoryRun> THistoryStore::Runs(const THistoryQuery &query) const
{
    QList<THistoryRun> runs;
    if (!m_open)
        return runs;
    // m_error is cleared so that, on return, an empty list with no error means an empty result,
    // while one with an error means a failed read.
    m_error.clear();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QStringList where;
    QList<QVariant> values;
    // since is inclusive and until is exclusive, both compared with the start time.
    if (query.since.isValid()) {
        where << QStringLiteral("started_ms >= ?");
        values << query.since.toMSecsSinceEpoch();
    }
    if (query.until.isValid()) {
        where << QStringLiteral("started_ms < ?");
        values << query.until.toMSecsSinceEpoch();
    }
    if (query.list) {
        where << QStringLiteral("list = ?");
        values << int(*query.list);
    }
    if (!query.profile.isEmpty()) {
        where << QStringLiteral("profile = ?");
        values << query.profile;
    }
    // The sites query reuses this filter in its subquery, so both queries bind the same values in
    // the same order.
    const QString filter = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // One read transaction, so that the runs and their sites are the same snapshot.
    db.transaction();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM runs%2 ORDER BY started_ms, id").arg(QLatin1String(kRunColumns), filter));
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (q.exec()) {
        while (q.next())
            runs.append(RunOf(q));
    }
    // A failed read is not an empty history: say so, and give nothing half read.
    const auto failed = [&](const QSqlQuery &query) {
        m_error = QStringLiteral("Cannot read the run history %1: %2").arg(m_path, query.lastError().text());
        db.rollback();
        return QList<THistoryRun>();
    };
    // lastError catches a failed prepare, execution or step alike.
    if (q.lastError().isValid())
        return failed(q);
    if (query.withSites && !runs.isEmpty()) {
        // Sites are attached to their runs by run id through this index; a site whose run is not
        // in the list is skipped.
        QHash<qint64, qsizetype> index;
        for (qsizetype i = 0; i < runs.size(); ++i)
            index.insert(runs.at(i).id, i);
        QSqlQuery s(db);
        s.setForwardOnly(true);
        // ORDER BY position gives each run's sites back in the order Add wrote them.
        s.prepare(QStringLiteral("SELECT run_id, caption, site_id, final, bytes, us, bytes_per_second, failure, http_status,"
                                 " downloads, failed_downloads, lookup_us, connect_us, tls_us, first_byte_us, transfer_us"
                                 " FROM sites WHERE run_id IN (SELECT id FROM runs%1) ORDER BY run_id, position")
                      .arg(filter));
        for (const QVariant &value : values)
            s.addBindValue(value);
        if (s.exec()) {
            while (s.next()) {
                const auto it = index.constFind(s.value(0).toLongLong());
                if (it == index.constEnd())
                    continue;
                THistorySite site;
                site.caption = s.value(1).toString();
                site.siteId = s.value(2).toInt();
                site.final = s.value(3).toBool();
                site.bytes = s.value(4).toLongLong();
                site.microseconds = s.value(5).toLongLong();
                site.bytesPerSecond = s.value(6).toDouble();
                site.failure = s.value(7).toString();
                site.httpStatus = s.value(8).toInt();
                site.downloads = s.value(9).toInt();
                site.failedDownloads = s.value(10).toInt();
                site.lookupUs = s.value(11).toLongLong();
                site.connectUs = s.value(12).toLongLong();
                site.tlsUs = s.value(13).toLongLong();
                site.firstByteUs = s.value(14).toLongLong();
                site.transferUs = s.value(15).toLongLong();
                runs[*it].sites.append(site);
            }
        }
        if (s.lastError().isValid())
            return failed(s);
    }
    db.commit();
    return runs;
}

int THistoryStore::RunCount() const
{
    // A closed store and a failed count both give 0, the same result as an empty history.
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("SELECT count(*) FROM runs")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

QList<TSpeedPoint> THistoryStore::SpeedOverTime(TRunList list, THistoryPeriod period, const QDateTime &now) const
{
    THistoryQuery query;
    // With All, since stays invalid, so every run of the list is taken, oldest first, and no sites
    // are read.
    query.since = PeriodStart(period, now);
    query.list = list;
    query.withSites = false;
    QList<TSpeedPoint> points;
    for (const THistoryRun &run : Runs(query))
        points.append({run.started, run.bytesPerSecond, run.completed, run.check.disturbed});
    return points;
}

} // namespace vq::history
