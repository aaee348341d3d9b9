// The central service as the window and the headless program share it, against the real
// reference service: table answers routed by the pending table with the pages' choices, the
// signals that announce them, and the reference-data refresh of start-up.
#include "CentralService.h"
#include "ConfigFile.h"
#include "MainModule.h"
#include "ReferenceService.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "wsVeloqua.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vq;

// Lets QVariant carry a TPendingTable, so QSignalSpy can store the arguments of responseArrived
// and tableFilled and value<TPendingTable>() can read them back. qRegisterMetaType in initTestCase
// registers the same type at run time.
Q_DECLARE_METATYPE(vq::TPendingTable)

namespace {

// Reads one HTTP message (headers and a Content-Length body) from a blocking socket.
QByteArray ReadMessage(QTcpSocket &s)
{
    QByteArray data;
    // end stays -1 until the blank line that closes the headers has arrived. Each wait lasts up to
    // 10 s, and a timeout or a closed socket ends the loop early.
    qsizetype end = -1;
    while ((end = data.indexOf("\r\n\r\n")) < 0 && s.waitForReadyRead(10000))
        data += s.readAll();
    // Without a header terminator the caller gets whatever arrived, which may be empty, and no
    // body is read.
    if (end < 0)
        return data;
    // The pattern is static, so it is compiled once. It ignores case because header names may use
    // any case. The leading "\r\n" keeps it to the start of a header line, so the request or
    // status line never matches.
    static const QRegularExpression lengthHeader(QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // The match runs only over the header block, up to the last header's CRLF, so text in the body
    // can never pass for a Content-Length header.
    const auto m = lengthHeader.match(QString::fromLatin1(data.left(end + 2)));
    // The byte count wanted is the header block, plus 4 for the blank line, plus the declared body
    // length. For example, a blank line at index 100 and "Content-Length: 30" give 134 bytes.
    // Without the header the body counts as empty.
    const qsizetype want = end + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
    // Reads on until the whole body is in or 10 s pass without data. Any bytes past the wanted
    // count stay in the result.
    while (data.size() < want && s.waitForReadyRead(10000))
        data += s.readAll();
    return data;
}

// Stands between the client and the reference service, on a thread of its own, and gives the
// "last updated" dates a fraction of a second, as other services' dates may have.
class FractionalDates : public QObject
{
public:
    explicit FractionalDates(quint16 upstream)
        : m_upstream(upstream)
    {
        // Binds any free loopback port, which endpoint() later reports. QVERIFY returns from the
        // constructor when the bind fails.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        // serve is connected while proxy and server still share the test thread. After both moves,
        // the signal and its receiver live on m_thread, so serve runs there.
        connect(&m_server, &QTcpServer::newConnection, this, &FractionalDates::serve);
        // The server is a plain member, not a child, so it has to be moved to the worker thread on
        // its own. Otherwise its socket notifications would stay on the test thread, which is
        // blocked in the client's synchronous call.
        m_server.moveToThread(&m_thread);
        moveToThread(&m_thread);
        // The thread is started only after both objects have moved, so no event for them is
        // handled on the wrong thread.
        m_thread.start();
    }
    ~FractionalDates() override
    {
        // The event loop is stopped and joined before any member is destroyed. The server
        // therefore never gets an event while it is being torn down.
        m_thread.quit();
        m_thread.wait();
    }
    // Same path as the real service, so the client cannot tell the proxy from the service except
    // by port.
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1/Veloqua/wsVeloqua.asmx").arg(m_server.serverPort()); }

private:
    void serve()
    {
        // Handles every connection waiting in the queue, one after another, each from request to
        // closing before the next one starts.
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            QByteArray request = ReadMessage(*client);
            // Asks the upstream to close after one answer, so each upstream socket carries exactly
            // this one exchange.
            request.replace("Connection: keep-alive", "Connection: close");
            QTcpSocket up;
            // Opens a fresh connection to the real service for each request, using blocking calls
            // with 10 s limits.
            up.connectToHost(QHostAddress::LocalHost, m_upstream);
            up.waitForConnected(10000);
            up.write(request);
            up.waitForBytesWritten(10000);
            // The answer is read by its Content-Length, so the full original body is in hand
            // before it is rewritten.
            const QByteArray reply = ReadMessage(up);
            const qsizetype end = reply.indexOf("\r\n\r\n");
            QString body = QString::fromUtf8(reply.mid(end + 4));
            // Captures any LastUpdated…Result element name together with its date down to whole
            // seconds. For example "LastUpdatedSitesResult>2024-03-05T14:07:09" becomes
            // "…14:07:09.250" after the replacement.
            static const QRegularExpression date(QStringLiteral("(LastUpdated\\w*Result>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)"));
            body.replace(date, QStringLiteral("\\1.250"));
            // Keeps the status line and headers up to the last header's CRLF, without the blank
            // line.
            QByteArray head = reply.left(end + 2);
            // Old Content-Length and Connection headers are removed, because the body's length has
            // changed and the connection is closed after the reply.
            static const QRegularExpression length(QStringLiteral("\r\ncontent-length:[^\r]*"), QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression connection(QStringLiteral("\r\nconnection:[^\r]*"), QRegularExpression::CaseInsensitiveOption);
            const QByteArray newBody = body.toUtf8();
            head = QString::fromLatin1(head).remove(length).remove(connection).toLatin1();
            // Rebuilds the answer with the new body's byte length and an explicit close, so the
            // client's reader stops at the right place.
            client->write(head + "Content-Length: " + QByteArray::number(newBody.size()) + "\r\nConnection: close\r\n\r\n" + newBody);
            client->waitForBytesWritten(10000);
            // Waits for the disconnect only if the socket is not already closed, then frees the
            // accepted socket, which belongs to the server.
            client->disconnectFromHost();
            if (client->state() != QAbstractSocket::UnconnectedState)
                client->waitForDisconnected(2000);
            delete client;
        }
    }

    // Port of the real reference service that every request is forwarded to.
    quint16 m_upstream;
    QTcpServer m_server;
    QThread m_thread;
};

} // namespace

class TestCentralService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void choicesDecideTheComparisonTables_data();
    void choicesDecideTheComparisonTables();
    void nothingPendingLeavesTheTablesAlone();
    void failedCallLeavesNothingPending();
    void refreshAnnouncesEveryTable();
    void silentServiceIsBoundedAndShown();
    void fractionalDatesFetchOnce();
    void missingCacheIsFetchedAgain();

private:
    // One reference service for all test functions of this class, started once in initTestCase.
    // Users, profiles and runs saved by one test stay visible to later ones.
    test::ReferenceService m_service;
};

void TestCentralService::initTestCase()
{
    qRegisterMetaType<TPendingTable>();
    // On failure the service's log becomes the message, and the whole class is skipped.
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
}

void TestCentralService::choicesDecideTheComparisonTables_data()
{
    // The table is held as int so the data rows can be written plainly; the test casts it back to
    // TPendingTable.
    QTest::addColumn<int>("table");
    QTest::addColumn<bool>("periodByConnectionType");
    QTest::addColumn<bool>("currentByIsp");
    QTest::addColumn<QString>("field");
    // Each row names the table, both page choices, and the column the resulting dataset must have.
    // Here the period table chosen by connection type must carry iConnectionTypeId.
    QTest::newRow("period by connection type") << int(TPendingTable::Veloqua) << true << true << "iConnectionTypeId";
    QTest::newRow("period by ISP") << int(TPendingTable::Veloqua) << false << true << "iISPId";
    QTest::newRow("current, other ISPs") << int(TPendingTable::Current) << true << true << "iISPId";
    // Only the current table's second choice is off here, so the state query is used and vcState
    // is expected.
    QTest::newRow("current, own ISP by state") << int(TPendingTable::Current) << true << false << "vcState";
}

void TestCentralService::choicesDecideTheComparisonTables()
{
    QFETCH(int, table);
    QFETCH(bool, periodByConnectionType);
    QFETCH(bool, currentByIsp);
    QFETCH(QString, field);
    // A fresh folder per run, so no cache or configuration from another test leaks in.
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, m_service.endpoint(), env.root());
    Service1Soap &s = central.Soap();
    // Creates a user, a new profile (ProfileId 0 makes a new one) and one run of 50000. Each
    // comparison then has exactly one row to return.
    const int user = s.SaveUser({}, {}, {}, {}, {}, {});
    // The arguments follow SaveProfile's order: the ISP id is 2, the time zone -60 and the
    // connection type id 3.
    const int profile = s.SaveProfile(0, user, {}, QStringLiteral("Default"), {}, 2, QStringLiteral("10115"),
                                      QStringLiteral("--"), QStringLiteral("GERMANY"), -60, {}, {}, 3);
    s.InsertVeloqua(profile, 50000, {}, {}, {});

    QSignalSpy arrived(&central, &TCentralService::responseArrived);
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    // The choice is handed over with the request. The checks below show that it, and not the call
    // made, decides which columns the dataset gets.
    const TTableChoice choice{periodByConnectionType, currentByIsp};
    if (TPendingTable(table) == TPendingTable::Veloqua) {
        // FetchTable sets the pending table, runs the lambda's call, and is finished before it
        // returns. That is why the spies can be counted right after it.
        central.FetchTable(TPendingTable::Veloqua, [&](Service1Soap &soap) {
            if (periodByConnectionType)
                soap.GetVeloquaByConnDate(profile, QStringLiteral("week"), QStringLiteral("world"));
            else
                soap.GetVeloquaByISPDate(profile, QStringLiteral("week"), QStringLiteral("world"));
        }, choice);
    } else {
        central.FetchTable(TPendingTable::Current, [&](Service1Soap &soap) {
            if (currentByIsp)
                soap.GetAvgVeloquaByISP(profile, QStringLiteral("world"));
            else
                soap.GetAvgVeloquaByState(profile, QStringLiteral("world"));
        }, choice);
    }
    // Once the answer has been handled the pending table is cleared, so a later unrequested answer
    // is ignored.
    QCOMPARE(central.FPendingRequest, TPendingTable::None);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(filled.count(), 1);
    // The signal's only argument names the table that was filled.
    QCOMPARE(filled.first().first().value<TPendingTable>(), TPendingTable(table));
    // binding maps the pending table to the dataset that receives its rows.
    const TClientDataSet *dataset = dm.binding(TPendingTable(table)).dataset;
    // On failure the message names the missing column.
    QVERIFY2(dataset->FieldIndex(field) >= 0, qPrintable(field));
    // One stored run, so one row.
    QCOMPARE(dataset->RecordCount(), 1);
}

void TestCentralService::nothingPendingLeavesTheTablesAlone()
{
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, m_service.endpoint(), env.root());
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    central.Soap().GetSites(); // a table answer that nobody asked for
    // An answer that arrives while nothing is pending neither announces a table, nor opens the
    // sites dataset, nor writes a cache file into the folder.
    QCOMPARE(filled.count(), 0);
    QVERIFY(!dm.cdsSites->Active());
    QVERIFY(QDir(env.root()).entryList({QStringLiteral("*.xml")}).isEmpty());
}

void TestCentralService::failedCallLeavesNothingPending()
{
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    // Port 1 on loopback has no listener, so the connection itself fails.
    TCentralService central(dm, QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx"), env.root());
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    // The transport error comes out of FetchTable as an exception, and no table is announced.
    QVERIFY_THROWS_EXCEPTION(ESOAPHTTPException,
                             central.FetchTable(TPendingTable::Sites, [](Service1Soap &s) { s.GetSites(); }));
    // The pending table is reset even though the call threw.
    QCOMPARE(central.FPendingRequest, TPendingTable::None);
    QCOMPARE(filled.count(), 0);
}

void TestCentralService::refreshAnnouncesEveryTable()
{
    test::TestEnvironment env;
    // A configuration with an empty [Config] section holds no last-update dates, so the first
    // start must fetch every table.
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\n");
    ConfigFile config(env.configFile());
    test::ScriptedPrompts prompts;
    TdmMain dm{test::BinaryDir()};
    // The caches go into the configuration file's folder, which both starts below share.
    const QString folder = QFileInfo(env.configFile()).absolutePath();
    QList<TPendingTable> order;
    // The connection has no context object, so it lasts as long as the sender. order outlives both
    // services.
    auto record = [&order](TCentralService &central) {
        QObject::connect(&central, &TCentralService::tableFilled, [&order](TPendingTable t) { order.append(t); });
    };
    {
        // The first start fetches every table, the second reads each from its cache file.
        TCentralService central(dm, m_service.endpoint(), folder);
        record(central);
        QString address;
        // Succeeds and reports the caller's address as the service sees it, which over loopback is
        // 127.0.0.1.
        QVERIFY(central.RefreshReferenceData(config, prompts, address));
        QCOMPARE(address, QStringLiteral("127.0.0.1"));
    }
    // The order in which the tables are announced is fixed: sites, then connection types, then
    // ISPs.
    const QList<TPendingTable> all{TPendingTable::Sites, TPendingTable::ConnectionTypes, TPendingTable::Isps};
    QCOMPARE(order, all);
    order.clear();
    // The same dm is reused. Closing sites means the row count checked below can only come from
    // the second start reloading the cache.
    dm.cdsSites->Close();
    TCentralService again(dm, m_service.endpoint(), folder);
    record(again);
    QString address;
    QVERIFY(again.RefreshReferenceData(config, prompts, address));
    // Loading from the cache files announces the tables in the same order as fetching them.
    QCOMPARE(order, all);
    QVERIFY(dm.cdsSites->RecordCount() > 0);
    // Neither start shows a message.
    QVERIFY(prompts.asked().isEmpty());
}

void TestCentralService::silentServiceIsBoundedAndShown()
{
    // A service that takes the connection and never answers: the start-up step gives up at its
    // time limit (20 s; shortened here), tells that it waits after a second, and then falls
    // back to the (missing) caches.
    QTcpServer silent;
    // Held sockets are children of the server and are deleted with it. Until then the connections
    // stay open and silent.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held.append(s); // read nothing, answer nothing
    });
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\n");
    ConfigFile config(env.configFile());
    test::ScriptedPrompts prompts;
    // Queues the Ok answer for the one message that start-up shows.
    prompts.answerButton(MsgButton::Ok);
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, QStringLiteral("http://127.0.0.1:%1/Veloqua/wsVeloqua.asmx").arg(silent.serverPort()),
                            QFileInfo(env.configFile()).absolutePath());
    // Checks the built-in limit of 20000 ms before shortening it to 2500 ms for this test.
    QCOMPARE(TCentralService::kReferenceDataTimeLimit, 20000);
    central.setReferenceDataTimeLimit(2500);
    qint64 longestWait = 0;
    int ended = 0;
    // waiting reports the milliseconds spent so far; the largest value seen is kept.
    connect(&central, &TCentralService::waiting, [&](qint64 ms) {
        longestWait = std::max(longestWait, ms);
        QCoreApplication::processEvents(); // as the window does: the silent server takes its connection
    });
    // waitEnded has to arrive exactly once, even though the wait failed.
    connect(&central, &TCentralService::waitEnded, [&] { ++ended; });
    QElapsedTimer clock;
    clock.start();
    QString address;
    // With no answer and no cache files the refresh fails.
    QVERIFY(!central.RefreshReferenceData(config, prompts, address));
    // The 2500 ms limit plus slack for a loaded machine; a wait of 20 s would fail here.
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    // At least one waiting report came after a second or more, which is when the wait is shown.
    QVERIFY(longestWait >= 1000);
    QCOMPARE(ended, 1);
    QCOMPARE(prompts.asked().size(), 1);
    // On failure the full text of the message is printed.
    QVERIFY2(prompts.asked().first().text.contains(QLatin1String("did not answer")), qPrintable(prompts.asked().first().text));
    // The pending table is cleared after the timeout as well.
    QCOMPARE(central.FPendingRequest, TPendingTable::None);
}

// A service whose dates carry milliseconds: the tables are fetched at the first start only, not
// again at every start (the configuration keeps whole seconds).
void TestCentralService::fractionalDatesFetchOnce()
{
    // The proxy forwards to the real service's port, taken from its endpoint URL.
    FractionalDates proxy(quint16(QUrl(m_service.endpoint()).port()));
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\n");
    ConfigFile config(env.configFile());
    test::ScriptedPrompts prompts;
    TdmMain dm{test::BinaryDir()};
    const QString folder = QFileInfo(env.configFile()).absolutePath();
    // Two starts share one folder and one configuration, each with its own service object.
    for (int start = 0; start < 2; ++start) {
        TCentralService central(dm, proxy.endpoint(), folder);
        QSignalSpy fetched(&central, &TCentralService::responseArrived);
        QSignalSpy filled(&central, &TCentralService::tableFilled);
        QString address;
        QVERIFY(central.RefreshReferenceData(config, prompts, address));
        // Only the first start fetches. At the second start the stored date, kept in whole
        // seconds, still counts as equal to the service's date with its .250 fraction.
        QCOMPARE(fetched.count(), start == 0 ? 3 : 0);
        // Both starts announce all three tables, whether they were fetched or read from cache.
        QCOMPARE(filled.count(), 3);
    }
    QVERIFY(dm.cdsSites->RecordCount() > 0);
    QVERIFY(prompts.asked().isEmpty());
}

// A cache file that is gone (not damaged) while the service's date is unchanged: that table is
// fetched again, quietly, and the others are read from their files.
void TestCentralService::missingCacheIsFetchedAgain()
{
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\n");
    ConfigFile config(env.configFile());
    test::ScriptedPrompts prompts;
    TdmMain dm{test::BinaryDir()};
    const QString folder = QFileInfo(env.configFile()).absolutePath();
    {
        TCentralService central(dm, m_service.endpoint(), folder);
        QString address;
        QVERIFY(central.RefreshReferenceData(config, prompts, address));
    }
    // QFile::remove must succeed, so the cache file really existed before the second start.
    QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("isps.xml"))));
    // A new data module, so no rows carry over in memory from the first start.
    TdmMain again{test::BinaryDir()};
    TCentralService central(again, m_service.endpoint(), folder);
    QSignalSpy fetched(&central, &TCentralService::responseArrived);
    QString address;
    QVERIFY(central.RefreshReferenceData(config, prompts, address));
    // Exactly one fetch, and it is for the ISPs. The other two tables come from their files
    // because their dates are unchanged.
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.first().first().value<TPendingTable>(), TPendingTable::Isps);
    QVERIFY(again.cdsIsps->RecordCount() > 0);
    // The fetched table is written back to its cache file.
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("isps.xml"))));
    QVERIFY(prompts.asked().isEmpty());
}

// Creates the application object and runs the private slots in the order they are declared, with
// initTestCase first.
QTEST_MAIN(TestCentralService)
#include "tst_centralservice.moc"
