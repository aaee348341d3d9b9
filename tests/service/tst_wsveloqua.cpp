// The service client against the real reference service on loopback, and against canned
// answers for the failures a real service does not produce on demand.
#include "CannedHttpServer.h"
#include "ReferenceService.h"
#include "TestEnvironment.h"
#include "XMLTransformProvider.h"
#include "wsVeloqua.h"

#include <QTest>

using namespace vq;

namespace {

QString Xtr(const char *name)
{
    // Path of a transformation file next to the test binary.
    return test::BinaryDir() + QLatin1Char('/') + QLatin1String(name);
}

// Rows of a table response through the shipped transformation file.
XMLTransformResult Rows(const QByteArray &response, const char *xtr)
{
    // Reloads the rules on each call and applies them to the raw response bytes. Each row's values
    // come in the file's column order.
    return ApplyTransformation(TransformationRules::Load(Xtr(xtr)), response);
}

QByteArray Envelope(const QByteArray &body)
{
    // Wraps a body in a SOAP 1.1 envelope like the service's, for canned replies.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body>"
           + body + "</soap:Body></soap:Envelope>";
}

} // namespace

class TestWsVeloqua : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyOperationRoundTrips();
    void saveProfileRequestIsExact();
    void endpointRule();
    void faultsBecomeRemotableExceptions_data();
    void faultsBecomeRemotableExceptions();
    void transportFailures_data();
    void transportFailures();
    void xsDateTime_data();
    void xsDateTime();

private:
    // One service for the whole class. cleanupTestCase requires stop to return 0.
    test::ReferenceService m_service;
};

void TestWsVeloqua::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
}

void TestWsVeloqua::cleanupTestCase()
{
    // stop must return 0 when the service shuts down.
    QCOMPARE(m_service.stop(), 0);
}

void TestWsVeloqua::everyOperationRoundTrips()
{
    // Built on the real service endpoint. Each successful call passes the response hook once.
    auto service = GetServiceProxy(m_service.endpoint());
    QByteArray last;
    QStringList seen;
    // The hook gets the operation name and the raw response. last keeps the latest response for
    // Rows, and seen counts the calls.
    service->transport().OnAfterExecute = [&](const QString &method, const QByteArray &response) {
        seen.append(method);
        last = response;
    };

    QCOMPARE(service->GetIPAddress(), QStringLiteral("127.0.0.1"));

    // The reference tables: the seeded rows come back through the transformation files.
    service->GetISPs();
    // The 8 seeded ISPs come back with the id in column 0 and the name in column 1.
    XMLTransformResult isps = Rows(last, "ISPs.xtr");
    QCOMPARE(isps.rows.size(), 8);
    QCOMPARE(isps.rows.first().at(1).toString(), QStringLiteral("AT&T"));
    // ISP and connection type ids are taken from the answers, so the profile refers to rows that
    // exist.
    const int ispId = isps.rows.at(1).at(0).toInt();
    service->GetConnectionTypes();
    XMLTransformResult types = Rows(last, "ConnectionTypes.xtr");
    QCOMPARE(types.rows.size(), 8);
    const int connectionTypeId = types.rows.at(2).at(0).toInt();
    service->GetSites();
    XMLTransformResult sites = Rows(last, "Sites.xtr");
    QCOMPARE(sites.rows.size(), int(test::ReferenceService::SeededSites().size()));
    QCOMPARE(sites.rows.first().at(1).toString(), test::ReferenceService::SeededSites().first());

    const QDateTime now = QDateTime::currentDateTime();
    // Each last-updated date is valid, converted to local time, and within 600 s of now.
    for (const QDateTime &d : {service->GetLastUpdatedISPs(), service->GetLastUpdatedConnectionTypes(), service->GetLastUpdatedSites()}) {
        QVERIFY(d.isValid());
        QCOMPARE(d.timeSpec(), Qt::LocalTime);
        QVERIFY(qAbs(d.secsTo(now)) < 600);
    }

    // The manufacturer and model contain markup characters and a non-ASCII letter, to test
    // escaping and UTF-8 in the request.
    const int user = service->SaveUser(QStringLiteral("Intel(R) Core(TM) i5"), QStringLiteral("2400"), QStringLiteral("Debian GNU/Linux"),
                                       QStringLiteral("12"), QStringLiteral("Acme <&> Ltd"), QStringLiteral("Model ü"));
    QVERIFY(user > 0);
    // ProfileId 0 creates a new profile. Saving again with the returned id updates it and returns
    // the same id.
    const int profile = service->SaveProfile(0, user, QStringLiteral("00-11-22-33-44-55"), QStringLiteral("Default"),
                                             QStringLiteral("127.0.0.1"), ispId, QStringLiteral("02134"), QStringLiteral("MA"),
                                             QStringLiteral("UNITED STATES"), 300, QStringLiteral("Satisfied"),
                                             QStringLiteral("10 Mbps"), connectionTypeId);
    QVERIFY(profile > 0);
    QCOMPARE(service->SaveProfile(profile, user, QStringLiteral("00-11-22-33-44-55"), QStringLiteral("Home"),
                                  QStringLiteral("127.0.0.1"), ispId, QStringLiteral("02134"), QStringLiteral("MA"),
                                  QStringLiteral("UNITED STATES"), 300, QString(), QStringLiteral("10 Mbps"), connectionTypeId),
             profile);

    // The byte counts go as text because they exceed the 32-bit range: 2^33, 2^32 and 2^40.
    const int test = service->InsertVeloqua(profile, 123456, QStringLiteral("8589934592"), QStringLiteral("4294967296"),
                                            QStringLiteral("1099511627776"));
    QVERIFY(test > 0);
    // The result is stored against the first seeded site's id.
    QVERIFY(service->InsertTestResults(test, 1500, 250000, sites.rows.first().at(0).toInt()) > 0);

    // One run: every comparison holds exactly it.
    QCOMPARE(service->GetAvgVeloqua(profile, QStringLiteral("zipcode"), QStringLiteral("anytime")), 123456);
    QCOMPARE(service->GetMyAvgVeloqua(profile, QStringLiteral("week")), 123456);

    service->GetMyVeloquaByDate(profile, QStringLiteral("day"));
    // With one run, the own-speed table has one row whose value is that run's 123456.
    XMLTransformResult mine = Rows(last, "GetMyVeloquabyDate.xtr");
    QCOMPARE(mine.rows.size(), 1);
    QCOMPARE(mine.rows.first().at(1).toDouble(), 123456.0);
    QVERIFY(mine.rows.first().at(0).toString().contains(u' ')); // by hour: "yyyy-MM-dd H"

    service->GetVeloquaByISPDate(profile, QStringLiteral("week"), QStringLiteral("state"));
    XMLTransformResult byIsp = Rows(last, "GetVeloquabyISPDate.xtr");
    // One row, keyed by the profile's ISP, with a 10-character date text in column 1.
    QCOMPARE(byIsp.rows.size(), 1);
    QCOMPARE(byIsp.rows.first().at(0).toInt(), ispId);
    QCOMPARE(byIsp.rows.first().at(1).toString().size(), 10);

    service->GetVeloquaByConnDate(profile, QStringLiteral("month"), QStringLiteral("world"));
    QCOMPARE(Rows(last, "GetVeloquabyConnDate.xtr").rows.first().at(0).toInt(), connectionTypeId);

    service->GetAvgVeloquaByISP(profile, QStringLiteral("country"));
    // Rows compare exactly: the ISP id and the average of the single run.
    QCOMPARE(Rows(last, "GetAvgVeloquabyISP.xtr").rows, (QList<QVariantList>{{ispId, 123456.0}}));

    auto byState = service->GetAvgVeloquaByState(profile, QStringLiteral("world"));
    QCOMPARE(Rows(last, "GetAvgVeloquabyState.xtr").rows, (QList<QVariantList>{{QStringLiteral("MA"), 123456.0}}));
    // The returned object's schema name is NewDataSet.
    QCOMPARE(byState->schema, QStringLiteral("NewDataSet"));

    // 19 calls were made above, and each one passed the hook once, the IP address call first.
    QCOMPARE(seen.size(), 19);
    QCOMPARE(seen.first(), QStringLiteral("GetIPAddress"));
}

void TestWsVeloqua::saveProfileRequestIsExact()
{
    // Answers any request with a SaveProfile result of 42 and keeps the raw requests it received.
    test::CannedHttpServer canned;
    canned.setReply(test::CannedHttpServer::HttpReply(
        200, Envelope("<SaveProfileResponse xmlns=\"http://tavistel.invalid/Veloqua/Service1\">"
                      "<SaveProfileResult>42</SaveProfileResult></SaveProfileResponse>")));
    auto service = GetServiceProxy(canned.url());
    // The name with "&" and the apostrophe in the country test escaping. Only "&" is escaped, as
    // &amp;.
    QCOMPARE(service->SaveProfile(0, 7, QStringLiteral("AA-BB"), QStringLiteral("Home & Office"), QStringLiteral("10.1.2.3"), 3,
                                  QStringLiteral("02134"), QStringLiteral("--"), QStringLiteral("COTE D'IVOIRE"), -60,
                                  QStringLiteral("Very satisfied"), QStringLiteral("512 Kbps"), 4),
             42);
    QCOMPARE(canned.requests().size(), 1);
    const QByteArray request = canned.requests().first();
    // The body starts after the blank line that ends the headers.
    const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
    // The expected envelope byte for byte, including the trailing newline and the argument order.
    const QByteArray expected(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>"
        "<SaveProfile xmlns=\"http://tavistel.invalid/Veloqua/Service1\">"
        "<ProfileId>0</ProfileId><UserId>7</UserId><MacAddress>AA-BB</MacAddress><Name>Home &amp; Office</Name>"
        "<IPAddress>10.1.2.3</IPAddress><ISPId>3</ISPId><ZipCode>02134</ZipCode><State>--</State>"
        "<Country>COTE D'IVOIRE</Country><TimeZone>-60</TimeZone><SatisfactionLevel>Very satisfied</SatisfactionLevel>"
        "<ContractSpeed>512 Kbps</ContractSpeed><ConnectionTypeId>4</ConnectionTypeId></SaveProfile>"
        "</soap:Body></soap:Envelope>\n");
    QVERIFY2(body == expected, body.constData());
    // Checks the request line, the SOAPAction header in quotes, and the content type.
    QVERIFY(request.startsWith("POST /Veloqua/wsVeloqua.asmx HTTP/1.1\r\n"));
    QVERIFY(request.contains("\r\nSOAPAction: \"http://tavistel.invalid/Veloqua/Service1/SaveProfile\"\r\n"));
    QVERIFY(request.contains("\r\nContent-Type: text/xml; charset=utf-8\r\n"));
}

void TestWsVeloqua::endpointRule()
{
    // Without a URL the proxy uses the loopback endpoint on port 8177.
    QCOMPARE(GetServiceProxy()->transport().URL, QStringLiteral("http://127.0.0.1:8177/Veloqua/wsVeloqua.asmx"));
    // A given URL is kept exactly, including scheme, port and query.
    QCOMPARE(GetServiceProxy(QStringLiteral("https://example.test:1/x?y"))->transport().URL, QStringLiteral("https://example.test:1/x?y"));
    // A transport that is passed in is used as it is, not copied.
    auto rio = std::make_shared<THTTPRIO>();
    auto service = GetServiceProxy(QString(), rio);
    QCOMPARE(&service->transport(), rio.get());
}

void TestWsVeloqua::faultsBecomeRemotableExceptions_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    // Each row names an operation and the exact fault text the service returns for it.
    QTest::newRow("unknown profile") << "avg-unknown-profile" << "Unknown profile 999999.";
    QTest::newRow("area outside its set") << "avg-bad-area" << "Area must be one of zipcode, state, country, world; got \"planet\".";
    QTest::newRow("period outside its set") << "bydate-bad-period" << "Period must be one of day, week, month; got \"year\".";
    QTest::newRow("update of a profile that does not exist") << "save-unknown" << "Unknown user 0.";
    QTest::newRow("result of an unknown run") << "result-unknown" << "Unknown test 999999 (VeloquaId).";
}

void TestWsVeloqua::faultsBecomeRemotableExceptions()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    auto service = GetServiceProxy(m_service.endpoint());
    int failed = 0;
    bool hooked = false;
    // The failure hook must fire once, and the response hook never.
    service->transport().OnExecuteFailed = [&](const QString &) { ++failed; };
    service->transport().OnAfterExecute = [&](const QString &, const QByteArray &) { hooked = true; };
    try {
        if (operation == QLatin1String("avg-unknown-profile"))
            service->GetAvgVeloqua(999999, QStringLiteral("world"), QStringLiteral("anytime"));
        else if (operation == QLatin1String("avg-bad-area"))
            service->GetAvgVeloqua(1, QStringLiteral("planet"), QStringLiteral("anytime"));
        else if (operation == QLatin1String("bydate-bad-period"))
            service->GetMyVeloquaByDate(1, QStringLiteral("year"));
        else if (operation == QLatin1String("save-unknown"))
            service->SaveProfile(5, 0, {}, {}, {}, 0, {}, {}, {}, 0, {}, {}, 0);
        else
            service->InsertTestResults(999999, 1, 1, 1);
        // Reached only if the call returned normally.
        QFAIL("no exception");
    } catch (const ERemotableException &e) {
        QCOMPARE(e.message(), text);
        // Every fault is a client fault.
        QCOMPARE(e.faultCode(), QStringLiteral("soap:Client"));
    }
    QCOMPARE(failed, 1);
    QVERIFY(!hooked); // a fault carries no table: the hook never sees it
}

void TestWsVeloqua::transportFailures_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: see mode
    QTest::addColumn<int>("mode");         // 0 reply, 1 hang, 2 close, 3 nobody listening, 4 wrong path on the real service
    QTest::addColumn<QString>("expected");
    // A valid GetIPAddress answer body, reused by the rows below that break the envelope in other
    // ways.
    const QByteArray ok = "<GetIPAddressResponse xmlns=\"http://tavistel.invalid/Veloqua/Service1\"><GetIPAddressResult>1.2.3.4"
                          "</GetIPAddressResult></GetIPAddressResponse>";
    QTest::newRow("nobody listening") << QByteArray() << 3 << "Could not reach the service";
    QTest::newRow("HTTP 404 of the real service") << QByteArray() << 4 << "HTTP status 404";
    QTest::newRow("connection closed without an answer") << QByteArray() << 2 << "Could not reach the service";
    QTest::newRow("hanging answer") << QByteArray() << 1 << "did not answer in time";
    QTest::newRow("HTTP 503 with a page") << test::CannedHttpServer::HttpReply(503, "<html>down</html>", "text/html") << 0
                                          << "HTTP status 503";
    QTest::newRow("HTML page with 200") << test::CannedHttpServer::HttpReply(200, "<html><body>Hotel login</body></html>", "text/html")
                                        << 0 << "not a SOAP 1.1 envelope";
    // The envelope cut to 120 bytes, so the XML ends unclosed.
    QTest::newRow("truncated envelope") << test::CannedHttpServer::HttpReply(200, Envelope(ok).left(120)) << 0 << "not well-formed";
    // Any document type declaration is refused, including a small one with nested entities.
    QTest::newRow("entity expansion") << test::CannedHttpServer::HttpReply(
        200, "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + Envelope("<x>&b;</x>"))
                                      << 0 << "document type declaration";
    QTest::newRow("processing instruction") << test::CannedHttpServer::HttpReply(200, "<?xml version=\"1.0\"?><?evil x?>" + Envelope(ok))
                                            << 0 << "processing instruction";
    // 300 nested elements inside the envelope go past the 256 limit.
    QTest::newRow("nesting too deep") << test::CannedHttpServer::HttpReply(200, Envelope(QByteArray("<a>").repeated(300) + QByteArray("</a>").repeated(300)))
                                      << 0 << "nested deeper than 256";
    // 9000 spaces push the answer past the 8192-byte limit that the test sets.
    QTest::newRow("answer too large") << test::CannedHttpServer::HttpReply(200, Envelope(ok + QByteArray(9000, ' '))) << 0
                                      << "larger than 8192 bytes";
    // A well-formed answer for a different operation than the one called.
    QTest::newRow("answer of another operation") << test::CannedHttpServer::HttpReply(200, Envelope("<GetSitesResponse xmlns=\"http://tavistel.invalid/Veloqua/Service1\"/>"))
                                                 << 0 << "unexpected element <GetSitesResponse>";
    // A SOAP 1.2 namespace is refused the same way as an HTML page.
    QTest::newRow("SOAP 1.2 envelope") << test::CannedHttpServer::HttpReply(200, "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>")
                                       << 0 << "not a SOAP 1.1 envelope";
}

void TestWsVeloqua::transportFailures()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, mode);
    QFETCH(QString, expected);
    test::CannedHttpServer canned;
    // The canned server's URL, unless mode 3 or 4 replaces it.
    QString url = canned.url();
    if (mode == 0)
        canned.setReply(reply);
    else if (mode == 1)
        canned.setMode(test::CannedHttpServer::Mode::Hang);
    else if (mode == 2)
        canned.setMode(test::CannedHttpServer::Mode::Close);
    else if (mode == 3)
        url = QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx");
    else
        url = m_service.endpoint().replace(QLatin1String("wsVeloqua.asmx"), QLatin1String("nothing.asmx"));

    auto rio = std::make_shared<THTTPRIO>();
    // Shortened for the hanging case; the others answer, however slowly a loaded machine lets them.
    rio->ResponseTimeout = mode == 1 ? 500 : 30000;
    // Sets the limit that the "answer too large" row exceeds.
    rio->ResponseLimits.maxBytes = 8192;
    bool hooked = false;
    int failed = 0;
    rio->OnAfterExecute = [&](const QString &, const QByteArray &) { hooked = true; };
    rio->OnExecuteFailed = [&](const QString &) { ++failed; };
    // The proxy uses this transport, so its limits and hooks apply.
    auto service = GetServiceProxy(url, rio);
    try {
        service->GetIPAddress();
        QFAIL("no exception");
    } catch (const ESOAPHTTPException &e) {
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
    // A failed call never reaches the response hook, and the failure hook fires exactly once.
    QVERIFY(!hooked);
    QCOMPARE(failed, 1);
}

void TestWsVeloqua::xsDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc");
    // The instant every valid row must equal, 14:07:09 UTC.
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QTest::newRow("UTC") << "2024-03-05T14:07:09Z" << t;
    // 16:07:09 at +02:00 is 14:07:09 UTC.
    QTest::newRow("offset") << "2024-03-05T16:07:09+02:00" << t;
    // .1234567 is kept to whole milliseconds: 123 ms.
    QTest::newRow("seven fraction digits") << "2024-03-05T14:07:09.1234567Z" << t.addMSecs(123);
    QTest::newRow("surrounding blanks") << "  2024-03-05T14:07:09Z\n" << t;
    // Text that is not a date gives an invalid QDateTime.
    QTest::newRow("not a date") << "yesterday" << QDateTime();
}

void TestWsVeloqua::xsDateTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    // Valid results are returned in local time but stand for the same instant.
    const QDateTime value = ParseXsDateTime(text);
    QCOMPARE(value.isValid(), utc.isValid());
    if (utc.isValid()) {
        QCOMPARE(value.timeSpec(), Qt::LocalTime);
        QCOMPARE(value.toUTC(), utc);
    }
}

// Runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestWsVeloqua)
#include "tst_wsveloqua.moc"
