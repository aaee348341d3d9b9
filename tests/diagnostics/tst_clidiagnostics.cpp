// veloqua-cli --sysinfo and --ping, as a script sees them.
#include "TestEnvironment.h"
#include "WhoisCli.h"

#include <QTcpServer>
#include <QtTest>

using namespace vq;
using test::RunProgram;

// Runs veloqua-cli as a separate program and checks its exit code, stdout and stderr.
class TestCliDiagnostics : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ping();
    void usage_data();
    void usage();
    void sysinfoWithoutService();
};

void TestCliDiagnostics::ping()
{
    test::TestEnvironment env;
    // Two pings to the loopback address must give exactly two lines on stdout.
    const auto r = RunProgram(QStringLiteral("veloqua-cli"), {"--ping", "icmp://127.0.0.1", "--count", "2"});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines) {
        // Each line is two tab-separated columns. The second must parse as an integer of 0 or
        // more.
        const QStringList columns = line.split(u'\t');
        QCOMPARE(columns.size(), 2);
        bool ok = false;
        QVERIFY(columns.at(1).toInt(&ok) >= 0 && ok);
    }
}

// Each row is a command line the program must reject: a missing host, a count of 0, an unknown
// option, or an extra argument after --sysinfo.
void TestCliDiagnostics::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no host") << QStringList{"--ping"};
    QTest::newRow("bad count") << QStringList{"--ping", "127.0.0.1", "--count", "0"};
    QTest::newRow("unknown option") << QStringList{"--ping", "127.0.0.1", "--fast"};
    QTest::newRow("sysinfo with extra") << QStringList{"--sysinfo", "x"};
}

void TestCliDiagnostics::usage()
{
    QFETCH(QStringList, arguments);
    test::TestEnvironment env;
    const auto r = RunProgram(QStringLiteral("veloqua-cli"), arguments);
    // A usage error exits with 2, prefixes the message on stderr with the program name, and writes
    // nothing to stdout.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.startsWith(QStringLiteral("veloqua-cli: ")));
    QVERIFY(r.out.isEmpty());
}

// The service is down: the whole report still comes, with an empty external section, and the
// exit status and a message say what is missing.
void TestCliDiagnostics::sysinfoWithoutService()
{
    test::TestEnvironment env;
    // A free port is found by listening on port 0. The server is destroyed when the block ends, so
    // the port number now points at a closed port.
    quint16 closed = 0;
    {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        closed = s.serverPort();
    }
    // Both the web service URL and the whois server use the closed port, so every external lookup
    // fails.
    env.writeConfig(QStringLiteral("veloqua"),
                    QStringLiteral("[Config]\nServerURL=http://127.0.0.1:%1/Veloqua/wsVeloqua.asmx\nWhoisServer=127.0.0.1:%1\n")
                        .arg(closed)
                        .toUtf8());
    const auto r = RunProgram(QStringLiteral("veloqua-cli"), {"--sysinfo"});
    // Exit status 4 reports the missing external address while the rest of the report is still
    // printed.
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains(QStringLiteral("external address")), qPrintable(r.err));
    const QStringList lines = r.out.split(u'\n');
    QCOMPARE(lines.first(), QStringLiteral("//Processor"));
    QVERIFY(lines.contains(QStringLiteral("//Processes")));
    // The report ends with the //External header, IP and machine-name lines with empty values, and
    // two empty entries from the output's final blank line.
    QCOMPARE(lines.mid(lines.size() - 5), (QStringList{"//External", "IP: \t", "Machine name:\t", "", ""}));
}

QTEST_GUILESS_MAIN(TestCliDiagnostics)
#include "tst_clidiagnostics.moc"
