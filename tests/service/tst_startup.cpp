// The main window against the real reference service: the response hook by FPendingRequest,
// and the reference-data refresh of the start-up with its caches.
#include "CentralService.h"
#include "ConfigFile.h"
#include "DateTimeText.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "RunFigures.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "TestPage.h"
#include "ui_MainFrm.h"
#include "WindowFixture.h"
#include "wsVeloqua.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace vq;

namespace {

// A window fixture opened with the registered-user configuration against the given service URL.
// frm, dm, prompts, file, env and autostart come from WindowFixture.
struct Window : test::WindowFixture {
    explicit Window(const QString &serverUrl) { open(test::RegisteredUserConfig(), serverUrl); }
    // Full path of a cache file in the window's data folder.
    QString cache(const char *name) const { return frm->dataFolder() + QLatin1Char('/') + QLatin1String(name); }
    // Collects column 0 of each top-level row of the standard page's list, which holds the site
    // URLs.
    QStringList standardList() const
    {
        QStringList urls;
        QTreeWidget *list = frm->StandardPage()->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            urls.append(list->topLevelItem(i)->text(0));
        return urls;
    }
};

// File names of the three reference-table caches that start-up writes.
const char *const kCaches[] = {"sites.xml", "connectiontypes.xml", "isps.xml"};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hookActsByPendingRequest_data();
    void hookActsByPendingRequest();
    void failedCallLeavesNothingPending();
    void firstRunFetchesEverything();
    void equalDateUsesTheCacheLaterDateFetches();
    void damagedCacheIsFetchedAgain();
    void serviceDownFallsBackToTheCaches();
    void firstStartWithoutServiceEndsCleanly();

private:
    // A new service for each test function, through init and cleanup. The admin changes and stops
    // made in one test therefore never reach another.
    std::unique_ptr<test::ReferenceService> m_service;
};

void TestStartup::init()
{
    m_service = std::make_unique<test::ReferenceService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->log()));
}

void TestStartup::cleanup()
{
    // Destroys the service after each test, including one that a test already stopped.
    m_service.reset();
}

void TestStartup::hookActsByPendingRequest_data()
{
    // Pending is an int 0–6 cast to TPendingTable. memo says whether the raw answer must appear in
    // Memo1.
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("cacheFile");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("memo");
    // Row counts of the sites, ISPs and connection types come from the seeded data. Each
    // comparison holds the one stored run.
    QTest::newRow("0 sites") << 0 << "sites.xml" << int(test::ReferenceService::SeededSites().size()) << false;
    QTest::newRow("1 connection types") << 1 << "connectiontypes.xml" << 8 << false;
    QTest::newRow("2 ISPs") << 2 << "isps.xml" << 8 << true;
    QTest::newRow("3 period comparison") << 3 << "Veloqua.xml" << 1 << false;
    QTest::newRow("4 own speeds") << 4 << "MyVeloqua.xml" << 1 << true;
    QTest::newRow("5 current comparison") << 5 << "Current.xml" << 1 << false;
    // The row named "nothing" expects no cache file, no dataset and no list change.
    QTest::newRow("6 nothing") << 6 << "" << 0 << false;
}

void TestStartup::hookActsByPendingRequest()
{
    QFETCH(int, pending);
    QFETCH(QString, cacheFile);
    QFETCH(int, rows);
    QFETCH(bool, memo);
    Window w(m_service->endpoint());
    // FormCreate runs the whole start-up, which already fetches the reference tables.
    QVERIFY(w.frm->FormCreate());
    Service1Soap &s = w.frm->Central()->Soap();
    // One stored run, so that the comparisons have a row.
    const int user = s.SaveUser({}, {}, {}, {}, {}, {});
    const int profile = s.SaveProfile(0, user, {}, QStringLiteral("Default"), {}, 2, QStringLiteral("10115"), QStringLiteral("--"),
                                      QStringLiteral("GERMANY"), -60, {}, {}, 3);
    s.InsertVeloqua(profile, 50000, {}, {}, {});
    // Removes the caches start-up wrote, closes sites, empties the figures and clears the memo.
    // Whatever is found afterwards is then the hook's work alone.
    for (const char *c : kCaches)
        QFile::remove(w.cache(c));
    w.dm.cdsSites->Close();
    w.frm->StandardFigures()->SetSites({});
    w.frm->form()->Memo1->clear();
    QSignalSpy isps(w.frm.get(), &TMainFrm::ispTableLoaded);
    QSignalSpy period(w.frm.get(), &TMainFrm::periodTableLoaded);

    // Expect sets the pending table before the raw Soap call. The hook that handles the answer
    // acts on that value.
    w.frm->Central()->Expect(TPendingTable(pending));
    switch (pending) {
    case 0: s.GetSites(); break;
    case 1: s.GetConnectionTypes(); break;
    case 2: s.GetISPs(); break;
    case 3: s.GetVeloquaByConnDate(profile, QStringLiteral("week"), QStringLiteral("country")); break;
    case 4: s.GetMyVeloquaByDate(profile, QStringLiteral("month")); break;
    case 5: s.GetAvgVeloquaByISP(profile, QStringLiteral("world")); break;
    default: s.GetSites(); break; // a table answer while nothing is pending
    }
    // The pending table is cleared after each answer, including the unrequested one.
    QCOMPARE(w.frm->Central()->FPendingRequest, TPendingTable::None);

    const QStringList written = QDir(w.frm->dataFolder()).entryList({QStringLiteral("*.xml")});
    // With nothing expected: no file, sites stay closed, the list stays empty, and the remaining
    // checks do not apply.
    if (cacheFile.isEmpty()) {
        QVERIFY2(written.isEmpty(), qPrintable(written.join(u',')));
        QVERIFY(!w.dm.cdsSites->Active());
        QCOMPARE(w.frm->StandardPage()->List()->topLevelItemCount(), 0);
        return;
    }
    // Exactly one cache file is written, the one belonging to the pending table.
    QCOMPARE(written, QStringList{cacheFile});
    const TdmMain::Binding b = w.dm.binding(TPendingTable(pending));
    QCOMPARE(b.dataset->RecordCount(), rows);
    // The cache file holds exactly the dataset.
    TClientDataSet copy(QStringLiteral("copy"));
    copy.LoadFromFile(w.cache(qPrintable(cacheFile)));
    // Comparing the XML of both datasets proves that the file and the dataset hold the same fields
    // and rows.
    QCOMPARE(copy.SaveToXml(), b.dataset->SaveToXml());
    // Only the ISP and own-speed answers put their raw diffgram text into Memo1.
    QCOMPARE(w.frm->form()->Memo1->toPlainText().contains(QLatin1String("diffgram")), memo);
    // The standard list is filled only when sites was pending.
    QCOMPARE(w.frm->StandardPage()->List()->topLevelItemCount(), pending == 0 ? int(test::ReferenceService::SeededSites().size()) : 0);
    QCOMPARE(isps.count(), pending == 2 ? 1 : 0);
    QCOMPARE(period.count(), pending == 3 ? 1 : 0);
    // The period row's connection type equals the profile's ConnectionTypeId 3 from SaveProfile.
    if (pending == 3)
        QCOMPARE(b.dataset->AsInteger(0, QStringLiteral("iConnectionTypeId")), 3);
}

void TestStartup::failedCallLeavesNothingPending()
{
    Window w(m_service->endpoint());
    QVERIFY(w.frm->FormCreate());
    w.frm->Central()->Expect(TPendingTable::Veloqua);
    // An unknown profile id makes the service answer with a fault, which arrives as
    // ERemotableException.
    QVERIFY_THROWS_EXCEPTION(ERemotableException, w.frm->Central()->Soap().GetVeloquaByISPDate(424242, QStringLiteral("day"), QStringLiteral("world")));
    QCOMPARE(w.frm->Central()->FPendingRequest, TPendingTable::None);
    // With the service stopped, the next call fails in the transport instead. Both kinds of
    // failure must clear the pending table.
    m_service->stop();
    w.frm->Central()->Expect(TPendingTable::Sites);
    QVERIFY_THROWS_EXCEPTION(ESOAPHTTPException, w.frm->Central()->Soap().GetSites());
    QCOMPARE(w.frm->Central()->FPendingRequest, TPendingTable::None);
}

void TestStartup::firstRunFetchesEverything()
{
    Window w(m_service->endpoint());
    QVERIFY(w.frm->FormCreate());
    // The external address comes from the service's own view of the caller, which over loopback is
    // 127.0.0.1.
    QCOMPARE(w.frm->Session().FExternalAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(w.frm->Central()->FPendingRequest, TPendingTable::None);
    for (const char *c : kCaches)
        QVERIFY2(QFile::exists(w.cache(c)), c);
    ConfigFile config(w.file);
    // Each last-update date is set, later than ZeroDateTime, and within 600 s of now.
    for (const cfg::DateTimeKey &k : {cfg::LastUpdateSites, cfg::LastUpdateConnectionTypes, cfg::LastUpdateISPs}) {
        QVERIFY(config.Read(k) > ZeroDateTime());
        QVERIFY(qAbs(config.Read(k).secsTo(QDateTime::currentDateTime())) < 600);
    }
    // The list shows the seeded sites in their order.
    QCOMPARE(w.standardList().size(), int(test::ReferenceService::SeededSites().size()));
    QCOMPARE(w.standardList().first(), test::ReferenceService::SeededSites().first());
    const int last = int(test::ReferenceService::SeededSites().size()) - 1;
    QTreeWidgetItem *row = w.frm->StandardPage()->List()->topLevelItem(last);
    // Each list row keeps its site id in Qt::UserRole. The last row's id matches the last dataset
    // row.
    QCOMPARE(row->data(0, Qt::UserRole).toInt(), w.dm.cdsSites->AsInteger(last, QStringLiteral("iSiteId")));
    // Sites fetched at start-up have no figures yet.
    QVERIFY(!w.frm->StandardFigures()->Row(last).measured);
    QCOMPARE(w.dm.cdsIsps->RecordCount(), 8);
    QCOMPARE(w.dm.cdsConnectionTypes->RecordCount(), 8);
    QVERIFY(w.prompts.asked().isEmpty());
}

void TestStartup::equalDateUsesTheCacheLaterDateFetches()
{
    Window first(m_service->endpoint());
    QVERIFY(first.frm->FormCreate());
    // Keeps the date saved by the first start, so the second start can be checked for leaving it
    // unchanged.
    const QDateTime sitesDate = ConfigFile(first.file).Read(cfg::LastUpdateSites);

    // A cache that differs from the service shows which source the next start used.
    TClientDataSet marker(QStringLiteral("marker"));
    // The cache's own field definitions are reused, so the one-row file below has the same layout,
    // with only the row differing.
    marker.LoadFromFile(first.cache("sites.xml"));
    marker.SetIndexFieldNames(QString());
    TClientDataSet one(QStringLiteral("one"));
    one.SetFieldDefs(marker.FieldDefs());
    one.CreateDataSet();
    // One record with id 77, whose URL shows up only if the cache was used.
    one.AppendRecord({77, QStringLiteral("http://cached.example/")});
    one.SaveToFile(first.cache("sites.xml"));

    // The second window shares prompts, data module and configuration file with the first, so it
    // reads the same caches and dates.
    TMainFrm second(first.prompts, first.autostart, first.dm, first.file);
    QVERIFY(second.FormCreate());
    // One row: the service's date equals the stored one, so the cache was loaded and no fetch took
    // place.
    QCOMPARE(first.dm.cdsSites->RecordCount(), 1);
    QCOMPARE(second.StandardPage()->List()->topLevelItem(0)->text(0), QStringLiteral("http://cached.example/"));
    // Loading from the cache leaves the stored date as it was.
    QCOMPARE(ConfigFile(first.file).Read(cfg::LastUpdateSites), sitesDate);

    // An admin change makes the service's date later: the next start fetches.
    QCOMPARE(m_service->admin({QStringLiteral("--add-site"), QStringLiteral("http://new.example/")}), 0);
    TMainFrm third(first.prompts, first.autostart, first.dm, first.file);
    QVERIFY(third.FormCreate());
    // The fetched list holds the seeded sites plus the new one, which comes last.
    QCOMPARE(third.StandardPage()->List()->topLevelItemCount(), int(test::ReferenceService::SeededSites().size()) + 1);
    QCOMPARE(third.StandardPage()->List()->topLevelItem(int(test::ReferenceService::SeededSites().size()))->text(0), QStringLiteral("http://new.example/"));
    // The fetch stores the service's later date.
    QVERIFY(ConfigFile(first.file).Read(cfg::LastUpdateSites) > sitesDate);
    QVERIFY(first.prompts.asked().isEmpty());
}

void TestStartup::damagedCacheIsFetchedAgain()
{
    Window first(m_service->endpoint());
    QVERIFY(first.frm->FormCreate());
    QFile damaged(first.cache("isps.xml"));
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes an XML packet that breaks off in the middle of a field definition, so loading it
    // fails.
    damaged.write("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"iISPId\" fie");
    damaged.close();

    TMainFrm second(first.prompts, first.autostart, first.dm, first.file);
    // Queues the Ok for the message about the discarded file.
    first.prompts.answerButton(MsgButton::Ok);
    QVERIFY(second.FormCreate());
    QCOMPARE(first.prompts.asked().size(), 1);
    QVERIFY(first.prompts.asked().first().text.contains(QLatin1String("damaged and has been discarded: ")));
    // Checks that the joined message text contains no ".).)" sequence.
    QVERIFY2(!first.prompts.asked().first().text.contains(QLatin1String(".).)")), qPrintable(first.prompts.asked().first().text));
    // The table is fetched again and the rewritten cache loads with all 8 ISPs.
    QCOMPARE(first.dm.cdsIsps->RecordCount(), 8);
    TClientDataSet check(QStringLiteral("check"));
    check.LoadFromFile(first.cache("isps.xml"));
    QCOMPARE(check.RecordCount(), 8);
}

void TestStartup::serviceDownFallsBackToTheCaches()
{
    Window first(m_service->endpoint());
    QVERIFY(first.frm->FormCreate());
    // Keeps the configuration bytes from before the failed start, so the dates can be compared
    // afterwards.
    const QByteArray config = [&] {
        QFile f(first.file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    m_service->stop();

    TMainFrm second(first.prompts, first.autostart, first.dm, first.file);
    // Closing the datasets means their rows afterwards can only come from the second start reading
    // the caches.
    first.dm.cdsSites->Close();
    first.dm.cdsIsps->Close();
    QSignalSpy isps(&second, &TMainFrm::ispTableLoaded);
    // The reference data comes from the caches; then the profile check cannot reach the
    // service either, and the program ends with the connection message.
    first.prompts.answerButton(MsgButton::Ok);
    // FormCreate returns false because the profile check that follows cannot reach the service.
    QVERIFY(!second.FormCreate());
    // The address stays empty because the service never answered.
    QVERIFY(second.Session().FExternalAddress.isEmpty());
    QCOMPARE(second.StandardPage()->List()->topLevelItemCount(), int(test::ReferenceService::SeededSites().size()));
    QCOMPARE(first.dm.cdsIsps->RecordCount(), 8);
    // The ISP table is announced once, after being loaded from its cache.
    QCOMPARE(isps.count(), 1);
    // The only message is the connection error that ends the program.
    QCOMPARE(first.prompts.asked().size(), 1);
    QCOMPARE(first.prompts.asked().first().text, QStringLiteral("Error connecting to the server\r\n"
                                                                "Please, verify if you have an internet connection\r\n"
                                                                "Veloqua will terminate"));
    // The change dates stay as they were.
    ConfigFile c(first.file);
    ConfigFile before(first.env.root() + QStringLiteral("/before.ini"));
    // The saved bytes are written to before.ini, so the old date is read back through ConfigFile
    // and compared with the current one.
    QFile b(before.fileName());
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(config);
    b.close();
    QCOMPARE(c.Read(cfg::LastUpdateSites), before.Read(cfg::LastUpdateSites));
}

void TestStartup::firstStartWithoutServiceEndsCleanly()
{
    // Port 1 on loopback has no listener.
    const QString url = QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx");
    Window w(url);
    w.prompts.answerButton(MsgButton::Ok);
    // With no service and no caches the first start fails.
    QVERIFY(!w.frm->FormCreate());
    QCOMPARE(w.prompts.asked().size(), 1);
    const auto &message = w.prompts.asked().first();
    // One error message, naming the URL and ending with the termination line.
    QCOMPARE(message.icon, MsgIcon::Error);
    QVERIFY2(message.text.contains(url), qPrintable(message.text));
    QVERIFY(message.text.endsWith(QLatin1String("Veloqua will terminate")));
    // The tables are named once, without the paths of their files.
    QVERIFY2(message.text.contains(QLatin1String(
                 "There is no saved copy of the site list, connection types and Internet service providers yet.")),
             qPrintable(message.text));
    // The message must not contain the data folder's path.
    QVERIFY2(!message.text.contains(w.frm->dataFolder()), qPrintable(message.text));
    // Nothing but the configuration file, and no half-written file beside it.
    QCOMPARE(QDir(w.frm->dataFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("veloqua.ini")});
    // No last-update date is stored, so the next start fetches everything again.
    QVERIFY(ConfigFile(w.file).Read(cfg::LastUpdateSites) == ZeroDateTime());
}

// Creates the application object and runs the private slots in declaration order, each between
// init and cleanup.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
