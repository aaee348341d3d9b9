/*
 * Keeps the service's reference lists, users, profiles, test runs and their per-site results in
 * SQLite or PostgreSQL through Qt SQL. Each thread opens its own named connection on first use
 * (db) and configures it for its backend, and statements can be kept prepared per connection
 * (prepareCached). With SQLite, a write submitted from a service thread goes to one writer thread,
 * which puts up to 512 queued writes into one transaction with a savepoint for each; the
 * submitting thread waits for its own outcome. With PostgreSQL, writeTransaction runs on the
 * caller's connection. Reads are time-limited by a progress handler or by statement_timeout, and
 * fail turns errors into EQueryTimeout, EConnectionLost or EStorageError.
 */
#include "Storage.h"

#include "Comparisons.h"
#include "Summaries.h"

#include <QAtomicInt>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace vq::server {

namespace {

// Each Storage takes its own number from here, so that two storages used on one thread get
// different connection names.
QAtomicInt g_instances;

using Clock = std::chrono::steady_clock;
// Deadline of the aggregate running on this thread (SQLite checks it from its progress handler).
thread_local Clock::time_point t_deadline = Clock::time_point::max();

// Installed by configure on SQLite connections. SQLite calls it during long statements, and a
// return of 1 interrupts the statement with SQLITE_INTERRUPT, which fail turns into EQueryTimeout.
// Outside execLimited the deadline is the maximum time point, so it never interrupts.
int ProgressHandler(void *)
{
    return Clock::now() > t_deadline ? 1 : 0; // non-zero interrupts the statement
}

struct TableInfo {
    const char *table;
    const char *idColumn;
    const char *textColumn;
    const char *changeName;
};

// Maps a list to its table, id column, text column and ref_changes key. Isps falls through to the
// last return, so any other value maps to isps as well.
TableInfo Info(RefTable t)
{
    switch (t) {
    case RefTable::Sites:
        return {"sites", "site_id", "url", "sites"};
    case RefTable::ConnectionTypes:
        return {"connection_types", "connection_type_id", "name", "connection_types"};
    case RefTable::Isps:
        break;
    }
    return {"isps", "isp_id", "name", "isps"};
}

QString S(const char *text)
{
    return QString::fromLatin1(text);
}

// The bias in minutes is subtracted from UTC. With utcSeconds 3600 (01:00 UTC) and bias 120, local
// is -3600; the double modulo turns that into 82800, which is hour 23. A plain % would give a
// negative hour.
int LocalHour(qint64 utcSeconds, int biasMinutes)
{
    const qint64 local = utcSeconds - qint64(biasMinutes) * 60;
    const qint64 day = ((local % 86400) + 86400) % 86400;
    return int(day / 3600);
}

// True on the writer thread of an SQLite storage.
thread_local bool t_writer = false;

// The statements kept prepared on this thread's connections (Storage::prepareCached), by
// connection name and text.
struct KeptStatement {
    // Shared with the CachedQuery handed out, which sets and clears the flag; an entry whose flag
    // is set is not handed out again and is not evicted.
    std::shared_ptr<QSqlQuery> query;
    std::shared_ptr<bool> inUse;
    // The value of the connection's uses counter at the last hand-out; the lowest value among idle
    // entries is evicted first.
    quint64 lastUse = 0;
};
// When a connection reaches this many kept statements, its least recently used idle one is
// dropped; if every entry is busy, none is dropped and the map grows past the cap.
constexpr int kKeptStatements = 64;
struct KeptStatements {
    QHash<QString, KeptStatement> byText;
    quint64 uses = 0;
};
// Thread-local and keyed by connection name, so each thread's cache needs no lock.
thread_local QHash<QString, KeptStatements> t_kept;

// Writes run together at most this many to a transaction.
constexpr size_t kMaxGroup = 512;

} // namespace

// The writer thread of an SQLite storage (see the class comment).
class Storage::Writer
{
public:
    // The thread starts from the initializer list. m_thread is declared last, so the mutex,
    // condition variables and queue that run uses already exist when it starts.
    explicit Writer(Storage &storage)
        : m_storage(storage)
        , m_thread([this] { run(); })
    {
    }

    // run leaves only when the queue is empty, so writes queued before the stop are still
    // committed before join returns.
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The Job lives on this stack frame and refers to f. submit does not return until the writer
    // has marked the job done, so both stay alive while the writer uses them. Any exception from
    // the write, or from its transaction, is rethrown here on the calling thread.
    void submit(const std::function<void()> &f)
    {
        Job job{f, nullptr, false};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(&job);
        }
        m_wake.notify_one();
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_finished is notified for a whole group; each waiting submitter checks only its own
        // job's done flag.
        m_finished.wait(lock, [&] { return job.done; });
        lock.unlock();
        if (job.error)
            std::rethrow_exception(job.error);
    }

private:
    struct Job {
        const std::function<void()> &f;
        std::exception_ptr error;
        bool done = false;
    };

    void run()
    {
        // Lets writeTransaction see that it is already on the writer. Without this, a write nested
        // in a job would submit to this thread and wait for itself forever.
        t_writer = true;
        for (;;) {
            std::vector<Job *> group;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Wakes on stop or on work; the loop ends only once stop is set and the queue is
                // drained.
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    break;
                // Takes at most kMaxGroup jobs; any further jobs wait for the next round.
                while (!m_queue.empty() && group.size() < kMaxGroup) {
                    group.push_back(m_queue.front());
                    m_queue.pop_front();
                }
            }
            // Runs outside the lock, so other threads can queue writes while this group is
            // committed.
            commit(group);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (Job *job : group)
                    job->done = true;
            }
            m_finished.notify_all();
        }
        // The connection name contains the thread id, so only this thread can release the writer's
        // connection.
        m_storage.releaseThreadConnection();
    }

    // One transaction for the group, a savepoint for each write in it, one commit.
    void commit(const std::vector<Job *> &group)
    {
        // Keeps an error a job already has, such as its own exception, and gives the shared error
        // to the rest.
        auto failAll = [&](const QString &why) {
            const std::exception_ptr e = std::make_exception_ptr(EStorageError(why));
            for (Job *job : group) {
                if (!job->error)
                    job->error = e;
            }
        };
        // When no connection can be opened, every job in the group receives that exception and
        // nothing is run.
        QSqlDatabase d;
        try {
            d = m_storage.db();
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            for (Job *job : group)
                job->error = e;
            return;
        }
        QSqlQuery q(d);
        // IMMEDIATE takes the write lock at the start; a wait for another process's lock is
        // bounded by the busy timeout.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            failAll(QStringLiteral("The database is busy: %1").arg(q.lastError().text()));
            return;
        }
        bool any = false;
        for (Job *job : group) {
            // Each job gets its own savepoint, so a failing job undoes only its own statements and
            // the others can still commit. A job whose savepoint fails is skipped without running
            // f.
            if (!q.exec(QStringLiteral("SAVEPOINT w"))) {
                job->error = std::make_exception_ptr(EStorageError(QStringLiteral("The database failed: %1").arg(q.lastError().text())));
                continue;
            }
            try {
                job->f();
                any = true;
            } catch (...) {
                job->error = std::current_exception();
                // ROLLBACK TO leaves the savepoint open; the RELEASE below ends it on both paths.
                q.exec(QStringLiteral("ROLLBACK TO w"));
            }
            q.exec(QStringLiteral("RELEASE w"));
        }
        // When no job succeeded there is nothing to keep, and the whole transaction is rolled
        // back.
        if (!any) {
            q.exec(QStringLiteral("ROLLBACK"));
            return;
        }
        // A failed commit loses every job's changes, so jobs that had succeeded also receive the
        // commit error.
        if (!q.exec(QStringLiteral("COMMIT"))) {
            const QString why = q.lastError().text();
            q.exec(QStringLiteral("ROLLBACK"));
            failAll(QStringLiteral("The database could not commit: %1").arg(why));
        }
    }

    Storage &m_storage;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job *> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

Storage::Storage(const QString &database, const StorageOptions &options)
    : m_database(database)
    , m_options(options)
    , m_instance(g_instances.fetchAndAddRelaxed(1))
{
    m_postgres = database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"));
    m_figureCache = std::make_unique<FigureCache>();
    if (!m_postgres)
        m_writer = std::make_unique<Writer>(*this);
}

// The writer goes first: its destructor drains the queue and joins the thread. Only then is this
// thread's own connection released.
Storage::~Storage()
{
    m_writer.reset();
    releaseThreadConnection();
}

qint64 Storage::NowUtc()
{
    return QDateTime::currentSecsSinceEpoch();
}

// For PostgreSQL the URL is returned with its password removed, because this text goes into error
// messages.
QString Storage::describe() const
{
    if (!m_postgres)
        return m_database;
    QUrl url(m_database);
    url.setPassword(QString());
    return url.toString();
}

// The name combines the instance number and the thread id, giving one connection per storage per
// thread.
QString Storage::connectionName() const
{
    return QStringLiteral("vqsvc%1_%2").arg(m_instance).arg(quintptr(QThread::currentThreadId()));
}

// Returns this thread's open connection, or registers or reopens it. Kept statements for the name
// are dropped first, since they belonged to the closed connection. An open failure is an
// EConnectionLost that may be retried on PostgreSQL, and an EStorageError on SQLite.
QSqlDatabase Storage::db()
{
    const QString name = connectionName();
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (existing.isOpen())
            return existing;
    }
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL")
                                                                                          : QStringLiteral("QSQLITE"),
                                                                               name);
    if (m_postgres) {
        const QUrl url(m_database);
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The URL path without its leading slash is the database name: "/veloqua" gives "veloqua".
        db.setDatabaseName(url.path().mid(1));
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        db.setDatabaseName(m_database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_options.busyTimeoutMs));
    }
    t_kept.remove(name); // statements of a connection that was closed
    if (!db.open()) {
        const QString why = QStringLiteral("Cannot open the database %1: %2").arg(describe(), db.lastError().text());
        if (m_postgres)
            throw EConnectionLost(why, true);
        throw EStorageError(why);
    }
    configure(db);
    return db;
}

// Drops this thread's connection and tries again every 100 ms until a SELECT 1 succeeds. An
// EStorageError from opening is rethrown once the deadline has passed; otherwise the loop ends
// with its own EStorageError.
void Storage::reconnect(int maxWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    for (;;) {
        releaseThreadConnection();
        try {
            QSqlDatabase d = db();
            QSqlQuery q(d);
            if (q.exec(QStringLiteral("SELECT 1")))
                return;
        } catch (const EStorageError &) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw EStorageError(QStringLiteral("The database %1 does not answer again.").arg(describe()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

// Whether a PostgreSQL error code means that the connection is gone: a connection exception
// (class 08), or the server shutting down or starting (57P01-57P03).
bool ConnectionCode(const QString &code)
{
    return code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02")
           || code == QLatin1String("57P03");
}

} // namespace

// Never returns. Timeout codes are checked first, so an interrupted or cancelled read becomes
// EQueryTimeout on either backend. On PostgreSQL, an error without a code is treated as a lost
// connection only when a SELECT 1 probe on this thread's connection also fails without a code or
// with a connection code. retryable is passed into EConnectionLost unchanged.
void Storage::fail(const QSqlError &e, const QString &what, bool retryable) const
{
    // SQLite: SQLITE_INTERRUPT (9) from the progress handler; PostgreSQL: query_canceled.
    if (e.nativeErrorCode() == QLatin1String("9") || e.nativeErrorCode() == QLatin1String("57014"))
        throw EQueryTimeout(QStringLiteral("The query took longer than %1 ms and was stopped.").arg(m_options.queryTimeLimitMs));
    if (m_postgres) {
        // An error without a code is libpq's own (or Qt's, with no text at all): the connection
        // is gone when it cannot even answer a trivial statement.
        bool lost = ConnectionCode(e.nativeErrorCode()) || e.type() == QSqlError::ConnectionError;
        if (!lost && e.nativeErrorCode().isEmpty()) {
            const QString name = connectionName();
            QSqlQuery probe(QSqlDatabase::database(name, false));
            lost = !probe.exec(QStringLiteral("SELECT 1")) && (probe.lastError().nativeErrorCode().isEmpty()
                                                                || ConnectionCode(probe.lastError().nativeErrorCode()));
        }
        if (lost)
            throw EConnectionLost(QStringLiteral("%1: %2").arg(what, e.text()), retryable);
    }
    throw EStorageError(QStringLiteral("%1: %2").arg(what, e.text()));
}

// Kept statements are removed before the connection because they use it. The QSqlDatabase copy is
// scoped in braces, so no handle is alive when removeDatabase runs.
void Storage::releaseThreadConnection()
{
    const QString name = connectionName();
    t_kept.remove(name); // the statements go before their connection
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void Storage::configure(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (m_postgres) {
        // Reads run under the time limit; a write transaction lifts it for itself
        // (writeTransaction), so that a read costs no round trip to set it.
        q.exec(QStringLiteral("SET lock_timeout = %1").arg(m_options.busyTimeoutMs));
        q.exec(QStringLiteral("SET statement_timeout = %1").arg(m_options.queryTimeLimitMs));
        return;
    }
    // WAL lets readers run beside the writer; FULL makes every commit reach the disk before the
    // answer is sent (see the class comment).
    auto pragma = [&](const QString &set, const QString &read, const QString &wanted, const QString &what) {
        if (!q.exec(set))
            throw EStorageError(QStringLiteral("The database %1 refused %2: %3").arg(describe(), what, q.lastError().text()));
        if (!read.isEmpty() && !q.exec(read))
            throw EStorageError(QStringLiteral("The database %1 refused %2: %3").arg(describe(), what, q.lastError().text()));
        // Reads the first row of the read query when one was given, otherwise of the set statement
        // itself; journal_mode=WAL reports the resulting mode directly.
        const QString got = q.next() ? q.value(0).toString().toLower() : QString();
        q.finish();
        if (!wanted.isEmpty() && got != wanted)
            throw EStorageError(QStringLiteral("The database %1 cannot use %2 (it answered \"%3\"); the service does not run without it.")
                                    .arg(describe(), what, got));
    };
    pragma(QStringLiteral("PRAGMA journal_mode=WAL"), QString(), QStringLiteral("wal"), QStringLiteral("a write-ahead log (journal_mode=WAL)"));
    pragma(QStringLiteral("PRAGMA synchronous=FULL"), QStringLiteral("PRAGMA synchronous"), QStringLiteral("2"),
           QStringLiteral("synchronous=FULL"));
    pragma(QStringLiteral("PRAGMA foreign_keys=ON"), QStringLiteral("PRAGMA foreign_keys"), QStringLiteral("1"),
           QStringLiteral("foreign keys"));
    pragma(QStringLiteral("PRAGMA busy_timeout=%1").arg(m_options.busyTimeoutMs), QString(), QString(), QStringLiteral("a busy timeout"));
    // The raw handle is used only when the driver reports it as "sqlite3*"; the handler is then
    // called every 10000 SQLite virtual machine steps.
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData()))
            sqlite3_progress_handler(h, 10000, &ProgressHandler, nullptr);
    }
}

// A one-off forward-only statement on this thread's connection; a refused statement throws through
// fail.
QSqlQuery Storage::prepare(const QString &sql)
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError(), QStringLiteral("The database refused a statement"));
    return q;
}

// Marks the shared statement busy for as long as this handle lives.
Storage::CachedQuery::CachedQuery(std::shared_ptr<QSqlQuery> query, std::shared_ptr<bool> inUse)
    : m_query(std::move(query))
    , m_inUse(std::move(inUse))
{
    if (m_inUse)
        *m_inUse = true;
}

// Leaves other without a flag, so only the moved-to handle clears the flag and finishes the query.
Storage::CachedQuery::CachedQuery(CachedQuery &&other) noexcept
    : m_query(std::move(other.m_query))
    , m_inUse(std::move(other.m_inUse))
{
}

// finish releases the result set before the statement is marked idle and handed out again.
Storage::CachedQuery::~CachedQuery()
{
    if (!m_inUse)
        return; // moved from
    m_query->finish();
    *m_inUse = false;
}

// Reuses the kept statement when its text matches, it is idle and its forward-only mode matches.
// When an entry with the same text exists but cannot be reused, a one-off statement with its own
// flag is returned and the cache is left unchanged.
Storage::CachedQuery Storage::prepareCached(const QString &sql, bool forwardOnly)
{
    QSqlDatabase d = db();
    KeptStatements &kept = t_kept[connectionName()];
    auto it = kept.byText.find(sql);
    if (it != kept.byText.end() && !*it->inUse && it->query->isForwardOnly() == forwardOnly) {
        it->lastUse = ++kept.uses;
        return CachedQuery(it->query, it->inUse);
    }
    auto q = std::make_shared<QSqlQuery>(d);
    q->setForwardOnly(forwardOnly);
    if (!q->prepare(sql))
        fail(q->lastError(), QStringLiteral("The database refused a statement"));
    if (it != kept.byText.end())
        return CachedQuery(q, std::make_shared<bool>(false)); // the kept one is busy
    // Evicts the least recently used idle entry; busy entries are never chosen.
    if (kept.byText.size() >= kKeptStatements) {
        auto oldest = kept.byText.end();
        for (auto i = kept.byText.begin(); i != kept.byText.end(); ++i) {
            if (!*i->inUse && (oldest == kept.byText.end() || i->lastUse < oldest->lastUse))
                oldest = i;
        }
        if (oldest != kept.byText.end())
            kept.byText.erase(oldest);
    }
    KeptStatement &entry = kept.byText[sql];
    entry.query = q;
    entry.inUse = std::make_shared<bool>(false);
    entry.lastUse = ++kept.uses;
    return CachedQuery(q, entry.inUse);
}

void Storage::exec(QSqlQuery &query)
{
    if (query.exec())
        return;
    fail(query.lastError(), QStringLiteral("The database failed"));
}

// Only SQLite needs the thread-local deadline. It is reset on both paths, so later statements on
// this thread, including writes through exec, are not interrupted. With a 2000 ms limit, a read
// still running 2000 ms after this line is stopped.
void Storage::execLimited(QSqlQuery &query)
{
    // SQLite: the progress handler checks the deadline; PostgreSQL: the server's own timer,
    // set for every read of the connection (configure).
    if (m_postgres) {
        exec(query);
        return;
    }
    t_deadline = Clock::now() + std::chrono::milliseconds(m_options.queryTimeLimitMs);
    try {
        exec(query);
    } catch (...) {
        t_deadline = Clock::time_point::max();
        throw;
    }
    t_deadline = Clock::time_point::max();
}

// On SQLite the write goes to the writer thread, or runs directly when it is already there. On
// PostgreSQL any exception from f rolls back and is rethrown.
void Storage::writeTransaction(const std::function<void()> &f)
{
    if (m_writer) {
        if (t_writer)
            f(); // already inside the writer's transaction
        else
            m_writer->submit(f);
        return;
    }
    // Writes run without the reads' time limit (a lock wait has lock_timeout); lifting it for
    // the transaction costs no round trip of its own.
    // A connection lost before COMMIT took the transaction with it: the request may run again
    // (EConnectionLost from the statements). One lost during COMMIT may have committed: that
    // is an ordinary failure.
    QSqlQuery t(db());
    // Both statements go in one round trip; SET LOCAL lasts only until the transaction ends, so
    // the read limit from configure applies again afterwards.
    if (!t.exec(QStringLiteral("BEGIN; SET LOCAL statement_timeout = 0")))
        fail(t.lastError(), QStringLiteral("The database is busy"));
    try {
        f();
    } catch (...) {
        t.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    if (!t.exec(QStringLiteral("COMMIT"))) {
        const QString why = t.lastError().text();
        t.exec(QStringLiteral("ROLLBACK"));
        throw EStorageError(QStringLiteral("The database could not commit: %1").arg(why));
    }
}

// Creates the schema, lets Summaries migrate its tables, and seeds the lists only when ref_changes
// is empty. Seeding touches all three lists, so a later start does not seed again, even when the
// seed file was empty.
void Storage::initialize(const QString &seedFile)
{
    // The start-up's reads are not the service's: no time limit for them.
    struct Unlimited {
        Storage &storage;
        explicit Unlimited(Storage &s)
            : storage(s)
        {
            // On PostgreSQL the read limit is lifted for the start-up and restored to
            // queryTimeLimitMs when the scope ends, also on an exception.
            if (storage.m_postgres)
                QSqlQuery(storage.db()).exec(QStringLiteral("SET statement_timeout = 0"));
        }
        ~Unlimited()
        {
            if (storage.m_postgres)
                QSqlQuery(storage.db()).exec(QStringLiteral("SET statement_timeout = %1").arg(storage.m_options.queryTimeLimitMs));
        }
    } unlimited(*this);
    createSchema();
    Summaries::Migrate(*this);
    QSqlQuery q = prepare(QStringLiteral("SELECT COUNT(*) FROM ref_changes"));
    exec(q);
    const bool fresh = q.next() && q.value(0).toLongLong() == 0;
    q.finish();
    if (fresh)
        seed(seedFile);
}

void Storage::createSchema()
{
    // An identity column on PostgreSQL and AUTOINCREMENT on SQLite, so ids of deleted rows are not
    // handed out again.
    const QString id = m_postgres ? QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS ref_changes (name VARCHAR(32) PRIMARY KEY, changed_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sites (site_id %1, url TEXT NOT NULL)").arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS connection_types (connection_type_id %1, name TEXT NOT NULL)").arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS isps (isp_id %1, name TEXT NOT NULL)").arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS users (user_id %1, processor_type TEXT, processor_speed TEXT, os TEXT, "
                       "os_version TEXT, sys_manufacturer TEXT, sys_model TEXT, created_at BIGINT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS profiles (profile_id %1, user_id INTEGER NOT NULL REFERENCES users(user_id), "
                       "mac_address TEXT, name TEXT, ip_address TEXT, isp_id INTEGER, zip_code TEXT, state TEXT, country TEXT, "
                       "time_zone INTEGER, satisfaction_level TEXT, contract_speed TEXT, connection_type_id INTEGER, "
                       "updated_at BIGINT NOT NULL)")
            .arg(id),
        // A test run keeps where and how its profile was connected when it ran.
        QStringLiteral("CREATE TABLE IF NOT EXISTS tests (veloqua_id %1, profile_id INTEGER NOT NULL REFERENCES profiles(profile_id), "
                       "veloqua INTEGER NOT NULL, ram TEXT, ram_available TEXT, hd_free_space TEXT, tested_at BIGINT NOT NULL, "
                       "local_hour INTEGER NOT NULL, isp_id INTEGER, connection_type_id INTEGER, zip_code TEXT, state TEXT, "
                       "country TEXT, time_zone INTEGER)")
            .arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS test_results (result_id %1, veloqua_id INTEGER NOT NULL REFERENCES tests(veloqua_id), "
                       "download_time_ms INTEGER, page_size INTEGER, site_id INTEGER)")
            .arg(id),
        // The indexes of the tests table, and the summaries, are Summaries::Migrate's.
        QStringLiteral("CREATE INDEX IF NOT EXISTS test_results_veloqua ON test_results (veloqua_id)"),
    };
    // The whole schema is created in one write transaction; on SQLite it runs on the writer
    // thread.
    writeTransaction([&] {
        for (const QString &statement : ddl) {
            QSqlQuery q(db());
            if (!q.exec(statement))
                throw EStorageError(QStringLiteral("Cannot create the schema: %1").arg(q.lastError().text()));
        }
    });
}

// An empty seedFile means no file; a missing key gives an empty array. Either way each list still
// gets a change date from touch.
void Storage::seed(const QString &seedFile)
{
    QJsonObject root;
    if (!seedFile.isEmpty()) {
        QFile file(seedFile);
        if (!file.open(QIODevice::ReadOnly))
            throw EStorageError(QStringLiteral("Cannot read the seed file %1: %2").arg(seedFile, file.errorString()));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject())
            throw EStorageError(QStringLiteral("The seed file %1 is not a JSON object: %2").arg(seedFile, error.errorString()));
        root = doc.object();
    }
    const qint64 now = NowUtc();
    writeTransaction([&] {
        const std::pair<RefTable, const char *> lists[] = {
            {RefTable::Sites, "sites"}, {RefTable::ConnectionTypes, "connectionTypes"}, {RefTable::Isps, "isps"}};
        for (const auto &[table, key] : lists) {
            const TableInfo info = Info(table);
            for (const QJsonValue &v : root.value(QLatin1String(key)).toArray()) {
                QSqlQuery q = prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(S(info.table), S(info.textColumn)));
                q.addBindValue(v.toString());
                exec(q);
            }
            touch(table, now);
        }
    });
}

// Inserts or updates the list's change date. With a stored value of 1000 and at = 1000, it stores
// 1001.
void Storage::touch(RefTable table, qint64 at)
{
    // A change date is always later than the one before, so a client that fetched the previous
    // version within the same second still sees this one as newer.
    const TableInfo info = Info(table);
    QSqlQuery q = prepare(QStringLiteral("SELECT changed_at FROM ref_changes WHERE name = ?"));
    q.addBindValue(S(info.changeName));
    exec(q);
    if (q.next())
        at = std::max(at, q.value(0).toLongLong() + 1);
    q.finish();
    QSqlQuery u = prepare(QStringLiteral("INSERT INTO ref_changes (name, changed_at) VALUES (?, ?) "
                                         "ON CONFLICT (name) DO UPDATE SET changed_at = excluded.changed_at"));
    u.addBindValue(S(info.changeName));
    u.addBindValue(at);
    exec(u);
}

// A list that was never touched reports the epoch, second 0.
QDateTime Storage::lastChanged(RefTable table)
{
    QSqlQuery q = prepare(QStringLiteral("SELECT changed_at FROM ref_changes WHERE name = ?"));
    q.addBindValue(S(Info(table).changeName));
    exec(q);
    const qint64 at = q.next() ? q.value(0).toLongLong() : 0;
    return QDateTime::fromSecsSinceEpoch(at, Qt::UTC);
}

QList<RefRow> Storage::list(RefTable table)
{
    const TableInfo info = Info(table);
    QSqlQuery q = prepare(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(S(info.idColumn), S(info.textColumn), S(info.table)));
    exec(q);
    QList<RefRow> rows;
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString()});
    return rows;
}

// The insert and the change date are written in one transaction, so the list never changes without
// a newer date.
int Storage::add(RefTable table, const QString &text)
{
    const TableInfo info = Info(table);
    int id = 0;
    writeTransaction([&] {
        QSqlQuery q = prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?) RETURNING %3").arg(S(info.table), S(info.textColumn), S(info.idColumn)));
        q.addBindValue(text);
        exec(q);
        if (!q.next())
            throw EStorageError(QStringLiteral("The database gave no id for the new row."));
        id = q.value(0).toInt();
        q.finish();
        touch(table, NowUtc());
    });
    return id;
}

// The change date moves only when a row was actually deleted; an unknown id returns false and
// leaves the date as it was.
bool Storage::remove(RefTable table, int id)
{
    const TableInfo info = Info(table);
    bool removed = false;
    writeTransaction([&] {
        QSqlQuery q = prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(S(info.table), S(info.idColumn)));
        q.addBindValue(id);
        exec(q);
        removed = q.numRowsAffected() > 0;
        if (removed)
            touch(table, NowUtc());
    });
    return removed;
}

// The result of next() is taken before the CachedQuery destructor finishes the statement and frees
// it for reuse.
bool Storage::exists(RefTable table, int id)
{
    const TableInfo info = Info(table);
    CachedQuery q = prepareCached(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(S(info.table), S(info.idColumn)));
    q->addBindValue(id);
    exec(*q);
    return q->next();
}

bool Storage::userExists(int userId)
{
    CachedQuery q = prepareCached(QStringLiteral("SELECT 1 FROM users WHERE user_id = ?"));
    q->addBindValue(userId);
    exec(*q);
    return q->next();
}

// created_at comes from NowUtc, not from the handler's replaceable clock.
int Storage::saveUser(const QString &processorType, const QString &processorSpeed, const QString &os,
                      const QString &osVersion, const QString &sysManufacturer, const QString &sysModel)
{
    int id = 0;
    writeTransaction([&] {
        QSqlQuery q = prepare(QStringLiteral("INSERT INTO users (processor_type, processor_speed, os, os_version, "
                                             "sys_manufacturer, sys_model, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING user_id"));
        for (const QString &v : {processorType, processorSpeed, os, osVersion, sysManufacturer, sysModel})
            q.addBindValue(v);
        q.addBindValue(NowUtc());
        exec(q);
        if (!q.next())
            throw EStorageError(QStringLiteral("The database gave no id for the new user."));
        id = q.value(0).toInt();
        q.finish();
    });
    return id;
}

// A profileId of 0 inserts a new profile and returns its id; any other value updates that profile.
// The user must exist, and an update must come from the profile's own user; otherwise EBadRequest
// is thrown and nothing is written.
int Storage::saveProfile(const ProfileRecord &p)
{
    int id = p.profileId;
    writeTransaction([&] {
        QSqlQuery u = prepare(QStringLiteral("SELECT 1 FROM users WHERE user_id = ?"));
        u.addBindValue(p.userId);
        exec(u);
        if (!u.next())
            throw EBadRequest(QStringLiteral("Unknown user %1.").arg(p.userId));
        u.finish();

        // No state is a place of its own, the country without a state: kept as an empty text,
        // so that "state = ?" finds it.
        const QVariantList values = {p.userId, p.macAddress, p.name, p.ipAddress, p.ispId, p.zipCode,
                                     p.state.isNull() ? QStringLiteral("") : p.state,
                                     p.country, p.timeZone, p.satisfactionLevel, p.contractSpeed, p.connectionTypeId,
                                     NowUtc()};
        if (p.profileId == 0) {
            QSqlQuery q = prepare(QStringLiteral(
                "INSERT INTO profiles (user_id, mac_address, name, ip_address, isp_id, zip_code, state, country, time_zone, "
                "satisfaction_level, contract_speed, connection_type_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "RETURNING profile_id"));
            for (const QVariant &v : values)
                q.addBindValue(v);
            exec(q);
            if (!q.next())
                throw EStorageError(QStringLiteral("The database gave no id for the new profile."));
            id = q.value(0).toInt();
            q.finish();
            return;
        }
        // A profile is only ever changed by its own user.
        QSqlQuery owner = prepare(QStringLiteral("SELECT user_id FROM profiles WHERE profile_id = ?"));
        owner.addBindValue(p.profileId);
        exec(owner);
        if (!owner.next())
            throw EBadRequest(QStringLiteral("Unknown profile %1.").arg(p.profileId));
        if (owner.value(0).toInt() != p.userId)
            throw EBadRequest(QStringLiteral("Profile %1 belongs to another user (UserId); it was not changed.").arg(p.profileId));
        owner.finish();
        QSqlQuery q = prepare(QStringLiteral(
            "UPDATE profiles SET mac_address = ?, name = ?, ip_address = ?, isp_id = ?, zip_code = ?, state = ?, "
            "country = ?, time_zone = ?, satisfaction_level = ?, contract_speed = ?, connection_type_id = ?, updated_at = ? "
            "WHERE profile_id = ? AND user_id = ?"));
        // mid(1) drops userId from the values, because on an update it is bound in the WHERE
        // clause instead of being set.
        for (const QVariant &v : values.mid(1))
            q.addBindValue(v);
        q.addBindValue(p.profileId);
        q.addBindValue(p.userId);
        exec(q);
    });
    return id;
}

// A NULL integer column reads as 0 through toInt, and an unknown profile gives nullopt.
std::optional<ProfileRecord> Storage::profile(int profileId)
{
    CachedQuery cached = prepareCached(QStringLiteral(
        "SELECT profile_id, user_id, mac_address, name, ip_address, isp_id, zip_code, state, country, time_zone, "
        "satisfaction_level, contract_speed, connection_type_id FROM profiles WHERE profile_id = ?"));
    QSqlQuery &q = *cached;
    q.addBindValue(profileId);
    exec(q);
    if (!q.next())
        return std::nullopt;
    ProfileRecord p;
    p.profileId = q.value(0).toInt();
    p.userId = q.value(1).toInt();
    p.macAddress = q.value(2).toString();
    p.name = q.value(3).toString();
    p.ipAddress = q.value(4).toString();
    p.ispId = q.value(5).toInt();
    p.zipCode = q.value(6).toString();
    p.state = q.value(7).toString();
    if (p.state.isNull())
        p.state = QStringLiteral(""); // as saveProfile stores it
    p.country = q.value(8).toString();
    p.timeZone = q.value(9).toInt();
    p.satisfactionLevel = q.value(10).toString();
    p.contractSpeed = q.value(11).toString();
    p.connectionTypeId = q.value(12).toInt();
    return p;
}

// The test row copies the profile's placement at the time of the test, and its local hour is
// derived from the profile's time zone. Summaries::Add runs in the same transaction, so the
// summary and the row are kept or lost together.
int Storage::insertVeloqua(int profileId, int veloqua, const QString &ram, const QString &ramAvailable,
                           const QString &hdFreeSpace, qint64 testedAt)
{
    int id = 0;
    writeTransaction([&] {
        // Read through this connection inside the transaction, so on SQLite it runs on the writer
        // thread's connection.
        const std::optional<ProfileRecord> p = profile(profileId);
        if (!p)
            throw EBadRequest(QStringLiteral("Unknown profile %1.").arg(profileId));
        CachedQuery cached = prepareCached(QStringLiteral(
            "INSERT INTO tests (profile_id, veloqua, ram, ram_available, hd_free_space, tested_at, local_hour, isp_id, "
            "connection_type_id, zip_code, state, country, time_zone) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "RETURNING veloqua_id"));
        QSqlQuery &q = *cached;
        const QVariantList values = {profileId, veloqua, ram, ramAvailable, hdFreeSpace, testedAt,
                                     LocalHour(testedAt, p->timeZone), p->ispId, p->connectionTypeId, p->zipCode,
                                     p->state, p->country, p->timeZone};
        for (const QVariant &v : values)
            q.addBindValue(v);
        exec(q);
        if (!q.next())
            throw EStorageError(QStringLiteral("The database gave no id for the new test."));
        id = q.value(0).toInt();
        q.finish();
        Summaries::Add(*this, {id, testedAt, veloqua, LocalHour(testedAt, p->timeZone), p->ispId, p->connectionTypeId, p->country, p->state});
    });
    return id;
}

int Storage::insertTestResult(int veloquaId, int downloadTimeMs, int pageSize, int siteId)
{
    int id = 0;
    writeTransaction([&] {
        {
            CachedQuery t = prepareCached(QStringLiteral("SELECT 1 FROM tests WHERE veloqua_id = ?"));
            t->addBindValue(veloquaId);
            exec(*t);
            if (!t->next())
                throw EBadRequest(QStringLiteral("Unknown test %1 (VeloquaId).").arg(veloquaId));
        }
        CachedQuery cached = prepareCached(QStringLiteral("INSERT INTO test_results (veloqua_id, download_time_ms, page_size, site_id) "
                                                          "VALUES (?, ?, ?, ?) RETURNING result_id"));
        QSqlQuery &q = *cached;
        q.addBindValue(veloquaId);
        q.addBindValue(downloadTimeMs);
        q.addBindValue(pageSize);
        q.addBindValue(siteId);
        exec(q);
        if (!q.next())
            throw EStorageError(QStringLiteral("The database gave no id for the new result."));
        id = q.value(0).toInt();
        q.finish();
    });
    return id;
}

// Counts every stored per-site result; the count is 0 when no row comes back.
qint64 Storage::countTestResults()
{
    QSqlQuery q = prepare(QStringLiteral("SELECT COUNT(*) FROM test_results"));
    exec(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace vq::server
