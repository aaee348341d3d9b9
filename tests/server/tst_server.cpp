// The reference service, run against SQLite or (VQ_TEST_DATABASE=postgres) PostgreSQL: the
// comparisons against hand-computed figures, faults for bad input, hardening, concurrency and
// durability.
#include "Comparisons.h"
#include "ReferenceService.h"
#include "ResultRows.h"
#include "ServiceHandler.h"
#include "Storage.h"
#include "TestEnvironment.h"
#include "wsVeloqua.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QTest>
#include <QXmlStreamReader>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace vq;
using namespace vq::server;

namespace {

// 2024-06-15 12:00:00 UTC
const qint64 kNow = QDateTime(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
// Tests the reference service at two levels. First, Comparisons and Storage are run directly on a
// test database. Second, the service process, started through test::ReferenceService, is called
// over SOAP or raw sockets. Fixture seeds four profiles with hand-placed runs once in
// initTestCase, and the averages and tables rows are worked out from those runs. EdgeFixture is
// built lazily by figuresAtTheEdges, with runs at window starts, local-day edges and the
// summaries' mark. Exchange, ExchangeHalfClosed and RawConnect send bytes from chosen loopback
// addresses so that per-address limits can be reached, while Statuses and ResidentKiB read back
// status codes and resident memory.
constexpr qint64 H = 3600;
// Windows and run ages below are whole multiples of this day length counted back from kNow.
constexpr qint64 D = 86400;

// Four profiles and their runs, with hand-computed figures in the tables below.
//   A: US/MA/02134, ISP 1, connection 1, UTC-5 (bias 300)
//   B: US/MA/02139, ISP 2, connection 2, UTC-5
//   C: US/NY/10001, ISP 1, connection 1, UTC-5
//   D: GERMANY/--/10115, ISP 1, connection 3, UTC+1 (bias -60)
struct Fixture {
    // An empty address means no database could be had; error() then tells why, and initTestCase
    // reports it.
    test::TestDatabase db;
    std::unique_ptr<Storage> storage;
    // Profile ids as saved. D_ carries an underscore so that it does not hide the constant D used
    // for day lengths.
    int A = 0, B = 0, C = 0, D_ = 0;

    bool setUp()
    {
        // Returning false lets initTestCase fail with db.error() instead of going on with no
        // storage.
        if (db.address().isEmpty())
            return false;
        storage = std::make_unique<Storage>(db.address());
        storage->initialize();
        // One user owns all four profiles, so they differ only in the fields set below.
        const int user = storage->saveUser({}, {}, {}, {}, {}, {});
        auto profile = [&](const char *state, const char *zip, const char *country, int isp, int conn, int bias) {
            ProfileRecord p;
            p.userId = user;
            p.state = QLatin1String(state);
            p.zipCode = QLatin1String(zip);
            p.country = QLatin1String(country);
            p.ispId = isp;
            p.connectionTypeId = conn;
            p.timeZone = bias;
            return storage->saveProfile(p);
        };
        A = profile("MA", "02134", "UNITED STATES", 1, 1, 300);
        B = profile("MA", "02139", "UNITED STATES", 2, 2, 300);
        C = profile("NY", "10001", "UNITED STATES", 1, 1, 300);
        D_ = profile("--", "10115", "GERMANY", 1, 3, -60);
        // Each run is stamped ago seconds before kNow, so every window and every local hour is
        // measured from the same fixed moment.
        auto run = [&](int p, qint64 ago, int speed) { storage->insertVeloqua(p, speed, {}, {}, {}, kNow - ago); };
        run(A, 1 * H, 1000);  // local 06:00, morning
        run(A, 2 * H, 3000);  // local 05:00, night
        run(A, 3 * D, 2600);  // local 07:00, morning
        run(A, 40 * D, 99999); // older than every window
        run(B, 1 * H, 4000);  // local 06:00
        run(B, 5 * D, 6000);  // local 07:00
        run(C, H / 2, 5000);  // local 06:30
        run(D_, 1 * H, 8000);  // local 12:00, afternoon
        run(D_, 10 * D, 10000); // local 13:00
        return true;
    }
};


// A SOAP request with a raw body, through the client's transport.
QString RawCall(const QString &endpoint, const QString &method, const QByteArray &body)
{
    // The client's own transport sends the body, so the service sees what a real client would
    // send, including its SOAPAction.
    THTTPRIO rio;
    rio.URL = endpoint;
    try {
        rio.Execute(method, body);
        return QStringLiteral("ok");
    } catch (const ERemotableException &e) {
        // A fault the service returned comes back as its message.
        return e.message();
    } catch (const ESOAPHTTPException &e) {
        // Transport errors get a prefix, so a test can tell them apart from a SOAP fault.
        return QStringLiteral("transport: ") + e.message();
    }
}

QByteArray Soap(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + inner
           + "</soap:Body></soap:Envelope>";
}

const QByteArray kNsAttr = "xmlns=\"http://tavistel.invalid/Veloqua/Service1\"";

// Sends bytes on a fresh connection (from `from`, any loopback address) and reads until the
// service closes it or the time is up.
QByteArray Exchange(int port, const QByteArray &bytes, int timeoutMs = 5000, const QString &from = QString())
{
    QTcpSocket s;
    // Binding first picks the source address, which the per-address limits of the service count.
    if (!from.isEmpty())
        s.bind(QHostAddress(from));
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(5000))
        return "no connection";
    s.write(bytes);
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    // Polls in 50 ms steps until the service closes or timeoutMs passes. An answer the service
    // does not close after therefore takes the full time.
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
        s.waitForReadyRead(50);
        answer += s.readAll();
    }
    // A final read picks up bytes that arrived together with the close.
    return answer + s.readAll();
}

// Sends bytes, then ends the sending side (the client has said all it will) and reads the
// answers until the service closes.
QByteArray ExchangeHalfClosed(int port, const QByteArray &bytes)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(5000))
        return "no connection";
    s.write(bytes);
    // All bytes must leave Qt's buffer first, or the shutdown would cut off the unsent part of the
    // request.
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(5000)) {
    }
    ::shutdown(int(s.socketDescriptor()), SHUT_WR);
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
        s.waitForReadyRead(50);
        answer += s.readAll();
    }
    return answer + s.readAll();
}

// A plain socket from `from` to the service, not blocking; -1 when it cannot connect.
int RawConnect(int port, const char *from)
{
    // Non-blocking: connect returns at once with EINPROGRESS, and callers retry send and recv
    // until the socket is ready.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    // The source address is bound before connect, so the service counts this socket against that
    // address.
    inet_pton(AF_INET, from, &b.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind, or a connect that fails for any reason other than being in progress, closes
    // the socket and returns -1.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0
        || (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status of each answer in bytes, in order.
QStringList Statuses(const QByteArray &answers)
{
    // Captures the three digits after each "HTTP/1.1 ", in the order the answers came.
    static const QRegularExpression status(QStringLiteral("HTTP/1\\.1 (\\d{3}) "));
    QStringList out;
    for (auto it = status.globalMatch(QString::fromLatin1(answers)); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

QByteArray Post(const QByteArray &extraHeaders, const QByteArray &body)
{
    return "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nConnection: close\r\n" + extraHeaders
           + "\r\n" + body;
}

QByteArray Chunked(const QByteArray &body, int chunkSize)
{
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); i += chunkSize) {
        const QByteArray part = body.mid(i, chunkSize);
        // Sizes are written in hex as chunked coding requires. The last part may be shorter than
        // chunkSize, and a zero chunk with no trailer ends the body.
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Reads VmRSS, in KiB, from the process's /proc status file. Returns -1 when the file cannot be
// opened or holds no such line.
qint64 ResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

namespace {
// A user, a profile and one test run on the service: what site results are stored under.
int FirstRun(test::ReferenceService &service)
{
    // Everything is created through the running service itself, so the returned run id is one that
    // service knows.
    auto setup = GetServiceProxy(service.endpoint());
    const int user = setup->SaveUser({}, {}, {}, {}, {}, {});
    const int profile = setup->SaveProfile(0, user, {}, QStringLiteral("p"), {}, 1, {}, {}, {}, 0, {}, {}, 1);
    return setup->InsertVeloqua(profile, 1, {}, {}, {});
}
} // namespace

namespace {

// Runs at the edges of what the comparisons read, each case in a country of its own so that
// the areas up to the country hold that case alone. The expected figures are computed by hand.
struct EdgeFixture {
    test::TestDatabase db;
    std::unique_ptr<Storage> storage;
    QHash<QString, int> profiles; // by country
    // Six hours after kNow. setUp requires summary_mark.folded_to to stand exactly here once all
    // runs are stored, since the MARK and LATE figures depend on it.
    static inline const qint64 kMark = kNow + 6 * H;

    QString setUp()
    {
        if (db.address().isEmpty())
            return db.error();
        storage = std::make_unique<Storage>(db.address());
        storage->initialize();
        const int user = storage->saveUser({}, {}, {}, {}, {}, {});
        auto profile = [&](const char *country, int bias) {
            ProfileRecord p;
            p.userId = user;
            p.country = QLatin1String(country);
            p.state = QStringLiteral("S");
            p.zipCode = QStringLiteral("Z");
            p.ispId = 1;
            p.connectionTypeId = 1;
            p.timeZone = bias;
            // Each profile is stored under its country's name, which is how rows and questions
            // find their case.
            return profiles[p.country] = storage->saveProfile(p);
        };
        // A run is looked up by country, so a profile must be made before its runs.
        auto run = [&](const char *country, qint64 at, int speed) { storage->insertVeloqua(profiles.value(QLatin1String(country)), speed, {}, {}, {}, at); };

        // The window (now - span, now] at a whole hour, a few minutes into one and past its half.
        const struct {
            const char *country;
            qint64 now;
        } windows[] = {{"W0", kNow}, {"W1", kNow + 17 * 60 + 23}, {"W2", kNow + 45 * 60}};
        // Each window gets runs one second either side of the 31-, 7- and 1-day starts and of now.
        // Only those strictly after a start and not after now count: month 200 to 1200, averaging
        // 700; week from 600, averaging 900; day from 1000, averaging 1100.
        for (const auto &w : windows) {
            profile(w.country, 0);
            run(w.country, w.now - 31 * D, 1000000); // the month's start: outside
            run(w.country, w.now - 31 * D + 1, 200);
            run(w.country, w.now - 7 * D, 400); // the week's start
            run(w.country, w.now - 7 * D + 1, 600);
            run(w.country, w.now - D, 800); // the day's start
            run(w.country, w.now - D + 1, 1000);
            run(w.country, w.now, 1200);       // the last second
            run(w.country, w.now + 1, 1000000); // after it
        }
        // Averages that end in a half.
        profile("TIE", 0);
        // 1001 and 1004 share one hour and 2003 and 2004 another. Over all four runs, (1001 + 1004
        // + 2003 + 2004) / 4 = 6012 / 4 = 1503 exactly, while the hourly figures end in a half.
        run("TIE", kNow - 2 * H + 10, 1001);
        run("TIE", kNow - 2 * H + 20, 1004); // 1002.5
        run("TIE", kNow - 5 * H + 10, 2003);
        run("TIE", kNow - 5 * H + 20, 2004); // 2003.5
        // Testers at UTC+5:30 (local midnight at 18:30 UTC) and UTC-5:45 (at 05:45 UTC): the last
        // second of a local day, the first of the next, and the two sides of 06:00 local.
        profile("IN", -330);
        // Bias -330 minutes means UTC+5:30, so this run falls one second before local midnight.
        run("IN", kNow - 17 * H - 30 * 60 - 1, 100); // 06-14 18:29:59 UTC, 23:59:59 local
        run("IN", kNow - 17 * H - 30 * 60, 300);
        run("IN", kNow - 11 * H - 30 * 60 - 1, 500); // 06-15 00:29:59 UTC, 05:59:59 local
        run("IN", kNow - 11 * H - 30 * 60, 700);
        // Bias 345 means UTC-5:45, a quarter-hour offset on the other side of UTC.
        profile("NP", 345);
        run("NP", kNow - 6 * H - 15 * 60 - 1, 100); // 06-15 05:44:59 UTC, 06-14 23:59:59 local
        run("NP", kNow - 6 * H - 15 * 60, 300);
        run("NP", kNow - 15 * 60 - 1, 500); // 06-15 11:44:59 UTC, 05:59:59 local
        run("NP", kNow - 15 * 60, 700);
        // A run exactly at the summaries' mark: the run at kMark - 59 folds up to kMark - 60, the
        // one at kMark is a second short of the next fold, the one at kMark + 1 folds it in.
        profile("MARK", 0);
        // At kMark the average is (10 + 20) / 2 = 15; at kMark + 1 it is (10 + 20 + 60) / 3 = 30.
        run("MARK", kMark - 59, 10);
        run("MARK", kMark, 20);
        run("MARK", kMark + 1, 60);
        // A run stored after that fold but stamped exactly at the mark (a clock set back): it
        // goes into the summaries at once, like every run not newer than the mark.
        profile("LATE", 0);
        run("LATE", kMark, 40);
        // Reads where the summaries were folded to. A mismatch returns its distance from kMark as
        // the error, and every edge row then fails with that message.
        QSqlQuery q = storage->prepare(QStringLiteral("SELECT folded_to FROM summary_mark"));
        storage->exec(q);
        if (!q.next() || q.value(0).toLongLong() != kMark)
            return QStringLiteral("the mark is not at the run: %1").arg(q.value(0).toLongLong() - kMark);
        return QString();
    }
};

// One question to the comparisons, as text.
QString Ask(Comparisons &c, const QString &question, int profile, const QString &area, qint64 now)
{
    // The first word picks the Comparisons call and the optional second word is its period.
    const QStringList words = question.split(u' ');
    const QString &what = words.at(0);
    const QString period = words.value(1);
    if (what == QLatin1String("avg"))
        return QString::number(c.avg(profile, area, period, now));
    if (what == QLatin1String("isp"))
        return test::ResultRows(c.veloquaByDate(Comparisons::GroupBy::Isp, profile, period, area, now));
    if (what == QLatin1String("conn"))
        return test::ResultRows(c.veloquaByDate(Comparisons::GroupBy::ConnectionType, profile, period, area, now));
    if (what == QLatin1String("perisp"))
        return test::ResultRows(c.avgByIsp(profile, area, now));
    if (what == QLatin1String("perstate"))
        return test::ResultRows(c.avgByState(profile, area, now));
    if (what == QLatin1String("mine"))
        return test::ResultRows(c.myVeloquaByDate(profile, period, now));
    if (what == QLatin1String("myavg"))
        return QString::number(c.myAvg(profile, period, now));
    // An unknown word yields text that matches no expected figure, so a mistyped question fails
    // its row.
    return QStringLiteral("unknown question ") + question;
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void averages_data();
    void averages();
    void tables_data();
    void tables();
    void badSelectorsAreRefused();
    void roundingHalvesToEven_data();
    void roundingHalvesToEven();
    void figuresAtTheEdges_data();
    void figuresAtTheEdges();
    void aProfileWithoutAStateHasItsOwnArea();
    void databaseRestartFailsNoRequest();
    void faultsForBadRequests_data();
    void faultsForBadRequests();
    void oversizedBodyIsRefusedUnread();
    void idleConnectionIsDropped();
    void wsdlDescribesEveryOperation();
    void adminCommandsChangeTablesAndDates();
    void longAggregateEndsWithAFault();
    void concurrentClientsLoseNoRow();
    void killDuringInsertsLosesNoAcknowledgedRow();

    // Hardening of the front end and the operations.
    void chunkedBodiesAreBoundedInAnyCase_data();
    void chunkedBodiesAreBoundedInAnyCase();
    void pipelinedAndContinuedRequests();
    void slowSendersHoldNoWorker();
    void connectionsPerAddressAreCapped();
    void ipv6ClientsAreCappedByTheirSlash64();
    void httpEdges_data();
    void httpEdges();
    void requestLogIsEscaped();
    void requestsInArrivalAreBounded();
    void portInUseIsRefused();
    void xmlBombsAreRefusedBeforeWork_data();
    void xmlBombsAreRefusedBeforeWork();
    void profileStaysWithItsUser();
    void valuesOutsideSenseAreRefused_data();
    void valuesOutsideSenseAreRefused();
    void soapActionMustMatchTheBody();
    void wsdlAddressIsNotTakenFromAnyHost();
    void trustedProxyAndWriteLimit();
    void databaseWithoutDurabilityIsRefused();

private:
    Fixture m_f;
    std::unique_ptr<EdgeFixture> m_edges;
};

void TestServer::initTestCase()
{
    qInfo("database: %s", test::TestDatabase::WantPostgres() ? "PostgreSQL" : "SQLite");
    // Every test using m_f stops here if the database could not be set up.
    QVERIFY2(m_f.setUp(), qPrintable(m_f.db.error()));
}

void TestServer::averages_data()
{
    QTest::addColumn<char>("who");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("expected");
    // Last 31 days: A 1000, 3000, 2600; B 4000, 6000; C 5000; D 8000, 10000.
    QTest::newRow("world anytime") << 'A' << "world" << "anytime" << 4950;      // 39600 / 8
    // Runs in A's country are those of A, B and C: 1000 + 3000 + 2600 + 4000 + 6000 + 5000 = 21600
    // over 6.
    QTest::newRow("country anytime") << 'A' << "country" << "anytime" << 3600;  // 21600 / 6
    QTest::newRow("state anytime") << 'A' << "state" << "anytime" << 3320;      // 16600 / 5
    QTest::newRow("zipcode anytime") << 'A' << "zipcode" << "anytime" << 2200;  // 6600 / 3
    // Morning in each tester's own local time: A's runs at 06:00 and 07:00, B's two and C's,
    // summing to 18600 over 5 = 3720. A's run at 05:00 counts as night.
    QTest::newRow("world morning") << 'A' << "world" << "morning" << 3720;      // 1000 2600 4000 6000 5000
    // D's two runs fall at 12:00 and 13:00 in D's own time: (8000 + 10000) / 2 = 9000.
    QTest::newRow("world afternoon") << 'A' << "world" << "afternoon" << 9000;  // D's, in D's own time
    QTest::newRow("world night") << 'A' << "world" << "night" << 3000;          // A at 05:00
    // A's state holds A and B: (1000 + 2600 + 4000 + 6000) / 4 = 3400. C is in another state.
    QTest::newRow("state morning") << 'A' << "state" << "morning" << 3400;      // 1000 2600 4000 6000
    QTest::newRow("country of another profile") << 'D' << "country" << "anytime" << 9000;
    // D's zip code has no morning run, and an empty average is 0 rather than a fault.
    QTest::newRow("nothing there") << 'D' << "zipcode" << "morning" << 0;
}

void TestServer::averages()
{
    QFETCH(char, who);
    QFETCH(QString, area);
    QFETCH(QString, period);
    QFETCH(int, expected);
    Comparisons c(*m_f.storage);
    // Only A and D ask; B and C appear only as other profiles' runs.
    QCOMPARE(c.avg(who == 'A' ? m_f.A : m_f.D_, area, period, kNow), expected);
}

void TestServer::tables_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<char>("who");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("rows");
    // Dates and hours in the asking profile's local time.
    QTest::newRow("by connection, day, state") << "conn" << 'A' << "day" << "state"
                                                << "1,2024-06-15 5,3000;1,2024-06-15 6,1000;2,2024-06-15 6,4000";
    // Week rows by ISP and local day. ISP 1 today holds A's 1000 and 3000, C's 5000 and D's 8000:
    // 17000 / 4 = 4250. ISP 2 holds B's 6000 five days back and its 4000 today. D's ten-day-old
    // run is outside the week.
    QTest::newRow("by ISP, week, world") << "isp" << 'A' << "week" << "world"
                                         << "1,2024-06-12,2600;1,2024-06-15,4250;2,2024-06-10,6000;2,2024-06-15,4000";
    QTest::newRow("by ISP, day, zipcode, other time zone") << "isp" << 'D' << "day" << "zipcode" << "1,2024-06-15 12,8000";
    QTest::newRow("by ISP, month, country") << "isp" << 'D' << "month" << "country" << "1,2024-06-05,10000;1,2024-06-15,8000";
    // A's own runs today, 1000 and 3000, average 2000; the 40-day-old run is outside the month.
    QTest::newRow("mine, month") << "mine" << 'A' << "month" << "" << "2024-06-12,2600;2024-06-15,2000";
    QTest::newRow("mine, day") << "mine" << 'A' << "day" << "" << "2024-06-15 5,3000;2024-06-15 6,1000";
    // In A's state, ISP 1 is A alone: (1000 + 3000 + 2600) / 3 = 2200. ISP 2 is B: (4000 + 6000) /
    // 2 = 5000.
    QTest::newRow("per ISP, state") << "perisp" << 'A' << "" << "state" << "1,2200;2,5000";
    // Only A's own ISP 1 is counted, so A's state shows A's 2200 without B, and C's state shows
    // C's 5000.
    QTest::newRow("my ISP per state, country") << "perstate" << 'A' << "" << "country" << "MA,2200;NY,5000";
    // D's state is "--", and D's two runs average 9000 in the world area.
    QTest::newRow("my ISP per state, world") << "perstate" << 'A' << "" << "world" << "--,9000;MA,2200;NY,5000";
}

void TestServer::tables()
{
    QFETCH(QString, operation);
    QFETCH(char, who);
    QFETCH(QString, period);
    QFETCH(QString, area);
    QFETCH(QString, rows);
    Comparisons c(*m_f.storage);
    const int p = who == 'A' ? m_f.A : m_f.D_;
    ResultTable t;
    if (operation == QLatin1String("conn"))
        t = c.veloquaByDate(Comparisons::GroupBy::ConnectionType, p, period, area, kNow);
    else if (operation == QLatin1String("isp"))
        t = c.veloquaByDate(Comparisons::GroupBy::Isp, p, period, area, kNow);
    else if (operation == QLatin1String("mine"))
        t = c.myVeloquaByDate(p, period, kNow);
    else if (operation == QLatin1String("perisp"))
        t = c.avgByIsp(p, area, kNow);
    else
        t = c.avgByState(p, area, kNow);
    QCOMPARE(test::ResultRows(t), rows);
}

void TestServer::badSelectorsAreRefused()
{
    Comparisons c(*m_f.storage);
    // An unknown area is refused as a bad request rather than answered with 0.
    QVERIFY_THROWS_EXCEPTION(EBadRequest, c.avg(m_f.A, QStringLiteral("galaxy"), QStringLiteral("anytime"), kNow));
    // "day" is not a period avg accepts, although veloquaByDate accepts it.
    QVERIFY_THROWS_EXCEPTION(EBadRequest, c.avg(m_f.A, QStringLiteral("world"), QStringLiteral("day"), kNow));
    // "anytime" is not a period myVeloquaByDate accepts.
    QVERIFY_THROWS_EXCEPTION(EBadRequest, c.myVeloquaByDate(m_f.A, QStringLiteral("anytime"), kNow));
    // An unknown profile id is refused too.
    QVERIFY_THROWS_EXCEPTION(EBadRequest, c.avgByIsp(987654, QStringLiteral("world"), kNow));
    // A's runs in the week average (1000 + 3000 + 2600) / 3 = 2200; its morning runs average (1000
    // + 2600) / 2 = 1800.
    QCOMPARE(c.myAvg(m_f.A, QStringLiteral("week"), kNow), 2200);
    QCOMPARE(c.myAvg(m_f.A, QStringLiteral("morning"), kNow), 1800);
}

void TestServer::roundingHalvesToEven_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("runs");
    QTest::addColumn<int>("expected");
    // Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("2.5 down to even") << qint64(5) << qint64(2) << 2;
    QTest::newRow("3.5 up to even") << qint64(7) << qint64(2) << 4;
    QTest::newRow("1234.5 down") << qint64(2469) << qint64(2) << 1234;
    QTest::newRow("a third down") << qint64(1) << qint64(3) << 0;
    QTest::newRow("two thirds up") << qint64(2) << qint64(3) << 1;
    QTest::newRow("just under a half") << qint64(2499) << qint64(1000) << 2;
    QTest::newRow("just over a half") << qint64(2501) << qint64(1000) << 3;
    // No runs gives 0 rather than a division by zero.
    QTest::newRow("no runs") << qint64(0) << qint64(0) << 0;
    // Sums past 2^53 stay exact; an average past the int range is capped.
    QTest::newRow("exact past doubles") << qint64(9007199254740993) << qint64(4503599627370496) << 2;
    // (2^32 + 1) / 2 is past the int range, so the result is capped at 2147483647.
    QTest::newRow("capped") << qint64(4294967297) << qint64(2) << 2147483647;
}

void TestServer::roundingHalvesToEven()
{
    QFETCH(qint64, total);
    QFETCH(qint64, runs);
    QFETCH(int, expected);
    QCOMPARE(RoundAverage(total, runs), expected);
}


void TestServer::figuresAtTheEdges_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("expected");
    // A window holds (now - span, now]: month 200 400 600 800 1000 1200, week from 600, day
    // from 1000; neither the run at its start nor the one after its end.
    const struct {
        const char *country;
        qint64 now;
    } windows[] = {{"W0", kNow}, {"W1", kNow + 17 * 60 + 23}, {"W2", kNow + 45 * 60}};
    for (const auto &w : windows) {
        auto row = [&](const char *question, const char *expected) {
            QTest::addRow("%s %s", w.country, question) << QString::fromLatin1(w.country) << w.now << QString::fromLatin1(question)
                                                       << QString::fromLatin1(expected);
        };
        // (200 + 400 + 600 + 800 + 1000 + 1200) / 6 = 700: the month's runs with both outside runs
        // left out.
        row("avg anytime", "700");
        row("myavg month", "700");
        row("myavg week", "900");
        row("myavg day", "1100");
        row("perisp", "1,700");
        // The week's runs fall on three local days: 600 alone, 800 and 1000 averaging 900, and
        // 1200 at now.
        row("isp week", "1,2024-06-08,600;1,2024-06-14,900;1,2024-06-15,1200");
        row("conn day", "1,2024-06-14 12,1000;1,2024-06-15 12,1200");
        row("mine day", "2024-06-14 12,1000;2024-06-15 12,1200");
    }
    QTest::newRow("tie avg") << "TIE" << kNow << "avg anytime" << "1503";
    // Each hour's half rounds to even: 1002.5 to 1002 and 2003.5 to 2004.
    QTest::newRow("tie by hour") << "TIE" << kNow << "isp day" << "1,2024-06-15 7,2004;1,2024-06-15 10,1002";
    QTest::newRow("tie mine") << "TIE" << kNow << "mine day" << "2024-06-15 7,2004;2024-06-15 10,1002";
    // Both time zones have the same local figures: 100 on the 14th at 23:xx, 300 at 00:00,
    // 500 at 05:59:59 (night), 700 at 06:00 (morning).
    for (const char *country : {"IN", "NP"}) {
        auto row = [&](const char *question, const char *expected) {
            QTest::addRow("%s %s", country, question) << QString::fromLatin1(country) << kNow << QString::fromLatin1(question)
                                                     << QString::fromLatin1(expected);
        };
        // 06:00:00 local opens the morning and 05:59:59 is still night, so 500 counts as night and
        // 700 as morning.
        row("isp day", "1,2024-06-14 23,100;1,2024-06-15 0,300;1,2024-06-15 5,500;1,2024-06-15 6,700");
        row("conn week", "1,2024-06-14,100;1,2024-06-15,500");
        row("mine day", "2024-06-14 23,100;2024-06-15 0,300;2024-06-15 5,500;2024-06-15 6,700");
        row("mine month", "2024-06-14,100;2024-06-15,500");
        row("avg night", "300");
        row("avg morning", "700");
    }
    // The run at the mark is in the summaries; the one after it is read from the runs.
    QTest::newRow("at the mark") << "MARK" << EdgeFixture::kMark << "avg anytime" << "15";
    // At kMark + 1 the run of 60 is read from the runs, while the two older runs come from the
    // summaries: (10 + 20 + 60) / 3 = 30.
    QTest::newRow("after the mark") << "MARK" << EdgeFixture::kMark + 1 << "avg anytime" << "30";
    // kMark - 59 falls in the hour before kMark, alone at 10; kMark and kMark + 1 share an hour:
    // (20 + 60) / 2 = 40.
    QTest::newRow("after the mark, by hour") << "MARK" << EdgeFixture::kMark + 1 << "isp day" << "1,2024-06-15 17,10;1,2024-06-15 18,40";
    // The late run stamped at the mark counts alone at 40, showing it was taken into the
    // summaries.
    QTest::newRow("stored late, at the mark") << "LATE" << EdgeFixture::kMark << "avg anytime" << "40";
}

void TestServer::figuresAtTheEdges()
{
    QFETCH(QString, country);
    QFETCH(qint64, now);
    QFETCH(QString, question);
    QFETCH(QString, expected);
    // The edge database is built by the first row only and kept in m_edges for every later row.
    if (!m_edges) {
        m_edges = std::make_unique<EdgeFixture>();
        const QString error = m_edges->setUp();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // A failed setup on an earlier row leaves no storage, so later rows stop here too.
    QVERIFY(m_edges->storage);
    const int profile = m_edges->profiles.value(country);
    // As a service process that has kept nothing yet, then again from what it kept; through
    // the summaries and from the runs alone; in every area that holds this case alone.
    Storage fresh(m_edges->db.address());
    // Questions about one's own runs take no area. Others are asked in the zip code, state and
    // country, each of which holds only this case because every case has a country of its own.
    const QStringList areas = question.startsWith(QLatin1String("my")) || question.startsWith(QLatin1String("mine"))
                                  ? QStringList{QString()}
                                  : QStringList{QStringLiteral("zipcode"), QStringLiteral("state"), QStringLiteral("country")};
    for (const QString &area : areas) {
        // Summaries and raw rows must agree on every figure.
        for (const auto source : {Comparisons::Source::Summaries, Comparisons::Source::RawRows}) {
            Comparisons c(fresh, source);
            // Asked twice on the same Comparisons, so whatever the first call kept must give the
            // same figure the second time.
            for (const char *when : {"first", "again"}) {
                // On failure, the message asks once more to show the figure that came back.
                QVERIFY2(Ask(c, question, profile, area, now) == expected,
                         qPrintable(QStringLiteral("%1, %2, %3 ask: %4")
                                        .arg(area, source == Comparisons::Source::RawRows ? QStringLiteral("runs") : QStringLiteral("summaries"),
                                             QLatin1String(when), Ask(c, question, profile, area, now))));
            }
        }
    }
    // Releases the database connection this thread opened through fresh before fresh is destroyed.
    fresh.releaseThreadConnection();
}

void TestServer::faultsForBadRequests_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("fault");
    const QByteArray ns = "xmlns=\"http://tavistel.invalid/Veloqua/Service1\"";
    QTest::newRow("not XML") << QByteArray("hello") << "not well-formed";
    QTest::newRow("DTD") << "<!DOCTYPE x [<!ENTITY a \"b\">]>" + Soap("<GetSites " + ns + "/>") << "document type declaration";
    // 300 nested elements, well beyond the depth of 32 the fault names.
    QTest::newRow("too deep") << Soap(QByteArray("<a>").repeated(300) + QByteArray("</a>").repeated(300)) << "nested deeper than 32";
    QTest::newRow("unknown operation") << Soap("<DropTables " + ns + "/>") << "Unknown operation";
    // The right operation name in a foreign namespace is as unknown as a wrong name.
    QTest::newRow("other namespace") << Soap("<GetSites xmlns=\"urn:other\"/>") << "Unknown operation";
    QTest::newRow("not a number") << Soap("<GetAvgVeloqua " + ns + "><ProfileId>x1</ProfileId><Area>world</Area><Period>anytime</Period></GetAvgVeloqua>")
                                  << "ProfileId is not a whole number";
    QTest::newRow("missing number") << Soap("<InsertTestResults " + ns + "><VeloquaId>1</VeloquaId></InsertTestResults>")
                                    << "DownloadTimeMS is missing";
    QTest::newRow("area outside its set") << Soap("<GetAvgVeloquaByISP " + ns + "><ProfileId>1</ProfileId><Area>moon</Area></GetAvgVeloquaByISP>")
                                          << "Area must be one of";
    // A profile that does not exist is named in the fault.
    QTest::newRow("unknown profile") << Soap("<InsertVeloqua " + ns + "><ProfileId>777777</ProfileId><Veloqua>5</Veloqua></InsertVeloqua>")
                                     << "Unknown profile 777777.";
    // A SOAP 1.2 envelope is recognised by its namespace and refused.
    QTest::newRow("SOAP 1.2") << QByteArray("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>")
                              << "not a SOAP 1.1 envelope";
}

void TestServer::faultsForBadRequests()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, fault);
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    // The SOAPAction names the operation the body calls.
    static const QRegularExpression operation(QStringLiteral("<Body><(\\w+) "));
    // soap:Body is rewritten to Body so that one pattern finds the operation. A body with no
    // operation to find, such as the non-XML one, is sent as GetSites.
    const QRegularExpressionMatch m = operation.match(QString::fromUtf8(body).replace(QLatin1String("soap:Body"), QLatin1String("Body")));
    const QString answer = RawCall(service.endpoint(), m.hasMatch() ? m.captured(1) : QStringLiteral("GetSites"), body);
    QVERIFY2(answer.contains(fault), qPrintable(answer));
    // The answer must be a SOAP fault from the service, not a transport failure.
    QVERIFY(!answer.startsWith(QLatin1String("transport")));
}

void TestServer::oversizedBodyIsRefusedUnread()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
    QVERIFY(s.waitForConnected(5000));
    // Headers only: the answer must come without a single byte of the announced body.
    s.write("POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: 2000000\r\n\r\n");
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    // Reads until the fault's envelope is complete; none of the 2,000,000 announced bytes is ever
    // sent.
    while (!answer.contains("</soap:Envelope>") && t.elapsed() < 5000) {
        s.waitForReadyRead(100);
        answer += s.readAll();
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
    QVERIFY(answer.contains("Connection: close"));
    // The limit the answer names is 1 MiB.
    QVERIFY(answer.contains("larger than 1048576 bytes"));
}

void TestServer::idleConnectionIsDropped()
{
    test::ReferenceService service;
    // One second of idleness is allowed before the service drops the connection.
    QVERIFY2(service.start({QStringLiteral("--idle-timeout"), QStringLiteral("1")}), qPrintable(service.log()));
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
    QVERIFY(s.waitForConnected(5000));
    s.write("POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\n"); // and then nothing
    s.flush();
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 8000)
        s.waitForDisconnected(200);
    QCOMPARE(s.state(), QAbstractSocket::UnconnectedState);
    // The loop may wait 8 s, so a drop that comes too late fails this check instead of hanging the
    // test.
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TestServer::wsdlDescribesEveryOperation()
{
    const QByteArray wsdl = ServiceHandler::Wsdl(QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx"));
    QXmlStreamReader r(wsdl);
    QStringList operations;
    bool inPortType = false;
    while (!r.atEnd()) {
        r.readNext();
        // Operations are counted only inside portType, so the same names in other sections are not
        // counted twice.
        if (r.isStartElement() && r.name() == QLatin1String("portType"))
            inPortType = true;
        else if (r.isEndElement() && r.name() == QLatin1String("portType"))
            inPortType = false;
        else if (inPortType && r.isStartElement() && r.name() == QLatin1String("operation"))
            operations.append(r.attributes().value(QStringLiteral("name")).toString());
    }
    QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
    // 18 operations in a fixed order, checked at the first, the ninth and the last.
    QCOMPARE(operations.size(), 18);
    QCOMPARE(operations.first(), QStringLiteral("GetIPAddress"));
    QCOMPARE(operations.at(8), QStringLiteral("SaveProfile"));
    QCOMPARE(operations.last(), QStringLiteral("GetAvgVeloqua"));
    QVERIFY(wsdl.contains("soapAction=\"http://tavistel.invalid/Veloqua/Service1/GetSites\""));
    QVERIFY(wsdl.contains("name=\"Name\" type=\"s:string\""));
}

void TestServer::adminCommandsChangeTablesAndDates()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    auto client = GetServiceProxy(service.endpoint());
    const QDateTime before = client->GetLastUpdatedISPs();
    QString out;
    // The name holds &, <, >, both kinds of quote and a non-ASCII letter, so any escaping on the
    // way out must be undone when the answer is read.
    const QString name = QStringLiteral("Fibre & Co <Süd> \"1\" 'x'");
    // admin returns the command's exit code and puts its output into out.
    QCOMPARE(service.admin({QStringLiteral("--add-isp"), name}, &out), 0);
    QVERIFY2(out.contains(QLatin1String("added isp 9: Fibre & Co")), qPrintable(out));
    // The table's texts come back as they went in (the rows are written without the XML writer).
    const QByteArray body = Soap("<GetISPs " + kNsAttr + "/>");
    // Sent over a plain socket, so the raw XML of the answer is read instead of the client's
    // parsed table.
    const QByteArray answer = Exchange(service.port(), Post("SOAPAction: \"http://tavistel.invalid/Veloqua/Service1/GetISPs\"\r\n"
                                                            "Content-Length: " + QByteArray::number(body.size()) + "\r\n", body));
    // The reader starts at the XML declaration, past the HTTP head.
    QXmlStreamReader table(answer.mid(answer.indexOf("<?xml")));
    QStringList names;
    while (!table.atEnd()) {
        if (table.readNext() == QXmlStreamReader::StartElement && table.name() == QLatin1String("vcISPName"))
            names << table.readElementText();
    }
    QVERIFY2(!table.hasError(), qPrintable(table.errorString()));
    // The new ISP is the ninth name and comes back exactly as it was given.
    QCOMPARE(names.size(), 9);
    QCOMPARE(names.last(), name);
    const QDateTime added = client->GetLastUpdatedISPs();
    // Adding an ISP moves the ISP table's update time forward, and removing it moves it again.
    QVERIFY(added > before);
    QCOMPARE(service.admin({QStringLiteral("--remove-isp"), QStringLiteral("9")}, &out), 0);
    QVERIFY(client->GetLastUpdatedISPs() > added);
    // Removing the same id a second time fails with exit code 1.
    QCOMPARE(service.admin({QStringLiteral("--remove-isp"), QStringLiteral("9")}, &out), 1);
    QCOMPARE(service.admin({QStringLiteral("--list")}, &out), 0);
    // --list shows the seeded sites and no longer the removed ISP.
    QVERIFY(out.contains(test::ReferenceService::SeededSites().first()));
    QVERIFY(!out.contains(QLatin1String("Fibre")));
}

void TestServer::longAggregateEndsWithAFault()
{
    test::ReferenceService service;
    int profile = 0;
    {
        // Enough runs in one zip code (read run by run: a zip code has no summaries) that its
        // average takes longer than a 1 ms limit.
        Storage storage(service.databaseAddress());
        // The tables are created before the service runs, so the rows can be written straight into
        // them.
        storage.initialize();
        ProfileRecord p;
        p.userId = storage.saveUser({}, {}, {}, {}, {}, {});
        p.country = QStringLiteral("X");
        p.zipCode = QStringLiteral("Z");
        profile = storage.saveProfile(p);
        // Every row is stamped a minute before now. Speeds cycle through 5000 values and local
        // hours through 24, with country X and zip code Z.
        const QString select = QStringLiteral("SELECT %1, i % 5000, %2, i % 24, 'X', 'Z' FROM ").arg(profile).arg(Storage::NowUtc() - 60);
        // PostgreSQL counts to 300,000 with generate_series and SQLite with a recursive CTE; both
        // feed the same SELECT.
        const QString sql = QStringLiteral("INSERT INTO tests (profile_id, veloqua, tested_at, local_hour, country, zip_code) ")
                            + (storage.isPostgres() ? select + QStringLiteral("generate_series(1, 300000) AS i")
                                                    : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                                     "WHERE i < 300000) ") + select + QStringLiteral("n"));
        // One write transaction inserts all 300,000 rows, and any SQL error is thrown out of it.
        storage.writeTransaction([&] {
            QSqlQuery q(storage.db());
            if (!q.exec(sql))
                throw Error(q.lastError().text());
        });
    }
    // The 1 ms query limit is set only now, after the rows are in.
    QVERIFY2(service.start({QStringLiteral("--query-time-limit"), QStringLiteral("1")}), qPrintable(service.log()));
    auto client = GetServiceProxy(service.endpoint());
    try {
        client->GetAvgVeloqua(profile, QStringLiteral("zipcode"), QStringLiteral("anytime"));
        QFAIL("no fault");
    } catch (const ERemotableException &e) {
        QVERIFY2(e.message().contains(QLatin1String("took too long")), qPrintable(e.message()));
        // Running out of time is reported as the server's fault, not the client's.
        QCOMPARE(e.faultCode(), QStringLiteral("soap:Server"));
    }
    // The service goes on serving.
    QCOMPARE(client->GetIPAddress(), QStringLiteral("127.0.0.1"));
}

void TestServer::concurrentClientsLoseNoRow()
{
    test::ReferenceService service;
    QVERIFY2(service.start({QStringLiteral("--no-request-log")}), qPrintable(service.log()));
    // Every insert below names this run; a bad one names a run 100000 ids beyond it.
    const int run = FirstRun(service);

    // Every fifth insert names a run that does not exist: refused on its own, it undoes
    // nothing of the writes committed together with it.
    constexpr int kClients = 20, kEach = 25, kGood = kClients * kEach * 4 / 5;
    std::mutex mutex;
    QSet<int> ids;
    std::atomic<int> failures{0}, refused{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            auto client = GetServiceProxy(service.endpoint());
            for (int i = 0; i < kEach; ++i) {
                const bool bad = i % 5 == 4;
                try {
                    // The value c * 1000 + i differs for every call of every client.
                    const int id = client->InsertTestResults(bad ? run + 100000 : run, c * 1000 + i, 100, 1);
                    std::lock_guard<std::mutex> lock(mutex);
                    // An id handed out for a bad insert is stored negated, so it cannot stand in
                    // for a good id, and ids.size() would show it.
                    ids.insert(bad ? -id : id);
                } catch (const ERemotableException &e) {
                    // Only the expected refusal of a bad insert counts as refused; any other
                    // fault, or any fault of a good insert, is a failure.
                    if (bad && e.message().contains(QLatin1String("Unknown test")))
                        ++refused;
                    else
                        ++failures;
                } catch (const Error &) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
    // 20 clients times 25 inserts make 500, every fifth of them bad: 100 refused and 400 stored.
    QCOMPARE(refused.load(), kClients * kEach - kGood);
    QCOMPARE(ids.size(), kGood);
    // The service is stopped, and must exit with 0, before its rows are counted straight from the
    // database.
    QCOMPARE(service.stop(), 0);
    Storage check(service.databaseAddress());
    QCOMPARE(check.countTestResults(), qint64(kGood));
}

void TestServer::killDuringInsertsLosesNoAcknowledgedRow()
{
    test::ReferenceService service;
    QVERIFY2(service.start({QStringLiteral("--no-request-log")}), qPrintable(service.log()));
    const int run = FirstRun(service);

    std::mutex mutex;
    QList<int> acknowledged;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&] {
            auto client = GetServiceProxy(service.endpoint());
            // A 5 s timeout keeps a writer from waiting long on a service that has been killed.
            client->transport().ResponseTimeout = 5000;
            while (!stop) {
                try {
                    const int id = client->InsertTestResults(run, 1, 1, 1);
                    std::lock_guard<std::mutex> lock(mutex);
                    acknowledged.append(id);
                } catch (const Error &) {
                    return; // the service is gone
                }
            }
        });
    }
    // Killed while the writers are at it: once a few inserts are acknowledged (the machine may
    // be busy), and a moment later.
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return acknowledged.size();
    };
    QElapsedTimer waited;
    waited.start();
    // Waits up to 20 s for more than 10 acknowledged inserts, then 300 ms more, so that the kill
    // lands while writes are in flight.
    while (count() <= 10 && waited.elapsed() < 20000)
        QTest::qSleep(20);
    QTest::qSleep(300);
    service.kill();
    // Writers that did not see the service go stop at their next loop.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    QVERIFY(acknowledged.size() > 10);

    Storage check(service.databaseAddress());
    QSqlQuery q = check.prepare(QStringLiteral("SELECT result_id FROM test_results"));
    check.exec(q);
    QSet<int> stored;
    while (q.next())
        stored.insert(q.value(0).toInt());
    // Every id acknowledged before the kill must be stored; rows stored but never acknowledged are
    // allowed.
    for (int id : acknowledged)
        QVERIFY2(stored.contains(id), qPrintable(QStringLiteral("acknowledged row %1 lost").arg(id)));
}

void TestServer::chunkedBodiesAreBoundedInAnyCase_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    const QByteArray call = Soap("<GetIPAddress " + kNsAttr + "/>");
    const QByteArray big = QByteArray(4 * 1024 * 1024, 'a');
    QTest::newRow("Chunked, small") << Post("Transfer-Encoding: Chunked\r\n", Chunked(call, 40)) << QByteArray("HTTP/1.1 200");
    // Header names and the coding match in any case.
    QTest::newRow("upper case names and values") << Post("TRANSFER-ENCODING: CHUNKED\r\n", Chunked(call, 1000)) << QByteArray("HTTP/1.1 200");
    // 4 MiB sent in 64 KiB chunks, past the 1 MiB body limit.
    QTest::newRow("Chunked, 4 MB") << Post("Transfer-Encoding: Chunked\r\n", Chunked(big, 65536)) << QByteArray("HTTP/1.1 413");
    // A single size line announcing 0x200000 bytes, 2 MiB, is refused before any of its data is
    // sent.
    QTest::newRow("one chunk of 2 MB announced") << Post("transfer-encoding: chunked\r\n", "200000\r\n") << QByteArray("HTTP/1.1 413");
    // An upper-case Content-Length is read like any other.
    QTest::newRow("CONTENT-LENGTH of 2 MB") << Post("CONTENT-LENGTH: 2000000\r\n", QByteArray()) << QByteArray("HTTP/1.1 413");
    QTest::newRow("length and coding both") << Post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", Chunked(call, 40))
                                            << QByteArray("HTTP/1.1 400");
    QTest::newRow("another coding") << Post("Transfer-Encoding: gzip, chunked\r\n", Chunked(call, 40)) << QByteArray("HTTP/1.1 501");
}

void TestServer::chunkedBodiesAreBoundedInAnyCase()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    QElapsedTimer t;
    t.start();
    const QByteArray answer = Exchange(service.port(), request);
    QVERIFY2(answer.startsWith(status), answer.left(300).constData());
    // A 200 must carry the real answer; every refusal must close the connection.
    if (status.endsWith("200"))
        QVERIFY(answer.contains("<GetIPAddressResult>127.0.0.1</GetIPAddressResult>"));
    else
        QVERIFY(answer.contains("Connection: close"));
    // A refused body is not read to its end: the connection is closed at once.
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // After each case the service still answers a new client.
    QCOMPARE(GetServiceProxy(service.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
}

void TestServer::pipelinedAndContinuedRequests()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    const QByteArray body = Soap("<GetIPAddress " + kNsAttr + "/>");
    const QByteArray one = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(body.size())
                           + "\r\n\r\n" + body;
    // Three requests and a last one in a single write: four answers in order, then the close.
    const QByteArray answers = Exchange(service.port(), one + one + one + "GET /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    // Four 200s: three SOAP answers and the GET's description page, which ends the exchange
    // because it asked to close.
    QCOMPARE(answers.count("HTTP/1.1 200 OK"), 4);
    QCOMPARE(answers.count("<GetIPAddressResult>127.0.0.1</GetIPAddressResult>"), 3);
    // The GET's text is the last thing on the connection, so the answers came in the order the
    // requests were sent.
    QVERIFY(answers.endsWith("Its description is at ?wsdl.\n"));

    // A client that waits for "100 Continue" before its body gets it.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
    QVERIFY(s.waitForConnected(5000));
    s.write("POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n");
    // Waits, at most 100 times 50 ms, for the 25 bytes of the interim answer before the body is
    // sent.
    for (int i = 0; i < 100 && s.bytesAvailable() < 25; ++i)
        s.waitForReadyRead(50);
    QCOMPARE(s.readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    s.write(body);
    QByteArray answer;
    // The request asked for a close, so reading ends when the service closes or stays silent for 5
    // s.
    while (s.waitForReadyRead(5000))
        answer += s.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK") && answer.contains("<GetIPAddressResult>127.0.0.1<"), answer.constData());
}

void TestServer::slowSendersHoldNoWorker()
{
    // Two workers and forty connections that each send one header byte every 200 ms: the
    // service goes on answering, and drops each of them when its 3 s for the headers are up
    // although they never stop sending.
    test::ReferenceService service;
    QVERIFY2(service.start({QStringLiteral("--threads"), QStringLiteral("2"), QStringLiteral("--header-timeout"), QStringLiteral("3"),
                            QStringLiteral("--no-request-log")}),
             qPrintable(service.log()));
    std::vector<std::unique_ptr<QTcpSocket>> drips;
    for (int i = 0; i < 40; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        // All forty come from one loopback address, and the ordinary client from another.
        s->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        s->connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
        QVERIFY(s->waitForConnected(5000));
        drips.push_back(std::move(s));
    }
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    std::thread ordinary([&] {
        auto client = GetServiceProxy(service.endpoint());
        client->transport().ResponseTimeout = 2000;
        while (!done) {
            try {
                if (client->GetIPAddress() == QLatin1String("127.0.0.1"))
                    ++answered;
            } catch (const Error &) {
                ++failed;
            }
            QThread::msleep(20);
        }
    });
    // Sent one byte at a time and wrapping round, so no head ever ends; only the header timeout
    // can cut each connection.
    const QByteArray head = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nX-Padding: " + QByteArray(200, 'x');
    QElapsedTimer t;
    t.start();
    auto connected = [&] {
        int n = 0;
        for (auto &s : drips) {
            // A zero wait lets the socket notice that the service closed it before its state is
            // read.
            s->waitForReadyRead(0);
            n += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return n;
    };
    int still = int(drips.size());
    for (int i = 0; t.elapsed() < 8000 && still > 0; ++i) {
        for (auto &s : drips) {
            if (s->state() == QAbstractSocket::ConnectedState) {
                // Each connected drip sends the next byte of head in turn.
                s->write(head.mid(i % head.size(), 1));
                s->flush();
            }
        }
        QTest::qWait(200);
        still = connected();
    }
    done = true;
    ordinary.join();
    // All forty were dropped within 6 s although each kept sending.
    QCOMPARE(still, 0);
    QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(failed.load(), 0);
    // The ordinary client polled every 20 ms with a 2 s timeout, had no failure, and got more than
    // 20 answers while the drips were connected.
    QVERIFY(answered > 20);
}

void TestServer::connectionsPerAddressAreCapped()
{
    test::ReferenceService service;
    // Three connections at most from each address.
    QVERIFY2(service.start({QStringLiteral("--max-connections-per-address"), QStringLiteral("3")}), qPrintable(service.log()));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QStringLiteral("127.0.0.3")));
        s->connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
        QVERIFY(s->waitForConnected(5000));
        held.push_back(std::move(s));
    }
    // A fourth connection from the same address gets 503 from the service.
    const QByteArray refused = Exchange(service.port(), Post("Content-Length: 0\r\n", {}), 5000, QStringLiteral("127.0.0.3"));
    QVERIFY2(refused.startsWith("HTTP/1.1 503"), refused.constData());
    QVERIFY(refused.contains("Too many connections from 127.0.0.3"));
    // Other addresses are served, and the address gets its place back once one closes.
    QCOMPARE(GetServiceProxy(service.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
    // Closing one of the held connections frees a place for this address.
    held.front()->disconnectFromHost();
    held.erase(held.begin());
    // A 500 for the empty POST shows the connection was accepted and its request read. QTRY
    // repeats until the service has seen the close.
    QTRY_VERIFY(Exchange(service.port(), Post("Content-Length: 0\r\n", {}), 5000, QStringLiteral("127.0.0.3")).startsWith("HTTP/1.1 500"));

    // A connection the service is closing itself holds no place: answered with "close" and
    // not yet closed by its client, it leaves room for the next one at once.
    const int closing = RawConnect(service.port(), "127.0.0.3");
    QVERIFY(closing >= 0);
    const QByteArray last = Post("Content-Length: 0\r\n", {});
    // The socket is non-blocking, so send is retried until the connect has finished and every byte
    // has gone.
    QTRY_VERIFY(::send(closing, last.constData(), size_t(last.size()), MSG_NOSIGNAL) == last.size());
    QByteArray answer;
    char buffer[4096];
    // recv returns -1 while nothing has arrived; taking at least 0 then appends nothing.
    QTRY_VERIFY((answer += QByteArray(buffer, std::max<ssize_t>(0, ::recv(closing, buffer, sizeof buffer, 0)))).contains("</soap:Envelope>"));
    // Made while the closing socket is still open on this side. Two held connections plus it make
    // three, so this fourth one is served only if the closing one no longer counts.
    const QByteArray next = Exchange(service.port(), Post("Content-Length: 0\r\n", {}), 5000, QStringLiteral("127.0.0.3"));
    ::close(closing);
    QVERIFY2(next.startsWith("HTTP/1.1 500"), next.left(300).constData());

    // When the service is full, the one refused is not named as the cause.
    test::ReferenceService full;
    QVERIFY2(full.start({QStringLiteral("--max-connections"), QStringLiteral("2")}), qPrintable(full.log()));
    std::vector<std::unique_ptr<QTcpSocket>> filling;
    for (int i = 0; i < 2; ++i) {
        filling.push_back(std::make_unique<QTcpSocket>());
        filling.back()->bind(QHostAddress(QStringLiteral("127.0.0.5")));
        filling.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(full.port()));
        QVERIFY(filling.back()->waitForConnected(5000));
    }
    // The two connections are made but may not yet be taken by the service; the wait gives it time
    // to count them.
    QTest::qWait(300); // accepted by the service
    const QByteArray victim = Exchange(full.port(), Post("Content-Length: 0\r\n", {}), 5000, QStringLiteral("127.0.0.6"));
    QVERIFY2(victim.startsWith("HTTP/1.1 503"), victim.constData());
    QVERIFY(victim.contains("holds as many connections as it can"));
    // The refusal names no address, since this client is not the cause.
    QVERIFY(!victim.contains("127.0.0.6"));
    // The log does record the refused client's address, together with the cause
    // connections-in-all.
    QTRY_VERIFY(full.log().contains(QLatin1String(" 127.0.0.6 - - connections-in-all 503 ")));
}

void TestServer::ipv6ClientsAreCappedByTheirSlash64()
{
    // An IPv6 client's connections count against its /64, which the refusal names.
    QTcpServer probe;
    // Listening on ::1 once shows the machine has IPv6 loopback before the service is started on
    // it.
    if (!probe.listen(QHostAddress::LocalHostIPv6))
        QSKIP("this machine has no ::1");
    probe.close();
    test::ReferenceService six;
    QVERIFY2(six.start({QStringLiteral("--listen"), QStringLiteral("[::1]:0"), QStringLiteral("--max-connections-per-address"),
                        QStringLiteral("1")}),
             qPrintable(six.log()));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHostIPv6, quint16(six.port()));
    QVERIFY(first.waitForConnected(5000));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHostIPv6, quint16(six.port()));
    QVERIFY(second.waitForConnected(5000));
    QByteArray answer;
    // Waits for the refusal or a close, whichever comes first; the cap of 1 is taken by first.
    QTRY_VERIFY((answer += second.readAll()).contains("</soap:Envelope>") || second.state() != QAbstractSocket::ConnectedState);
    answer += second.readAll();
    // ::1 cut to its /64 is ::/64.
    QVERIFY2(answer.startsWith("HTTP/1.1 503") && answer.contains("Too many connections from ::/64."), answer.constData());
}

void TestServer::httpEdges_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("halfClose"); // the client ends its sending side after the request
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QByteArray>("answerEnd");
    const QByteArray body = Soap("<GetIPAddress " + kNsAttr + "/>");
    const QByteArray call = "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(body.size())
                            + "\r\n\r\n" + body;
    const QByteArray get = "GET /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\n\r\n";
    const QStringList ok{QStringLiteral("200")}, bad{QStringLiteral("400")};
    const QByteArray soapEnd = "</soap:Envelope>\n";
    // The GET has no Connection: close; its answer must still come before the service closes after
    // the half-close.
    QTest::newRow("one request, then half-close") << get << true << ok << QByteArray("?wsdl.\n");
    QTest::newRow("three pipelined, then half-close") << call + call + call << true << QStringList{"200", "200", "200"} << soapEnd;
    // Every refused row expects a single 400 whose SOAP fault ends the answer.
    QTest::newRow("bare LF line ends") << QByteArray("GET /Veloqua/wsVeloqua.asmx HTTP/1.1\nHost: t\n\n") << false << bad << soapEnd;
    QTest::newRow("bare LF inside a header") << QByteArray(
        "POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nX-A: 1\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                             << false << bad << soapEnd;
    QTest::newRow("CR inside a header value") << Post("X-A: 1\rTransfer-Encoding: chunked\r\n", "0\r\n\r\n") << false << bad << soapEnd;
    QTest::newRow("NUL inside a header value") << Post(QByteArray("X-A: 1\0\r\n", 9), "") << false << bad << soapEnd;
    QTest::newRow("control character after a header name")
        << Post("Transfer-Encoding\x0b: chunked\r\nContent-Length: 4\r\n", "0\r\n\r\n") << false << bad << soapEnd;
    // HEAD gets 405 with an Allow of GET and POST, an empty body, and keep-alive. The half-close
    // is what ends the connection.
    QTest::newRow("HEAD") << QByteArray("HEAD /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\n\r\n") << true << QStringList{"405"}
                          << QByteArray("\r\nAllow: GET, POST\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    QTest::newRow("PUT") << QByteArray("PUT /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n") << true
                         << QStringList{"405"} << QByteArray("and GET (its description)\n");
    QTest::newRow("no Host") << QByteArray("GET /Veloqua/wsVeloqua.asmx HTTP/1.1\r\n\r\n") << false << bad << soapEnd;
    QTest::newRow("two Host") << QByteArray("GET /Veloqua/wsVeloqua.asmx HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n") << false << bad
                              << soapEnd;
    // HTTP/1.0 needs no Host and gets the description page.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /Veloqua/wsVeloqua.asmx HTTP/1.0\r\n\r\n") << false << ok
                                           << QByteArray("?wsdl.\n");
}

void TestServer::httpEdges()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, halfClose);
    QFETCH(QStringList, statuses);
    QFETCH(QByteArray, answerEnd);
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    QElapsedTimer t;
    t.start();
    // halfClose chooses whether the client ends its sending side after the request.
    const QByteArray answers = halfClose ? ExchangeHalfClosed(service.port(), request) : Exchange(service.port(), request);
    QCOMPARE(Statuses(answers), statuses);
    QVERIFY2(answers.endsWith(answerEnd), answers.right(200).constData());
    // The Allow header must appear exactly once.
    if (answerEnd.contains("Allow:"))
        QVERIFY(answers.count("Allow: GET, POST") == 1);
    // Answered and closed at once, never left to a deadline.
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
}

void TestServer::requestLogIsEscaped()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    // Escape sequences and a line break in the request line: refused, and logged as text that
    // starts no line of its own.
    const QByteArray answer = Exchange(service.port(), "GET /x\x1b[31mred\rforged HTTP/1.1\r\nHost: t\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
    // ESC is logged as \x1b and CR as \x0d, so the log line carries neither byte itself.
    QTRY_VERIFY(service.log().contains(QLatin1String(" GET /x\\x1b[31mred\\x0dforged - 400 ")));
    QVERIFY(!service.log().contains(QLatin1Char('\x1b')));
    QVERIFY(!service.log().contains(QLatin1Char('\r')));
}

void TestServer::requestsInArrivalAreBounded()
{
    // Bodies that arrive slowly hold memory until they are whole: at most 2 MiB from one
    // address and 8 MiB in all, beyond which a request is refused with 503.
    test::ReferenceService service;
    QVERIFY2(service.start({QStringLiteral("--request-memory"), QStringLiteral("8"), QStringLiteral("--request-memory-per-address"),
                            QStringLiteral("2"), QStringLiteral("--no-request-log")}),
             qPrintable(service.log()));
    QCOMPARE(GetServiceProxy(service.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
    // The service's memory at rest, read after one request has been answered.
    const qint64 idle = ResidentKiB(service.processId());
    // Each sends 900,000 bytes of a 1,000,000-byte body, and then nothing.
    const QByteArray almost = Post("Content-Length: 1000000\r\n", QByteArray(900000, 'a'));
    // One raw non-blocking socket with how much of almost it has sent, what came back, and whether
    // it has ended.
    struct Sender {
        explicit Sender(int socket)
            : fd(socket)
        {
        }
        int fd = -1;
        qsizetype sent = 0;
        QByteArray answer;
        bool ended = false;
    };
    // Pushes every sender's bytes through its socket for up to 15 s, reading answers as they come.
    // A sender ends when the service closes it, or when a send fails for any reason other than a
    // full buffer or an unfinished connect.
    auto sendAll = [&](std::vector<Sender> &senders) {
        QElapsedTimer t;
        t.start();
        bool busy = true;
        while (busy && t.elapsed() < 15000) {
            busy = false;
            for (Sender &s : senders) {
                if (s.ended)
                    continue;
                // A sender stops sending once its 900,000 bytes are out, but is still read.
                if (s.sent < almost.size()) {
                    const ssize_t n = ::send(s.fd, almost.constData() + s.sent, size_t(almost.size() - s.sent), MSG_NOSIGNAL);
                    if (n > 0)
                        s.sent += n;
                    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
                        s.ended = true;
                }
                char buffer[4096];
                const ssize_t r = ::recv(s.fd, buffer, sizeof buffer, 0);
                if (r > 0)
                    s.answer.append(buffer, r);
                else if (r == 0)
                    s.ended = true;
                // The loop goes on while any sender is open and still has bytes to send.
                busy = busy || (!s.ended && s.sent < almost.size());
            }
            QThread::msleep(busy ? 1 : 0);
        }
    };
    auto readAnswers = [](std::vector<Sender> &senders) {
        for (Sender &s : senders) {
            char buffer[4096];
            for (ssize_t r; (r = ::recv(s.fd, buffer, sizeof buffer, 0)) > 0;)
                s.answer.append(buffer, r);
        }
    };
    auto refused = [](const std::vector<Sender> &senders) {
        return int(std::count_if(senders.begin(), senders.end(), [](const Sender &s) { return s.answer.startsWith("HTTP/1.1 503"); }));
    };
    // One address: its third body goes beyond its 2 MiB.
    std::vector<Sender> one;
    for (int i = 0; i < 3; ++i) {
        one.emplace_back(RawConnect(service.port(), "127.0.0.9"));
        // Each of the three is sent whole on its own, in turn, so the third is the one that passes
        // the address's 2 MiB.
        std::vector<Sender> step{one.back()};
        sendAll(step);
        // sendAll worked on a copy in step; this puts its sent count and answer back.
        one.back() = step.front();
    }
    // readAnswers runs before each check; the comma operator makes the third answer's presence the
    // condition.
    QTRY_VERIFY_WITH_TIMEOUT((readAnswers(one), !one[2].answer.isEmpty()), 10000);
    // Two bodies of 900,000 bytes fit within 2 MiB, so the first two senders got no answer.
    QVERIFY2(one[0].answer.isEmpty() && one[1].answer.isEmpty(), one[0].answer.left(300).constData());
    QVERIFY2(one[2].answer.startsWith("HTTP/1.1 503"), one[2].answer.left(300).constData());
    QVERIFY(one[2].answer.contains("requests in arrival"));
    // Forty-eight from eight other addresses: the bound in all holds.
    std::vector<Sender> many;
    // i % 8 spreads the 48 senders over eight addresses, six from each.
    for (int i = 0; i < 48; ++i)
        many.emplace_back(RawConnect(service.port(), qPrintable(QStringLiteral("127.0.0.%1").arg(10 + i % 8))));
    sendAll(many);
    // What the sockets still hold reaches the service in its time (the machine may be busy):
    // 8 MiB, and 16 KiB per connection not counted, hold at most 7 of these bodies.
    QElapsedTimer settle;
    settle.start();
    // Waits up to 10 s for at least 41 refusals, since at most 7 bodies may be held.
    do {
        QThread::msleep(100);
        readAnswers(many);
    } while (refused(many) < 48 - 7 && settle.elapsed() < 10000);
    // A short pause before memory is read, so that it reflects what the service holds once the
    // sending has settled.
    QThread::msleep(300);
    const qint64 held = ResidentKiB(service.processId());
    const int refusedOfMany = refused(many);
    // An ordinary request is still answered.
    QCOMPARE(GetServiceProxy(service.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
    for (const Sender &s : one)
        ::close(s.fd);
    for (const Sender &s : many)
        ::close(s.fd);
    const QString figures = QStringLiteral("idle %1 KiB, holding %2 KiB, %3 of 48 refused").arg(idle).arg(held).arg(refusedOfMany);
    qInfo("%s", qPrintable(figures));
    // At most 7 of the 48 bodies may have been kept.
    QVERIFY2(refusedOfMany >= 48 - 7, qPrintable(figures));
    // 46 MB sent; without the bound the service would hold all of it.
    QVERIFY2(held - idle < 16 * 1024, qPrintable(figures));
}

void TestServer::portInUseIsRefused()
{
    test::ReferenceService first;
    QVERIFY2(first.start(), qPrintable(first.log()));
    // The second service gets a database of its own, so only the port can stop it from starting.
    test::TestDatabase other;
    QProcess second;
    second.start(test::ReferenceService::Program(),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(first.port()), QStringLiteral("--database"),
                  other.address()});
    // It must give up by itself rather than wait for the port.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 1);
    const QString message = QString::fromLocal8Bit(second.readAllStandardError());
    // The message names the port, and the first service keeps answering.
    QVERIFY2(message.contains(QStringLiteral("port %1 is already in use").arg(first.port())), qPrintable(message));
    QCOMPARE(GetServiceProxy(first.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
}

void TestServer::xmlBombsAreRefusedBeforeWork_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("fault");
    QByteArray attributes;
    // 90,000 empty attributes, far past the 32 the fault names.
    for (int i = 0; i < 90000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("90,000 attributes") << Soap("<GetSites " + kNsAttr + attributes + "/>") << "more than 32 attributes";
    // 250,000 empty elements inside one operation, far past the 512 the fault names.
    QTest::newRow("250,000 elements") << Soap("<GetSites " + kNsAttr + ">" + QByteArray("<a/>").repeated(250000) + "</GetSites>")
                                      << "more than 512 elements";
    QTest::newRow("a value of 900,000 characters")
        << Soap("<SaveUser " + kNsAttr + "><OS>" + QByteArray(900000, 'x') + "</OS></SaveUser>") << "The value of OS is longer than 4096";
}

void TestServer::xmlBombsAreRefusedBeforeWork()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, fault);
    test::ReferenceService service;
    QVERIFY2(service.start({QStringLiteral("--no-request-log")}), qPrintable(service.log()));
    QCOMPARE(GetServiceProxy(service.endpoint())->GetIPAddress(), QStringLiteral("127.0.0.1"));
    const qint64 idle = ResidentKiB(service.processId());
    QVERIFY(idle > 0);
    static const QRegularExpression operation(QStringLiteral("<(\\w+) xmlns="));
    // The operation is taken from the first 300 bytes, before the padding, to name it in
    // SOAPAction.
    const QString method = operation.match(QString::fromUtf8(body.left(300))).captured(1);
    QElapsedTimer t;
    t.start();
    // Four calls, so that work or memory spent on each would show up within the 4 s and 24 MiB
    // bounds.
    for (int i = 0; i < 4; ++i) {
        const QString answer = RawCall(service.endpoint(), method, body);
        QVERIFY2(answer.contains(fault), qPrintable(answer.left(300)));
    }
    // Was seconds of CPU and hundreds of MB before the bounds came first.
    QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    const qint64 after = ResidentKiB(service.processId());
    QVERIFY2(after - idle < 24 * 1024, qPrintable(QStringLiteral("idle %1 KiB, after %2 KiB").arg(idle).arg(after)));
}

void TestServer::profileStaysWithItsUser()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    auto client = GetServiceProxy(service.endpoint());
    const int owner = client->SaveUser({}, {}, {}, {}, {}, {});
    const int intruder = client->SaveUser({}, {}, {}, {}, {}, {});
    const int profile = client->SaveProfile(0, owner, {}, QStringLiteral("Home"), {}, 1, QStringLiteral("02134"), {}, {}, 0, {}, {}, 1);
    try {
        // An existing profile id sent with another user's id must be refused, not moved to that
        // user.
        client->SaveProfile(profile, intruder, {}, QStringLiteral("Taken"), {}, 2, {}, {}, {}, 0, {}, {}, 2);
        QFAIL("another user's profile was saved");
    } catch (const ERemotableException &e) {
        QVERIFY2(e.message().contains(QStringLiteral("Profile %1 belongs to another user").arg(profile)), qPrintable(e.message()));
        // The refusal is the client's fault.
        QCOMPARE(e.faultCode(), QStringLiteral("soap:Client"));
    }
    // The owner can still save the profile, and it keeps its id.
    QCOMPARE(client->SaveProfile(profile, owner, {}, QStringLiteral("Home 2"), {}, 1, {}, {}, {}, 0, {}, {}, 1), profile);
    QCOMPARE(service.stop(), 0);
    Storage check(service.databaseAddress());
    const auto stored = check.profile(profile);
    QVERIFY(stored);
    // After the service stops, the stored profile still belongs to its owner and has the owner's
    // name.
    QCOMPARE(stored->userId, owner);
    QCOMPARE(stored->name, QStringLiteral("Home 2"));
}

void TestServer::valuesOutsideSenseAreRefused_data()
{
    // USER, RUN and PROFILE stand for real ids of the test's service.
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QString>("fault");
    auto profile = [](const QByteArray &isp, const QByteArray &bias, const QByteArray &conn) {
        return "<SaveProfile " + kNsAttr + "><ProfileId>0</ProfileId><UserId>USER</UserId><ISPId>" + isp + "</ISPId><TimeZone>" + bias
               + "</TimeZone><ConnectionTypeId>" + conn + "</ConnectionTypeId></SaveProfile>";
    };
    auto result = [](const QByteArray &ms, const QByteArray &size, const QByteArray &site) {
        return "<InsertTestResults " + kNsAttr + "><VeloquaId>RUN</VeloquaId><DownloadTimeMS>" + ms + "</DownloadTimeMS><PageSize>"
               + size + "</PageSize><SiteId>" + site + "</SiteId></InsertTestResults>";
    };
    // TimeZone is a bias in minutes. -840 is UTC+14, the lower bound, and the fault quotes the
    // value it got.
    QTest::newRow("bias of 2147483647") << profile("1", "2147483647", "1") << "TimeZone must be from -840 to 720, not 2147483647.";
    QTest::newRow("bias beyond UTC+14") << profile("1", "-900", "1") << "TimeZone must be from -840 to 720";
    QTest::newRow("negative ISP") << profile("-1", "0", "1") << "ISPId must be at least 1, not -1.";
    // A positive id must also be present in the ISP table.
    QTest::newRow("ISP that does not exist") << profile("999", "0", "1") << "ISPId 999 is not in the ISP table.";
    QTest::newRow("negative connection type") << profile("1", "0", "-2") << "ConnectionTypeId must be at least 1";
    QTest::newRow("connection type that does not exist") << profile("1", "0", "77") << "ConnectionTypeId 77 is not in";
    // The only call in which USER is replaced by an id the service does not know.
    QTest::newRow("user that does not exist") << QByteArray(profile("1", "0", "1")).replace("USER", "999999") << "Unknown user 999999.";
    QTest::newRow("negative time") << result("-1", "10", "1") << "DownloadTimeMS must be at least 0";
    QTest::newRow("negative size") << result("10", "-5", "1") << "PageSize must be at least 0";
    QTest::newRow("site that does not exist") << result("10", "10", "4242") << "SiteId 4242 is not in the site table.";
    QTest::newRow("negative speed") << "<InsertVeloqua " + kNsAttr + "><ProfileId>PROFILE</ProfileId><Veloqua>-3</Veloqua></InsertVeloqua>"
                                    << "Veloqua must be at least 0";
}

void TestServer::valuesOutsideSenseAreRefused()
{
    QFETCH(QByteArray, call);
    QFETCH(QString, fault);
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    auto client = GetServiceProxy(service.endpoint());
    const int user = client->SaveUser({}, {}, {}, {}, {}, {});
    const int profile = client->SaveProfile(0, user, {}, QStringLiteral("p"), {}, 1, {}, {}, {}, 0, {}, {}, 1);
    const int run = client->InsertVeloqua(profile, 1, {}, {}, {});
    // Each placeholder is replaced by the id just created; a row uses only some of them.
    call.replace("USER", QByteArray::number(user)).replace("RUN", QByteArray::number(run)).replace("PROFILE", QByteArray::number(profile));
    // The operation is the element name between the opening < and the first space.
    const QString method = QString::fromUtf8(call.mid(1, call.indexOf(' ') - 1));
    const QString answer = RawCall(service.endpoint(), method, Soap(call));
    QVERIFY2(answer.contains(fault), qPrintable(answer));
    QCOMPARE(service.stop(), 0);
    // Nothing beyond the test's own user, profile and run was stored.
    Storage check(service.databaseAddress());
    // The test made one run through InsertVeloqua and stored no test result, so the count must be
    // 0.
    QCOMPARE(check.countTestResults(), qint64(0));
    // No profile was stored after the test's own.
    QVERIFY(!check.profile(profile + 1));
}

void TestServer::soapActionMustMatchTheBody()
{
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    const QByteArray body = Soap("<GetIPAddress " + kNsAttr + "/>");
    // The action names SaveUser while the body calls GetIPAddress; the fault quotes the full
    // action and the operation.
    const QString answer = RawCall(service.endpoint(), QStringLiteral("SaveUser"), body);
    QVERIFY2(answer.contains(QLatin1String("The SOAPAction header names \"http://tavistel.invalid/Veloqua/Service1/SaveUser\", but the body calls GetIPAddress.")),
             qPrintable(answer));
    // With a matching action the same body is accepted.
    QCOMPARE(RawCall(service.endpoint(), QStringLiteral("GetIPAddress"), body), QStringLiteral("ok"));
    // No SOAPAction at all is taken as it comes.
    QVERIFY(Exchange(service.port(), Post("Content-Length: " + QByteArray::number(body.size()) + "\r\n", body)).contains("<GetIPAddressResult>"));
}

void TestServer::wsdlAddressIsNotTakenFromAnyHost()
{
    test::ReferenceService plain;
    QVERIFY2(plain.start(), qPrintable(plain.log()));
    const QByteArray fromHost = Exchange(plain.port(), "GET /Veloqua/wsVeloqua.asmx?wsdl HTTP/1.1\r\nHost: 127.0.0.1:8177\r\nConnection: close\r\n\r\n");
    // A Host of host and port is taken into the location.
    QVERIFY(fromHost.contains("location=\"http://127.0.0.1:8177/Veloqua/wsVeloqua.asmx\""));
    // This Host would break out of the attribute.
    const QByteArray forged = Exchange(plain.port(), "GET /Veloqua/wsVeloqua.asmx?wsdl HTTP/1.1\r\nHost: x\"/><y z=\"\r\nConnection: close\r\n\r\n");
    // It is not used, and the location falls back to the listening address without a port.
    QVERIFY(forged.contains("location=\"http://127.0.0.1/Veloqua/wsVeloqua.asmx\""));

    test::ReferenceService published;
    QVERIFY2(published.start({QStringLiteral("--public-url"), QStringLiteral("https://veloqua.invalid/Veloqua/wsVeloqua.asmx")}),
             qPrintable(published.log()));
    // ?WSDL in upper case is served, and --public-url wins over the Host header.
    const QByteArray wsdl = Exchange(published.port(), "GET /Veloqua/wsVeloqua.asmx?WSDL HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(wsdl.contains("location=\"https://veloqua.invalid/Veloqua/wsVeloqua.asmx\""), wsdl.right(400).constData());
}

void TestServer::trustedProxyAndWriteLimit()
{
    test::ReferenceService service;
    // Writes refill at 0.2 per second with a burst of 2, so a third write in quick succession is
    // refused.
    QVERIFY2(service.start({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1"), QStringLiteral("--write-rate"),
                            QStringLiteral("0.2"), QStringLiteral("--write-burst"), QStringLiteral("2")}),
             qPrintable(service.log()));
    // Every call comes through a fresh connection from the address given in from.
    auto call = [&](const QByteArray &inner, const QByteArray &forwarded, const QString &from) {
        const QByteArray body = Soap(inner);
        return Exchange(service.port(),
                        Post("X-Forwarded-For: " + forwarded + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n", body),
                        5000, from);
    };
    const QByteArray ip = "<GetIPAddress " + kNsAttr + "/>";
    // The proxy's last entry is the client it saw; what the client wrote before it is not believed.
    QVERIFY(call(ip, "10.9.9.9, 192.0.2.7", QStringLiteral("127.0.0.1")).contains("<GetIPAddressResult>192.0.2.7<"));
    // A proxy that adds a line of its own after the client's: the last line is the proxy's.
    QVERIFY(call(ip, "10.9.9.9\r\nX-Forwarded-For: 192.0.2.6", QStringLiteral("127.0.0.1")).contains("<GetIPAddressResult>192.0.2.6<"));
    // From any other address the header is ignored.
    QVERIFY(call(ip, "192.0.2.7", QStringLiteral("127.0.0.4")).contains("<GetIPAddressResult>127.0.0.4<"));

    // Every write here comes through the trusted proxy, so it is counted against the forwarded
    // client.
    const QByteArray user = "<SaveUser " + kNsAttr + "/>";
    QVERIFY(call(user, "192.0.2.8", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
    QVERIFY(call(user, "192.0.2.8", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
    // The third SaveUser from the same forwarded client exceeds the burst of 2, and the fault
    // names that client.
    QVERIFY(call(user, "192.0.2.8", QStringLiteral("127.0.0.1")).contains("Too many writes from 192.0.2.8"));
    // Another client behind the same proxy has its own allowance, and reads are not limited.
    QVERIFY(call(user, "192.0.2.9", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
    // Reads from a client with no writes left are still answered.
    QVERIFY(call(ip, "192.0.2.8", QStringLiteral("127.0.0.1")).contains("<GetIPAddressResult>"));
    // An IPv6 client is limited by its /64: new addresses within it get no new allowance.
    QVERIFY(call(user, "2001:db8:1:2::a", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
    // The second write in this /64 uses the last of its burst.
    QVERIFY(call(user, "2001:db8:1:2::b", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
    // The third address in the same /64 is refused and named as it was sent.
    QVERIFY(call(user, "2001:db8:1:2:ffff::c", QStringLiteral("127.0.0.1")).contains("Too many writes from 2001:db8:1:2:ffff::c"));
    // The next /64 has an allowance of its own.
    QVERIFY(call(user, "2001:db8:1:3::a", QStringLiteral("127.0.0.1")).contains("<SaveUserResult>"));
}

void TestServer::databaseWithoutDurabilityIsRefused()
{
    // An in-memory database has no write-ahead log.
    Storage storage(QStringLiteral(":memory:"));
    try {
        storage.initialize();
        QFAIL("started without a write-ahead log");
    } catch (const EStorageError &e) {
        // The refusal comes from initialize and names the write-ahead log.
        QVERIFY2(e.message().contains(QLatin1String("cannot use a write-ahead log")), qPrintable(e.message()));
    }
}

void TestServer::aProfileWithoutAStateHasItsOwnArea()
{
    // A profile that names no state (none sent, or an empty one) is compared with the profiles
    // of its country that name none: its own runs count, a named state's do not.
    test::TestDatabase db;
    QVERIFY2(!db.address().isEmpty(), qPrintable(db.error()));
    auto storage = std::make_unique<Storage>(db.address());
    storage->initialize();
    const int user = storage->saveUser({}, {}, {}, {}, {}, {});
    auto profile = [&](const QString &state, const char *country = "XS") {
        ProfileRecord p;
        p.userId = user;
        p.country = QLatin1String(country);
        p.state = state;
        p.ispId = 1;
        p.connectionTypeId = 1;
        return storage->saveProfile(p);
    };
    // A profile with no state and one with an empty state share a nameless state area; the named
    // profile is alone in its own.
    const int none = profile(QString());
    const int empty = profile(QStringLiteral(""));
    const int named = profile(QStringLiteral("S1"));
    // Runs one, two and three hours before kNow.
    storage->insertVeloqua(none, 100, {}, {}, {}, kNow - H);
    storage->insertVeloqua(empty, 300, {}, {}, {}, kNow - 2 * H);
    storage->insertVeloqua(named, 5000, {}, {}, {}, kNow - 3 * H);
    storage->insertVeloqua(profile(QString(), "ELSEWHERE"), 9, {}, {}, {}, kNow + 600); // folds the others in
    auto answers = [&] {
        QStringList out;
        for (const auto source : {Comparisons::Source::Summaries, Comparisons::Source::RawRows}) {
            Comparisons c(*storage, source);
            out << QStringLiteral("%1 %2 %3").arg(c.avg(none, QStringLiteral("state"), QStringLiteral("anytime"), kNow))
                       .arg(c.avg(empty, QStringLiteral("state"), QStringLiteral("anytime"), kNow))
                       .arg(c.avg(named, QStringLiteral("state"), QStringLiteral("anytime"), kNow))
                << test::ResultRows(c.avgByState(named, QStringLiteral("country"), kNow))
                << test::ResultRows(c.veloquaByDate(Comparisons::GroupBy::Isp, none, QStringLiteral("day"), QStringLiteral("state"), kNow));
        }
        return out;
    };
    // Both nameless profiles average (100 + 300) / 2 = 200 and the named one 5000. By state, the
    // nameless area sorts first with an empty name. By hour, the runs two and one hours back.
    const QStringList expected = {QStringLiteral("200 200 5000"), QStringLiteral(",200;S1,5000"), QStringLiteral("1,2024-06-15 10,300;1,2024-06-15 11,100")};
    // Summaries and raw rows must give the same answers.
    QCOMPARE(answers(), expected + expected);

    // A database where an earlier version kept "no state" as NULL, with its summaries (which
    // left such runs out of every state): the next start finds them.
    storage->writeTransaction([&] {
        QSqlQuery q(storage->db());
        for (const char *sql : {"UPDATE tests SET state = NULL WHERE state = ''", "UPDATE profiles SET state = NULL WHERE state = ''",
                                "DELETE FROM summaries WHERE area = 2 AND place = ''",
                                "UPDATE summaries SET key_null = 1 WHERE kind = 4 AND key_null = 0 AND key_text = ''",
                                "ALTER TABLE summary_mark DROP COLUMN version"})
            QVERIFY2(q.exec(QLatin1String(sql)), qPrintable(q.lastError().text()));
    });
    // The old Storage is destroyed before a new one opens the altered database, and initialize
    // must bring the nameless runs back into the answers.
    storage.reset();
    storage = std::make_unique<Storage>(db.address());
    storage->initialize();
    // After the upgrade the answers must be the same as before.
    QCOMPARE(answers(), expected + expected);
}

void TestServer::databaseRestartFailsNoRequest()
{
    // Writers and readers keep calling while the PostgreSQL cluster restarts (a cluster of the
    // test's own, so that no other test sees it go): every read is answered, every insert that
    // was acknowledged is stored, and an insert fails only when the connection broke during its
    // COMMIT (it may have committed: running it again could store it twice).
    if (!test::TestDatabase::WantPostgres())
        QSKIP("PostgreSQL only: SQLite has no server to restart");
    // The script starts, restarts and stops a cluster held in the temporary directory.
    const QString script = qEnvironmentVariable("VQ_SOURCE_DIR") + QStringLiteral("/scripts/pg-test-server.sh");
    QTemporaryDir state;
    QVERIFY(state.isValid());
    auto cluster = [&](const char *command) {
        QProcess p;
        p.start(QStringLiteral("sh"), {script, QLatin1String(command), state.path()});
        // Gives an empty string on success and the script's standard error otherwise.
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
                   ? QString()
                   : QString::fromLocal8Bit(p.readAllStandardError());
    };
    QString error = cluster("start");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Stops the cluster when the test leaves, even after a failed check.
    struct Stop {
        std::function<QString(const char *)> cluster;
        ~Stop() { cluster("stop"); }
    } stop{cluster};
    const QByteArray oldUrlFile = qgetenv("VQ_TEST_PG_URL_FILE");
    // Only the service created next reads the URL file of this private cluster; the old value is
    // restored at once.
    qputenv("VQ_TEST_PG_URL_FILE", (state.path() + QStringLiteral("/url")).toLocal8Bit());
    auto service = std::make_unique<test::ReferenceService>();
    qputenv("VQ_TEST_PG_URL_FILE", oldUrlFile);
    QVERIFY2(service->start({QStringLiteral("--no-request-log")}), qPrintable(service->log()));
    auto setup = GetServiceProxy(service->endpoint());
    const int user = setup->SaveUser({}, {}, {}, {}, {}, {});
    const int profile = setup->SaveProfile(0, user, {}, QStringLiteral("p"), {}, 1, {}, QStringLiteral("CA"), QStringLiteral("CANADA"), 0, {}, {}, 1);

    constexpr int kWriters = 4, kReaders = 4;
    std::atomic<bool> restarted{false}, done{false};
    std::atomic<int> readsAfter{0}, writesAfter{0};
    std::mutex mutex;
    QSet<int> acknowledged;
    QStringList failures; // of reads, and of writes other than at COMMIT
    int commitFailures = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < kWriters + kReaders; ++c) {
        threads.emplace_back([&, c] {
            auto client = GetServiceProxy(service->endpoint());
            const bool writer = c < kWriters;
            while (!done) {
                // Read before the call, so a call counts as after the restart only if it began
                // after it.
                const bool after = restarted;
                try {
                    if (writer) {
                        const int id = client->InsertVeloqua(profile, 1000 + c, {}, {}, {});
                        std::lock_guard<std::mutex> lock(mutex);
                        acknowledged.insert(id);
                        writesAfter += after ? 1 : 0;
                    } else {
                        client->GetAvgVeloqua(profile, QStringLiteral("state"), QStringLiteral("anytime"));
                        readsAfter += after ? 1 : 0;
                    }
                } catch (const std::exception &e) {
                    const QString what = QString::fromUtf8(e.what());
                    std::lock_guard<std::mutex> lock(mutex);
                    // Only a write whose error says it could not commit is tolerated; any other
                    // fault of a read or a write is listed.
                    if (writer && what.contains(QLatin1String("could not commit")))
                        ++commitFailures;
                    else
                        failures << (writer ? QStringLiteral("write: ") : QStringLiteral("read: ")) + what.left(200);
                }
            }
        });
    }
    QThread::msleep(500);
    // The restart runs on this thread while the eight clients keep calling.
    error = cluster("restart");
    restarted = true;
    // Until reads and writes have been answered after the restart (however long a loaded
    // machine's database takes to come back), for at most 30 s.
    QElapsedTimer sinceRestart;
    // Waits until a read and a write have both been answered since the restart, for at most 30 s.
    sinceRestart.start();
    do
        QThread::msleep(100);
    while ((readsAfter == 0 || writesAfter == 0) && sinceRestart.elapsed() < 30000);
    QThread::msleep(300);
    done = true;
    for (std::thread &t : threads)
        t.join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    // At most as many commit failures as there are writers.
    QVERIFY2(commitFailures <= kWriters, qPrintable(QString::number(commitFailures)));
    QVERIFY(readsAfter > 0 && writesAfter > 0);
    const QString address = service->databaseAddress();
    QCOMPARE(service->stop(), 0);
    Storage check(address);
    QSqlQuery q = check.prepare(QStringLiteral("SELECT veloqua_id FROM tests"));
    check.exec(q);
    QSet<int> stored;
    while (q.next())
        stored.insert(q.value(0).toInt());
    // QSet::contains with a set is true only if every acknowledged id is stored; the message gives
    // how many are missing.
    QVERIFY2(stored.contains(acknowledged), qPrintable(QString::number((acknowledged - stored).size())));
    // The query is dropped and this thread's connection released before the database goes.
    q = QSqlQuery();
    check.releaseThreadConnection();
    service.reset(); // drops its database before the cluster stops
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
