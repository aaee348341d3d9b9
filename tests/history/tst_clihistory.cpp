// veloqua-cli and the run history: every run kept with the check of the computer, the history
// printed back, the connection report written from it, and the progress a person sees.
#include "ConfigFile.h"
#include "HistoryStore.h"
#include "PageServer.h"
#include "RegisteredUser.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vq;
using namespace vq::history;
using test::PageServer;

namespace {

using Result = test::ProgramResult;

Result RunCli(const QStringList &arguments, int timeoutMs = 60000)
{
    return test::RunProgram(QStringLiteral("veloqua-cli"), arguments, timeoutMs);
}

QString HistoryPath()
{
    return THistoryStore::FileIn(DataFolder(QStringLiteral("veloqua")));
}

QJsonArray HistoryRunsJson()
{
    const Result r = RunCli({"--history", "--json"});
    return QJsonDocument::fromJson(r.out.toUtf8()).object().value("runs").toArray();
}

// A download of a large paced body beside the run under test: traffic on the loopback
// interface that is not the run's own.
class CompetingTraffic
{
public:
    explicit CompetingTraffic(PageServer &server)
    {
        server.setRoute("/competing", PageServer::Paced(200'000'000, 10'000'000));
        m_curl.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "http://" + server.host() + "/competing"});
        m_started = m_curl.waitForStarted(5000);
    }
    ~CompetingTraffic()
    {
        m_curl.kill();
        m_curl.waitForFinished(5000);
    }
    bool started() const { return m_started; }

private:
    QProcess m_curl;
    bool m_started = false;
};

// What a program wrote to a terminal (a pseudo-terminal the test holds), and to a pipe.
struct TerminalResult {
    int exitCode = -1;
    QByteArray terminal;
    QByteArray piped;
};

// Runs veloqua-cli with its stderr on a terminal and its stdout there too, or on a pipe.
TerminalResult RunOnTerminal(const QStringList &arguments, bool stdoutOnTerminal, unsigned short columns)
{
    TerminalResult result;
    int master = -1;
    int slave = -1;
    winsize size{40, columns, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return result;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    QProcess p;
    p.setChildProcessModifier([slave, stdoutOnTerminal] {
        if (stdoutOnTerminal)
            ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
    });
    p.start(test::BinaryDir() + QStringLiteral("/veloqua-cli"), arguments);
    ::close(slave);
    QDeadlineTimer deadline(60000);
    bool finished = false;
    while (!deadline.hasExpired()) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.terminal.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EIO: every writer has closed the terminal
        }
        if (finished)
            break; // ended, and nothing more to read
        finished = p.waitForFinished(0);
    }
    if (!p.waitForFinished(5000))
        p.kill();
    ::close(master);
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.piped = p.readAllStandardOutput();
    return result;
}

// A run as the history keeps it, for the store the report is made from.
THistoryRun StoredRun(const QDateTime &started, double bytesPerSecond, const QString &profile = QStringLiteral("Home"))
{
    THistoryRun run;
    run.started = started;
    run.finished = started.addSecs(20);
    run.list = TRunList::Standard;
    run.profile = profile;
    run.contractedSpeed = QStringLiteral("16 Mbps");
    run.completed = true;
    run.totalMicroseconds = 10'000'000;
    run.totalBytes = qint64(bytesPerSecond * 10);
    run.bytesPerSecond = bytesPerSecond;
    run.check.checked = true;
    THistorySite site;
    site.caption = QStringLiteral("site.example");
    site.final = true;
    site.bytes = run.totalBytes;
    site.microseconds = run.totalMicroseconds;
    site.bytesPerSecond = bytesPerSecond;
    run.sites = {site, site};
    return run;
}

// The figures of the report document: caption and value of each line of its first table.
QMap<QString, QString> ReportFigures(const QByteArray &document)
{
    QMap<QString, QString> figures;
    static const QRegularExpression line(QStringLiteral("<tr><th>([^<]*)</th><td>([^<]*)</td></tr>"));
    for (auto it = line.globalMatch(QString::fromLatin1(document)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        figures.insert(m.captured(1), m.captured(2));
    }
    return figures;
}

bool WellFormed(const QByteArray &document, QString *error)
{
    QXmlStreamReader xml(document);
    while (!xml.atEnd())
        xml.readNext();
    *error = xml.errorString();
    return !xml.hasError();
}

} // namespace

class TestCliHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void runsAreKept();
    void disturbedRunSaysWhy();
    void killedRunLosesOnlyItself();
    void historyFromTheStore();
    void reportFromTheStore();
    void badInput_data();
    void badInput();
    void emptyDamagedOrUnwritable();
    void progressOnATerminal_data();
    void progressOnATerminal();

private:
    // Fills the history with the runs the report is checked against; "now" is the test's start.
    void fillStore();

    std::unique_ptr<test::TestEnvironment> m_env;
    QDateTime m_now;
};

void TestCliHistory::init()
{
    m_env.reset();
    m_env = std::make_unique<test::TestEnvironment>();
    m_env->writeConfig(QStringLiteral("veloqua"), test::RegisteredUserConfig());
    m_now = QDateTime::currentDateTime();
}

void TestCliHistory::runsAreKept()
{
    // A personal run with a failing site, then a second run: both come back from the history with
    // the figures the run reported, under the active profile with its contracted speed.
    PageServer server;
    server.setRoute("/a", PageServer::Page(QByteArray(3000, 'a')));
    const Result first = RunCli({"--json", server.host() + "/a", server.host() + "/missing"});
    QCOMPARE(first.exitCode, 5);
    const QJsonObject run = QJsonDocument::fromJson(first.out.toUtf8()).object();
    const QJsonObject check = run.value("check").toObject();
    QCOMPARE(check.value("checked").toBool(), true);
    QCOMPARE(check.value("interface").toString(), QStringLiteral("lo"));
    QVERIFY(check.contains("disturbed"));
    QCOMPARE(RunCli({"--engine", "system", server.host() + "/a"}).exitCode, 0);

    const QJsonArray runs = HistoryRunsJson();
    QCOMPARE(runs.size(), 2);
    const QJsonObject kept = runs.at(0).toObject();
    QCOMPARE(kept.value("list").toString(), QStringLiteral("personal"));
    QCOMPARE(kept.value("engine").toString(), QStringLiteral("built-in"));
    QCOMPARE(kept.value("profile").toString(), QStringLiteral("Default"));
    QCOMPARE(kept.value("contractedSpeed").toString(), QStringLiteral("16 Mbps"));
    QCOMPARE(kept.value("completed").toBool(), true);
    QCOMPARE(kept.value("bytes").toInteger(), run.value("totalBytes").toInteger());
    QCOMPARE(kept.value("microseconds").toInteger(), run.value("totalMicroseconds").toInteger());
    QCOMPARE(kept.value("failedSites").toInt(), 1);
    const QJsonArray sites = kept.value("sites").toArray();
    QCOMPARE(sites.size(), 2);
    QCOMPARE(sites.at(0).toObject().value("bytes").toInteger(), 3000);
    QCOMPARE(sites.at(1).toObject().value("httpStatus").toInt(), 404);
    // The verdict the run printed is the one kept.
    QCOMPARE(kept.value("check").toObject(), check);
    QCOMPARE(runs.at(1).toObject().value("engine").toString(), QStringLiteral("system"));
    QVERIFY(QDateTime::fromString(runs.at(1).toObject().value("started").toString(), Qt::ISODate) >= m_now.addSecs(-1));
}

void TestCliHistory::disturbedRunSaysWhy()
{
    // Real traffic on loopback beside the run, far more than a tenth of its own bytes: the mark
    // and its reason in JSON, in the CSV's total row, on the terminal, and in the history.
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        QSKIP("curl is not installed");
    PageServer server;
    server.setRoute("/page", PageServer::Paced(150'000, 300'000)); // half a second
    CompetingTraffic traffic(server);
    QVERIFY(traffic.started());
    QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent("/competing") > 1'000'000, 10000);

    const Result json = RunCli({"--json", server.host() + "/page"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject check = QJsonDocument::fromJson(json.out.toUtf8()).object().value("check").toObject();
    QCOMPARE(check.value("disturbed").toBool(), true);
    QVERIFY2(check.value("reason").toString().contains(QStringLiteral("other traffic on lo")), qPrintable(json.out));
    QVERIFY(check.value("otherBytes").toDouble() > 15'000);
    QVERIFY2(json.err.contains(QStringLiteral("Disturbed: other traffic on lo")), qPrintable(json.err));

    const Result csv = RunCli({"--csv", server.host() + "/page"});
    QCOMPARE(csv.exitCode, 0);
    const QString total = csv.out.trimmed().split(u'\n').last();
    QVERIFY2(total.startsWith(QStringLiteral("(total),150000,")), qPrintable(csv.out));
    QVERIFY2(total.contains(QStringLiteral("disturbed: other traffic on lo: ")), qPrintable(total));
    // Raw numbers and no comma in the cell: the row keeps its 14 columns for readers that split
    // at every comma.
    QCOMPARE(total.split(u',').size(), 14);
    QVERIFY2(!total.contains(u'"'), qPrintable(total));

    const Result text = RunCli({server.host() + "/page"});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split(u'\n');
    const qsizetype speed = lines.indexOf(QRegularExpression(QStringLiteral("Veloqua: .*")));
    QVERIFY2(speed > 0, qPrintable(text.out));
    QVERIFY2(lines.value(speed + 1).startsWith(QStringLiteral("Disturbed: other traffic on lo: ")), qPrintable(text.out));

    const QJsonArray runs = HistoryRunsJson();
    QCOMPARE(runs.size(), 3);
    for (const QJsonValue &run : runs)
        QVERIFY(run.toObject().value("check").toObject().value("reason").toString().contains(QStringLiteral("other traffic on lo")));
    const Result table = RunCli({"--history"});
    QVERIFY2(table.out.contains(QStringLiteral("  disturbed: other traffic on lo: ")), qPrintable(table.out));
    QVERIFY2(table.out.endsWith(QStringLiteral("3 runs; 3 disturbed, 0 stopped before their end.\n")), qPrintable(table.out));
}

void TestCliHistory::killedRunLosesOnlyItself()
{
    PageServer server;
    server.setRoute("/quick", PageServer::Page("quick"));
    server.setRoute("/slow", PageServer::Paced(10'000'000, 200'000));
    QCOMPARE(RunCli({server.host() + "/quick"}).exitCode, 0);

    QProcess p;
    p.start(test::BinaryDir() + QStringLiteral("/veloqua-cli"), {server.host() + "/slow"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent("/slow") > 100'000, 10000);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(5000));

    // The run before is whole, the history opens without being set aside, and the next run is kept.
    const Result history = RunCli({"--history", "--json"});
    QCOMPARE(history.exitCode, 0);
    QVERIFY2(history.err.isEmpty(), qPrintable(history.err));
    QJsonArray runs = QJsonDocument::fromJson(history.out.toUtf8()).object().value("runs").toArray();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).toObject().value("bytes").toInteger(), 5);
    QCOMPARE(RunCli({server.host() + "/quick"}).exitCode, 0);
    QCOMPARE(HistoryRunsJson().size(), 2);

    // Stopped with Ctrl-C instead: reported, and kept as a stopped run with what it measured.
    const qint64 before = server.bytesSent("/slow"); // what the killed run had taken
    QProcess stopped;
    stopped.start(test::BinaryDir() + QStringLiteral("/veloqua-cli"), {server.host() + "/slow", server.host() + "/quick"});
    QVERIFY(stopped.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent("/slow") > before + 100'000, 10000);
    ::kill(pid_t(stopped.processId()), SIGINT);
    QVERIFY(stopped.waitForFinished(10000));
    QCOMPARE(stopped.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stopped.exitCode(), 1);
    runs = HistoryRunsJson();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(2).toObject().value("completed").toBool(), false);
    QVERIFY(runs.at(2).toObject().value("bytes").toInteger() > 0);
}

void TestCliHistory::fillStore()
{
    // The active profile "Home" contracts 16 Mbit/s (2,000,000 bytes a second). In the last 30
    // days it has five counted runs of 4, 8, 12, 16 and 20 Mbit/s at 08:00, 08:00, 13:00, 20:00
    // and 20:00, a disturbed run and a stopped one; a run 40 days back at 24 Mbit/s; and a
    // run of another profile.
    m_env->writeConfig(QStringLiteral("veloqua"), "[UserInfo]\nUserId=1\nLastProfile=Home\n[Profiles]\nHome=7\n"
                                                  "[PrfHome]\nSpeed=16 Mbps\n");
    const QDate today = m_now.date();
    THistoryStore store(HistoryPath());
    QVERIFY(store.Open());
    auto at = [&](int daysBack, int hour) { return QDateTime(today.addDays(-daysBack), QTime(hour, 0)); };
    QVERIFY(store.Add(StoredRun(at(40, 9), 3'000'000)) > 0);
    QVERIFY(store.Add(StoredRun(at(5, 8), 500'000)) > 0);
    QVERIFY(store.Add(StoredRun(at(5, 20), 2'000'000)) > 0);
    THistoryRun disturbed = StoredRun(at(4, 8), 100'000);
    disturbed.check.disturbed = true;
    disturbed.check.reason = QStringLiteral("processors busy 97 % of the run");
    QVERIFY(store.Add(disturbed) > 0);
    QVERIFY(store.Add(StoredRun(at(3, 8), 1'000'000)) > 0);
    THistoryRun stopped = StoredRun(at(3, 9), 50'000);
    stopped.completed = false;
    QVERIFY(store.Add(stopped) > 0);
    QVERIFY(store.Add(StoredRun(at(2, 13), 1'500'000)) > 0);
    QVERIFY(store.Add(StoredRun(at(2, 14), 9'000'000, QStringLiteral("Away"))) > 0);
    QVERIFY(store.Add(StoredRun(at(1, 20), 2'500'000)) > 0);
}

void TestCliHistory::historyFromTheStore()
{
    fillStore();
    if (QTest::currentTestFailed())
        return;
    THistoryStore store(HistoryPath());
    QVERIFY(store.Open());
    const QList<THistoryRun> stored = store.Runs();
    QCOMPARE(stored.size(), 9);

    // CSV: a line per run, oldest first, each with the figures and the verdict kept.
    const Result csv = RunCli({"--history", "--csv"});
    QCOMPARE(csv.exitCode, 0);
    QStringList lines = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    const QStringList header = lines.takeFirst().split(u',');
    const qsizetype bytes = header.indexOf(QStringLiteral("bytes"));
    const qsizetype speed = header.indexOf(QStringLiteral("bytes per second"));
    const qsizetype disturbed = header.indexOf(QStringLiteral("disturbed"));
    const qsizetype completed = header.indexOf(QStringLiteral("completed"));
    const qsizetype profile = header.indexOf(QStringLiteral("profile"));
    QVERIFY(bytes > 0 && speed > 0 && disturbed > 0 && completed > 0 && profile > 0);
    for (int i = 0; i < 9; ++i) {
        const QStringList cells = lines.at(i).split(u',');
        const THistoryRun &run = stored.at(i);
        QCOMPARE(QDateTime::fromString(cells.at(0), Qt::ISODate), run.started);
        QCOMPARE(cells.at(bytes).toLongLong(), run.totalBytes);
        QCOMPARE(cells.at(speed).toDouble(), run.bytesPerSecond);
        QCOMPARE(cells.at(disturbed), run.check.disturbed ? QStringLiteral("yes") : QStringLiteral("no"));
        QCOMPARE(cells.at(completed), run.completed ? QStringLiteral("yes") : QStringLiteral("no"));
        QCOMPARE(cells.at(profile), run.profile);
    }
    QVERIFY(lines.at(3).contains(QStringLiteral("processors busy 97 % of the run")));

    // --since: the runs started from that moment on, here the last two days' three.
    const QString since = m_now.date().addDays(-2).toString(Qt::ISODate);
    const Result json = RunCli({"--history", "--since", since, "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray runs = QJsonDocument::fromJson(json.out.toUtf8()).object().value("runs").toArray();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(0).toObject().value("id").toInteger(), stored.at(6).id);
    QCOMPARE(runs.at(2).toObject().value("bytesPerSecond").toDouble(), 2'500'000.0);
    QCOMPARE(runs.at(2).toObject().value("sites").toArray().size(), 2);

    // The table, in the configuration's unit (KB/s), with what qualifies each run.
    const Result text = RunCli({"--history"});
    QCOMPARE(text.exitCode, 0);
    const QStringList rows = text.out.split(u'\n');
    QVERIFY(rows.at(0).startsWith(QStringLiteral("Started")));
    QVERIFY2(rows.at(1).startsWith(stored.at(0).started.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + "  standard  Home"),
             qPrintable(text.out));
    QVERIFY2(QRegularExpression(QStringLiteral("  30,000,000 +10\\.000 +2,929\\.69 KB/s$")).match(rows.at(1)).hasMatch(),
             qPrintable(text.out));
    QVERIFY2(rows.at(4).endsWith(QStringLiteral("disturbed: processors busy 97 % of the run")), qPrintable(text.out));
    QVERIFY2(rows.at(6).endsWith(QStringLiteral("KB/s  stopped")), qPrintable(text.out));
    QVERIFY2(text.out.endsWith(QStringLiteral("\n9 runs; 1 disturbed, 1 stopped before their end.\n")), qPrintable(text.out));
    const Result mbps = RunCli({"--history", "--unit", "Mbps", "--since", since});
    QVERIFY2(mbps.out.contains(QStringLiteral("19.07 Mbps")), qPrintable(mbps.out)); // 2,500,000 B/s in binary megabits
}

void TestCliHistory::reportFromTheStore()
{
    fillStore();
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.html"));
    const Result r = RunCli({"--report", file});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("5 runs counted, 1 disturbed and 1 stopped left out")), qPrintable(r.out));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray document = f.readAll();
    QString error;
    QVERIFY2(WellFormed(document, &error), qPrintable(error));
    QVERIFY(document.contains("<table class=\"chart\""));

    // Worked out by hand from the five counted runs (4, 8, 12, 16, 20 Mbit/s): the median is the
    // third; the 10th percentile lies 0.4 of the way from the first to the second (5.6); below
    // 8 Mbit/s (half the contract) one run, below 12.8 three.
    const QMap<QString, QString> figures = ReportFigures(document);
    QCOMPARE(figures.value("Profile:"), QStringLiteral("Home"));
    QCOMPARE(figures.value("Contracted speed:"), QStringLiteral("16.00 Mbit/s"));
    QCOMPARE(figures.value("Runs counted:"), QStringLiteral("5"));
    QCOMPARE(figures.value("Median speed:"), QStringLiteral("12.00 Mbit/s"));
    QCOMPARE(figures.value("10th percentile:"), QStringLiteral("5.60 Mbit/s"));
    QCOMPARE(figures.value("Below 50 % of the contracted speed:"), QStringLiteral("1 of 5 (20.0 %)"));
    QCOMPARE(figures.value("Below 80 % of the contracted speed:"), QStringLiteral("3 of 5 (60.0 %)"));
    QCOMPARE(figures.value("Left out, computer busy:"), QStringLiteral("1"));
    QCOMPARE(figures.value("Left out, stopped:"), QStringLiteral("1"));
    // Hours of the day: 08:00 the median of 4 and 8, 20:00 of 16 and 20.
    QVERIFY(document.contains("<tr><td>08:00</td><td>2</td><td>6.00 Mbit/s</td></tr>"));
    QVERIFY(document.contains("<tr><td>20:00</td><td>2</td><td>18.00 Mbit/s</td></tr>"));

    // From 60 days back the run of 24 Mbit/s counts too: six runs, the median between 12 and 16.
    const Result longer = RunCli({"--report", "--since", m_now.date().addDays(-60).toString(Qt::ISODate), file});
    QCOMPARE(longer.exitCode, 0);
    QFile replaced(file); // a new file in the old one's place
    QVERIFY(replaced.open(QIODevice::ReadOnly));
    const QMap<QString, QString> wider = ReportFigures(replaced.readAll());
    QCOMPARE(wider.value("Runs counted:"), QStringLiteral("6"));
    QCOMPARE(wider.value("Median speed:"), QStringLiteral("14.00 Mbit/s"));
}

void TestCliHistory::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a date") << QStringList{"--history", "--since", "2026-13-01"} << 2 << "--since \"2026-13-01\" is not a date";
    QTest::newRow("words") << QStringList{"--history", "--since=yesterday"} << 2 << "is not a date: use YYYY-MM-DD";
    QTest::newRow("offset past 14 h") << QStringList{"--history", "--since", "2026-01-01T10:00+15:00"} << 2 << "is not a date";
    QTest::newRow("no date") << QStringList{"--history", "--since"} << 2 << "--since needs a date";
    QTest::newRow("in the future") << QStringList{"--history", "--since", "2999-01-01"} << 2 << "lies in the future";
    QTest::newRow("since alone") << QStringList{"--since", "2026-01-01", "x"} << 2 << "--since goes with --history or --report";
    QTest::newRow("report without file") << QStringList{"--report"} << 2 << "--report needs a file name";
    QTest::newRow("report, two files") << QStringList{"--report", "a.html", "b.html"} << 2 << "--report writes one file";
    QTest::newRow("report as JSON") << QStringList{"--report", "--json", "a.html"} << 2 << "--json does not apply to --report";
    QTest::newRow("history of a site") << QStringList{"--history", "example.org"} << 2 << "--history takes no sites";
    QTest::newRow("history with a run option") << QStringList{"--history", "--engine", "curl"} << 2
                                               << "--engine applies to a run, not to --history";
    QTest::newRow("both commands") << QStringList{"--history", "--report", "a.html"} << 2 << "cannot be combined";
}

void TestCliHistory::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const Result r = RunCli(args);
    QCOMPARE(r.exitCode, status);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("a.html")));
}

void TestCliHistory::emptyDamagedOrUnwritable()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.html"));

    // Nothing kept yet: said, and nothing made (neither the report nor a history file).
    const Result none = RunCli({"--history"});
    QCOMPARE(none.exitCode, 7);
    QVERIFY2(none.err.contains(QStringLiteral("no run has been kept on this computer yet")), qPrintable(none.err));
    const Result noReport = RunCli({"--report", file});
    QCOMPARE(noReport.exitCode, 7);
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(HistoryPath()));

    // Runs, but none in the period: the raw formats still give an empty document.
    fillStore();
    const Result late = RunCli({"--history", "--csv", "--since", m_now.addSecs(-1).toString(Qt::ISODate)});
    QCOMPARE(late.exitCode, 7);
    QCOMPARE(late.out.count(QStringLiteral("\r\n")), 1); // the header alone
    QVERIFY2(late.err.contains(QStringLiteral("no run kept since")), qPrintable(late.err));
    const Result lateReport = RunCli({"--report", "--since", m_now.addSecs(-1).toString(Qt::ISODate), file});
    QCOMPARE(lateReport.exitCode, 7);
    QVERIFY2(lateReport.err.contains(QStringLiteral("no run of the profile \"Home\" kept since")), qPrintable(lateReport.err));
    QVERIFY(!QFile::exists(file));

    // A file that cannot be written: said with its name, status 6.
    const QString intoNothing = dir.filePath(QStringLiteral("no such folder/report.html"));
    const Result unwritable = RunCli({"--report", intoNothing});
    QCOMPARE(unwritable.exitCode, 6);
    QVERIFY2(unwritable.err.contains(QStringLiteral("Could not write \"%1\"").arg(intoNothing)), qPrintable(unwritable.err));

    // A damaged history: set aside with a message naming where it went, status 8; its bytes kept.
    QFile history(HistoryPath());
    QVERIFY(history.remove());
    QFile::remove(HistoryPath() + QStringLiteral("-wal"));
    QFile::remove(HistoryPath() + QStringLiteral("-shm"));
    QVERIFY(history.open(QIODevice::WriteOnly));
    const QByteArray garbage = QByteArray("not a history at all\n").repeated(300);
    history.write(garbage);
    history.close();
    const Result damaged = RunCli({"--history"});
    QCOMPARE(damaged.exitCode, 8);
    const QRegularExpressionMatch kept =
        QRegularExpression(QStringLiteral("It was kept as (.+) and a new history was started")).match(damaged.err);
    QVERIFY2(kept.hasMatch(), qPrintable(damaged.err));
    QFile aside(kept.captured(1));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), garbage);
}

void TestCliHistory::progressOnATerminal_data()
{
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("stdoutOnTerminal");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<int>("columns");
    QTest::newRow("a run of two seconds on a terminal") << true << true << true << 200;
    QTest::newRow("the same on a narrow terminal") << true << true << true << 40;
    QTest::newRow("a quick run on a terminal") << false << true << false << 200;
    QTest::newRow("the report into a pipe") << true << false << false << 200;
}

void TestCliHistory::progressOnATerminal()
{
    QFETCH(bool, slow);
    QFETCH(bool, stdoutOnTerminal);
    QFETCH(bool, progress);
    QFETCH(int, columns);
    PageServer server;
    server.setRoute("/first", slow ? PageServer::Paced(300'000, 150'000) : PageServer::Page("first"));
    server.setRoute("/second", PageServer::Page(QByteArray(2000, 's')));
    const QStringList sites{server.host() + "/first", server.host() + "/second"};
    const TerminalResult r = RunOnTerminal(sites, stdoutOnTerminal, static_cast<unsigned short>(columns));
    QCOMPARE(r.exitCode, 0);
    const QString terminal = QString::fromLocal8Bit(r.terminal);
    const QString report = stdoutOnTerminal ? terminal : QString::fromLocal8Bit(r.piped);
    QVERIFY2(report.contains(QStringLiteral("Total bytes downloaded: ")), qPrintable(report));
    if (!progress) {
        QVERIFY2(!terminal.contains(QStringLiteral("[1/2]")) && !terminal.contains(QStringLiteral("\033[K")), qPrintable(terminal));
        return;
    }
    // Each site done stays on a line of its own with its figures, before the report's table.
    const qsizetype first = terminal.indexOf(QStringLiteral("[1/2] %1/first  300,000 Bytes  ").arg(server.host()));
    const qsizetype second = terminal.indexOf(QStringLiteral("[2/2] %1/second  2,000 Bytes  ").arg(server.host()));
    const qsizetype table = terminal.indexOf(QStringLiteral("Site "));
    QVERIFY2(first >= 0 && second > first && table > second, qPrintable(terminal));
    QVERIFY2(QRegularExpression(QStringLiteral("\\[1/2\\] [^\\r\\n]*/first  300,000 Bytes  [\\d.]+ s  [\\d,.]+ KB/s\\r?\\n"))
                 .match(terminal)
                 .hasMatch(),
             qPrintable(terminal));
    // While the first site was under way, its line grew before it was done, never wider than the
    // terminal (a line that wraps cannot be rewritten in place).
    int rewritten = 0;
    for (QString piece : terminal.split(QStringLiteral("\033[K"))) {
        if (piece.contains(u'\n') || !piece.startsWith(QStringLiteral("[1/2]")))
            continue;
        ++rewritten;
        while (piece.endsWith(u'\r'))
            piece.chop(1);
        QVERIFY2(piece.size() < columns, qPrintable(piece));
    }
    QVERIFY2(rewritten > 2, qPrintable(terminal));
}

QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_clihistory.moc"
