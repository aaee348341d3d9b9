#pragma once

#include "Error.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vq::server {

class FigureCache;

// A request that the service refuses (unknown profile, a value outside its set, ...): the
// client's fault.
class EBadRequest : public Error
{
public:
    using Error::Error;
};

// The database failed; the text says why.
class EStorageError : public Error
{
public:
    using Error::Error;
};

// The connection to the database broke (PostgreSQL restarted, the network went). retryable():
// no transaction of this request can have committed, so the request may run again once the
// thread's connection is opened anew (Storage::reconnect).
class EConnectionLost : public EStorageError
{
public:
    EConnectionLost(const QString &message, bool retryable)
        : EStorageError(message)
        , m_retryable(retryable)
    {
    }
    bool retryable() const { return m_retryable; }

private:
    bool m_retryable;
};

// A query ran past the time limit and was stopped.
class EQueryTimeout : public EStorageError
{
public:
    using EStorageError::EStorageError;
};

struct StorageOptions {
    int busyTimeoutMs = 10000;     // how long a writer waits for another (SQLite)
    int queryTimeLimitMs = 10000;  // aggregate queries are stopped after this
};

enum class RefTable { Sites, ConnectionTypes, Isps };

struct RefRow {
    int id = 0;
    QString text;
};

struct ProfileRecord {
    int profileId = 0;
    int userId = 0;
    QString macAddress;
    QString name;
    QString ipAddress;
    int ispId = 0;
    QString zipCode;
    QString state;
    QString country;
    int timeZone = 0; // minutes, UTC = local time + bias
    QString satisfactionLevel;
    QString contractSpeed;
    int connectionTypeId = 0;
};

// The service's storage through Qt Sql: an SQLite file, or a PostgreSQL database given as
// postgresql://user:password@host:port/database. Every thread gets a connection of its own.
// Statements are prepared; values are always bound.
//
// Durability (SQLite): WAL journal with synchronous=FULL (the service refuses to start when
// either cannot be set), so a row is on the disk before its answer leaves the service and
// survives a crash of the process or of the machine.
//
// Writes (SQLite): one writer thread runs them with group commit. The writes that arrive
// while it commits wait together; it then runs all of them in one transaction (BEGIN
// IMMEDIATE, each in a savepoint of its own so that one refused write undoes only itself),
// commits once with one sync, and only then lets each caller go on. No caller returns before
// its row is durable, and writers no longer queue one sync after another. PostgreSQL runs
// every write transaction on the caller's own connection.
class Storage
{
public:
    explicit Storage(const QString &database, const StorageOptions &options = StorageOptions());
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    bool isPostgres() const { return m_postgres; }
    int queryTimeLimitMs() const { return m_options.queryTimeLimitMs; }
    // The database without its password, for messages and logs.
    QString describe() const;

    // Creates the schema when it is missing, and on the very first start fills the reference
    // tables from the seed file (JSON: "sites", "connectionTypes", "isps" as lists of texts).
    void initialize(const QString &seedFile = QString());

    // This thread's connection (opened on first use), and its release at the thread's end.
    QSqlDatabase db();
    void releaseThreadConnection();
    // After EConnectionLost: drops this thread's connection and opens a new one, waiting up to
    // maxWaitMs for the database to answer again (a restart); throws EStorageError when it does not.
    void reconnect(int maxWaitMs = 15000);

    // Reference tables and their change dates (UTC, whole seconds).
    QDateTime lastChanged(RefTable table);
    QList<RefRow> list(RefTable table);
    int add(RefTable table, const QString &text);
    bool remove(RefTable table, int id);
    bool exists(RefTable table, int id);
    bool userExists(int userId);

    int saveUser(const QString &processorType, const QString &processorSpeed, const QString &os,
                 const QString &osVersion, const QString &sysManufacturer, const QString &sysModel);
    // Id 0 creates a profile; any other id updates that profile, which must belong to the
    // same user. Throws EBadRequest for an unknown user or profile, or another user's profile.
    int saveProfile(const ProfileRecord &profile);
    std::optional<ProfileRecord> profile(int profileId);

    // A test run of a profile at a moment (UTC seconds); the place, ISP, connection type and
    // local hour of the profile at that moment go with it.
    int insertVeloqua(int profileId, int veloqua, const QString &ram, const QString &ramAvailable,
                      const QString &hdFreeSpace, qint64 testedAt);
    int insertTestResult(int veloquaId, int downloadTimeMs, int pageSize, int siteId);
    qint64 countTestResults();

    // Runs f inside a write transaction and returns once that is durable; what f did is undone
    // when it throws (and the exception comes out here). Every stored row type has a function
    // of its own that runs inside it (saveUser, saveProfile, insertVeloqua, insertTestResult),
    // so work that must commit with a row goes into that function. f uses prepare()/db() as
    // usual; on SQLite it runs on the writer thread, beside other callers' writes.
    void writeTransaction(const std::function<void()> &f);

    // A prepared query on this thread's connection; exec() throws EStorageError/EQueryTimeout.
    QSqlQuery prepare(const QString &sql);

    // A statement of this thread's connection that stays prepared for the next use of the same
    // text (up to 64 a connection, the least recently used go), so that PostgreSQL runs it in
    // one round trip instead of three (prepare, execute, deallocate) and SQLite does not parse
    // it again. Its result set is closed when the handle goes (an SQLite statement left open
    // would keep its connection on an old snapshot). A text already in use on this thread gets
    // a statement of its own.
    class CachedQuery
    {
    public:
        CachedQuery(std::shared_ptr<QSqlQuery> query, std::shared_ptr<bool> inUse);
        CachedQuery(CachedQuery &&other) noexcept;
        CachedQuery(const CachedQuery &) = delete;
        CachedQuery &operator=(const CachedQuery &) = delete;
        CachedQuery &operator=(CachedQuery &&) = delete;
        ~CachedQuery();
        QSqlQuery &operator*() { return *m_query; }
        QSqlQuery *operator->() { return m_query.get(); }

    private:
        std::shared_ptr<QSqlQuery> m_query;
        std::shared_ptr<bool> m_inUse;
    };
    // forwardOnly false: the whole result is fetched at once.
    CachedQuery prepareCached(const QString &sql, bool forwardOnly = true);
    void exec(QSqlQuery &query);
    // Runs an aggregate under the time limit.
    void execLimited(QSqlQuery &query);

    static qint64 NowUtc();

    // The comparisons' cache of figures read from the summaries (Comparisons.h).
    FigureCache &figureCache() { return *m_figureCache; }

    class Writer;

    // Throws the error of a failed statement ("what: the database's text"): EQueryTimeout,
    // EConnectionLost or EStorageError.
    [[noreturn]] void fail(const QSqlError &e, const QString &what, bool retryable = true) const;

private:
    QString connectionName() const;
    void configure(QSqlDatabase &db);
    void createSchema();
    void seed(const QString &seedFile);
    void touch(RefTable table, qint64 at);

    QString m_database;
    bool m_postgres = false;
    StorageOptions m_options;
    int m_instance;
    std::unique_ptr<FigureCache> m_figureCache;
    std::unique_ptr<Writer> m_writer; // SQLite only
};

} // namespace vq::server
