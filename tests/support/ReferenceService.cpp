/*
 * Runs the service program as a child process for tests, over a database made for that one test.
 * TestDatabase uses a SQLite file in its temporary folder, or creates a uniquely named PostgreSQL
 * database with createdb and drops it again on destruction. ReferenceService::start adds a seed
 * whose sites are the loopback addresses from SeededSites, unless the caller passes --seed. It
 * then launches the program on port 0 and polls the log file until the program prints its
 * listening address, from which the endpoint and port are taken. stop, kill and the destructor end
 * the child, and admin runs the same program as a one-shot command against the same database.
 */
#include "ReferenceService.h"

#include "TestEnvironment.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

namespace vq::test {

namespace {

// Counter shared by every TestDatabase in this process; fetchAndAddRelaxed returns the old value,
// so the first database gets 0.
QAtomicInt g_databases;

// The cluster's address, written by scripts/pg-test-server.sh.
QString PostgresServer()
{
    const QString file = qEnvironmentVariable("VQ_TEST_PG_URL_FILE");
    QFile f(file);
    // An unset variable gives an empty path and an empty result, which the constructor reports as
    // a missing cluster.
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// createdb/dropdb against the test cluster.
bool RunPgTool(const QString &tool, const QString &server, const QString &name, QString *error)
{
    // Only the host, port and user of the server URL are passed; the database name is the last
    // argument, so the same call serves createdb and dropdb.
    const QUrl url(server);
    QProcess p;
    p.start(tool, {QStringLiteral("-h"), url.host(), QStringLiteral("-p"), QString::number(url.port()), QStringLiteral("-U"),
                   url.userName(), name});
    // A timeout, a crash and a nonzero exit all count as failure; stderr goes into *error only
    // when the caller asks for it (the destructor passes null).
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// The seed of a test service: the shipped reference tables, but sites on this machine only
// (nothing listens on port 9), so a test that runs the standard list never leaves loopback.
QString WriteLoopbackSeed(const QString &folder)
{
    // service-seed.json must sit beside the built programs; without it the result is empty and
    // start fails with a message.
    QFile shipped(BinaryDir() + QStringLiteral("/service-seed.json"));
    if (!shipped.open(QIODevice::ReadOnly))
        return QString();
    // Only the sites key is replaced; every other table of the shipped seed is kept as it is.
    QJsonObject seed = QJsonDocument::fromJson(shipped.readAll()).object();
    QJsonArray sites;
    for (const QString &site : ReferenceService::SeededSites())
        sites.append(site);
    seed.insert(QStringLiteral("sites"), sites);
    // start passes its log folder, so the seed is removed along with that temporary directory.
    const QString path = folder + QStringLiteral("/seed.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(seed).toJson()) < 0)
        return QString();
    return path;
}

} // namespace

// Three distinct paths on the same host and port, so they count as three sites but all resolve to
// loopback.
QStringList ReferenceService::SeededSites()
{
    return {QStringLiteral("http://127.0.0.1:9/first/"), QStringLiteral("http://127.0.0.1:9/second/"),
            QStringLiteral("http://127.0.0.1:9/third/")};
}

bool TestDatabase::WantPostgres()
{
    return qEnvironmentVariable("VQ_TEST_DATABASE") == QLatin1String("postgres");
}

// For PostgreSQL, each failure leaves m_address empty with m_error set, which is how start learns
// that the database is unusable.
TestDatabase::TestDatabase()
{
    if (!WantPostgres()) {
        m_address = m_dir.path() + QStringLiteral("/veloqua.sqlite");
        return;
    }
    m_postgres = true;
    m_server = PostgresServer();
    if (m_server.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL test cluster (VQ_TEST_PG_URL_FILE); scripts/pg-test-server.sh starts one");
        return;
    }
    // For example, the third database made by process 4242 is named vqtest_4242_2.
    m_name = QStringLiteral("vqtest_%1_%2").arg(QCoreApplication::applicationPid()).arg(g_databases.fetchAndAddRelaxed(1));
    if (!RunPgTool(QStringLiteral("createdb"), m_server, m_name, &m_error))
        return;
    // Set only after createdb succeeded, so an empty address means nothing was created on the
    // cluster.
    m_address = m_server + QLatin1Char('/') + m_name;
}

TestDatabase::~TestDatabase()
{
    // An empty address means createdb never succeeded, so nothing is dropped; errors from dropdb
    // are ignored.
    if (m_postgres && !m_address.isEmpty())
        RunPgTool(QStringLiteral("dropdb"), m_server, m_name, nullptr);
}

ReferenceService::ReferenceService() = default;

ReferenceService::~ReferenceService()
{
    // Only a live process is stopped; stop waits up to 20 s before resorting to SIGKILL.
    if (m_process && m_process->state() != QProcess::NotRunning)
        stop();
}

QString ReferenceService::Program()
{
    return BinaryDir() + QStringLiteral("/veloqua-service");
}

bool ReferenceService::start(const QStringList &extraArgs)
{
    // The database's error becomes the log text, so log() explains why start failed.
    if (m_database.address().isEmpty()) {
        m_log = m_database.error().toLocal8Bit();
        return false;
    }
    // The log goes to a file: a pipe that nobody drains while a test blocks in a call would
    // stall the service once it is full.
    m_logFile = m_logDir.path() + QStringLiteral("/service-%1.log").arg(++m_starts);
    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(m_logFile, QIODevice::Append);
    m_process->setStandardErrorFile(m_logFile, QIODevice::Append);
    // Port 0 lets the system pick a free port; the real one is read back from the log below.
    QStringList args = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), m_database.address()};
    // contains matches whole list entries, so only an exact --seed argument suppresses the
    // loopback seed.
    if (!extraArgs.contains(QStringLiteral("--seed"))) {
        const QString seed = WriteLoopbackSeed(m_logDir.path());
        if (seed.isEmpty()) {
            m_log = "cannot write the test seed (service-seed.json missing beside the programs?)";
            return false;
        }
        args << QStringLiteral("--seed") << seed;
    }
    args += extraArgs;
    // A test that crashes takes its service with it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(Program(), args);
    if (!m_process->waitForStarted(10000)) {
        m_log = m_process->errorString().toLocal8Bit();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (http://(?:127\\.0\\.0\\.1|\\[::1\\]):(\\d+)/\\S+)"));
    QDeadlineTimer deadline(20000);
    // The whole log is re-read each round; waitForFinished(50) serves as the pause and ends the
    // loop early if the service exits before printing its address.
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch m = listening.match(log());
        if (m.hasMatch()) {
            m_endpoint = m.captured(1);
            m_port = m.captured(2).toInt();
            return true;
        }
        if (m_process->waitForFinished(50))
            break;
    }
    // Reached after 20 s without the line, or after the service exited; the process is killed and
    // reaped, and its log file stays for log() to show.
    m_process->kill();
    m_process->waitForFinished(5000);
    return false;
}

qint64 ReferenceService::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QString ReferenceService::log() const
{
    QFile f(m_logFile);
    // Before any start, or when the file cannot be opened, only the stored error text is returned.
    if (m_logFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(m_log);
    return QString::fromLocal8Bit(m_log + f.readAll());
}

int ReferenceService::stop()
{
    // An ended process gives its last exit code; -1 means no process was ever started.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return m_process ? m_process->exitCode() : -1;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(20000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
        return -1;
    }
    // Death by a signal also yields -1.
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void ReferenceService::kill()
{
    if (!m_process)
        return;
    ::kill(pid_t(m_process->processId()), SIGKILL);
    m_process->waitForFinished(10000);
}

int ReferenceService::admin(const QStringList &args, QString *output) const
{
    QProcess p;
    // Uses the same program and database as the running service, but in a separate short-lived
    // process; the caller's arguments follow --database.
    p.start(Program(), QStringList{QStringLiteral("--database"), m_database.address()} + args);
    p.waitForFinished(30000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    // The output is stdout followed by stderr, not interleaved; a crashed command gives -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace vq::test
