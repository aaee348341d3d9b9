// veloqua-cli --xhtml: the run it just made as the list document, written where the script asks.
#include "CliDocument.h"
#include "PageServer.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using test::PageServer;

// Runs the command-line program with --xhtml against a local page server and checks the list
// document it writes, then the report builder and argument parser behind that option.
class TestCliXhtml : public QObject
{
    Q_OBJECT

private slots:
    // Each test function starts with a fresh environment; resetting first destroys the previous
    // one before the next is built, so two never exist at once.
    void init() { m_env.reset(); m_env = std::make_unique<test::TestEnvironment>(); }
    void writesListDocumentOfRun();
    void titleFollowsRunKind();
    void unwritableFileIsReported();
    void needsFileName();

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

void TestCliXhtml::writesListDocumentOfRun()
{
    PageServer server;
    // The root page embeds p.gif, so the first site's row counts both: the markup's 17 bytes plus
    // the image's 4000 give the 4,017 checked below, and with the 5-byte second site the total is
    // 4,022.
    server.setRoute("/", PageServer::Page("<img src=\"p.gif\">"));
    server.setRoute("/p.gif", PageServer::Page(QByteArray(4000, 'p'), "image/gif"));
    // The ampersand in this path must come out escaped as &amp; in the document's cell.
    server.setRoute("/x&y", PageServer::Page("12345"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.html"));
    {
        // Leaves other text at the target path; the xmllint validation below would reject the file
        // if that text were still in it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("yesterday's report");
    }
    const test::ProgramResult r =
        test::RunProgram(QStringLiteral("veloqua-cli"), {QStringLiteral("--xhtml"), path, server.host(), server.host() + "/x&y"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains(QStringLiteral("Total bytes downloaded: 4,022 Bytes")));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString document = QString::fromLatin1(file.readAll());
    QVERIFY(document.contains(QStringLiteral("<title>Personal tests - ")));
    // Cells are matched with six-space indentation and CRLF line breaks, exactly as the document
    // writes them.
    QVERIFY(document.contains(QStringLiteral("      <td>") + server.host() + QStringLiteral("</td>\r\n      <td>4,017</td>")));
    QVERIFY(document.contains(QStringLiteral("      <td>") + server.host() + QStringLiteral("/x&amp;y</td>\r\n      <td>5</td>")));
    QVERIFY(document.contains(QStringLiteral("      <td>Total bytes downloaded:</td>\r\n      <td>4,022 Bytes</td>")));
    QVERIFY(document.contains(QStringLiteral("      <td>Last test:</td>\r\n      <td>")));
    QVERIFY(!document.contains(QStringLiteral("<td>Last test:</td>\r\n      <td></td>")));

    QProcess xmllint;
    // --valid checks the file against its DTD, --nonet keeps xmllint off the network and --noout
    // prints only problems; exit code 0 means the document is valid.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--valid"), QStringLiteral("--nonet"), QStringLiteral("--noout"), path});
    QVERIFY(xmllint.waitForFinished(30000));
    QVERIFY2(xmllint.exitCode() == 0, xmllint.readAllStandardError().constData());
}

void TestCliXhtml::titleFollowsRunKind()
{
    // Without a standard report the run is titled as personal; assigning a TStandardReport
    // switches the title and yields four columns and four totals.
    TCliReport report;
    report.rows = {{QStringLiteral("http://127.0.0.1/"), QVariant()}};
    const TNumberFormats formats;
    QCOMPARE(CliListReport(report, formats).title, QStringLiteral("Personal tests"));
    report.standard = TStandardReport();
    const reports::ListReport standard = CliListReport(report, formats);
    QCOMPARE(standard.title, QStringLiteral("Standard tests"));
    QCOMPARE(standard.columns.size(), 4);
    // A site with no figures (a null QVariant) still gives a full row, its three figure cells
    // empty.
    QCOMPARE(standard.rows.value(0), (QStringList{QStringLiteral("http://127.0.0.1/"), QString(), QString(), QString()}));
    QCOMPARE(standard.totals.size(), 4);
    QCOMPARE(standard.totals.at(3).value, QString()); // the run did not complete
}

void TestCliXhtml::unwritableFileIsReported()
{
    PageServer server;
    server.setRoute("/", PageServer::Page("abc"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/run.html"));
    const test::ProgramResult r = test::RunProgram(QStringLiteral("veloqua-cli"), {QStringLiteral("--xhtml=") + path, server.host()});
    // A failed write gives exit code 6 and names the path on stderr.
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains(path), qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("Total bytes downloaded: 3 Bytes"))); // the run's report still came
}

void TestCliXhtml::needsFileName()
{
    // A bare --xhtml with nothing after it is a parse error, returned as the QString alternative
    // of the result.
    const auto parsed = ParseCliArguments({QStringLiteral("--xhtml")});
    QVERIFY(std::holds_alternative<QString>(parsed));
    QVERIFY(std::get<QString>(parsed).contains(QStringLiteral("--xhtml needs a file name")));
    // The inline form carries the name inside the same argument, so the next argument is not taken
    // as the file name.
    const auto inlined = ParseCliArguments({QStringLiteral("--xhtml=r.html"), QStringLiteral("s")});
    QCOMPARE(std::get<TCliOptions>(inlined).xhtmlFile, QStringLiteral("r.html"));
}

QTEST_GUILESS_MAIN(TestCliXhtml)
#include "tst_clixhtml.moc"
