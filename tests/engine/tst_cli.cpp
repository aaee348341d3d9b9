#include "HeadlessRun.h"
#include "PageServer.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <csignal>

using namespace vq;
using test::PageServer;

namespace {

using Result = test::ProgramResult;

Result RunCli(const QStringList &arguments, int timeoutMs = 30000)
{
    return test::RunProgram(QStringLiteral("veloqua-cli"), arguments, timeoutMs);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void arguments_data();
    void arguments();
    void usageErrors_data();
    void usageErrors();
    void textReport();
    void jsonAndCsv();
    void phasesAndIpVersions_data();
    void phasesAndIpVersions();
    void personalListAndSettingsFromTheConfiguration();
    void interruptedRun();
    void figuresInEveryUnit_data();
    void figuresInEveryUnit();
    void failuresAreSaid();
    void exitStatus_data();
    void exitStatus();
    void notesNameTheLimitHit();

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

void TestCli::init()
{
    m_env.reset(); // the old one restores the environment it found: let it go first
    m_env = std::make_unique<test::TestEnvironment>();
}

void TestCli::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("summary"); // engine, parsing, unit, format, sites
    QTest::newRow("nothing") << QStringList{} << "-,-,-,text,";
    QTest::newRow("everything") << QStringList{"--engine", "system", "--parsing", "3", "--unit", "Mbps", "--json", "a", "b"}
                                << "system,3,3,json,a|b";
    QTest::newRow("inline values") << QStringList{"--engine=curl", "--parsing=4", "--unit=Kbps", "--csv", "x"}
                                   << "curl,4,1,csv,x";
    QTest::newRow("sites after --") << QStringList{"--", "--json"} << "-,-,-,text,--json";
}

void TestCli::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, summary);
    const auto parsed = ParseCliArguments(args);
    QVERIFY(std::holds_alternative<TCliOptions>(parsed));
    const TCliOptions o = std::get<TCliOptions>(parsed);
    const QString format = o.format == TCliOptions::Format::Json ? "json" : o.format == TCliOptions::Format::Csv ? "csv" : "text";
    const QString got = QStringList{o.useWinInet ? (*o.useWinInet ? "system" : "curl") : "-",
                                    o.parsingMethod ? QString::number(*o.parsingMethod) : "-",
                                    o.multiplier ? QString::number(*o.multiplier) : "-", format, o.sites.join(u'|')}
                            .join(u',');
    QCOMPARE(got, summary);
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--fast"} << "unknown option --fast";
    QTest::newRow("engine") << QStringList{"--engine", "wininet", "s"} << "unknown engine";
    QTest::newRow("engine without value") << QStringList{"--engine"} << "--engine needs a value";
    QTest::newRow("parsing") << QStringList{"--parsing", "two", "s"} << "--parsing needs a whole number";
    QTest::newRow("unit") << QStringList{"--unit", "GB/s", "s"} << "unknown unit";
    QTest::newRow("unit without value") << QStringList{"--unit"} << "--unit needs a value: KB/s, Kbps, MB/s or Mbps";
    QTest::newRow("unit with an empty value") << QStringList{"--unit="} << "--unit needs a value";
    QTest::newRow("ip version") << QStringList{"--ip-version", "5", "s"} << "unknown IP version \"5\": use 4, 6 or auto";
    QTest::newRow("ip version without value") << QStringList{"--ip-version"} << "--ip-version needs a value: 4, 6 or auto";
    QTest::newRow("both formats") << QStringList{"--json", "--csv", "s"} << "cannot be combined";
    QTest::newRow("max time") << QStringList{"--max-time", "soon", "s"} << "--max-time needs a whole number of seconds";
    QTest::newRow("negative max time") << QStringList{"--max-time=-1", "s"} << "--max-time needs a whole number";
    QTest::newRow("no sites anywhere") << QStringList{} << "no sites to test";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result r = RunCli(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("Usage: veloqua-cli")));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(RunCli({"--help"}).exitCode, 0);
}

void TestCli::textReport()
{
    PageServer server;
    server.setRoute("/", PageServer::Page("<img src=\"p.gif\">"));
    server.setRoute("/p.gif", PageServer::Page(QByteArray(1234567, 'p'), "image/gif"));
    server.setRoute("/empty", PageServer::Page(""));
    const Result r = RunCli({server.host(), server.host() + "/empty"});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split(u'\n');
    QVERIFY(lines.value(0).startsWith(QStringLiteral("Site")));
    QVERIFY(lines.value(0).contains(QStringLiteral("Time (s)")));
    QVERIFY2(lines.value(1).startsWith(server.host() + "  "), qPrintable(r.out));
    QVERIFY(lines.value(1).contains(QStringLiteral("1,234,584"))); // the page and its image
    QVERIFY(lines.value(1).contains(QStringLiteral(" KB/s")));
    QVERIFY(r.out.contains(QStringLiteral("Total bytes downloaded: 1,234,584 Bytes\n")));
    QVERIFY(r.out.contains(QStringLiteral("Total time: ")));
    QVERIFY(r.out.contains(QStringLiteral("Veloqua: ")));
    QVERIFY(r.out.contains(QStringLiteral("Last test: ")));
    // Progress goes to stderr only when it is a terminal.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
}

void TestCli::jsonAndCsv()
{
    PageServer server;
    server.setRoute("/a", PageServer::Page("0123456789"));
    server.setRoute("/b,c", PageServer::Page("01234"));
    const Result json = RunCli({"--json", "--engine", "system", server.host() + "/a", server.host() + "/b,c"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(root.value("engine").toString(), QStringLiteral("system"));
    QCOMPARE(root.value("completed").toBool(), true);
    QCOMPARE(root.value("totalBytes").toInteger(), 15);
    const QJsonArray sites = root.value("sites").toArray();
    QCOMPARE(sites.size(), 2);
    QCOMPARE(sites.at(0).toObject().value("bytes").toInteger(), 10);
    QCOMPARE(sites.at(1).toObject().value("site").toString(), server.host() + "/b,c");
    QVERIFY(sites.at(0).toObject().contains("milliseconds"));
    // The end of the run is a moment: local time with its offset from UTC.
    const QString finished = root.value("finished").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("T\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$")).match(finished).hasMatch(),
             qPrintable(finished));
    QVERIFY(QDateTime::fromString(finished, Qt::ISODate).isValid());

    // The steps of each download and of each site, and the address connected to.
    QCOMPARE(root.value("ipVersion").toString(), QStringLiteral("auto"));
    const QStringList steps{"connectMs", "firstByteMs", "lookupMs", "tlsMs", "transferMs"}; // as keys() sorts them
    for (const QJsonValue &site : sites) {
        const QJsonObject file = site.toObject().value("files").toArray().at(0).toObject();
        QCOMPARE(file.value("ip").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(site.toObject().value("ip").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(file.value("phases").toObject().keys(), steps);
        QCOMPARE(site.toObject().value("phases").toObject(), file.value("phases").toObject()); // one download
        // A step is timed only when its two ends reached the engine's thread apart: on a busy
        // machine the request sent and the answer's headers can arrive in one wake, and the step
        // is then null (not known), never 0.
        const QJsonValue firstByte = file.value("phases").toObject().value("firstByteMs");
        QVERIFY(firstByte.isNull() || firstByte.toDouble() > 0);
        QCOMPARE(file.value("phases").toObject().value("tlsMs").toDouble(-1), 0.0);
    }

    const Result csv = RunCli({"--csv", server.host() + "/a", server.host() + "/b,c"});
    QCOMPARE(csv.exitCode, 0);
    const QStringList lines = csv.out.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 6);
    // The older columns first, as they were; a site's row is followed by its downloads' rows.
    QCOMPARE(lines.at(0), QStringLiteral("site,bytes,milliseconds,bytes_per_second,complete,status,error,"
                                         "file,ip,lookup_ms,connect_ms,tls_ms,first_byte_ms,transfer_ms"));
    QVERIFY(lines.at(1).startsWith(server.host() + "/a,10,"));
    QVERIFY2(QRegularExpression(QStringLiteral(",1,200,,,127\\.0\\.0\\.1(,\\d+\\.\\d{3}){5}$")).match(lines.at(1)).hasMatch(),
             qPrintable(lines.at(1)));
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/a,10,\\d+,[\\d.]+,1,200,,%1/a,127\\.0\\.0\\.1(,\\d+\\.\\d{3}){5}$")
                                    .arg(QRegularExpression::escape(server.host())))
                 .match(lines.at(2))
                 .hasMatch(),
             qPrintable(lines.at(2)));
    QVERIFY(lines.at(3).startsWith(u'"' + server.host() + "/b,c\",5,"));
    QVERIFY(lines.at(4).contains(",\"" + server.host() + "/b,c\",127.0.0.1,"));
    QVERIFY(lines.at(5).startsWith(QStringLiteral("(total),15,")));
}

void TestCli::phasesAndIpVersions_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("curl") << "curl";
    QTest::newRow("system") << "system";
}

void TestCli::phasesAndIpVersions()
{
    QFETCH(QString, engine);
    constexpr int kDelayMs = 150;
    PageServer server;
    PageServer::Route page = PageServer::Page("<img src=\"i.gif\">");
    page.delayMs = kDelayMs;
    server.setRoute("/", page);
    server.setRoute("/i.gif", PageServer::Page("gif"));

    // The system engine gives no first byte when its thread was kept from hearing of the request
    // at once (a loaded machine): such a run is taken again, a wrong figure never is.
    const auto firstByte = [](const QJsonValue &v) { return v.toObject().value("phases").toObject().value("firstByteMs"); };
    Result json;
    QJsonObject root, site;
    QJsonArray files;
    for (int attempt = 0; attempt < 3; ++attempt) {
        json = RunCli({"--json", "--engine", engine, "--ip-version", "4", server.host()});
        QCOMPARE(json.exitCode, 0);
        root = QJsonDocument::fromJson(json.out.toUtf8()).object();
        site = root.value("sites").toArray().at(0).toObject();
        files = site.value("files").toArray();
        if (!firstByte(files.at(0)).isNull() || engine == QLatin1String("curl"))
            break;
    }
    QCOMPARE(root.value("ipVersion").toString(), QStringLiteral("4"));
    QCOMPARE(files.size(), 2);
    // The page's first byte waits for the server's delay and lies within the page's own time.
    // 150 ms apart, its two ends reach the system engine's thread in two wakes, so both engines
    // time it (the system engine within kSystemEngineSlackMs). An image answered at once may have
    // both ends in one wake: the system engine then says "not measured" (null), never 0.
    const QJsonValue pageFirstByte = firstByte(files.at(0));
    const QJsonValue imageFirstByte = firstByte(files.at(1));
    QVERIFY2(!pageFirstByte.isNull(), qPrintable(json.out));
    if (engine == QLatin1String("curl"))
        QVERIFY2(!imageFirstByte.isNull(), qPrintable(json.out));
    const double pageMs = double(files.at(0).toObject().value("microseconds").toInteger()) / 1000.0;
    const double slackMs = engine == QLatin1String("system") ? test::kSystemEngineSlackMs : 0;
    QVERIFY2(pageFirstByte.toDouble() >= kDelayMs - slackMs && pageFirstByte.toDouble() <= pageMs + 0.001,
             qPrintable(QStringLiteral("first byte %1 ms of a page of %2 ms").arg(pageFirstByte.toDouble()).arg(pageMs)));
    // The site adds up the steps its downloads measured.
    QCOMPARE(firstByte(site).toDouble(), pageFirstByte.toDouble() + imageFirstByte.toDouble());
    QCOMPARE(files.at(1).toObject().value("ip").toString(), QStringLiteral("127.0.0.1"));

    // The verbose report: the table as always, then each download with its steps.
    const Result text = RunCli({"--verbose", "--engine", engine, server.host()});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split(u'\n');
    QVERIFY(lines.value(1).startsWith(server.host() + "  "));
    const qsizetype at = lines.indexOf(server.host() + QStringLiteral(" (\"-\": not measured)"));
    QVERIFY2(at > 0, qPrintable(text.out));
    QVERIFY(lines.value(at + 1).contains(QStringLiteral("First byte")));
    QVERIFY2(lines.value(at + 2).startsWith(QStringLiteral("  %1  ").arg(server.host())), qPrintable(text.out));
    QVERIFY(lines.value(at + 3).startsWith(QStringLiteral("  http://%1/i.gif  127.0.0.1  ").arg(server.host())));
    QVERIFY(lines.value(at + 4).startsWith(QStringLiteral("  Site total  ")));
    QVERIFY(text.out.contains(QStringLiteral("Total bytes downloaded: ")));

    // A site on ::1 only: reached with IPv6, refused cleanly with IPv4 only.
    PageServer v6(PageServer::Loopback::V6);
    if (!v6.listening())
        QSKIP("this machine has no ::1");
    v6.setRoute("/", PageServer::Page("six"));
    const Result six = RunCli({"--json", "--engine", engine, "--ip-version", "6", v6.host()});
    QCOMPARE(six.exitCode, 0);
    const QJsonObject sixSite = QJsonDocument::fromJson(six.out.toUtf8()).object().value("sites").toArray().at(0).toObject();
    QCOMPARE(sixSite.value("ip").toString(), QStringLiteral("::1"));
    QCOMPARE(sixSite.value("bytes").toInt(), 3);
    const Result four = RunCli({"--json", "--engine", engine, "--ip-version", "4", v6.host()});
    QCOMPARE(four.exitCode, 5);
    const QJsonObject fourSite = QJsonDocument::fromJson(four.out.toUtf8()).object().value("sites").toArray().at(0).toObject();
    QCOMPARE(fourSite.value("failed").toBool(), true);
    QCOMPARE(fourSite.value("status").toInt(), 0);
    QVERIFY(four.err.contains(QStringLiteral("Failed: ") + v6.host()));
    QCOMPARE(v6.requests().size(), 1);
}

void TestCli::personalListAndSettingsFromTheConfiguration()
{
    PageServer server;
    server.setRoute("/one", PageServer::Page("<img src=x.gif>"));
    server.setRoute("/x.gif", PageServer::Page("xx"));
    server.setRoute("/two", PageServer::Page("22"));
    m_env->writeConfig(QStringLiteral("veloqua"), "[Config]\nMultiplier=1\nParsingMethod=4\n[LocalSites]\n"
                                                      + server.host().toUtf8() + "/one=\n" + server.host().toUtf8() + "/two=\n");
    const Result r = RunCli({});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(server.host() + "/one"));
    QVERIFY(r.out.contains(server.host() + "/two"));
    QVERIFY(r.out.contains(QStringLiteral(" Kbps")));
    QCOMPARE(server.requestCount("/x.gif"), 0); // ParsingMethod 4: pages only
    // The command line wins over the file.
    const Result r2 = RunCli({"--unit", "MB/s", "--parsing", "1"});
    QVERIFY(r2.out.contains(QStringLiteral(" MB/s")));
    QCOMPARE(server.requestCount("/x.gif"), 1);
}

void TestCli::interruptedRun()
{
    PageServer server;
    PageServer::Route slow = PageServer::Page(QByteArray());
    slow.generatedBytes = 10000000;
    slow.bytesPerSecond = 500000;
    server.setRoute("/slow", slow);
    QProcess p;
    p.start(test::BinaryDir() + QStringLiteral("/veloqua-cli"), {"--json", server.host() + "/slow", server.host() + "/later"});
    QVERIFY(p.waitForStarted());
    // Interrupted once bytes are on their way, so that the report has some to count.
    QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent("/slow") > 50000, 10000);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(root.value("completed").toBool(), false);
    QVERIFY(root.value("totalBytes").toInteger() > 0);
    QCOMPARE(server.requestCount("/later"), 0);
}

namespace {

// A figure as the text report writes it ("1,234.56"), without its grouping.
double TextNumber(const QString &text)
{
    QString digits = text;
    digits.remove(u',');
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? value : -1;
}

// The two paced sites of the figure checks: one at 400,000 and one at 200,000 bytes a second, so
// that the overall speed (all bytes over all time) differs from the mean of the two speeds.
struct PacedSites {
    PacedSites()
    {
        server.setRoute("/fast", PageServer::Paced(200000, 400000));
        server.setRoute("/slow", PageServer::Paced(200000, 200000));
    }
    QStringList sites() const { return {server.host() + "/fast", server.host() + "/slow"}; }
    // The least time of each site and of both, in seconds.
    static double Seconds(int site) { return PageServer::PacedSeconds(200000, site == 0 ? 400000 : 200000); }
    static double TotalSeconds() { return Seconds(0) + Seconds(1); }
    PageServer server;
};

// A speed measured on a paced server: at most the pace allows (a little slack for the first
// segment), and not less than a third of it, however loaded the machine (the exact figure is
// checked against the bytes and the time shown).
bool PlausibleSpeed(double bytesPerSecond, double bytes, double leastSeconds)
{
    const double ceiling = bytes / leastSeconds;
    return bytesPerSecond <= ceiling * 1.02 && bytesPerSecond >= ceiling / 3;
}

} // namespace

void TestCli::figuresInEveryUnit_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("divisor"); // bytes a second in one unit, as the test knows them
    QTest::newRow("KB/s") << "KB/s" << 1024.0;
    QTest::newRow("Kbps") << "Kbps" << 128.0;
    QTest::newRow("MB/s") << "MB/s" << 1048576.0;
    QTest::newRow("Mbps") << "Mbps" << 131072.0;
}

void TestCli::figuresInEveryUnit()
{
    // Every speed figure is checked against one computed here from the bytes and the time, and
    // that time against the server's pace: a speed scaled by a wrong factor cannot pass.
    QFETCH(QString, unit);
    QFETCH(double, divisor);
    PacedSites paced;

    const Result text = RunCli(QStringList{"--unit", unit} + paced.sites());
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split(u'\n');
    for (int site = 0; site < 2; ++site) {
        // "host/fast  200,000  0.512  381.47 KB/s"
        const QStringList cells = lines.value(1 + site).split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells.at(4), unit);
        const double bytes = TextNumber(cells.at(1));
        const double seconds = TextNumber(cells.at(2));
        const double speed = TextNumber(cells.at(3));
        QCOMPARE(bytes, 200000.0);
        QVERIFY2(seconds >= PacedSites::Seconds(site) * 0.98 && seconds < PacedSites::Seconds(site) * 3, qPrintable(text.out));
        QVERIFY2(std::abs(speed - bytes / seconds / divisor) <= 0.01 * speed + 0.006, qPrintable(text.out));
        QVERIFY2(PlausibleSpeed(speed * divisor, bytes, PacedSites::Seconds(site)), qPrintable(text.out));
    }
    auto after = [&](const QString &label) {
        for (const QString &l : lines) {
            if (l.startsWith(label))
                return l.mid(label.size());
        }
        return QString();
    };
    const double totalBytes = TextNumber(after("Total bytes downloaded: ").section(u' ', 0, 0));
    const double totalSeconds = TextNumber(after("Total time: ").section(u' ', 0, 0));
    const QString veloqua = after("Veloqua: ");
    QCOMPARE(totalBytes, 400000.0);
    QCOMPARE(veloqua.section(u' ', 1), unit);
    const double total = TextNumber(veloqua.section(u' ', 0, 0));
    // All bytes over all time, not the mean of the two speeds (a ninth more here).
    QVERIFY2(std::abs(total - totalBytes / totalSeconds / divisor) <= 0.01 * total + 0.006, qPrintable(text.out));
    QVERIFY2(PlausibleSpeed(total * divisor, totalBytes, PacedSites::TotalSeconds()), qPrintable(text.out));

    const Result json = RunCli(QStringList{"--json", "--unit", unit} + paced.sites());
    QCOMPARE(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(root.value("unit").toString(), unit);
    const QJsonArray sites = root.value("sites").toArray();
    double allBytes = 0, allMicroseconds = 0;
    for (int site = 0; site < 2; ++site) {
        const QJsonObject o = sites.at(site).toObject();
        const double bytes = o.value("bytes").toDouble();
        const double us = o.value("microseconds").toDouble();
        allBytes += bytes;
        allMicroseconds += us;
        QCOMPARE(bytes, 200000.0);
        QVERIFY(std::abs(o.value("milliseconds").toDouble() - us / 1000) <= 1);
        QVERIFY(PlausibleSpeed(bytes / (us / 1e6), bytes, PacedSites::Seconds(site)));
        QCOMPARE(qRound64(o.value("bytesPerSecond").toDouble()), qRound64(bytes / (us / 1e6)));
        QVERIFY(std::abs(o.value("speed").toDouble() - bytes / (us / 1e6) / divisor) < 1e-6 * o.value("speed").toDouble());
    }
    QCOMPARE(root.value("totalMicroseconds").toDouble(), allMicroseconds);
    QCOMPARE(qRound64(root.value("bytesPerSecond").toDouble()), qRound64(allBytes / (allMicroseconds / 1e6)));
    QVERIFY(std::abs(root.value("speed").toDouble() - allBytes / (allMicroseconds / 1e6) / divisor)
            < 1e-6 * root.value("speed").toDouble());
    QVERIFY(PlausibleSpeed(root.value("bytesPerSecond").toDouble(), allBytes, PacedSites::TotalSeconds()));

    if (unit != u"KB/s")
        return; // the CSV has raw bytes a second whatever the unit
    const Result csv = RunCli(QStringList{"--csv"} + paced.sites());
    QCOMPARE(csv.exitCode, 0);
    QStringList rows; // the header, the sites' rows and the total's, without the downloads'
    for (const QString &row : csv.out.trimmed().split(u'\n'))
        if (rows.isEmpty() || row.section(u',', 7, 7).isEmpty())
            rows.append(row);
    QCOMPARE(rows.size(), 4);
    for (int i = 1; i < 4; ++i) {
        const QStringList cells = rows.at(i).split(u',');
        const double bytes = cells.at(1).toDouble();
        const double ms = cells.at(2).toDouble();
        const double speed = cells.at(3).toDouble();
        const double least = i == 3 ? PacedSites::TotalSeconds() : PacedSites::Seconds(i - 1);
        QVERIFY2(std::abs(speed - bytes / (ms / 1000)) <= 0.01 * speed, qPrintable(csv.out));
        QVERIFY2(PlausibleSpeed(speed, bytes, least), qPrintable(csv.out));
    }
}

void TestCli::failuresAreSaid()
{
    // A refused connection and a missing page are measured with what arrived, and said: in the
    // JSON and the CSV per site and per file, at the end of the text report, in the exit status.
    PageServer server;
    server.setRoute("/ok", PageServer::Page("<img src=\"gone.gif\"><img src=\"here.gif\">"));
    server.setRoute("/here.gif", PageServer::Page("gif"));
    const QString refused = QStringLiteral("127.0.0.1:%1/").arg(test::ClosedLoopbackPort());
    const QStringList sites{refused, server.host() + "/missing", server.host() + "/ok"};

    const Result json = RunCli(QStringList{"--json"} + sites);
    QCOMPARE(json.exitCode, 5);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(root.value("completed").toBool(), true);
    QCOMPARE(root.value("failedSites").toInt(), 3);
    const QJsonArray list = root.value("sites").toArray();
    const QJsonObject first = list.at(0).toObject();
    QCOMPARE(first.value("failed").toBool(), true);
    QCOMPARE(first.value("status").toInt(), 0);
    QVERIFY(!first.value("error").toString().isEmpty());
    QCOMPARE(first.value("bytes").toInteger(), 0);
    const QJsonObject missing = list.at(1).toObject();
    QCOMPARE(missing.value("status").toInt(), 404);
    QCOMPARE(missing.value("error").toString(), QStringLiteral("HTTP 404 Not Found"));
    QCOMPARE(missing.value("bytes").toInteger(), 35); // the error page, counted
    const QJsonObject ok = list.at(2).toObject();
    QCOMPARE(ok.value("status").toInt(), 200);
    const QJsonArray files = ok.value("files").toArray();
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.at(0).toObject().value("error").isNull(), true);
    QCOMPARE(files.at(1).toObject().value("address").toString(), "http://" + server.host() + "/gone.gif");
    QCOMPARE(files.at(1).toObject().value("status").toInt(), 404);
    QCOMPARE(files.at(2).toObject().value("status").toInt(), 200);
    QVERIFY(ok.value("error").toString().contains("/gone.gif"));
    QVERIFY(json.err.contains(QStringLiteral("Warning: 3 of 3 sites failed")));

    const Result csv = RunCli(QStringList{"--csv"} + sites);
    QCOMPARE(csv.exitCode, 5);
    const QStringList rows = csv.out.trimmed().split(u'\n');
    // The refused site's row and its page's, then the missing page's site row.
    QVERIFY2(rows.at(3).startsWith(server.host() + QStringLiteral("/missing,35,")), qPrintable(csv.out));
    QVERIFY(rows.at(3).contains(QStringLiteral(",1,404,HTTP 404 Not Found,,127.0.0.1,")));
    QVERIFY2(rows.at(2).startsWith(refused + ",0,") && rows.at(2).contains(u',' + refused + u','), qPrintable(csv.out));

    const Result text = RunCli(sites);
    QCOMPARE(text.exitCode, 5);
    const QStringList lines = text.out.trimmed().split(u'\n');
    QVERIFY(text.out.contains(QStringLiteral("Failed: %1/missing: HTTP 404 Not Found\n").arg(server.host())));
    QCOMPARE(lines.last(), QStringLiteral("Warning: 3 of 3 sites failed; their figures count only what arrived."));
}

void TestCli::exitStatus_data()
{
    // On 127.0.0.1, so that every machine runs each row.
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // the last line of the report
    QTest::newRow("all fine") << QStringList{"/ok", "/ok"} << QStringList{} << 0 << "Last test: ";
    QTest::newRow("exactly one site failed") << QStringList{"/ok", "/missing"} << QStringList{} << 5
                                             << "Warning: 1 of 2 sites failed; their figures count only what arrived.";
    QTest::newRow("a site cut by --max-time") << QStringList{"/long", "/ok"} << QStringList{"--max-time", "1"} << 5
                                              << "Warning: 1 of 2 sites failed; their figures count only what arrived.";
    QTest::newRow("--max-time 0: no limit") << QStringList{"/ok"} << QStringList{"--max-time=0"} << 0 << "Last test: ";
    // 4,294,968 s in milliseconds passes 2^32: wrapped, it would cut the site after 0.7 s.
    QTest::newRow("--max-time past the timer's range") << QStringList{"/slow"} << QStringList{"--max-time", "4294968"} << 0
                                                       << "Last test: ";
}

void TestCli::exitStatus()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, said);
    PageServer server;
    server.setRoute("/ok", PageServer::Page("fine"));
    server.setRoute("/slow", PageServer::Paced(400000, 100000)); // steady data for 4 s
    server.setRoute("/long", PageServer::Paced(1000000, 100000)); // ... for 10 s
    QStringList sites;
    for (const QString &path : paths)
        sites.append(server.host() + path);
    QElapsedTimer clock;
    clock.start();
    const Result r = RunCli(options + sites);
    QCOMPARE(r.exitCode, status);
    const QStringList lines = r.out.trimmed().split(u'\n');
    QVERIFY2(lines.last().startsWith(said), qPrintable(r.out));
    if (options.contains(QStringLiteral("1"))) {
        QVERIFY2(r.out.contains(QStringLiteral("Failed: %1/long: the site took longer than its limit of 1 s\n").arg(server.host())),
                 qPrintable(r.out));
        // Cut well before the 10 s the site would take (the process's start and end are in it).
        QVERIFY2(clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
    }
}

void TestCli::notesNameTheLimitHit()
{
    // A page only partly searched and a page with more images than are measured: each note
    // names its own limit.
    TCliReport report;
    report.rows = {{QStringLiteral("big.example"), QVariant()}, {QStringLiteral("many.example"), QVariant()}};
    report.summary.figures.resize(2);
    report.summary.figures[0].final = true;
    report.summary.figures[0].pageCut = true;
    report.summary.figures[1].final = true;
    report.summary.figures[1].imagesCapped = true;
    const QString text = FailureText(report);
    QVERIFY2(text.contains(QStringLiteral("Note: big.example: the page is larger than the part searched for images")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Note: many.example: the page names more than 10,000 images; only the first 10,000 were measured.")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("many.example: the page is larger")), qPrintable(text));
    const QJsonObject json = QJsonDocument::fromJson(FormatJson(report).toUtf8()).object();
    QCOMPARE(json.value("sites").toArray().at(1).toObject().value("imagesCapped").toBool(), true);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
