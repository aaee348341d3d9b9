/*
 * Drives TTestRunner against a local PageServer whose routes serve pages, paced bodies, redirects
 * and injected faults. Each test then checks the TRunSummary that Run returns, the signals emitted
 * on the way, and the requests the server logged. Table-driven cases cover address resolution, the
 * parsing methods under both engines ("system" sets FUseWinInet), faults, the watchdog and the
 * site time limit, stopping, the standard-run hook and reentrancy. Recorder captures signals in
 * order, and Rows turns captions into run rows. Every download test builds its own server and
 * runner, but the last slot ends the process's event loops, so it must stay last.
 */
#include "AddressResolver.h"
#include "PageServer.h"
#include "SpeedUnits.h"
#include "TestRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace vq;
using test::PageServer;

namespace {

// Records what the runner reported, row by row.
struct Recorder {
    // The lambdas capture this with no context object, so each connection lives as long as the
    // runner, and the Recorder must outlive any emission from it.
    explicit Recorder(TTestRunner &runner)
    {
        QObject::connect(&runner, &TTestRunner::rowStarted, [this](int row) { events.append(QStringLiteral("start %1").arg(row)); });
        QObject::connect(&runner, &TTestRunner::rowCleared, [this](int row) { events.append(QStringLiteral("clear %1").arg(row)); });
        QObject::connect(&runner, &TTestRunner::rowProgress, [this](int row, qint64 bytes, qint64 ms) {
            // value(row, 0) makes the first update of a row compare against 0, so only a later,
            // smaller time counts. For example, updates of 120 then 110 ms on row 0 set backwards.
            if (ms < lastElapsed.value(row, 0))
                backwards = true;
            lastElapsed[row] = ms;
            // Only the latest byte count per row is kept, so the test can check that the last
            // update equals the final bytes.
            progressBytes[row] = bytes;
            ++progressCount;
        });
        QObject::connect(&runner, &TTestRunner::rowFinished, [this](int row, qint64 bytes, qint64 ms) {
            // start, clear and final share one list, so comparing it whole checks their order
            // across rows as well as their content.
            events.append(QStringLiteral("final %1: %2").arg(row).arg(bytes));
            finalMs[row] = ms;
        });
        QObject::connect(&runner, &TTestRunner::totalsChanged, [this](qint64 b, qint64 t) {
            // One (bytes, milliseconds) pair per totalsChanged; signalsAndTotals expects one pair
            // per finished row, each a running total.
            totals.append({b, t});
        });
    }
    QStringList events;
    QMap<int, qint64> lastElapsed;
    QMap<int, qint64> progressBytes;
    QMap<int, qint64> finalMs;
    QList<QPair<qint64, qint64>> totals;
    int progressCount = 0;
    bool backwards = false;
};

// The second member stays a null QVariant here; standardRunHooks fills it with a number that comes
// back as siteId.
QList<TSiteRow> Rows(const QStringList &captions)
{
    QList<TSiteRow> rows;
    for (const QString &c : captions)
        rows.append({c, QVariant()});
    return rows;
}


} // namespace

// QTest runs the private slots in declaration order, and each *_data slot fills the table that its
// namesake reads with QFETCH.
class TestRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolution_data();
    void resolution();
    void parsingMethods_data();
    void parsingMethods();
    void signalsAndTotals();
    void tinyDownloadsHaveASpeed();
    void faults_data();
    void faults();
    void watchdogAtFiveSeconds();
    void longSites_data();
    void longSites();
    void stop_data();
    void stop();
    void standardRunHooks();
    void aRunNeverStartsInsideAnother();
    void applicationEndingStopsTheRun(); // last: it ends the event loops of this process
};

void TestRunner::resolution_data()
{
    QTest::addColumn<QString>("document"); // the page's final address
    QTest::addColumn<QString>("baseHref"); // its <base href>, if any
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("address");
    // Returning QTestData& lets the << chain fill the columns of the row just created.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    row("site typed with a trailing /") << "http://h/" << "" << "img.png" << "http://h/img.png";
    row("from the root, page in a folder") << "http://h/sub/" << "" << "/x" << "http://h/x";
    row("parent folder") << "http://h/a/b/" << "" << "../x" << "http://h/a/x";
    row("above the root stays at the root") << "http://h/a/" << "" << "../../../x" << "http://h/x";
    row("page with a file name") << "http://h/a/index.html" << "" << "img0.png" << "http://h/a/img0.png";
    // Without a trailing slash, "dir" is the last segment and is dropped, so the reference
    // resolves from the root.
    row("folder without its slash") << "http://h/dir" << "" << "img/a.gif" << "http://h/img/a.gif";
    row("./ and a fragment") << "http://h/a/" << "" << "./a.png#x" << "http://h/a/a.png";
    // A query-only reference keeps the page's path and replaces only its query.
    row("query only") << "http://h/a/p?x=1" << "" << "?y=2" << "http://h/a/p?y=2";
    // Fragments never survive: a fragment-only reference yields the page itself, and row 99 drops
    // "#x" the same way.
    row("fragment only is the page") << "http://h/a/p#top" << "" << "#z" << "http://h/a/p";
    row("scheme-relative") << "https://h/a/" << "" << "//o.example/a.gif" << "https://o.example/a.gif";
    row("absolute, dot segments") << "http://h/" << "" << "http://o/a/../b/./c.gif" << "http://o/b/c.gif";
    // Scheme and host are lowered and the default port removed, but the path keeps its case
    // ("A.gif").
    row("default port dropped, host in lower case") << "http://h/" << "" << "HTTP://O.EXAMPLE:80/A.gif" << "http://o.example/A.gif";
    row("other port kept") << "http://h:8080/d/" << "" << "a.gif" << "http://h:8080/d/a.gif";
    row("blanks and line breaks") << "http://h/" << "" << " a\n.gif\t" << "http://h/a.gif";
    row("backslash as slash") << "http://h/" << "" << "img\\a.gif" << "http://h/img/a.gif";
    // A reference with the document's own scheme but no "//" resolves as relative.
    row("own scheme without //") << "http://h/d/" << "" << "http:a.gif" << "http://h/d/a.gif";
    row("space encoded") << "http://h/" << "" << "a b.gif" << "http://h/a%20b.gif";
    row("absolute base") << "http://h/a/" << "http://cdn.example/s/" << "x.png" << "http://cdn.example/s/x.png";
    // The base is first resolved against the document: "static/" on /a/p.html gives /a/static/,
    // then x.png.
    row("relative base") << "http://h/a/p.html" << "static/" << "x.png" << "http://h/a/static/x.png";
    // "/assets/" becomes the base, and "../" climbs from it to the root.
    row("root base") << "http://h/a/p.html" << "/assets/" << "../x.png" << "http://h/x.png";
    row("unusable base ignored") << "http://h/a/" << "javascript:void(0)" << "x.png" << "http://h/a/x.png";
    // An empty expected address means nothing to fetch; it also covers javascript: and a blank
    // src.
    row("data: nothing to fetch") << "http://h/" << "" << "data:image/gif;base64,R0lG" << "";
    row("javascript") << "http://h/" << "" << "javascript:x()" << "";
    row("empty") << "http://h/" << "" << "  " << "";
}

void TestRunner::resolution()
{
    QFETCH(QString, document);
    QFETCH(QString, baseHref);
    QFETCH(QString, src);
    QFETCH(QString, address);
    // DocumentBase merges the final page address with its base href before the reference is
    // resolved; the result is compared as text.
    QCOMPARE(ResolveResourceAddress(DocumentBase(QUrl(document), baseHref), src), address);
}

void TestRunner::parsingMethods_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("images");
    // Methods 1 to 3 fetch embedded images and method 4 fetches pages only, under both engines;
    // method 0 is tried with curl alone.
    for (const char *engine : {"curl", "system"}) {
        QTest::addRow("%s, 1: built-in", engine) << engine << 1 << true;
        QTest::addRow("%s, 2: document", engine) << engine << 2 << true;
        QTest::addRow("%s, 3: editable document", engine) << engine << 3 << true;
        QTest::addRow("%s, 4: the pages only", engine) << engine << 4 << false;
    }
    QTest::newRow("curl, 0: the pages only") << "curl" << 0 << false;
}

void TestRunner::parsingMethods()
{
    // The server does not merge slashes or ignore case: an address joined as text, or one image
    // fetched under two spellings, shows up as a 404 or as a second request.
    QFETCH(QString, engine);
    QFETCH(int, method);
    QFETCH(bool, images);
    PageServer server;
    const QByteArray host = server.host().toLatin1();
    // The site's address redirects to a page in a folder: addresses resolve against the page.
    server.setRoute("/start", PageServer::Redirect("/a/b/index.html"));
    // Five spellings of img0.png name one file, and IMG0.PNG differs only in case. Since expected
    // has no /a/b/IMG0.PNG entry, it must not produce a request of its own. "../../../root.png"
    // stops at /root.png, and the bare <img> and the data: source fetch nothing.
    const QByteArray page = "<html><body>\n"
                            "<img src=\"img0.png\">\n<img src=\"./img0.png\">\n<img src=\"img0.png#x\">\n"
                            "<img src=\"IMG0.PNG\">\n<img src=\"/a/b/img0.png\">\n<img src=\"http://" + host + "/a/b/img0.png\">\n"
                            "<img src=\"/x.png\">\n<img src=\"../up.png\">\n<img src=\"../../../root.png\">\n"
                            "<img src=\"//" + host + "/a/b/sub/s.png\">\n<img>\n<img src=\"data:image/gif;base64,R0lG\">\n"
                            "</body></html>";
    server.setRoute("/a/b/index.html", PageServer::Page(page));
    // A base element, and the same file by a relative and a root-relative address.
    const QByteArray based = "<html><head><base href=\"/assets/\"></head><body>\n"
                             "<img src=\"img/a.gif\">\n<img src=\"/assets/img/a.gif\">\n<img src=\"../b.gif\">\n</body></html>";
    server.setRoute("/based/", PageServer::Page(based));
    // A site typed with a trailing slash.
    server.setRoute("/", PageServer::Page("<img src=\"root.png\">"));
    // Each image is that many 'i' bytes, so each row's byte total shows exactly which files it
    // fetched.
    const QMap<QByteArray, int> files{{"/a/b/img0.png", 1000}, {"/x.png", 2000}, {"/a/up.png", 3000},
                                      {"/root.png", 4000}, {"/a/b/sub/s.png", 5000}, {"/assets/img/a.gif", 6000},
                                      {"/b.gif", 7000}};
    for (auto it = files.begin(); it != files.end(); ++it)
        server.setRoute(it.key(), PageServer::Page(QByteArray(it.value(), 'i'), "image/png"));

    TTestRunner runner;
    runner.FUseWinInet = engine == u"system";
    runner.FParsingMethod = method;
    // The second argument 1 makes this a personal run (see standardRunHooks), so no completion
    // hook is involved.
    const TRunSummary s = runner.Run(Rows({server.host() + "/start", server.host() + "/based/", server.host() + "/"}), 1);
    QVERIFY(s.completed);
    QMap<QByteArray, int> requested;
    for (const PageServer::Request &r : server.requests())
        ++requested[r.path];
    QMap<QByteArray, int> expected{{"/start", 1}, {"/a/b/index.html", 1}, {"/based/", 1}, {"/", 1}};
    if (images) {
        for (auto it = files.begin(); it != files.end(); ++it)
            expected[it.key()] = 1; // each image once per site, none under a wrong address
        // Duplicates merge only within a site, so /root.png counts once for site 0 and once for
        // site 2.
        expected["/root.png"] = 2;  // the first and the last site embed it
    }
    QCOMPARE(requested, expected);
    // The redirect's own body is not counted, only the page's.
    QCOMPARE(s.figures.at(0).bytes, page.size() + (images ? 1000 + 2000 + 3000 + 4000 + 5000 : 0));
    QCOMPARE(s.figures.at(1).bytes, based.size() + (images ? 6000 + 7000 : 0));
    QCOMPARE(s.figures.at(2).bytes, qsizetype(std::strlen("<img src=\"root.png\">")) + (images ? 4000 : 0));
    QCOMPARE(s.failedSites, 0);
    for (const TSiteFigures &f : s.figures) {
        QVERIFY(f.final);
        QCOMPARE(f.failure, QString());
    }
}

void TestRunner::signalsAndTotals()
{
    PageServer server;
    // "<img src=i.gif>" is 15 bytes, which with the 60000-byte image gives the 60015 expected
    // below.
    server.setRoute("/one", PageServer::Page("<img src=i.gif>"));
    server.setRoute("/i.gif", PageServer::Paced(60000, 300000));
    server.setRoute("/two", PageServer::Paced(30000, 300000));
    TTestRunner runner;
    // With an interval of 0, updates are expected often enough that more than 10 arrive for this
    // run.
    runner.setProgressInterval(0);
    Recorder rec(runner);
    const TRunSummary s = runner.Run(Rows({server.host() + QStringLiteral("/one"), server.host() + QStringLiteral("/two")}), 1);
    QVERIFY(s.completed);
    QVERIFY(s.finished.isValid());
    // Rows run strictly one after another: each starts, clears and finishes before the next
    // starts.
    QCOMPARE(rec.events, (QStringList{"start 0", "clear 0", "final 0: 60015", "start 1", "clear 1", "final 1: 30000"}));
    QCOMPARE(rec.totals.size(), 2);
    QCOMPARE(rec.totals.at(0).first, 60015);
    // The running total is 60015 + 30000 = 90015, and its time is the sum of both rows' final
    // milliseconds.
    QCOMPARE(rec.totals.at(1).first, 90015);
    QCOMPARE(rec.totals.at(1).second, rec.finalMs[0] + rec.finalMs[1]);
    QCOMPARE(s.totalMilliseconds, rec.totals.at(1).second);
    // The row follows the download: many updates, the time of the whole site, never backwards,
    // and the last update carries the final bytes.
    QVERIFY(rec.progressCount > 10);
    QVERIFY(!rec.backwards);
    QCOMPARE(rec.progressBytes[0], 60015);
    QVERIFY(rec.finalMs[0] >= 150); // 60 kB at 300 kB/s
    // After a run of kind 1 the runner is expected to report 2 here; standardRunHooks expects the
    // same after a failed standard run.
    QCOMPARE(runner.FTestKind, std::uint8_t(2));
    QVERIFY(!runner.Running());
}

void TestRunner::tinyDownloadsHaveASpeed()
{
    // A download shorter than a millisecond still took time: measured in microseconds, its
    // speed is never 0, and its row never reads 0 ms.
    PageServer server;
    server.setRoute("/small", PageServer::Page(QByteArray(7168, 's')));
    TTestRunner runner;
    // Method 4 fetches only the page, so each row measures one 7168-byte download.
    runner.FParsingMethod = 4;
    QList<TSiteRow> rows;
    for (int i = 0; i < 20; ++i)
        rows.append({server.host() + QStringLiteral("/small"), QVariant()});
    const TRunSummary s = runner.Run(rows, 1);
    QVERIFY(s.completed);
    for (const TSiteFigures &f : s.figures) {
        QCOMPARE(f.bytes, 7168);
        QVERIFY(f.microseconds > 0);
        QVERIFY(f.milliseconds >= 1);
        QVERIFY(f.bytesPerSecond() > 0);
        // A row's milliseconds must be derived from its microseconds and bytes by MillisecondsOf,
        // not measured apart.
        QCOMPARE(f.milliseconds, MillisecondsOf(f.microseconds, f.bytes));
    }
    QVERIFY(s.bytesPerSecond() > 0);
}

void TestRunner::faults_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("method");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<int>("status");     // the page's
    QTest::addColumn<QString>("failure"); // what the row says, in part; empty: nothing failed
    QTest::addColumn<bool>("pageCut");
    for (const char *engine : {"curl", "system"}) {
        // Every row name carries its engine, so the two engine loops yield distinct row names.
        auto row = [engine](const char *name) -> QTestData & { return QTest::addRow("%s: %s", engine, name); };
        // The page stops after 3000 of its 10000 bytes; with the watchdog at 300 ms, the row fails
        // with "no data for 0.3 s" and keeps the 3000.
        row("stalls after headers") << engine << QByteArray("/stall") << 1 << qint64(3000) << true << 200 << "no data for 0.3 s" << false;
        row("never answers") << engine << QByteArray("/silent") << 1 << qint64(0) << true << 0 << "no data for 0.3 s" << false;
        // The two routes redirect to each other; the row ends with status 302, no bytes and a
        // failure naming the redirect.
        row("redirect loop") << engine << QByteArray("/loop1") << 2 << qint64(0) << false << 302 << "redirect" << false;
        // Even the 404's body, 35 bytes, is counted toward the row.
        row("error page counted") << engine << QByteArray("/nothing-here") << 2 << qint64(35) << false << 404
                                  << "HTTP 404 Not Found" << false;
        // The 20-byte page plus the 35-byte 404 body of gone.gif. The %1 in the failure is filled
        // with the host further down.
        row("missing image") << engine << QByteArray("/missing") << 2 << qint64(20 + 35) << false << 200
                             << "HTTP 404 Not Found: http://%1/gone.gif" << false;
        // 5000 bytes of the 10000-byte page arrive before the reset; its a.gif has no route and
        // adds a 35-byte 404, so both downloads fail.
        row("reset mid-body, then its image") << engine << QByteArray("/reset") << 2 << qint64(5000 + 35) << false << 200
                                              << "2 of 2 downloads failed; first: " << false;
        // These captions are replaced in the test body: "refused" points at a closed loopback
        // port.
        row("connection refused") << engine << QByteArray("refused") << 2 << qint64(0) << false << 0 << "conn" << false;
        // Random bytes under each parsing method are counted in full and raise no failure.
        row("binary junk, built-in") << engine << QByteArray("/junk") << 1 << qint64(65536) << false << 200 << "" << false;
        row("binary junk, document") << engine << QByteArray("/junk") << 2 << qint64(65536) << false << 200 << "" << false;
        row("binary junk, editable") << engine << QByteArray("/junk") << 3 << qint64(65536) << false << 200 << "" << false;
        // The generated 50 MiB are all counted, but pageCut says the parser saw only part of them.
        row("50 MB page: cut for the parser") << engine << QByteArray("/big") << 2 << qint64(50 * 1024 * 1024) << false << 200
                                              << "" << true;
    }
    // Only curl is given a proxy; it points at a closed port, so the failure comes from connecting
    // to it.
    QTest::newRow("curl: proxy cannot be reached") << "curl" << QByteArray("proxy") << 2 << qint64(0) << false << 0
                                                   << "connect" << false;
}

void TestRunner::faults()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, path);
    QFETCH(int, method);
    QFETCH(qint64, bytes);
    QFETCH(bool, timedOut);
    QFETCH(int, status);
    QFETCH(QString, failure);
    QFETCH(bool, pageCut);
    PageServer server;
    PageServer::Route stall = PageServer::Page(QByteArray(10000, 's'));
    stall.fault = PageServer::Fault::StallAfterHeaders;
    stall.faultAfterBytes = 3000;
    server.setRoute("/stall", stall);
    PageServer::Route silent;
    silent.fault = PageServer::Fault::NeverAnswer;
    server.setRoute("/silent", silent);
    server.setRoute("/loop1", PageServer::Redirect("/loop2"));
    server.setRoute("/loop2", PageServer::Redirect("/loop1"));
    PageServer::Route reset = PageServer::Page("<img src=a.gif>" + QByteArray(9985, ' '));
    reset.fault = PageServer::Fault::ResetMidBody;
    reset.faultAfterBytes = 5000;
    server.setRoute("/reset", reset);
    server.setRoute("/missing", PageServer::Page("<img src=\"gone.gif\">"));
    // The bytes are pseudo-random from a linear congruential recurrence with a fixed seed, so
    // every run serves the same junk.
    QByteArray junk(65536, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : junk) {
        x = x * 1103515245 + 12345;
        // The top byte of the 32-bit state is kept, since its upper bits vary more than its low
        // ones.
        c = char(x >> 24);
    }
    server.setRoute("/junk", PageServer::Page(junk, "application/octet-stream"));
    PageServer::Route big = PageServer::Page(QByteArray());
    big.generatedBytes = 50 * 1024 * 1024;
    server.setRoute("/big", big);

    TTestRunner runner;
    runner.FUseWinInet = engine == u"system";
    runner.FParsingMethod = method;
    // Short where the row is about the watchdog; elsewhere long enough that a loaded machine's
    // pause is not taken for a stall.
    runner.setWatchdogInterval(timedOut ? 300 : 3000);
    QString caption = server.host() + QString::fromLatin1(path);
    // "refused" connects straight to the closed port. "proxy" requests the real /junk through a
    // proxy on that port, so any failure comes from the proxy.
    if (path == "refused" || path == "proxy") {
        const quint16 closed = test::ClosedLoopbackPort();
        if (path == "refused")
            caption = QStringLiteral("127.0.0.1:%1/").arg(closed);
        else
            runner.SetProxy(QStringLiteral("127.0.0.1"), QString::number(closed));
        if (path == "proxy")
            caption = server.host() + QStringLiteral("/junk");
    }
    bool sawTimeout = false;
    // Latches whether FTimedOut was set at any watchdog tick, in case the flag does not stay set
    // until Run returns.
    QObject::connect(runner.watchdog(), &QTimer::timeout, [&] { sawTimeout = sawTimeout || runner.FTimedOut; });
    QSignalSpy outcomes(&runner, &TTestRunner::rowOutcome);
    QElapsedTimer clock;
    clock.start();
    const TRunSummary s = runner.Run(Rows({caption}), 1);
    // A failed or stalled download is measured with what arrived, and the run goes on.
    QVERIFY(s.completed);
    QCOMPARE(s.totalBytes, bytes);
    QCOMPARE(runner.FTimedOut || sawTimeout, timedOut);
    if (timedOut)
        QVERIFY(clock.elapsed() >= 280);
    const TSiteFigures f = s.figures.at(0);
    QVERIFY(f.final);
    // ... and what failed is said.
    QCOMPARE(f.httpStatus, status);
    QCOMPARE(f.pageCut, pageCut);
    if (failure.isEmpty()) {
        QCOMPARE(f.failure, QString());
        QCOMPARE(s.failedSites, 0);
    } else {
        // Only the missing-image row carries a %1, replaced by the server's host and port.
        if (failure.contains(QLatin1String("%1")))
            failure = failure.arg(server.host());
        QVERIFY2(f.failure.contains(failure, Qt::CaseInsensitive), qPrintable(f.failure));
        QCOMPARE(s.failedSites, 1);
    }
    QCOMPARE(outcomes.size(), 1);
    // Exactly one rowOutcome per row; its second argument carries the same TSiteFigures as the
    // summary.
    QCOMPARE(outcomes.at(0).at(1).value<TSiteFigures>().failure, f.failure);
    // files[0] is the page itself, whose status must match the row's.
    QCOMPARE(f.files.value(0).httpStatus, status);
}

void TestRunner::watchdogAtFiveSeconds()
{
    // The one test with the production interval: a page that stops after its headers and a
    // little body is cut off after five seconds without data, with its bytes counted.
    PageServer server;
    PageServer::Route stall = PageServer::Page(QByteArray(10000, 's'));
    stall.fault = PageServer::Fault::StallAfterHeaders;
    stall.faultAfterBytes = 1234;
    server.setRoute("/stall", stall);
    TTestRunner runner;
    // A runner whose interval is never set starts at 5000 ms.
    QCOMPARE(runner.watchdogInterval(), 5000);
    QElapsedTimer clock;
    clock.start();
    const TRunSummary s = runner.Run(Rows({server.host() + QStringLiteral("/stall")}), 1);
    const qint64 took = clock.elapsed();
    QVERIFY(s.completed);
    QCOMPARE(s.totalBytes, 1234);
    QVERIFY(runner.FTimedOut);
    // The upper bound of 7000 ms checks that the stall is cut at the first idle interval rather
    // than later.
    QVERIFY2(took >= 4950 && took < 7000, qPrintable(QString::number(took)));
    QVERIFY(s.totalMilliseconds >= 4950);
}

void TestRunner::longSites_data()
{
    // Data that keeps coming holds the watchdog off however long it takes; only the site's
    // time limit, when one is set, ends such a site: failed, with the reason and what arrived.
    QTest::addColumn<QString>("engine");
    // 0 means no limit; otherwise the value goes straight to setSiteTimeLimit.
    QTest::addColumn<int>("limitMs"); // 0: none
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("cut");
    for (const char *engine : {"curl", "system"}) {
        auto row = [engine](const char *name) -> QTestData & { return QTest::addRow("%s: %s", engine, name); };
        row("steady page for 3 watchdog intervals, no limit") << engine << 0 << QByteArray("/steady") << false;
        row("steady page, limit above its time") << engine << 8000 << QByteArray("/steady") << false;
        row("steady page, cut by the limit") << engine << 700 << QByteArray("/steady") << true;
        row("steady images, cut by the limit") << engine << 700 << QByteArray("/images") << true;
    }
}

void TestRunner::longSites()
{
    QFETCH(QString, engine);
    QFETCH(int, limitMs);
    QFETCH(QByteArray, path);
    QFETCH(bool, cut);
    constexpr qint64 kBytes = 200000;
    // 200000 bytes at 100000 bytes per second is about 2 s, while the watchdog below fires after
    // 600 ms without data.
    constexpr qint64 kPace = 100000; // about 2 s, over 3 times the watchdog's interval
    PageServer server;
    server.setRoute("/steady", PageServer::Paced(kBytes, kPace));
    server.setRoute("/images", PageServer::Page("<img src=a.png><img src=b.png>"));
    server.setRoute("/a.png", PageServer::Paced(kBytes, kPace));
    server.setRoute("/b.png", PageServer::Page("b"));
    TTestRunner runner;
    runner.FUseWinInet = engine == u"system";
    runner.FParsingMethod = 1;
    runner.setWatchdogInterval(600);
    runner.setSiteTimeLimit(limitMs);
    QElapsedTimer clock;
    clock.start();
    const TRunSummary s = runner.Run(Rows({server.host() + QString::fromLatin1(path)}), 1);
    const qint64 took = clock.elapsed();
    QVERIFY(s.completed);
    const TSiteFigures f = s.figures.at(0);
    // Steady data must never trip the watchdog, in cut rows as well as uncut ones.
    QVERIFY(!runner.FTimedOut);
    if (!cut) {
        QCOMPARE(f.failure, QString());
        QCOMPARE(s.totalBytes, kBytes);
        return;
    }
    // A limit of 700 ms is written in the failure as 0.7 s.
    QVERIFY2(f.failure.startsWith(QStringLiteral("the site took longer than its limit of 0.7 s")), qPrintable(f.failure));
    QCOMPARE(s.failedSites, 1);
    // The cut must come soon after 700 ms, well before the 2 s the full body would take.
    QVERIFY2(took >= 680 && took < 2500, qPrintable(QString::number(took)));
    // The /images page adds its 30 bytes to part of a.png, so the bound leaves room above kBytes.
    QVERIFY(s.totalBytes > 0 && s.totalBytes < kBytes + 100);
    // Nothing after the cut: the second image was never asked for.
    QCOMPARE(server.requestCount("/b.png"), 0);
}

void TestRunner::stop_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("stopInRow");
    QTest::addColumn<bool>("completed");
    QTest::newRow("curl, first of two rows") << "curl" << 0 << false;
    QTest::newRow("curl, last row") << "curl" << 1 << true;
    QTest::newRow("system, first of two rows") << "system" << 0 << false;
    QTest::newRow("system, last row") << "system" << 1 << true;
}

void TestRunner::stop()
{
    QFETCH(QString, engine);
    QFETCH(int, stopInRow);
    QFETCH(bool, completed);
    PageServer server;
    // 2,000,000 bytes at 200,000 bytes per second.
    server.setRoute("/slow", PageServer::Paced(2000000, 200000)); // ten seconds if nobody stops it
    TTestRunner runner;
    runner.FUseWinInet = engine == u"system";
    runner.FParsingMethod = 2;
    Recorder rec(runner);
    bool hookCalled = false;
    runner.setStandardRunCompleted([&hookCalled](const TStandardRunResult &) { hookCalled = true; });
    // The slot takes two of the signal's three arguments, and it calls Stop once the chosen row
    // passes 20000 bytes.
    QObject::connect(&runner, &TTestRunner::rowProgress, &runner, [&runner, stopInRow](int row, qint64 bytes) {
        if (row == stopInRow && bytes > 20000)
            runner.Stop();
    });
    QList<TSiteRow> rows = Rows({server.host() + QStringLiteral("/slow"), server.host() + QStringLiteral("/slow")});
    // /quick has no route on this server, so row 0 ends without any slow body and the stop falls
    // in row 1.
    if (stopInRow == 1)
        rows[0].caption = server.host() + QStringLiteral("/quick");
    QElapsedTimer clock;
    clock.start();
    // Kind 0 is the standard run, so the completion hook can fire.
    const TRunSummary s = runner.Run(rows, 0);
    QVERIFY(clock.elapsed() < 5000); // the download in progress ended at once
    // Stopping in the last row still counts as completed; stopping in the first row does not.
    QCOMPARE(s.completed, completed);
    QCOMPARE(hookCalled, completed); // the standard run's upload only after the last row
    // The stopped row keeps its last progress and gets no final figures.
    QVERIFY(!s.figures.at(stopInRow).final);
    QVERIFY(s.figures.at(stopInRow).bytes > 20000);
    // After Stop, no later row is started.
    QVERIFY(!rec.events.contains(QStringLiteral("start %1").arg(stopInRow + 1)));
    // The totals include the partial site.
    QCOMPARE(s.totalBytes, s.figures.at(0).bytes + s.figures.at(1).bytes);
}

void TestRunner::standardRunHooks()
{
    // Paced pages, so that the time is known to the test and the speed can be checked against a
    // figure computed here from the bytes and the pace (the pace is a ceiling: a loaded machine
    // can only be slower).
    PageServer server;
    server.setRoute("/a", PageServer::Paced(40000, 100000));
    server.setRoute("/b", PageServer::Paced(80000, 100000));
    TTestRunner runner;
    QVERIFY(runner.PassStandardRunGate()); // by default every run passes
    runner.setStandardRunGate([] { return false; });
    QVERIFY(!runner.PassStandardRunGate());

    // The second members, 11 and 12, become each row's siteId in the hook's result.
    QList<TSiteRow> rows{{server.host() + QStringLiteral("/a"), 11}, {server.host() + QStringLiteral("/b"), 12}};
    TStandardRunResult got;
    int calls = 0;
    runner.setStandardRunCompleted([&](const TStandardRunResult &r) {
        got = r;
        ++calls;
    });
    runner.Run(rows, 1); // a personal run never reaches the service
    QCOMPARE(calls, 0);
    runner.Run(rows, 0);
    QCOMPARE(calls, 1);
    QCOMPARE(got.rows.size(), 2);
    QCOMPARE(got.rows.at(1).siteId.toInt(), 12);
    QCOMPARE(got.figures.at(0).bytes, 40000);
    QCOMPARE(got.figures.at(1).bytes, 80000);
    QCOMPARE(got.totalBytes, 120000);
    const double seconds = PageServer::PacedSeconds(40000, 100000) + PageServer::PacedSeconds(80000, 100000);
    const double expected = 120000 / seconds;
    // The bound is 5% above the computed rate and half of it below, since a busy machine only
    // slows the download.
    QVERIFY2(got.bytesPerSecond <= expected * 1.05 && got.bytesPerSecond >= expected * 0.5,
             qPrintable(QStringLiteral("%1 B/s, expected about %2").arg(got.bytesPerSecond).arg(expected)));
    // The milliseconds of the lists and the upload tell the same time.
    QVERIFY(got.totalMilliseconds >= seconds * 1000 * 0.95 && got.totalMilliseconds <= seconds * 1000 * 2);
    // The millisecond total may differ from the microseconds by at most 2 ms of rounding.
    QVERIFY(std::abs(got.totalMilliseconds - got.totalMicroseconds / 1000.0) <= 2);
    // The rows' milliseconds add up exactly to the total, with no rounding drift.
    QCOMPARE(got.figures.at(0).milliseconds + got.figures.at(1).milliseconds, got.totalMilliseconds);

    // A failing upload reaches the caller, and the runner is idle again.
    runner.setStandardRunCompleted([](const TStandardRunResult &) { throw std::runtime_error("upload failed"); });
    // An exception thrown by the hook passes out of Run, yet afterward Running() is false again.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner.Run(rows, 0));
    QVERIFY(!runner.Running());
    QCOMPARE(runner.FTestKind, std::uint8_t(2));
}

void TestRunner::aRunNeverStartsInsideAnother()
{
    PageServer server;
    // 100000 bytes at 500000 bytes per second give progress updates while the outer download runs.
    server.setRoute("/slow", PageServer::Paced(100000, 500000));
    TTestRunner runner;
    TRunSummary inner;
    bool tried = false;
    // Tried in the middle of the outer run's download.
    QObject::connect(&runner, &TTestRunner::rowProgress, &runner, [&] {
        if (tried)
            return;
        tried = true;
        inner = runner.Run(Rows({server.host() + QStringLiteral("/other")}), 1);
    });
    const TRunSummary outer = runner.Run(Rows({server.host() + QStringLiteral("/slow")}), 1);
    QVERIFY(tried);
    // The nested Run returns at once, not completed, and /other is never requested.
    QVERIFY(!inner.completed);
    QVERIFY(outer.completed);
    QCOMPARE(outer.totalBytes, 100000);
    QCOMPARE(server.requestCount("/other"), 0);
}

void TestRunner::applicationEndingStopsTheRun()
{
    PageServer server;
    server.setRoute("/slow", PageServer::Paced(2000000, 200000));
    TTestRunner runner;
    // The application ends while the first download runs.
    QObject::connect(&runner, &TTestRunner::rowProgress, &runner, [] { QCoreApplication::exit(0); });
    QElapsedTimer clock;
    clock.start();
    const TRunSummary s = runner.Run(Rows({server.host() + QStringLiteral("/slow"), server.host() + QStringLiteral("/slow")}), 1);
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(!s.completed);
    QCOMPARE(server.requestCount("/slow"), 1);
}

// QTEST_GUILESS_MAIN supplies a QCoreApplication, and the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
