#include "CurlFetcher.h"
#include "MemoryStream.h"
#include "PageServer.h"
#include "SystemFetcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vq;
using test::PageServer;

namespace {

// "curl", "system", or "system warm": the system engine that has just fetched a small file from
// the same server, which it then reads through a buffered socket (the others without one).
const char *const kWarm = "system warm";

// warmHost: the host the warm-up names, when not the server's address.
std::unique_ptr<TPageFetcher> MakeFetcher(const QString &engine, PageServer *server = nullptr, const QString &warmHost = {})
{
    if (engine == u"curl")
        return std::make_unique<TCurlFetcher>();
    auto fetcher = std::make_unique<TSystemFetcher>();
    if (engine == QLatin1String(kWarm)) {
        server->setRoute("/warm-up", PageServer::Page("small"));
        TMemoryStream stream;
        if (!fetcher->Fetch((warmHost.isEmpty() ? server->host() : warmHost) + QStringLiteral("/warm-up"), stream) || stream.Data() != "small")
            qWarning("the warm-up download failed");
        server->clearRequests();
    }
    return fetcher;
}

struct Outcome {
    bool result = false;
    qint64 counted = 0; // sum of DocData
    TMemoryStream stream;
};

void Fetch(TPageFetcher &fetcher, const QString &address, Outcome &out)
{
    QObject::connect(&fetcher, &TPageFetcher::DocData, &fetcher, [&out](qint64 n) { out.counted += n; });
    out.result = fetcher.Fetch(address, out.stream);
    QObject::disconnect(&fetcher, &TPageFetcher::DocData, nullptr, nullptr);
}

// kText, and the same gzip-compressed (Qt writes no gzip; made with Python's gzip module).
const QByteArray kText = QByteArray("The same line of text, again and again. ").repeated(64);
const char kGzippedText[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\xc9\x48\x55\x28\x4e\xcc\x4d\x55\xc8"
    "\xc9\xcc\x4b\x55\xc8\x4f\x53\x28\x49\xad\x28\xd1\x51\x48\x4c\x4f\xcc\xcc\x53\x48"
    "\xcc\x4b\x81\xb0\xf4\x14\x42\x46\xd5\x8d\xaa\x1b\x55\x37\xaa\x6e\x54\xdd\xa8\xba"
    "\x51\x75\xa3\xea\x46\xd5\x0d\x0b\x75\x00\x02\xac\xd2\xda\x00\x0a\x00\x00";

// A port on which nobody listens.
quint16 ClosedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed when s goes
}

} // namespace

class TestFetchers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void curlRequest();
    void systemRequest();
    void results_data();
    void results();
    void onlyHttpAndHttps_data();
    void onlyHttpAndHttps();
    void abortKeepsWhatArrived_data();
    void abortKeepsWhatArrived();
    void eventLoopRunsDuringADownload_data();
    void eventLoopRunsDuringADownload();
    void curlThroughTheProxy();
    void largePageIsCountedAndKeptUpToTheLimit_data();
    void largePageIsCountedAndKeptUpToTheLimit();
    void phases_data();
    void phases();
    void ipVersions_data();
    void ipVersions();
    void bytesCountedAsTheyArrived_data();
    void bytesCountedAsTheyArrived();
};

void TestFetchers::curlRequest()
{
    PageServer server;
    server.setRoute("/dir/page.htm", PageServer::Page("<html>hello</html>"));
    TCurlFetcher fetcher;
    Outcome out;
    Fetch(fetcher, server.host() + QStringLiteral("/dir/page.htm"), out);
    QVERIFY(out.result);
    QCOMPARE(out.stream.Data(), QByteArray("<html>hello</html>"));
    QCOMPARE(out.counted, 18);
    QCOMPARE(server.requests().size(), 1);
    const PageServer::Request r = server.requests().constFirst();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QByteArray("/dir/page.htm"));
    QCOMPARE(r.version, QByteArray("HTTP/1.0"));
    QCOMPARE(r.headers.value("user-agent"), QByteArray("Veloqua/1.0"));
    QCOMPARE(r.headers.value("accept"), QByteArray("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    // No referrer, no compression, no cache directives.
    QVERIFY(!r.headers.contains("referer"));
    QVERIFY(!r.headers.contains("accept-encoding"));
    QVERIFY(!r.headers.contains("pragma"));
    QVERIFY(!r.headers.contains("cache-control"));
}

void TestFetchers::systemRequest()
{
    PageServer server;
    server.setRoute("/", PageServer::Page("root page"));
    TSystemFetcher fetcher;
    Outcome out;
    Fetch(fetcher, server.host(), out);
    QVERIFY(out.result);
    QCOMPARE(out.stream.Data(), QByteArray("root page"));
    const PageServer::Request r = server.requests().constFirst();
    QCOMPARE(r.path, QByteArray("/"));
    QCOMPARE(r.headers.value("user-agent"), QByteArray("Veloqua/1.0"));
    // Always a fresh copy from the origin.
    QCOMPARE(r.headers.value("cache-control"), QByteArray("no-cache"));
}

void TestFetchers::results_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("result");
    QTest::addColumn<qint64>("bytes");
    for (const char *engine : {"curl", "system", kWarm}) {
        const bool curl = QByteArray(engine) == "curl";
        auto row = [engine](const char *name) -> QTestData & { return QTest::addRow("%s: %s", engine, name); };
        row("200") << engine << QByteArray("/ok") << true << qint64(5);
        // An error page is counted; the built-in client calls it a failure, the system engine
        // a page like any other.
        row("404") << engine << QByteArray("/missing") << !curl << qint64(35);
        row("500") << engine << QByteArray("/broken") << !curl << qint64(10);
        row("401") << engine << QByteArray("/login") << true << qint64(6);
        row("407") << engine << QByteArray("/proxyauth") << true << qint64(6);
        row("redirect") << engine << QByteArray("/moved") << true << qint64(5);
        row("5 redirections") << engine << QByteArray("/r5") << true << qint64(5);
        row("6 redirections") << engine << QByteArray("/r6") << !curl << qint64(0);
        row("redirect loop") << engine << QByteArray("/loop1") << !curl << qint64(0);
        row("reset mid-body") << engine << QByteArray("/reset") << !curl << qint64(3000);
        row("binary junk") << engine << QByteArray("/junk") << true << qint64(4096);
        row("empty body") << engine << QByteArray("/empty") << true << qint64(0);
        row("1 MiB") << engine << QByteArray("/mib") << true << qint64(1024 * 1024);
        row("1 MiB, no length") << engine << QByteArray("/mib-unannounced") << true << qint64(1024 * 1024);
    }
}

void TestFetchers::results()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, path);
    QFETCH(bool, result);
    QFETCH(qint64, bytes);
    PageServer server;
    server.setRoute("/ok", PageServer::Page("hello"));
    server.setRoute("/missing", PageServer::Status(404, "Not Found", "<html><body>Not found</body></html>"));
    server.setRoute("/broken", PageServer::Status(500, "Server Error", "<p>oops</p"));
    server.setRoute("/login", PageServer::Status(401, "Unauthorized", "log in"));
    server.setRoute("/proxyauth", PageServer::Status(407, "Proxy Authentication Required", "log in"));
    server.setRoute("/moved", PageServer::Redirect("/ok"));
    for (int i = 1; i <= 6; ++i)
        server.setRoute("/r" + QByteArray::number(i), PageServer::Redirect(i == 1 ? "/ok" : "/r" + QByteArray::number(i - 1), 301));
    server.setRoute("/loop1", PageServer::Redirect("/loop2"));
    server.setRoute("/loop2", PageServer::Redirect("/loop1"));
    PageServer::Route reset = PageServer::Page(QByteArray(10000, 'x'));
    reset.fault = PageServer::Fault::ResetMidBody;
    reset.faultAfterBytes = 3000;
    server.setRoute("/reset", reset);
    QByteArray junk(4096, Qt::Uninitialized);
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 256);
    server.setRoute("/junk", PageServer::Page(junk, "application/octet-stream"));
    server.setRoute("/empty", PageServer::Page(QByteArray()));
    PageServer::Route mib = PageServer::Page(QByteArray());
    mib.generatedBytes = 1024 * 1024;
    server.setRoute("/mib", mib);
    mib.sendContentLength = false;
    server.setRoute("/mib-unannounced", mib);

    auto fetcher = MakeFetcher(engine, &server);
    Outcome out;
    Fetch(*fetcher, server.host() + QString::fromLatin1(path), out);
    QCOMPARE(out.result, result);
    QCOMPARE(out.counted, bytes);
    QCOMPARE(out.stream.Size(), bytes);
}

void TestFetchers::onlyHttpAndHttps_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("result");
    for (const char *engine : {"curl", "system"}) {
        QTest::addRow("%s: capital scheme", engine) << engine << "HTTP://%1/ok" << true;
        QTest::addRow("%s: no scheme", engine) << engine << "%1/ok" << true;
        QTest::addRow("%s: spaces around", engine) << engine << "  http://%1/ok\t" << true;
        QTest::addRow("%s: another scheme of letters, digits and signs", engine) << engine << "x-1.a+b://%1/ok" << false;
        QTest::addRow("%s: file", engine) << engine << "file:///etc/hostname" << false;
        QTest::addRow("%s: ftp", engine) << engine << "ftp://%1/ok" << false;
        QTest::addRow("%s: data", engine) << engine << "data:text/plain,hello" << false;
        QTest::addRow("%s: empty", engine) << engine << "" << false;
    }
}

void TestFetchers::onlyHttpAndHttps()
{
    QFETCH(QString, engine);
    QFETCH(QString, address);
    QFETCH(bool, result);
    PageServer server;
    server.setRoute("/ok", PageServer::Page("hello"));
    auto fetcher = MakeFetcher(engine);
    Outcome out;
    Fetch(*fetcher, QString(address).replace(QLatin1String("%1"), server.host()), out);
    QCOMPARE(out.result, result);
    QCOMPARE(out.counted, result ? 5 : 0);
    QCOMPARE(server.requests().size(), result ? 1 : 0);
}

void TestFetchers::abortKeepsWhatArrived_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("result");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("curl, stalled after headers") << "curl" << true << false << qint64(2000);
    QTest::newRow("system, stalled after headers") << "system" << true << true << qint64(2000);
    QTest::newRow("system warm, stalled after headers") << kWarm << true << true << qint64(2000);
    QTest::newRow("curl, never answers") << "curl" << false << false << qint64(0);
    QTest::newRow("system, never answers") << "system" << false << false << qint64(0);
    QTest::newRow("curl, closed port") << "curl" << false << false << qint64(-1);
    QTest::newRow("system, closed port") << "system" << false << false << qint64(-1);
}

void TestFetchers::abortKeepsWhatArrived()
{
    QFETCH(QString, engine);
    QFETCH(bool, answers);
    QFETCH(bool, result);
    QFETCH(qint64, bytes);
    PageServer server;
    PageServer::Route route = PageServer::Page(QByteArray(100000, 'y'));
    route.fault = answers ? PageServer::Fault::StallAfterHeaders : PageServer::Fault::NeverAnswer;
    route.faultAfterBytes = 2000;
    server.setRoute("/slow", route);
    const QString address = bytes < 0 ? QStringLiteral("127.0.0.1:%1/slow").arg(ClosedPort())
                                      : server.host() + QStringLiteral("/slow");
    auto fetcher = MakeFetcher(engine, &server);
    Outcome out;
    // Aborted once the transfer has got as far as it ever will: the bytes before the stall have
    // arrived, or the silent server has the request.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, fetcher.get(), [&] {
        if (answers ? out.counted >= 2000 : server.requestCount("/slow") > 0)
            fetcher->Abort();
    });
    poll.start(5);
    Fetch(*fetcher, address, out);
    QCOMPARE(out.result, result);
    QCOMPARE(out.counted, std::max<qint64>(bytes, 0));
    QVERIFY(!fetcher->ApplicationEnding());
    fetcher->Abort(); // nothing runs: harmless
}

void TestFetchers::eventLoopRunsDuringADownload_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("curl") << "curl";
    QTest::newRow("system") << "system";
    QTest::newRow("system warm") << kWarm;
}

void TestFetchers::eventLoopRunsDuringADownload()
{
    QFETCH(QString, engine);
    PageServer server;
    PageServer::Route paced = PageServer::Page(QByteArray());
    paced.generatedBytes = 200000;
    paced.bytesPerSecond = 500000; // about 0.4 s
    server.setRoute("/paced", paced);
    auto fetcher = MakeFetcher(engine, &server);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    // When each block was announced, and how many bytes had arrived by then.
    QElapsedTimer clock;
    QList<QPair<qint64, qint64>> blocks; // (milliseconds since the start, bytes so far)
    qint64 seen = 0;
    QObject::connect(fetcher.get(), &TPageFetcher::DocData, fetcher.get(), [&](qint64 n) {
        seen += n;
        blocks.append({clock.elapsed(), seen});
    });
    clock.start();
    Outcome out;
    Fetch(*fetcher, server.host() + QStringLiteral("/paced"), out);
    QCOMPARE(out.counted, 200000);
    QCOMPARE(seen, 200000);
    QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("%1 timer ticks").arg(ticks)));
    QVERIFY(out.stream.Data().startsWith("abcdefghijklmnopqrstuvwxyzabc"));
    // Blocks were announced one after another as they came, not as one lump at the end: many
    // of them, and half the body was announced well before the last block.
    QVERIFY2(blocks.size() >= 10, qPrintable(QString::number(blocks.size())));
    qint64 halfAt = -1;
    for (const auto &[ms, bytes] : std::as_const(blocks)) {
        if (bytes >= 100000) {
            halfAt = ms;
            break;
        }
    }
    const qint64 lastAt = blocks.constLast().first;
    QVERIFY2(lastAt - halfAt >= 100, qPrintable(QStringLiteral("half at %1 ms, last at %2 ms").arg(halfAt).arg(lastAt)));
}

void TestFetchers::curlThroughTheProxy()
{
    // The proxy is another local server; the page's host does not exist, so only the proxy can
    // have answered.
    PageServer proxy;
    proxy.setRoute("http://page.invalid/x.htm", PageServer::Page("via proxy"));
    TCurlFetcher fetcher;
    fetcher.SetProxy(QStringLiteral("127.0.0.1"), QString::number(proxy.port()));
    Outcome out;
    Fetch(fetcher, QStringLiteral("page.invalid/x.htm"), out);
    QVERIFY(out.result);
    QCOMPARE(out.stream.Data(), QByteArray("via proxy"));
    QCOMPARE(proxy.requests().constFirst().path, QByteArray("http://page.invalid/x.htm"));

    // Cleared: straight to the origin again, whatever the environment names.
    PageServer origin;
    origin.setRoute("/y", PageServer::Page("direct"));
    fetcher.SetProxy(QString(), QString());
    const QByteArray oldProxy = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:1");
    Outcome direct;
    Fetch(fetcher, origin.host() + QStringLiteral("/y"), direct);
    qputenv("http_proxy", oldProxy);
    QCOMPARE(direct.stream.Data(), QByteArray("direct"));
    QCOMPARE(proxy.requests().size(), 1);
}

void TestFetchers::largePageIsCountedAndKeptUpToTheLimit_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("curl") << "curl";
    QTest::newRow("system") << "system";
    QTest::newRow("system warm") << kWarm;
}

void TestFetchers::largePageIsCountedAndKeptUpToTheLimit()
{
    QFETCH(QString, engine);
    PageServer server;
    PageServer::Route big = PageServer::Page(QByteArray());
    big.generatedBytes = 50 * 1024 * 1024;
    server.setRoute("/big", big);
    auto fetcher = MakeFetcher(engine, &server);
    qint64 counted = 0;
    int blocks = 0;
    QObject::connect(fetcher.get(), &TPageFetcher::DocData, [&](qint64 n) {
        counted += n;
        ++blocks;
        if (engine != u"curl")
            QVERIFY(n <= 1024);
    });
    TMemoryStream stream(1024 * 1024);
    QVERIFY(fetcher->Fetch(server.host() + QStringLiteral("/big"), stream));
    QCOMPARE(counted, 50 * 1024 * 1024);
    QCOMPARE(stream.Size(), 50 * 1024 * 1024);
    QCOMPARE(stream.Data().size(), 1024 * 1024);
    if (engine != u"curl")
        QVERIFY(blocks >= 50 * 1024); // reads of at most 1,024 bytes
}

void TestFetchers::phases_data()
{
    eventLoopRunsDuringADownload_data();
}

void TestFetchers::phases()
{
    // The server waits before its status line, then paces the body: the first byte comes that
    // long after the request, and the transfer takes at least the pace's time.
    QFETCH(QString, engine);
    constexpr int kDelayMs = 150;
    constexpr qint64 kBytes = 100000;
    constexpr qint64 kPace = 1000000;
    PageServer server;
    PageServer::Route late = PageServer::Paced(kBytes, kPace);
    late.delayMs = kDelayMs;
    server.setRoute("/late", late);
    auto fetcher = MakeFetcher(engine, &server);
    Outcome out;
    Fetch(*fetcher, server.host() + QStringLiteral("/late"), out);
    QVERIFY(out.result);
    QCOMPARE(out.counted, kBytes);
    const TFetchPhases p = fetcher->Status().phases;
    const QString all = QStringLiteral("lookup %1 connect %2 tls %3 first byte %4 transfer %5 us")
                            .arg(p.lookupUs)
                            .arg(p.connectUs)
                            .arg(p.tlsUs)
                            .arg(p.firstByteUs)
                            .arg(p.transferUs);
    QVERIFY2(p.firstByteUs >= kDelayMs * 1000 && p.firstByteUs < (kDelayMs + 100) * 1000, qPrintable(all));
    QVERIFY2(p.transferUs >= qint64(PageServer::PacedSeconds(kBytes, kPace) * 1e6 * 0.9), qPrintable(all));
    // A host given as an address: no lookup to speak of, a connection on loopback, no TLS.
    QVERIFY2(p.lookupUs >= 0 && p.lookupUs < 50000, qPrintable(all));
    QVERIFY2(p.connectUs >= 0 && p.connectUs < 50000, qPrintable(all));
    QCOMPARE(p.tlsUs, 0);
    QCOMPARE(fetcher->Status().remoteAddress, QStringLiteral("127.0.0.1"));

    // Nobody listening: no answer, so no first byte and no transfer.
    Outcome refused;
    Fetch(*fetcher, QStringLiteral("127.0.0.1:%1/").arg(ClosedPort()), refused);
    QCOMPARE(fetcher->Status().phases.firstByteUs, -1);
    QCOMPARE(fetcher->Status().phases.transferUs, -1);
}

void TestFetchers::ipVersions_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("v6Server");
    QTest::addColumn<bool>("byName"); // "localhost" instead of the address
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("address"); // connected to; empty: the download fails
    for (const char *engine : {"curl", "system", kWarm}) {
        auto row = [engine](const char *name) -> QTestData & { return QTest::addRow("%s: %s", engine, name); };
        row("::1, IPv6 only") << engine << true << false << 6 << QByteArray("/x") << QStringLiteral("::1");
        row("::1, IPv4 only") << engine << true << false << 4 << QByteArray("/x") << QString();
        row("::1, automatic") << engine << true << false << 0 << QByteArray("/x") << QStringLiteral("::1");
        row("localhost, IPv4 only") << engine << false << true << 4 << QByteArray("/x") << QStringLiteral("127.0.0.1");
        row("localhost, IPv4 only, redirected") << engine << false << true << 4 << QByteArray("/moved")
                                                << QStringLiteral("127.0.0.1");
        // localhost has no IPv6 address here, or one nobody listens on.
        row("localhost on 127.0.0.1, IPv6 only") << engine << false << true << 6 << QByteArray("/x") << QString();
    }
}

void TestFetchers::ipVersions()
{
    QFETCH(QString, engine);
    QFETCH(bool, v6Server);
    QFETCH(bool, byName);
    QFETCH(int, version);
    QFETCH(QByteArray, path);
    QFETCH(QString, address);
    PageServer server(v6Server ? PageServer::Loopback::V6 : PageServer::Loopback::V4);
    if (!server.listening())
        QSKIP("this machine has no ::1");
    server.setRoute("/x", PageServer::Page("twelve bytes"));
    server.setRoute("/moved", PageServer::Redirect("/x"));
    const QString host = byName ? QStringLiteral("localhost:%1").arg(server.port()) : server.host();
    auto fetcher = MakeFetcher(engine, &server, host);
    fetcher->SetIpVersion(IpVersionFromNumber(version));
    Outcome out;
    QElapsedTimer clock;
    clock.start();
    Fetch(*fetcher, host + QString::fromLatin1(path), out);
    const TFetchStatus &status = fetcher->Status();
    if (address.isEmpty()) {
        // Fails at once and says why; the server never heard of it.
        QVERIFY(!out.result);
        QVERIFY(!status.error.isEmpty());
        QCOMPARE(out.counted, 0);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(!fetcher->ApplicationEnding());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        return;
    }
    QVERIFY2(out.result, qPrintable(status.error));
    QCOMPARE(out.counted, 12);
    QCOMPARE(status.remoteAddress, address);
    // Every request names the host as the site list gives it, whatever address it went to, and
    // the address the body came from is the site's.
    for (const PageServer::Request &r : server.requests())
        QCOMPARE(r.headers.value("host"), host.toUtf8());
    QCOMPARE(status.url.host(), byName ? QStringLiteral("localhost") : QStringLiteral("::1"));
    QCOMPARE(status.url.path(), QStringLiteral("/x"));
    QCOMPARE(server.requests().size(), path == "/x" ? 1 : 2);
}

void TestFetchers::bytesCountedAsTheyArrived_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("unasked"); // the server compresses whatever the request says
    for (const char *engine : {"curl", "system"}) {
        QTest::addRow("%s: gzip only when offered", engine) << engine << false;
        QTest::addRow("%s: gzip unasked", engine) << engine << true;
    }
}

void TestFetchers::bytesCountedAsTheyArrived()
{
    // What crossed the wire is counted: neither engine offers compression, and neither decodes
    // a body that a server compresses anyway.
    QFETCH(QString, engine);
    QFETCH(bool, unasked);
    PageServer server;
    PageServer::Route route = PageServer::Page(kText, "text/plain");
    route.gzipBody = QByteArray(kGzippedText, sizeof kGzippedText - 1);
    route.gzipUnasked = unasked;
    server.setRoute("/text", route);
    auto fetcher = MakeFetcher(engine);
    Outcome out;
    Fetch(*fetcher, server.host() + QStringLiteral("/text"), out);
    QVERIFY2(out.result, qPrintable(fetcher->Status().error));
    const QByteArray arrived = unasked ? route.gzipBody : kText;
    QCOMPARE(out.counted, arrived.size());
    QCOMPARE(out.stream.Data(), arrived);
    const QByteArray offered = server.requests().constFirst().headers.value("accept-encoding");
    QVERIFY2(!offered.contains("gzip") && !offered.contains('*'), offered.constData());
}

QTEST_GUILESS_MAIN(TestFetchers)
#include "tst_fetchers.moc"
