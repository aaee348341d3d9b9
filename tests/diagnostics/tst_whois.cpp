// The external address's WHOIS chain against WHOIS servers that the test runs on loopback.
#include "SystemInfoReport.h"
#include "WhoisChain.h"
#include "WhoisCli.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace vq;

namespace {

// A documentation address (TEST-NET-3): public as far as the chain is concerned, and never
// contacted, since the reverse lookup is faked and the query goes to loopback servers.
const QString kAddress = QStringLiteral("203.0.113.7");

// A WHOIS server on a loopback port. It reads the query line and then behaves as told.
class WhoisServer : public QObject
{
public:
    enum class Mode { Answer, Silent, NeverClose, Drip };

    explicit WhoisServer(Mode mode = Mode::Answer, QByteArray answer = QByteArray())
        : m_mode(mode)
        , m_answer(std::move(answer))
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }
    QStringList queries;
    int connections = 0;
    int delayMs = 0; // before the answer
    void setAnswer(const QByteArray &answer) { m_answer = answer; }

private:
    void onRead(QTcpSocket *s)
    {
        if (!s->canReadLine())
            return;
        queries << QString::fromUtf8(s->readLine());
        switch (m_mode) {
        case Mode::Answer:
            QTimer::singleShot(delayMs, s, [this, s] {
                s->write(m_answer);
                s->disconnectFromHost();
            });
            break;
        case Mode::NeverClose:
            s->write(m_answer);
            break;
        case Mode::Silent:
            break;
        case Mode::Drip: {
            auto *t = new QTimer(s);
            connect(t, &QTimer::timeout, s, [s] { s->write("x"); });
            t->start(20);
            break;
        }
        }
    }

    Mode m_mode;
    QByteArray m_answer;
    QTcpServer m_server;
};

// Answers every reverse lookup with a fixed result, later, from the event loop.
class FakeResolver : public TReverseResolver
{
public:
    void Lookup(const QString &address, QObject *context,
                std::function<void(int, const QStringList &)> done) override
    {
        asked << address;
        QTimer::singleShot(1, context, [this, done] { done(error, names); });
    }
    int error = 0;
    QStringList names{QStringLiteral("host7.example.net")};
    QStringList asked;
};

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

struct Run {
    QStringList lines;
    QStringList whois; // the lines after "//Whois info"
    qint64 ms = 0;
};

// The test servers are all on loopback, which a referral may not lead to outside the tests.
bool LoopbackOrPublic(const QHostAddress &a)
{
    return a.isLoopback() || IsPublicAddress(a.toString());
}

Run runChain(const QString &server, const QString &address = kAddress, TWhoisLimits limits = TWhoisLimits(),
             std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>(),
             const std::function<void(TWhoisChain *)> &setup = {})
{
    TSystemInfoReport report([] { return TSystemFacts(); });
    report.chain()->setWhoisServer(server);
    report.chain()->setResolver(resolver);
    report.chain()->setLimits(limits);
    report.chain()->setReferralCheck(LoopbackOrPublic);
    if (setup)
        setup(report.chain());
    QSignalSpy done(&report, &TSystemInfoReport::finished);
    QElapsedTimer clock;
    clock.start();
    report.Start(address);
    if (done.isEmpty())
        done.wait(60000);
    Run run;
    run.ms = clock.elapsed();
    run.lines = report.lines();
    const qsizetype header = run.lines.indexOf(QStringLiteral("//Whois info"));
    if (header >= 0)
        run.whois = run.lines.mid(header + 1);
    return run;
}

TWhoisLimits shortLimits()
{
    TWhoisLimits l;
    l.query.connectMs = 500;
    l.query.idleMs = 300;
    l.chainMs = 5000;
    return l;
}

} // namespace

class TestWhois : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void referralWithPort();
    void rwhoisReferral();
    void noReferral_data();
    void noReferral();
    void errors_data();
    void errors();
    void silentServer();
    void neverClosingServer();
    void connectTimeout();
    void serversNamingEachOther();
    void referralLimit();
    void hugeAnswer();
    void manyShortLines();
    void wholeChainLimit();
    void wholeChainLimitSpansReferrals();
    void referralsToLocalAddressesRefused_data();
    void referralsToLocalAddressesRefused();
    void noServerTwice_data();
    void noServerTwice();
    void reverseNames_data();
    void reverseNames();
    void privateAddressesSkipChain_data();
    void privateAddressesSkipChain();
    void reverseLookupFailureStillQueries();
    void lineSplitting();
    void serverTexts_data();
    void serverTexts();
    void realResolverOnLoopback();
};

// A referral to a second server with a port: that server is asked, the first answer's lines come
// before the "Secondary Query: " line, the second answer's after it.
void TestWhois::referralWithPort()
{
    WhoisServer second(WhoisServer::Mode::Answer, "NetRange: 203.0.113.0 - 203.0.113.255\r\nOrgName: Example\r\n");
    WhoisServer first;
    first.setAnswer("NetRange: 203.0.0.0\r\nReferralServer: whois://" + second.address().toUtf8()
                    + "\r\nComment: done\r\n");
    const Run run = runChain(first.address());
    QCOMPARE(first.queries, QStringList{kAddress + "\r\n"});
    QCOMPARE(second.queries, QStringList{kAddress + "\r\n"});
    const QStringList expected{
        "NetRange: 203.0.0.0",
        "ReferralServer: whois://" + second.address(),
        "Comment: done",
        "Secondary Query: " + kAddress + " to " + second.address(),
        "NetRange: 203.0.113.0 - 203.0.113.255",
        "OrgName: Example",
    };
    QCOMPARE(run.whois, expected);
    // The report comes first, with the host name the reverse lookup found.
    QVERIFY(run.lines.contains(QStringLiteral("Machine name:\thost7.example.net")));
    QCOMPARE(run.lines.at(run.lines.indexOf(QStringLiteral("//Whois info")) - 1), QString());
}

// "rwhois://" holds "whois://": the host is taken after it, port and trailing slash as given.
void TestWhois::rwhoisReferral()
{
    WhoisServer second(WhoisServer::Mode::Answer, "network:ID:NET-1\n");
    WhoisServer first(WhoisServer::Mode::Answer, QByteArray());
    first.setAnswer("ReferralServer:  rwhois://" + second.address().toUtf8() + "/   \n");
    const Run run = runChain(first.address());
    QCOMPARE(second.queries.size(), 1);
    QCOMPARE(run.whois.mid(1),
             (QStringList{"Secondary Query: " + kAddress + " to " + second.address() + "/", "network:ID:NET-1"}));
}

void TestWhois::noReferral_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("whois");
    QTest::newRow("plain answer") << QByteArray("OrgName: Example\nCountry: ZZ\n")
                                  << QStringList{"OrgName: Example", "Country: ZZ"};
    QTest::newRow("lower-case referralserver: does not count")
        << QByteArray("referralserver: whois://127.0.0.1:1\r\n") << QStringList{"referralserver: whois://127.0.0.1:1"};
    QTest::newRow("referral without whois://: one line, not followed")
        << QByteArray("ReferralServer: http://127.0.0.1/\n")
        << QStringList{"ReferralServer: http://127.0.0.1/", "Whois referral not followed: it names no whois:// server."};
    QTest::newRow("empty answer") << QByteArray() << QStringList{};
}

void TestWhois::noReferral()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, whois);
    WhoisServer server(WhoisServer::Mode::Answer, answer);
    const Run run = runChain(server.address());
    QCOMPARE(run.whois, whois);
    QCOMPARE(server.queries.size(), 1);
}

void TestWhois::errors_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("line");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1:%1").arg(closedPort())
                             << QStringLiteral("No Whois service available.");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:70000") << QStringLiteral("Error #10022");
}

void TestWhois::errors()
{
    QFETCH(QString, server);
    QFETCH(QString, line);
    const Run run = runChain(server);
    QCOMPARE(run.whois, QStringList{line});
    QVERIFY(run.lines.contains(QStringLiteral("IP: \t") + kAddress));
}

// A server that accepts and never answers: the report is still built, and one line says why
// the answer is missing.
void TestWhois::silentServer()
{
    WhoisServer server(WhoisServer::Mode::Silent);
    const Run run = runChain(server.address(), kAddress, shortLimits());
    QCOMPARE(run.whois, QStringList{"Whois answer cut off: " + server.address() + " sent nothing for 0.3 s."});
    QVERIFY(run.ms < 3000);
}

// A server that answers and keeps the connection open: its lines count, and the chain ends.
void TestWhois::neverClosingServer()
{
    WhoisServer server(WhoisServer::Mode::NeverClose, "OrgName: Example\r\n");
    const Run run = runChain(server.address(), kAddress, shortLimits());
    QCOMPARE(run.whois,
             (QStringList{"OrgName: Example", "Whois answer cut off: " + server.address() + " sent nothing for 0.3 s."}));
}

// A connection the server never takes up: the listening socket's queue is full, so the
// handshake never completes and the connect limit ends the query as a timeout.
void TestWhois::connectTimeout()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &size);
    const quint16 port = ntohs(a.sin_port);
    // Fill the queue.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
        fillers.back()->waitForConnected(300);
    }
    const Run run = runChain(QStringLiteral("127.0.0.1:%1").arg(port), kAddress, shortLimits());
    ::close(listener);
    QCOMPARE(run.whois, QStringList{"Host unreachable."});
}

// Two servers that name each other: each is asked once, then one line ends the loop.
void TestWhois::serversNamingEachOther()
{
    WhoisServer a, b;
    a.setAnswer("ReferralServer: whois://" + b.address().toUtf8() + "\n");
    b.setAnswer("ReferralServer: whois://" + a.address().toUtf8() + "\n");
    const Run run = runChain(a.address());
    QCOMPARE(a.queries.size(), 1);
    QCOMPARE(b.queries.size(), 1);
    QCOMPARE(run.whois.last(),
             "Whois referral to " + a.address() + " not followed: that server was asked already.");
}

// Each server names the next: five referrals are followed, the sixth is not.
void TestWhois::referralLimit()
{
    std::vector<std::unique_ptr<WhoisServer>> servers;
    for (int i = 0; i < 8; ++i)
        servers.push_back(std::make_unique<WhoisServer>());
    for (int i = 0; i + 1 < 8; ++i)
        servers[i]->setAnswer("ReferralServer: whois://" + servers[i + 1]->address().toUtf8() + "\n");
    const Run run = runChain(servers[0]->address());
    for (int i = 0; i < 8; ++i)
        QCOMPARE(servers[i]->queries.size(), i <= 5 ? 1 : 0);
    QCOMPARE(run.whois.filter(QStringLiteral("Secondary Query: ")).size(), 5);
    QCOMPARE(run.whois.last(), "Whois referral to " + servers[6]->address()
                                   + " not followed: 5 referrals are the most followed.");
}

// A 5 MiB answer: 1 MiB of it is kept, then one line says the rest was cut off.
void TestWhois::hugeAnswer()
{
    QByteArray answer;
    const QByteArray line = QByteArray(99, 'a') + "\n"; // 100 bytes
    while (answer.size() < 5 * 1024 * 1024)
        answer += line;
    WhoisServer server(WhoisServer::Mode::Answer, answer);
    const Run run = runChain(server.address());
    QCOMPARE(run.whois.last(), "Whois answer cut off after 1024 KiB from " + server.address() + ".");
    qint64 kept = 0;
    for (const QString &l : run.whois.mid(0, run.whois.size() - 1))
        kept += l.size() + 1;
    QVERIFY2(kept >= 1024 * 1024 && kept <= 1024 * 1024 + 100, qPrintable(QString::number(kept)));
}

// 1 MiB of empty and one-letter lines, within the answer's bound: the report takes them all in
// linear time (row by row into the model took minutes).
void TestWhois::manyShortLines()
{
    QByteArray answer;
    while (answer.size() < 1024 * 1024 - 3)
        answer += answer.size() % 3 ? "\n" : "x\n";
    WhoisServer server(WhoisServer::Mode::Answer, answer);
    const Run run = runChain(server.address());
    QCOMPARE(run.whois.size(), answer.count('\n'));
    QCOMPARE(run.whois.count(QStringLiteral("x")), answer.count("x"));
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));
}

// A server that sends a byte now and then, for ever: the whole chain's limit ends it.
void TestWhois::wholeChainLimit()
{
    WhoisServer server(WhoisServer::Mode::Drip);
    TWhoisLimits limits = shortLimits();
    limits.query.idleMs = 3000; // the drip is never idle that long, however loaded the machine
    limits.chainMs = 1000;
    const Run run = runChain(server.address(), kAddress, limits);
    QCOMPARE(run.whois.last(), QStringLiteral("Whois lookup stopped: no end after 1 s."));
    QVERIFY(run.ms >= 900 && run.ms < 5000);
}

// The bound is for the whole chain: each answer taking most of it, the second one ends past it.
void TestWhois::wholeChainLimitSpansReferrals()
{
    WhoisServer second(WhoisServer::Mode::Answer, "OrgName: Example\n");
    WhoisServer first;
    first.setAnswer("ReferralServer: whois://" + second.address().toUtf8() + "\n");
    // (The second query goes out up to 1 s after the first answer and still within the limit.)
    first.delayMs = second.delayMs = 2000;
    TWhoisLimits limits = shortLimits();
    limits.query.idleMs = 5000;
    limits.chainMs = 3000;
    const Run run = runChain(first.address(), kAddress, limits);
    QCOMPARE(second.queries.size(), 1);
    QCOMPARE(run.whois.last(), QStringLiteral("Whois lookup stopped: no end after 3 s."));
    QVERIFY(!run.whois.contains(QStringLiteral("OrgName: Example")));
}

void TestWhois::referralsToLocalAddressesRefused_data()
{
    QTest::addColumn<QString>("referral"); // "%1": the port of a loopback server that must never be asked
    QTest::newRow("loopback address") << "127.0.0.1:%1";
    QTest::newRow("other loopback address") << "127.8.9.10:%1";
    QTest::newRow("IPv6 loopback") << "[::1]:%1";
    QTest::newRow("localhost") << "localhost:%1";
    QTest::newRow("name that resolves to loopback") << "Intranet.Example:%1";
}

// The first server may be anywhere (here: loopback), but a referral that leads to this computer
// or the local network is refused, named by address or by a name: nothing is connected to.
void TestWhois::referralsToLocalAddressesRefused()
{
    QFETCH(QString, referral);
    WhoisServer target(WhoisServer::Mode::Answer, "secret\n");
    referral = referral.arg(target.port());
    WhoisServer first(WhoisServer::Mode::Answer, "ReferralServer: whois://" + referral.toUtf8() + "\n");
    const Run run = runChain(first.address(), kAddress, TWhoisLimits(), std::make_shared<FakeResolver>(), [](TWhoisChain *chain) {
        chain->setReferralCheck({}); // as shipped
        chain->setHostLookup([](const QString &host, QObject *context, auto done) {
            if (host.compare(QStringLiteral("intranet.example"), Qt::CaseInsensitive) == 0)
                QTimer::singleShot(1, context, [done] { done({QHostAddress(QStringLiteral("127.0.0.1"))}); });
            else
                LookupHostAddresses(host, context, done);
        });
    });
    QCOMPARE(first.queries.size(), 1);
    QCOMPARE(target.connections, 0);
    QVERIFY2(run.whois.last().startsWith("Whois referral to " + referral + " not followed: it leads to a local or private address"),
             qPrintable(run.whois.last()));
    QVERIFY(!run.whois.contains(QStringLiteral("secret")));
}

void TestWhois::noServerTwice_data()
{
    QTest::addColumn<QString>("first");    // "%1": the server's port
    QTest::addColumn<QString>("referral");
    QTest::addColumn<int>("lookups");      // of the referral's name
    QTest::newRow("name in other letter case") << "localhost:%1" << "LocalHost:%1" << 0;
    QTest::newRow("name of the address asked") << "127.0.0.1:%1" << "localhost:%1" << 1;
    QTest::newRow("address of the name asked") << "localhost:%1" << "127.0.0.1:%1" << 1;
}

// "No server twice" is about the server, not how it is written: the same address and port
// named another way is not asked again.
void TestWhois::noServerTwice()
{
    QFETCH(QString, first);
    QFETCH(QString, referral);
    QFETCH(int, lookups);
    WhoisServer server;
    first = first.arg(server.port());
    referral = referral.arg(server.port());
    server.setAnswer("ReferralServer: whois://" + referral.toUtf8() + "\n");
    int looked = 0;
    const Run run = runChain(first, kAddress, TWhoisLimits(), std::make_shared<FakeResolver>(), [&](TWhoisChain *chain) {
        chain->setHostLookup([&](const QString &host, QObject *context, auto done) {
            ++looked;
            LookupHostAddresses(host, context, done);
        });
    });
    QCOMPARE(server.queries.size(), 1);
    QCOMPARE(run.whois.last(), "Whois referral to " + referral + " not followed: that server was asked already.");
    QCOMPARE(looked, lookups);
}

void TestWhois::reverseNames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("host7.example.net") << "host7.example.net";
    QTest::newRow("ACE stays as it is") << QByteArray("xn--mnchen-3ya.example") << "xn--mnchen-3ya.example";
    QTest::newRow("UTF-8") << QByteArray("m\xc3\xbcnchen.example") << QString::fromUtf8("m\xc3\xbcnchen.example");
    QTest::newRow("not UTF-8") << QByteArray("m\xfcnchen.example") << "m\\xfcnchen.example";
    QTest::newRow("direction override dropped") << QByteArray("evil\xe2\x80\xae" "exe.example") << "evilexe.example";
}

// Names that are not ASCII are read as UTF-8, never as Latin-1.
void TestWhois::reverseNames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(ReverseNameText(bytes), shown);
}

void TestWhois::privateAddressesSkipChain_data()
{
    QTest::addColumn<QString>("address");
    for (const char *a : {"", "127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.3.4",
                          "0.0.0.0", "0.1.2.3", "100.64.0.1", "100.127.255.255", "224.0.0.1", "239.255.255.250",
                          "255.255.255.255", "240.0.0.1", "::1", "::", "fd00::1", "fe80::1", "fec0::1", "ff02::1",
                          "::ffff:192.168.1.1", "::ffff:100.64.0.1", "not an address"})
        QTest::newRow(*a ? a : "empty") << QString::fromLatin1(a);
}

// Nothing outside knows these: no lookup, no query, the report at once with the address shown.
void TestWhois::privateAddressesSkipChain()
{
    QFETCH(QString, address);
    WhoisServer server(WhoisServer::Mode::Answer, "x\n");
    auto resolver = std::make_shared<FakeResolver>();
    const Run run = runChain(server.address(), address, TWhoisLimits(), resolver);
    QVERIFY(resolver->asked.isEmpty());
    QVERIFY(server.queries.isEmpty());
    QVERIFY(!run.lines.contains(QStringLiteral("//Whois info")));
    QCOMPARE(run.lines.mid(run.lines.size() - 3),
             (QStringList{"IP: \t" + address, "Machine name:\t", ""}));
    for (const char *edge : {"172.32.0.1", "2001:db8::1", "100.63.255.255", "100.128.0.0", "223.255.255.255"})
        QVERIFY2(IsPublicAddress(QString::fromLatin1(edge)), edge);
}

// A failed reverse lookup leaves the host name empty; the WHOIS query still runs once.
void TestWhois::reverseLookupFailureStillQueries()
{
    WhoisServer server(WhoisServer::Mode::Answer, "OrgName: Example\n");
    auto resolver = std::make_shared<FakeResolver>();
    resolver->error = 11001;
    const Run run = runChain(server.address(), kAddress, TWhoisLimits(), resolver);
    QCOMPARE(server.queries, QStringList{kAddress + "\r\n"});
    QVERIFY(run.lines.contains(QStringLiteral("Machine name:\t")));
    QCOMPARE(run.whois, QStringList{"OrgName: Example"});
}

void TestWhois::lineSplitting()
{
    QCOMPARE(SplitWhoisLines(QStringLiteral("a\r\nb\nc\rd\r\n\r\ne")),
             (QStringList{"a", "b", "c", "d", "", "e"}));
    QCOMPARE(SplitWhoisLines(QStringLiteral("tab\tkept\x07\x1b[31m\x7f")), QStringList{"tab\tkept[31m"});
    // What would make a line read other than it is: direction controls, separators that start
    // a line of their own, characters of no width.
    QCOMPARE(SplitWhoisLines(QString::fromUtf8("evil\u202Eexe.txt\u2028split\u2029here\u200B\u200D\uFEFF\u2066x\u2069"
                                               "\u200E\u200F\u061C\u2060")),
             QStringList{"evilexe.txtsplithere" + QStringLiteral("x")});
    QCOMPARE(SplitWhoisLines(QString::fromUtf8("M\u00fcnchen \u4e2d\u6587")), QStringList{QString::fromUtf8("M\u00fcnchen \u4e2d\u6587")});
    bool found = false;
    QCOMPARE(WhoisReferral({QStringLiteral("ReferralServer: whois://") + QString(120, u'h')}, &found),
             QString(99, u'h'));
    QVERIFY(found);
    QCOMPARE(WhoisReferral({QStringLiteral("x ReferralServer: whois:// \thost.example:4321 ")}),
             QStringLiteral("host.example:4321"));
}

void TestWhois::serverTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host") << "whois.example" << true << "whois.example" << 43;
    QTest::newRow("host:port") << "127.0.0.1:4343" << true << "127.0.0.1" << 4343;
    QTest::newRow("trailing path") << "127.0.0.1:4321/" << true << "127.0.0.1" << 4321;
    QTest::newRow("bracketed IPv6") << "[::1]:4343" << true << "::1" << 4343;
    QTest::newRow("bare IPv6") << "::1" << true << "::1" << 43;
    QTest::newRow("bad port") << "127.0.0.1:abc" << false << "" << 0;
    QTest::newRow("zero port") << "127.0.0.1:0" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void TestWhois::serverTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString gotHost;
    quint16 gotPort = 0;
    QCOMPARE(ParseWhoisServer(text, gotHost, gotPort), valid);
    if (valid) {
        QCOMPARE(gotHost, host);
        QCOMPARE(int(gotPort), port);
    }
}

// The system resolver finds the name of a loopback address from the hosts file.
void TestWhois::realResolverOnLoopback()
{
    THostInfoResolver resolver;
    QObject context;
    int error = -1;
    QStringList names;
    resolver.Lookup(QStringLiteral("127.0.0.1"), &context, [&](int e, const QStringList &n) {
        error = e;
        names = n;
    });
    QTRY_VERIFY_WITH_TIMEOUT(error != -1, 10000);
    QCOMPARE(error, 0);
    QVERIFY(!names.isEmpty());
}

QTEST_GUILESS_MAIN(TestWhois)
#include "tst_whois.moc"
