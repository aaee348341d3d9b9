#include "CurlFetcher.h"
#include "MemoryStream.h"
#include "PageServer.h"
#include "SystemFetcher.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

// Whether this process's TCP socket whose local port is the given one has TCP_NODELAY set; -1
// when there is no such socket.
int NoDelayOfLocalPort(quint16 port)
{
    int result = -1;
    DIR *fds = ::opendir("/proc/self/fd");
    while (const dirent *e = fds ? ::readdir(fds) : nullptr) {
        const int fd = std::atoi(e->d_name);
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            continue;
        const quint16 local = a.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port)
                              : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                                                        : 0;
        int protocol = 0;
        length = sizeof protocol;
        if (local != port || ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
            continue;
        int on = 0;
        length = sizeof on;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        result = on ? 1 : 0;
    }
    if (fds)
        ::closedir(fds);
    return result;
}

// A certificate authority and a certificate for 127.0.0.1 that it signed, made with openssl(1)
// in a scratch folder; "ca.pem" is what clients are to trust.
struct LocalCa {
    QTemporaryDir dir;
    QString error;

    LocalCa()
    {
        const QString d = dir.path();
        auto run = [&](const QStringList &arguments) {
            QProcess p;
            p.setWorkingDirectory(d);
            p.start(QStringLiteral("openssl"), arguments);
            if (!p.waitForFinished(60000) || p.exitCode() != 0)
                error = QStringLiteral("openssl %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
            return error.isEmpty();
        };
        QFile ext(d + QStringLiteral("/ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly)
            || ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0) {
            error = QStringLiteral("cannot write the extensions");
            return;
        }
        ext.close();
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key", "-out",
             "ca.pem", "-days", "2", "-subj", "/CN=Veloqua test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign"})
            && run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out",
                    "server.csr", "-subj", "/CN=127.0.0.1"})
            && run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.pem", "-days", "2", "-extfile", "ext.cnf"});
    }
    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// An HTTPS server on 127.0.0.1 for the TLS cases, on a thread of its own: every request gets the
// same small body and the connection is closed. When a request arrives it notes whether the
// client's socket (in this same process) had TCP_NODELAY.
class TlsPageServer
{
public:
    explicit TlsPageServer(const LocalCa &ca)
    {
        QFile certificate(ca.file("server.pem"));
        QFile key(ca.file("server.key"));
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate.readAll()));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        m_thread.start();
        auto *server = new QSslServer;
        server->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, server, &QObject::deleteLater);
        QMetaObject::invokeMethod(
            server,
            [this, server, configuration] {
                server->setSslConfiguration(configuration);
                server->listen(QHostAddress::LocalHost, 0);
                m_port = server->serverPort();
                QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this, server] {
                    while (QTcpSocket *socket = server->nextPendingConnection())
                        serve(socket);
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~TlsPageServer()
    {
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    int requests() const { return m_requests; }
    int requestsWithoutNoDelay() const { return m_withoutNoDelay; }

private:
    void serve(QTcpSocket *socket)
    {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n") || head->isEmpty())
                return;
            head->clear();
            ++m_requests;
            if (NoDelayOfLocalPort(socket->peerPort()) != 1)
                ++m_withoutNoDelay;
            const QByteArray body(4000, 'z');
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4000\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QThread m_thread;
    quint16 m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_withoutNoDelay{0};
};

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
    void badAnswersFailAlike_data();
    void badAnswersFailAlike();
    void https_data();
    void https();
    void stepsThatCannotBeTimedAreNotMeasured();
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
    paced.bytesPerSecond = 200000; // about 1 s: a loaded machine's pause of 100 ms leaves room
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
    // The system engine gives no first byte when its thread was kept from hearing of the request
    // at once (a loaded machine): such a download is taken again, a wrong figure never is.
    TFetchPhases p;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Outcome out;
        Fetch(*fetcher, server.host() + QStringLiteral("/late"), out);
        QVERIFY(out.result);
        QCOMPARE(out.counted, kBytes);
        p = fetcher->Status().phases;
        if (p.firstByteUs != -1 || engine == u"curl")
            break;
    }
    const QString all = QStringLiteral("lookup %1 connect %2 tls %3 first byte %4 transfer %5 us")
                            .arg(p.lookupUs)
                            .arg(p.connectUs)
                            .arg(p.tlsUs)
                            .arg(p.firstByteUs)
                            .arg(p.transferUs);
    const int slackMs = engine == u"curl" ? 0 : test::kSystemEngineSlackMs;
    QVERIFY2(p.firstByteUs >= (kDelayMs - slackMs) * 1000 && p.firstByteUs < (kDelayMs + 100) * 1000, qPrintable(all));
    QVERIFY2(p.transferUs >= qint64(PageServer::PacedSeconds(kBytes, kPace) * 1e6 * 0.9), qPrintable(all));
    // A host given as an address: no lookup to speak of, a connection on loopback, no TLS.
    QVERIFY2(p.lookupUs >= 0 && p.lookupUs < 50000, qPrintable(all));
    // The system engine hears of the connection and the request through Qt's queued signals:
    // when both came at once, the connection is not measured (never a made-up figure).
    if (engine == u"curl")
        QVERIFY2(p.connectUs >= 0 && p.connectUs < 50000, qPrintable(all));
    else
        QVERIFY2(p.connectUs == -1 || (p.connectUs > 0 && p.connectUs < 50000), qPrintable(all));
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
    if (v6Server && !server.listening())
        QSKIP("this machine has no ::1");
    QVERIFY(server.listening());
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

void TestFetchers::badAnswersFailAlike_data()
{
    // Both engines: a body shorter than announced or under a length that is no length is a
    // failed file, counted with the bytes that came; a body longer than announced is counted up
    // to the length; a redirect loop is given up after the same number of requests.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("length"); // the Content-Length header sent; empty: none
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("error"); // in part; empty: none
    const QByteArray body(5000, 'b');
    for (const char *engine : {"curl", "system", kWarm}) {
        auto row = [engine](const char *name) -> QTestData & { return QTest::addRow("%s: %s", engine, name); };
        row("length right") << engine << QByteArray("5000") << body << qint64(5000) << QString();
        row("no length") << engine << QByteArray() << body << qint64(5000) << QString();
        row("the same length twice") << engine << QByteArray("5000, 5000") << body << qint64(5000) << QString();
        row("too large to be a length") << engine << QByteArray("99999999999999999999999") << body << qint64(5000)
                                        << "invalid Content-Length";
        row("negative") << engine << QByteArray("-5") << body << qint64(5000) << "invalid Content-Length";
        row("not a number") << engine << QByteArray("12abc") << body << qint64(5000) << "invalid Content-Length";
        row("two lengths") << engine << QByteArray("5000, 4000") << body << qint64(5000) << "invalid Content-Length";
        row("shorter than announced") << engine << QByteArray("8000") << body << qint64(5000) << "5000 of 8000";
        row("longer than announced") << engine << QByteArray("3000") << body << qint64(3000) << QString();
        row("redirect loop") << engine << QByteArray("loop") << QByteArray() << qint64(0) << "redirect";
    }
}

void TestFetchers::badAnswersFailAlike()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, length);
    QFETCH(QByteArray, body);
    QFETCH(qint64, bytes);
    QFETCH(QString, error);
    PageServer server;
    PageServer::Route route = PageServer::Page(body);
    route.sendContentLength = false;
    if (!length.isEmpty())
        route.headers.append(qMakePair(QByteArrayLiteral("Content-Length"), length));
    server.setRoute("/answer", route);
    server.setRoute("/loop1", PageServer::Redirect("/loop2"));
    server.setRoute("/loop2", PageServer::Redirect("/loop1"));
    const bool loop = length == "loop";
    auto fetcher = MakeFetcher(engine, &server);
    Outcome out;
    Fetch(*fetcher, server.host() + (loop ? QStringLiteral("/loop1") : QStringLiteral("/answer")), out);
    const QString said = fetcher->Status().error;
    QCOMPARE(out.counted, bytes);
    QCOMPARE(out.stream.Size(), bytes);
    if (error.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(said.contains(error, Qt::CaseInsensitive), qPrintable(said));
    // The first request and five redirections, with either engine.
    if (loop)
        QCOMPARE(server.requests().size(), 6);
}

void TestFetchers::https_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("curl") << "curl";
    QTest::newRow("system") << "system";
}

void TestFetchers::https()
{
    // A page and its files over TLS from one server, each on its own connection: the second
    // one on resumes the TLS session, whose last handshake message and the request are two
    // small writes in a row. Without TCP_NODELAY the request then waits for the server's
    // delayed acknowledgement (40 ms a file).
    QFETCH(QString, engine);
    static LocalCa ca; // made once for the rows
    if (!ca.error.isEmpty())
        QSKIP(qPrintable(ca.error));
    TlsPageServer server(ca);
    QVERIFY(server.port() != 0);
    qputenv("SSL_CERT_FILE", QFile::encodeName(ca.file("ca.pem")));
    auto fetcher = MakeFetcher(engine);
    for (int i = 0; i < 5; ++i) {
        Outcome out;
        Fetch(*fetcher, QStringLiteral("https://127.0.0.1:%1/f%2.png").arg(server.port()).arg(i), out);
        QVERIFY2(fetcher->Status().error.isEmpty(), qPrintable(fetcher->Status().error));
        QCOMPARE(out.counted, 4000);
        QCOMPARE(fetcher->Status().httpStatus, 200);
    }
    QCOMPARE(server.requests(), 5);
    QCOMPARE(server.requestsWithoutNoDelay(), 0);
}

void TestFetchers::stepsThatCannotBeTimedAreNotMeasured()
{
    // The system engine hears of its steps through Qt's queued signals. Here the thread is
    // busy for longer than the whole exchange (the server waits 150 ms before it answers), so
    // the news of the connection, the request and the answer arrive together: their gaps say
    // nothing, and the steps are not measured rather than shown as about 0 ms.
    PageServer server;
    PageServer::Route late = PageServer::Page(QByteArray(2000, 'l'));
    late.delayMs = 150;
    server.setRoute("/late", late);
    for (const bool busy : {false, true}) {
        TSystemFetcher fetcher;
        if (busy)
            QTimer::singleShot(0, &fetcher, [] { QThread::msleep(400); });
        Outcome out;
        Fetch(fetcher, server.host() + QStringLiteral("/late"), out);
        QCOMPARE(out.counted, 2000);
        const TFetchPhases p = fetcher.Status().phases;
        const QString all = QStringLiteral("busy %1: connect %2 first byte %3 transfer %4 us")
                                .arg(busy)
                                .arg(p.connectUs)
                                .arg(p.firstByteUs)
                                .arg(p.transferUs);
        QVERIFY2(p.connectUs == -1 || p.connectUs > 0, qPrintable(all));
        QVERIFY2(p.firstByteUs == -1 || p.firstByteUs >= (150 - test::kSystemEngineSlackMs) * 1000, qPrintable(all));
        // (Measured when the thread is idle: the phases test above says so.)
        if (busy)
            QVERIFY2(p.firstByteUs == -1 && p.connectUs == -1, qPrintable(all));
    }
}

QTEST_GUILESS_MAIN(TestFetchers)
#include "tst_fetchers.moc"
