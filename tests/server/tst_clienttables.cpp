// What the client takes from a service: a table beyond its bounds, or a site list with
// addresses other than http and https, is refused whole and the saved copy stays as it was.
#include "MainModule.h"
#include "TestEnvironment.h"
#include "wsVeloqua.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;

namespace {

// Builds a GetSites SOAP answer whose diffgram dataset holds one Table row per URL, numbered from
// 1 in both its diffgr:id and its iSiteId. The test feeds such answers to
// TdmMain::TransformResponse. It loads a good two-row list first, so that a dataset and a saved
// cache file exist. It then loads each hostile list from the data table and expects an
// ESOAPHTTPException whose message holds that row's text. After the refusal, the record count, the
// second row's URL and the cache file's bytes must all be those of the good load.
QByteArray Sites(const QList<QByteArray> &urls)
{
    QByteArray rows;
    int n = 0;
    for (const QByteArray &url : urls) {
        ++n;
        rows += "<Table diffgr:id=\"Table" + QByteArray::number(n) + "\"><iSiteId>" + QByteArray::number(n) + "</iSiteId><vcUrl>" + url
                + "</vcUrl></Table>";
    }
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<GetSitesResponse xmlns=\"http://tavistel.invalid/Veloqua/Service1\"><GetSitesResult>"
           "<diffgr:diffgram xmlns:diffgr=\"urn:schemas-microsoft-com:xml-diffgram-v1\"><NewDataSet xmlns=\"\">"
           + rows + "</NewDataSet></diffgr:diffgram></GetSitesResult></GetSitesResponse></soap:Body></soap:Envelope>";
}

} // namespace

class TestClientTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileSiteListsAreRefused_data();
    void hostileSiteListsAreRefused();
};

void TestClientTables::hostileSiteListsAreRefused_data()
{
    QTest::addColumn<QList<QByteArray>>("urls");
    QTest::addColumn<QString>("message");
    QList<QByteArray> many;
    for (int i = 0; i < 1001; ++i)
        many.append("http://127.0.0." + QByteArray::number(1 + i % 200) + ":9/" + QByteArray::number(i));
    // The 1,001 addresses are all distinct: hosts cycle through 200 loopback addresses and the
    // path carries the index. So only the row count, one past 1000, can be the cause of the
    // refusal.
    QTest::newRow("1,001 sites") << many << "site list of 1001 rows; more than 1000 are not accepted";
    QTest::newRow("a file address") << QList<QByteArray>{"http://127.0.0.1:9/", "file:///etc/passwd"} << "not an http or https address (\"file:///etc/passwd\")";
    QTest::newRow("an ftp address") << QList<QByteArray>{"ftp://127.0.0.1/x"} << "not an http or https address";
    QTest::newRow("no host") << QList<QByteArray>{"http:///x"} << "not an http or https address";
    // The first address has no scheme and passes as http, so the refusal comes from the second:
    // one bad row refuses the whole list.
    QTest::newRow("a gopher address") << QList<QByteArray>{"127.0.0.1:9/", "gopher://127.0.0.1/"} << "not an http or https address";
    QTest::newRow("no host, no scheme") << QList<QByteArray>{"/etc/passwd"} << "not an http or https address";
}

void TestClientTables::hostileSiteListsAreRefused()
{
    QFETCH(QList<QByteArray>, urls);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TdmMain dm(test::BinaryDir());
    const TdmMain::Binding sites = dm.binding(TPendingTable::Sites);
    // An address without a scheme is an http address.
    dm.TransformResponse(sites, Sites({"127.0.0.1:9/a", "https://127.0.0.1:9/b"}), dir.path());
    // The good list's cache file is read here so that its bytes can be compared after the refused
    // load; it must exist, or the open fails.
    QFile cache(dir.filePath(sites.cacheFile));
    QVERIFY(cache.open(QIODevice::ReadOnly));
    const QByteArray saved = cache.readAll();
    cache.close();
    try {
        dm.TransformResponse(sites, Sites(urls), dir.path());
        QFAIL("the table was taken");
    } catch (const ESOAPHTTPException &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    // The dataset and the saved copy are those of before.
    QCOMPARE(dm.cdsSites->RecordCount(), 2);
    // Row index 1 still holds the good list's second address with its https scheme, so nothing of
    // the refused list reached the dataset.
    QCOMPARE(dm.cdsSites->AsString(1, QStringLiteral("vcUrl")), QStringLiteral("https://127.0.0.1:9/b"));
    QVERIFY(cache.open(QIODevice::ReadOnly));
    QCOMPARE(cache.readAll(), saved);
}

QTEST_GUILESS_MAIN(TestClientTables)
#include "tst_clienttables.moc"
