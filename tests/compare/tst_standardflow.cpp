// The standard tests end to end in the main window, against the real reference service and
// pages of a local server: registration on the first run, the profile check when the network
// changed, the upload after a run, and "Quick compare".
#include "CentralService.h"
#include "ConfigFile.h"
#include "FakeComputerInfo.h"
#include "KeloMeter.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PageServer.h"
#include "QuickComparePage.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "RunFigures.h"
#include "ScriptedProfileDialogs.h"
#include "ScriptedPrompts.h"
#include "SpeedUnits.h"
#include "StoredRows.h"
#include "TestEnvironment.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "UserInfo.h"
#include "UserProfiles.h"
#include "ui_MainFrm.h"
#include "ui_UserInfo.h"
#include "wsVeloqua.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstring>

using namespace vq;
using test::PageServer;

namespace {

// The run's error text and the quick compare's error text differ only by "the", and the tests
// compare message texts exactly, so the two constants must stay apart.
const QString kRunError = QStringLiteral("Error connecting to the server.");
const QString kCompareError = QStringLiteral("Error connecting to server.");
// Expected when the service cannot be reached while registering at start; its lines are joined
// with CRLF, exactly as the prompt receives them.
const QString kConnectionMessage = QStringLiteral("Error connecting to the server\r\n"
                                                  "Please, verify if you have an internet connection\r\n"
                                                  "Veloqua will terminate");
// Expected whenever the profile chooser is cancelled, whether at start, before a standard run or
// before a quick compare; the window then reports that it is ending.
const QString kCannotContinue = QStringLiteral("Veloqua cannot continue without a valid profile\r\n"
                                               "The application will be terminated");

// Prompts answered like ScriptedPrompts, noting for each message whether the window was idle
// when it came (the end of a run comes before its error message).
class Prompts : public test::ScriptedPrompts
{
public:
    // Notes the window's state first and then hands over to ScriptedPrompts, so the scripted
    // answer and the record of asked messages stay the same as without this override.
    MsgButton messageBox(const QString &caption, const QString &text, MsgIcon icon, MsgButtons buttons,
                         MsgButton defaultButton) override
    {
        // Every clause must hold for true: the runner's FTestKind is 2, the standard button reads
        // "Start tests", the personal button is enabled, no override cursor is set and the status
        // bar is empty. A message shown during a run, or while frm is null between windows,
        // records false. uploadFailure expects exactly {true}.
        idleAtMessage.append(frm && frm->Runner()->FTestKind == 2 && frm->StandardPage()->StartButton()->text() == u"Start tests"
                             && frm->PersonalPage()->StartButton()->isEnabled() && !QGuiApplication::overrideCursor()
                             && frm->form()->StatusBar1->currentMessage().isEmpty());
        return ScriptedPrompts::messageBox(caption, text, icon, buttons, defaultButton);
    }
    // The text of each asked message in the order it was asked, used both in comparisons and,
    // joined with '|', as failure output.
    QStringList texts() const
    {
        QStringList out;
        for (const Asked &a : asked())
            out.append(a.text);
        return out;
    }

    // Set by Computer::open only after the new window is fully set up, and cleared before the old
    // window is destroyed, so messageBox never reads a window that is being torn down.
    TMainFrm *frm = nullptr;
    // One entry per messageBox call, in call order, alongside asked().
    QList<bool> idleAtMessage;
};

// A profile with a fixed MAC address, ISP id 2 and connection type id 3; only the name, IP, zip
// and country vary. The default zip 10115 is shared with the neighbour in
// quickCompareAreasAndPeriods, which puts it in the "zip code" average.
ProfileInput Place(const QString &name, const QString &ip, const QString &zip = QStringLiteral("10115"),
                   const QString &country = QStringLiteral("GERMANY"))
{
    ProfileInput p;
    p.name = name;
    p.macAddress = QStringLiteral("00-11-22-33-44-55");
    p.ipAddress = ip;
    p.ispId = 2;
    p.zipCode = zip;
    p.state = QStringLiteral("--");
    p.country = country;
    p.satisfaction = QStringLiteral("Satisfied");
    p.contractedSpeed = QStringLiteral("16 Mbps");
    p.connectionTypeId = 3;
    return p;
}

// Copies the processor, speed and OS facts from the fake computer, so the user row the service
// stores matches what the dialog showed; a normFreqMHz of 1800 becomes the text "1800". The
// profile name is left empty, and firstRunUploadAndQuickCompare finds the stored profile named
// "Default".
UserInput Registration(const test::FakeComputerInfo &computer)
{
    UserInput u;
    u.processorName = computer.processor.name;
    u.processorSpeed = QString::number(computer.processor.normFreqMHz);
    u.os = computer.os.productName;
    u.osVersion = platform::OSVersionText(computer.os);
    u.manufacturer = QStringLiteral("Tavistel");
    u.model = QStringLiteral("T-1");
    u.profile = Place(QString(), QStringLiteral("127.0.0.1"));
    return u;
}

// One computer: a page server, the reference service whose site list names its pages, and a
// scratch configuration. Windows opened on it share all three, as successive starts would.
struct Computer {
    // Each path becomes one site, a page and its image. The service is seeded with the site list,
    // and ok stays false if it does not start, which each test checks first. The configuration
    // points ServerURL at that service, so every window opened here talks to it.
    explicit Computer(const QStringList &paths = {QStringLiteral("/s1"), QStringLiteral("/s2"), QStringLiteral("/s3")})
    {
        for (const QString &p : paths) {
            sites.append(QStringLiteral("http://") + server.host() + p);
            // The page's address names no folder: its image is in one named after it.
            server.setRoute(p.toUtf8(), PageServer::Page("<html><body><img src=\"" + p.mid(1).toUtf8() + "/i.gif\">"
                                                         + QByteArray(2000, 'x') + "</body></html>"));
            // The image is 3000 bytes typed image/gif; uploadLeavesOutRowsWithoutBytes swaps these
            // routes for paced ones after construction.
            server.setRoute(p.toUtf8() + "/i.gif", PageServer::Page(QByteArray(3000, 'g'), "image/gif"));
        }
        ok = service.start({QStringLiteral("--seed"), test::WriteSeed(seedDir.path(), sites)});
        // The last figures of the two volumes add up to 40 + 250 = 290, the hd_free_space that
        // uploadLeavesOutRowsWithoutBytes expects in the uploaded run.
        computer.volumes = {{QStringLiteral("/"), QStringLiteral("8:1"), QStringLiteral("ext4"), 100, 40},
                            {QStringLiteral("/home"), QStringLiteral("8:2"), QStringLiteral("ext4"), 500, 250}};
        env.writeConfig(QStringLiteral("veloqua"), "[Config]\nProxyLoaded=1\nRefreshInterval=4\nServerURL="
                                                       + service.endpoint().toUtf8() + "\n");
    }

    // A new start of the program; the previous window, if any, goes first.
    TMainFrm &open()
    {
        // The old window is destroyed before the new one is built, and prompts.frm is cleared
        // before that happens, so nothing points at a window mid-destruction.
        frm.reset();
        prompts.frm = nullptr;
        // Prompts, autostart, data module and configuration file are passed in every time, so
        // their state carries over between opens just as it would between real starts.
        frm = std::make_unique<TMainFrm>(prompts, autostart, dm, env.configFile());
        frm->setProfileDialogs(&dialogs);
        frm->setComputerInfo(&computer);
        frm->setHostNameLookup([](const QString &a) { return a.isEmpty() ? QString() : QStringLiteral("host-") + a; });
        frm->Runner()->setProgressInterval(0);
        prompts.frm = frm.get();
        return *frm;
    }
    // A first run that registers with the service.
    TMainFrm &registered()
    {
        // The answer has to be queued before FormCreate runs, because the UserInfo dialog appears
        // inside FormCreate; created keeps FormCreate's result for the test to check.
        dialogs.answerUserInfo(Registration(computer));
        TMainFrm &w = open();
        created = w.FormCreate();
        return w;
    }
    // Each call reads the file afresh, so it sees whatever the window has written up to now.
    ConfigFile config() const { return ConfigFile(env.configFile()); }
    // Returns an empty array if the file cannot be opened. Tests compare these bytes before and
    // after an action to show that nothing was written.
    QByteArray configBytes() const
    {
        QFile f(env.configFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads the rows straight from the service's database, not through the window.
    test::StoredRows stored() const { return test::StoredRows(service.databaseAddress()); }
    // The raw figures of a row of the standard list: bytes and milliseconds.
    QPair<int, int> row(int i) const
    {
        const TSiteFiguresRow &r = frm->StandardFigures()->Row(i);
        return {int(r.bytes), int(r.milliseconds)};
    }
    // Counts log lines that name the operation with a space on each side, so a name that only
    // appears inside another word is not counted.
    int serviceRequests(const QString &operation) const
    {
        return int(service.log().count(QStringLiteral(" ") + operation + QStringLiteral(" ")));
    }
    // The checks that follow the click read the run's results at once, so they rely on the run
    // having finished by the time the click returns.
    void startTests() { QTest::mouseClick(frm->StandardPage()->StartButton(), Qt::LeftButton); }

    PageServer server;
    QStringList sites;
    QTemporaryDir seedDir;
    test::ReferenceService service;
    bool ok = false;
    test::TestEnvironment env;
    Prompts prompts;
    test::ScriptedProfileDialogs dialogs;
    test::FakeAutostart autostart;
    test::FakeComputerInfo computer;
    // A single data module for every window opened on this computer, as its reference data would
    // survive between starts.
    TdmMain dm{test::BinaryDir()};
    // Declared after everything the window is handed, so it is destroyed before prompts, dialogs,
    // autostart, computer, data module and service.
    std::unique_ptr<TMainFrm> frm;
    bool created = false;
};

} // namespace

class TestStandardFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRunUploadAndQuickCompare();
    void registrationThroughTheDialogs();
    void uploadLeavesOutRowsWithoutBytes_data();
    void uploadLeavesOutRowsWithoutBytes();
    void scalarCallsExpectNoTable();
    void stopTests_data();
    void stopTests();
    void personalRunNeverCallsTheService();
    void uploadFailure_data();
    void uploadFailure();
    void gateFailure_data();
    void gateFailure();
    void networkChangeAtStart_data();
    void networkChangeAtStart();
    void startUpFailures_data();
    void startUpFailures();
    void registrationAgainWithoutLastProfile();
    void quickCompareAreasAndPeriods();
    void quickCompareInBitUnits();
    void quickCompareFailures();
    void editProfile();
};

// Covers the complete happy path: registration, the stored user and profile, a standard run and
// its upload, the hand-over to quick compare, and a second start that asks nothing.
void TestStandardFlow::firstRunUploadAndQuickCompare()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // No message was asked during registration; if one was, its text is shown.
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));

    // "User info" showed this computer, with the country preselected.
    QCOMPARE(c.dialogs.dialogs(), QStringList{QStringLiteral("UserInfo")});
    const test::ScriptedProfileDialogs::Shown &shown = c.dialogs.shown().first();
    QCOMPARE(shown.text, QStringLiteral("US"));
    QCOMPARE(shown.facts.processorName, c.computer.processor.name);
    QCOMPARE(shown.facts.processorSpeed, QStringLiteral("1800"));
    // The exact text built from the fake computer's OS facts, including its leading space.
    QCOMPARE(shown.facts.osVersion, QStringLiteral(" Build 6.1.0 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"));
    QCOMPARE(shown.facts.machineName, QStringLiteral("testbox"));
    QCOMPARE(shown.facts.ipAddress, QStringLiteral("127.0.0.1"));
    // The MAC address is whatever the window found, so it is compared with the session's value
    // rather than a literal.
    QCOMPARE(shown.facts.macAddress, w.Session().FMacAddress);
    QCOMPARE(shown.facts.timeZoneBias, 0); // TZ=UTC

    // The user and the profile "Default" are on the service and in the configuration.
    const test::StoredRows db = c.stored();
    const QList<QVariantMap> users = db.rows(QStringLiteral("SELECT * FROM users"));
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.first().value(QStringLiteral("sys_manufacturer")).toString(), QStringLiteral("Tavistel"));
    QCOMPARE(users.first().value(QStringLiteral("processor_speed")).toString(), QStringLiteral("1800"));
    QCOMPARE(w.Session().FUserId, users.first().value(QStringLiteral("user_id")).toInt());
    const QList<QVariantMap> profiles = db.rows(QStringLiteral("SELECT * FROM profiles"));
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().value(QStringLiteral("name")).toString(), QStringLiteral("Default"));
    QCOMPARE(profiles.first().value(QStringLiteral("ip_address")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(profiles.first().value(QStringLiteral("country")).toString(), QStringLiteral("GERMANY"));
    QCOMPARE(w.Session().FProfileId, profiles.first().value(QStringLiteral("profile_id")).toInt());
    QCOMPARE(w.Session().FProfileAddress, QStringLiteral("127.0.0.1"));
    ConfigFile config = c.config();
    QCOMPARE(config.Read(cfg::UserId), w.Session().FUserId);
    QCOMPARE(config.Read(cfg::LastProfile), QStringLiteral("Default"));
    // The profile id is stored under [Profiles], keyed by the profile's name; the -1 default makes
    // a missing key fail the comparison.
    QCOMPARE(config.ReadInteger(QStringLiteral("Profiles"), QStringLiteral("Default"), -1), w.Session().FProfileId);

    // The standard list is the service's; a run measures it and uploads it.
    QCOMPARE(w.StandardPage()->List()->topLevelItemCount(), 3);
    c.startTests();
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));
    QVERIFY(!w.StandardPage()->LastTestValue()->text().isEmpty());
    const QList<QVariantMap> tests = db.tests();
    QCOMPARE(tests.size(), 1);
    QCOMPARE(tests.first().value(QStringLiteral("profile_id")).toInt(), w.Session().FProfileId);
    QVERIFY(w.Session().FLastStandardSpeed > 0);
    // One run row for the session's profile, carrying the session speed passed through
    // RoundHalfEven, plus three site results, one for each site in the list.
    QCOMPARE(tests.first().value(QStringLiteral("veloqua")).toLongLong(), RoundHalfEven(w.Session().FLastStandardSpeed));
    QCOMPARE(db.results(tests.first().value(QStringLiteral("veloqua_id")).toInt()).size(), 3);

    // "Quick compare" took the result over.
    const TNumberFormats f;
    QCOMPARE(w.QuickComparePage()->OwnSpeed(), RoundHalfEven(w.Session().FLastStandardSpeed));
    // The label shows the speed in KB/s, which is bytes per second divided by 1024.
    QCOMPARE(w.QuickComparePage()->Label22()->text(), f.Speed(w.Session().FLastStandardSpeed / 1024.0, QStringLiteral("KB/s")));
    // Each dial on its own scale: the run's dial may have stepped up while the run was faster
    // than its end, the quick compare's starts from the unit's own scale.
    const double own = w.Session().FLastStandardSpeed / 1024.0;
    // For example, 350 KB/s goes past 100, so the scale becomes 1000, and the dial is placed at
    // DialPosition(35, UnitFor(0)).
    double ownScale = 100;
    while (own > ownScale)
        ownScale *= 10;
    QCOMPARE(w.QuickComparePage()->KeloMeter3()->MaxValue(), ownScale);
    QCOMPARE(w.QuickComparePage()->KeloMeter3()->Percent(), DialPosition(own * 100 / ownScale, UnitFor(0)));

    // Everyone at any time: the only run there is, this one.
    w.ViewPageClick(TMainFrm::tsQuickCompare);
    QCOMPARE(w.QuickComparePage()->ComboBox3()->currentText(), QStringLiteral("everyone"));
    QCOMPARE(w.QuickComparePage()->ComboBox4()->currentText(), QStringLiteral("at anytime"));
    QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));
    // With only one run stored, the everyone / any-time average is that same run.
    QCOMPARE(w.QuickComparePage()->Average(), w.QuickComparePage()->OwnSpeed());
    QCOMPARE(w.QuickComparePage()->Label23()->text(), f.Speed(w.QuickComparePage()->OwnSpeed() / 1024.0, QStringLiteral("KB/s")));
    // The dial's 0-100 KB/s scale steps up by tens until the average fits.
    const double average = w.QuickComparePage()->Average() / 1024.0;
    double scale = 100;
    while (average > scale)
        scale *= 10;
    QCOMPARE(w.QuickComparePage()->KeloMeter4()->MaxValue(), scale);
    QCOMPARE(w.QuickComparePage()->KeloMeter4()->Percent(), DialPosition(average * 100 / scale, UnitFor(0)));
    // After the compare, no table request is left waiting.
    QCOMPARE(w.Central()->FPendingRequest, TPendingTable::None);

    // The next start finds the user and the profile, and asks nothing.
    const int user = w.Session().FUserId;
    const int profile = w.Session().FProfileId;
    // The second start reuses the configuration and the service, so FormCreate should find both
    // ids without showing another dialog.
    TMainFrm &again = c.open();
    QVERIFY(again.FormCreate());
    QCOMPARE(again.Session().FUserId, user);
    QCOMPARE(again.Session().FProfileId, profile);
    // Still the one UserInfo shown during the first start.
    QCOMPARE(c.dialogs.shown().size(), 1);
    QCOMPARE(c.stored().count(QStringLiteral("users")), 1);
}

// With no scripted dialogs, FormCreate opens the real modal dialog, so a timer polls every 10 ms,
// fills the dialog in and accepts it.
void TestStandardFlow::registrationThroughTheDialogs()
{
    // The program's own "User info" dialog, its lists filled from the data module.
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.open();
    w.setProfileDialogs(nullptr);
    QStringList ispsShown;
    QString countryShown;
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, [&] {
        // Until the dialog is the active modal widget, the tick does nothing and the timer fires
        // again; once the dialog is found the timer is stopped, so it is filled only once.
        auto *dialog = qobject_cast<TFrmUserInfo *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        fill.stop();
        Ui::TFrmUserInfo *ui = dialog->form();
        for (int i = 0; i < ui->edtISP->count(); ++i)
            ispsShown.append(ui->edtISP->itemText(i));
        countryShown = ui->edtCountry->currentText();
        // ISP row 1 and connection type row 2 are picked, and the stored profile is then checked
        // against the data module's rows at those same indices.
        ui->edtISP->setCurrentIndex(1);
        ui->edtConnectionType->setCurrentIndex(2);
        ui->edtZipCode->setText(QStringLiteral("02134"));
        ui->BitBtn1->click();
    });
    fill.start(10);
    QVERIFY(w.FormCreate());
    QVERIFY(c.prompts.asked().isEmpty());
    // The ISP list holds exactly the data module's ISP records, in the same order.
    QCOMPARE(ispsShown.size(), c.dm.cdsIsps->RecordCount());
    QCOMPARE(ispsShown.at(1), c.dm.cdsIsps->AsString(1, QStringLiteral("vcISPName")));
    // The country list comes up preselected as "UNITED STATES", and that is the country saved with
    // the profile.
    QCOMPARE(countryShown, QStringLiteral("UNITED STATES"));
    const ProfileValues stored = UserProfiles::ReadProfile(c.config(), QStringLiteral("Default"));
    QCOMPARE(stored.ispId, c.dm.cdsIsps->AsInteger(1, QStringLiteral("iISPId")));
    QCOMPARE(stored.connectionId, c.dm.cdsConnectionTypes->AsInteger(2, QStringLiteral("iConnectionTypeId")));
    QCOMPARE(stored.country, QStringLiteral("UNITED STATES"));
    QCOMPARE(stored.ipAddress, QStringLiteral("127.0.0.1"));
    const QList<QVariantMap> profiles = c.stored().rows(QStringLiteral("SELECT * FROM profiles"));
    QCOMPARE(profiles.size(), 1);
    // The zip code keeps its leading zero on the service side.
    QCOMPARE(profiles.first().value(QStringLiteral("zip_code")).toString(), QStringLiteral("02134"));
    QCOMPARE(profiles.first().value(QStringLiteral("isp_id")).toInt(), stored.ispId);
}

void TestStandardFlow::uploadLeavesOutRowsWithoutBytes_data()
{
    QTest::addColumn<bool>("allEmpty");
    QTest::newRow("the second site sends nothing") << false;
    QTest::newRow("no site sends anything") << true;
}

// /s2 gets an empty page, or every page is empty. An empty page has no img tag, so no image is
// fetched for it and its row counts 0 bytes.
void TestStandardFlow::uploadLeavesOutRowsWithoutBytes()
{
    QFETCH(bool, allEmpty);
    Computer c;
    for (const char *path : {"/s1", "/s2", "/s3"}) {
        if (allEmpty || QByteArray(path) == "/s2")
            c.server.setRoute(path, PageServer::Page(QByteArray()));
    }
    // Paced images: the stored speed is checked against a figure computed from the pace.
    c.server.setRoute("/s1/i.gif", PageServer::Paced(60000, 300000));
    c.server.setRoute("/s3/i.gif", PageServer::Paced(60000, 300000));
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    c.startTests();
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));
    QCOMPARE(c.row(1).first, 0);
    // With every page empty, the run is still uploaded with speed 0, no site results are stored
    // and the session speed is 0.
    if (allEmpty) {
        // An overall speed of 0 is still a run; there are no site results.
        const QList<QVariantMap> tests = c.stored().tests();
        QCOMPARE(tests.size(), 1);
        QCOMPARE(tests.first().value(QStringLiteral("veloqua")).toInt(), 0);
        QCOMPARE(c.stored().count(QStringLiteral("test_results")), 0);
        QCOMPARE(w.Session().FLastStandardSpeed, 0.0);
        return;
    }

    const test::StoredRows db = c.stored();
    const QList<QVariantMap> tests = db.tests();
    QCOMPARE(tests.size(), 1); // InsertVeloqua once
    const QVariantMap run = tests.first();
    QCOMPARE(run.value(QStringLiteral("ram")).toString(), QStringLiteral("8589934592"));
    QCOMPARE(run.value(QStringLiteral("ram_available")).toString(), QStringLiteral("3221225472"));
    // 40 + 250 from the fake volumes.
    QCOMPARE(run.value(QStringLiteral("hd_free_space")).toString(), QStringLiteral("290"));
    QCOMPARE(run.value(QStringLiteral("veloqua")).toLongLong(), RoundHalfEven(w.Session().FLastStandardSpeed));
    const qint64 bytes = c.row(0).first + c.row(2).first;
    // Each counted page is a 60000-byte image plus 2000 filler bytes plus a 46-byte HTML skeleton.
    // "s1" and "s3" have the same length, so one strlen serves both pages: 2 × 62046 = 124092
    // bytes.
    QCOMPARE(bytes, 2 * (60000 + 2000 + qsizetype(std::strlen("<html><body><img src=\"s1/i.gif\"></body></html>"))));
    // The time includes the empty row 1, so the speed is the total bytes over the time of all
    // three rows.
    const qint64 ms = c.row(0).second + c.row(1).second + c.row(2).second;
    // The stored speed tells the rows' bytes over their time, and that time is the pace's (the
    // pace is a ceiling; a loaded machine can only be slower).
    QVERIFY2(std::abs(w.Session().FLastStandardSpeed - bytes / (ms / 1000.0)) <= 0.01 * w.Session().FLastStandardSpeed,
             qPrintable(QStringLiteral("%1 B/s against %2 bytes in %3 ms").arg(w.Session().FLastStandardSpeed).arg(bytes).arg(ms)));
    // Each of the two paced images takes at least PacedSeconds, so the total bytes over twice that
    // time is the fastest speed the run can reach.
    const double ceiling = bytes / (2 * PageServer::PacedSeconds(60000, 300000));
    // (Only 0.4 s of the run is paced: a loaded machine's connections and window work may more
    // than double it, so the floor only catches a speed off by a factor.)
    QVERIFY2(w.Session().FLastStandardSpeed <= ceiling * 1.02 && w.Session().FLastStandardSpeed >= ceiling * 0.15,
             qPrintable(QStringLiteral("%1 B/s, at most %2").arg(w.Session().FLastStandardSpeed).arg(ceiling)));

    // InsertTestResults for the first and the third site, with the run's number.
    const QList<QVariantMap> results = db.results(run.value(QStringLiteral("veloqua_id")).toInt());
    QCOMPARE(results.size(), 2);
    QCOMPARE(c.stored().count(QStringLiteral("test_results")), 2);
    for (int k = 0; k < 2; ++k) {
        const int i = k == 0 ? 0 : 2;
        QCOMPARE(results.at(k).value(QStringLiteral("site_id")).toInt(),
                 w.StandardPage()->List()->topLevelItem(i)->data(0, Qt::UserRole).toInt());
        QCOMPARE(results.at(k).value(QStringLiteral("page_size")).toInt(), c.row(i).first);
        QCOMPARE(results.at(k).value(QStringLiteral("download_time_ms")).toInt(), c.row(i).second);
    }
    // 62000 + 46 = 62046 bytes for the first site alone.
    QCOMPARE(c.row(0).first, 62000 + int(QByteArray("<html><body><img src=\"s1/i.gif\"></body></html>").size()));
}

// A pending table request is forced before each call; the calls must leave the xml caches, the
// list and the datasets as they were, and still store the run.
void TestStandardFlow::scalarCallsExpectNoTable()
{
    // Whatever a table request left behind, the profile check, the upload and the quick compare
    // take their answers as numbers and texts: no dataset or cache file changes.
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // The cache listing is taken before any request is forced, as the baseline to compare against.
    const QStringList caches = QDir(w.dataFolder()).entryList({QStringLiteral("*.xml")});
    w.Central()->FPendingRequest = TPendingTable::Veloqua;
    // The network has not changed since registration, so the check passes without a dialog.
    QVERIFY(w.CheckProfile());
    w.Central()->FPendingRequest = TPendingTable::Sites;
    c.startTests();
    w.Central()->FPendingRequest = TPendingTable::Current;
    QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));
    QCOMPARE(QDir(w.dataFolder()).entryList({QStringLiteral("*.xml")}), caches);
    QCOMPARE(w.StandardPage()->List()->topLevelItemCount(), 3);
    QVERIFY(!c.dm.cdsVeloqua->Active());
    QVERIFY(!c.dm.cdsCurrent->Active());
    QCOMPARE(c.stored().count(QStringLiteral("tests")), 1);
}

void TestStandardFlow::stopTests_data()
{
    // stopRow is a 0-based row index: 1 slows "/s2" and 2 slows "/s3". Only a stop inside the last
    // row still uploads the run.
    QTest::addColumn<int>("stopRow");
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("before the last row") << 1 << false;
    QTest::newRow("during the last row") << 2 << true;
}

void TestStandardFlow::stopTests()
{
    QFETCH(int, stopRow);
    QFETCH(bool, uploaded);
    Computer c;
    PageServer::Route slow = PageServer::Page(QByteArray());
    slow.generatedBytes = 4000000;
    slow.bytesPerSecond = 200000; // twenty seconds unless stopped
    // Rows count from 0 while the paths start at "/s1", hence stopRow + 1.
    c.server.setRoute(QStringLiteral("/s%1").arg(stopRow + 1).toUtf8(), slow);
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // Stop is clicked once the slow row has passed 20000 bytes. The button-text check makes the
    // handler click only while the button reads "Stop tests", so later progress signals do not
    // click it again.
    QObject::connect(w.Runner(), &TTestRunner::rowProgress, &w, [&](int row, qint64 bytes) {
        if (row == stopRow && bytes > 20000 && w.StandardPage()->StartButton()->text() == u"Stop tests")
            QTest::mouseClick(w.StandardPage()->StartButton(), Qt::LeftButton);
    });
    c.startTests();
    QVERIFY2(c.prompts.asked().isEmpty(), qPrintable(c.prompts.texts().join(u'|')));

    const QList<QVariantMap> tests = c.stored().tests();
    // A run stopped before its last row uploads nothing; a run stopped inside its last row uploads
    // all three rows.
    QCOMPARE(tests.size(), uploaded ? 1 : 0);
    QCOMPARE(w.StandardPage()->LastTestValue()->text().isEmpty(), !uploaded);
    if (!uploaded) {
        QCOMPARE(w.Session().FLastStandardSpeed, 0.0);
        QCOMPARE(w.QuickComparePage()->OwnSpeed(), 0);
        QCOMPARE(c.serviceRequests(QStringLiteral("InsertVeloqua")), 0);
        return;
    }
    // The last row goes with the figures it had when it was stopped.
    const QList<QVariantMap> results = c.stored().results(tests.first().value(QStringLiteral("veloqua_id")).toInt());
    QCOMPARE(results.size(), 3);
    // The last row stopped partway, somewhere between the 20000-byte trigger and the full 4000000
    // bytes.
    QVERIFY(c.row(2).first > 20000 && c.row(2).first < 4000000);
    QCOMPARE(results.at(2).value(QStringLiteral("page_size")).toInt(), c.row(2).first);
}

void TestStandardFlow::personalRunNeverCallsTheService()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // A worker answers before the service's main loop writes the request's log line: wait
    // for the registration's last call to be logged before counting.
    QTRY_COMPARE(c.serviceRequests(QStringLiteral("SaveProfile")), 1);
    // The count of service calls before the personal run, used as the baseline.
    const int requests = int(c.service.log().count(QStringLiteral("/Veloqua/wsVeloqua.asmx")));
    // A single personal site, "/s1" on the page server.
    w.PersonalFigures()->SetSites({{c.server.host() + QStringLiteral("/s1"), QVariant()}});
    w.Session().FProfileAddress = QStringLiteral("10.1.2.3"); // a profile check now would need a dialog
    QTest::mouseClick(w.PersonalPage()->StartButton(), Qt::LeftButton);
    QVERIFY(!w.PersonalPage()->LastTestValue()->text().isEmpty());
    // The personal run fetched its page exactly once.
    QCOMPARE(c.server.requestCount("/s1"), 1);
    QTest::qWait(200); // room for a call the run made to reach the log
    QCOMPARE(int(c.service.log().count(QStringLiteral("/Veloqua/wsVeloqua.asmx"))), requests);
    // No SelectProfile dialog appeared, even though the profile address now differs, so no profile
    // check ran.
    QVERIFY(c.dialogs.dialogs() == QStringList{QStringLiteral("UserInfo")});
    QVERIFY(c.prompts.asked().isEmpty());
    // A personal run leaves the standard speed untouched.
    QCOMPARE(w.Session().FLastStandardSpeed, 0.0);
}

void TestStandardFlow::uploadFailure_data()
{
    QTest::addColumn<bool>("serviceDown");
    QTest::newRow("service gone during the run") << true;
    QTest::newRow("fault from the service") << false;
}

void TestStandardFlow::uploadFailure()
{
    QFETCH(bool, serviceDown);
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    if (serviceDown) {
        // Killing the service when row 2 starts still lets the local pages be measured, so only
        // the upload afterwards fails.
        QObject::connect(w.Runner(), &TTestRunner::rowStarted, &w, [&](int row) {
            if (row == 2)
                c.service.kill();
        });
    } else {
        w.Session().FProfileId = 424242; // a profile the service does not know refuses the run
    }
    // A sentinel text: a failed upload must not overwrite the last result shown.
    w.StandardPage()->LastTestValue()->setText(QStringLiteral("kept"));
    // One Ok is queued for the one error message expected.
    c.prompts.answerButton(MsgButton::Ok);
    c.startTests();
    QCOMPARE(c.prompts.texts(), QStringList{kRunError});
    QCOMPARE(c.prompts.asked().first().icon, MsgIcon::Error);
    QCOMPARE(c.prompts.idleAtMessage, QList<bool>{true}); // the run had ended when it was said
    QCOMPARE(w.StandardPage()->LastTestValue()->text(), QStringLiteral("kept"));
    QVERIFY(w.Session().FLastStandardSpeed > 0); // kept, though not sent
    // The speed is not handed over, so the quick compare page keeps 0 and its label reads "0.00
    // KB/s".
    QCOMPARE(w.QuickComparePage()->OwnSpeed(), 0); // no hand-over
    QCOMPARE(w.QuickComparePage()->Label22()->text(), QStringLiteral("0.00 KB/s"));
    if (!serviceDown)
        QCOMPARE(c.stored().count(QStringLiteral("tests")), 0);
    // No site results are stored in either case.
    QCOMPARE(c.stored().count(QStringLiteral("test_results")), 0);
}

void TestStandardFlow::gateFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QStringList>("messages");
    // Both the down rows kill the service first. The Start button reports the error; the automatic
    // run reports nothing.
    QTest::newRow("service down, Start tests") << "down" << false << QStringList{kRunError};
    QTest::newRow("service down, automatic run") << "down" << true << QStringList{};
    QTest::newRow("chooser cancelled") << "cancel" << false << QStringList{kCannotContinue};
}

void TestStandardFlow::gateFailure()
{
    QFETCH(QString, failure);
    QFETCH(bool, automatic);
    QFETCH(QStringList, messages);
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    if (failure == u"down") {
        c.service.kill();
    } else {
        // The laptop moved: a profile of the new network exists, and the user refuses it.
        ConfigFile config = c.config();
        config.WriteInteger(QStringLiteral("Profiles"), QStringLiteral("Office"), w.Session().FProfileId);
        config.WriteString(QStringLiteral("PrfOffice"), QStringLiteral("IPAddress"), QStringLiteral("127.0.0.9"));
        config.WriteString(QStringLiteral("PrfDefault"), QStringLiteral("IPAddress"), QStringLiteral("10.1.2.3"));
        w.Session().FProfileAddress = QStringLiteral("10.1.2.3");
        c.dialogs.answerSelectProfile(SelectProfileResult::Cancel);
    }
    // One Ok is queued for each expected message.
    for (int i = 0; i < messages.size(); ++i)
        c.prompts.answerButton(MsgButton::Ok);
    // StartRun(true) is the automatic path, which stays silent when the service is down.
    if (automatic)
        w.StartRun(true);
    else
        c.startTests();
    QCOMPARE(c.prompts.texts(), messages);
    // No page was requested, so the gate stopped the run before any measuring.
    QVERIFY(c.server.requests().isEmpty()); // nothing was measured
    QVERIFY(w.StandardPage()->BytesValue()->text().isEmpty());
    // The runner is back at the same FTestKind value the idle check in Prompts looks for.
    QCOMPARE(w.Runner()->FTestKind, std::uint8_t(2));
    QVERIFY(w.StandardPage()->StartButton()->isEnabled());
    // Only the cancelled chooser ends the program.
    QCOMPARE(w.endingProgram(), failure == u"cancel");
    if (failure == u"cancel") {
        QCOMPARE(c.dialogs.shown().last().names, QStringList{QStringLiteral("Office")});
        // A refused chooser leaves LastProfile as it was.
        QCOMPARE(c.config().Read(cfg::LastProfile), QStringLiteral("Default"));
    }
}

void TestStandardFlow::networkChangeAtStart_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("an existing profile of the new network") << "select";
    QTest::newRow("Create new in the chooser") << "create";
    QTest::newRow("no profile of the new network") << "none";
    QTest::newRow("chooser cancelled") << "cancel";
}

// Registers, adds "Office", then moves "Default"'s stored address away so the next start sees a
// changed network, and checks each of the four ways the start can go.
void TestStandardFlow::networkChangeAtStart()
{
    QFETCH(QString, choice);
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &first = c.registered();
    QVERIFY(c.created);
    // A second profile, "Office"; then the computer is back at "Default"'s place, which is now
    // another network than the service sees.
    const int office = first.Profiles()->StoreProfile(QStringLiteral("Office"), 0, QStringLiteral("00-11-22-33-44-55"),
                                                      choice == u"none" ? QStringLiteral("10.9.9.9") : QStringLiteral("127.0.0.9"),
                                                      2, QStringLiteral("80331"), QStringLiteral("--"), QStringLiteral("GERMANY"),
                                                      0, QString(), QStringLiteral("2 Mbps"), 3);
    const int home = first.Session().FProfileId;
    ConfigFile config = c.config();
    config.Write(cfg::LastProfile, QStringLiteral("Default"));
    config.WriteString(QStringLiteral("PrfDefault"), QStringLiteral("IPAddress"), QStringLiteral("10.1.2.3"));
    // Kept for the cancel case, which must leave the file byte for byte the same.
    const QByteArray before = c.configBytes();

    QString expectedProfile;
    if (choice == u"select") {
        c.dialogs.answerSelectProfile(SelectProfileResult::Select, QStringLiteral("Office"));
        expectedProfile = QStringLiteral("Office");
    } else if (choice == u"create" || choice == u"none") {
        // "create" reaches the new-profile dialog through the chooser; "none" reaches it after an
        // Ok on the message saying no profile was found.
        if (choice == u"create")
            c.dialogs.answerSelectProfile(SelectProfileResult::CreateNew);
        else
            c.prompts.answerButton(MsgButton::Ok);
        // A name with a non-ASCII letter and a space, checked below against both the configuration
        // and the service.
        c.dialogs.answerNewProfile(Place(QStringLiteral("Büro 2"), QStringLiteral("127.0.0.1"), QStringLiteral("04109")));
        expectedProfile = QStringLiteral("Büro 2");
    } else {
        c.dialogs.answerSelectProfile(SelectProfileResult::Cancel);
        c.prompts.answerButton(MsgButton::Ok);
    }
    TMainFrm &w = c.open();
    const bool created = w.FormCreate();

    const QString heading = QStringLiteral("Your external machine name has changed from host-10.1.2.3 to host-127.0.0.1");
    if (choice == u"none") {
        // The heading and the rest of the message are joined by a single "\r".
        QCOMPARE(c.prompts.texts(), QStringList{heading + QStringLiteral("\rThere was not found an existing profile for "
                                                                         "your current IP\r\nA new one will be created")});
        // mid(1) skips the UserInfo shown at registration.
        QCOMPARE(c.dialogs.dialogs().mid(1), QStringList{QStringLiteral("NewProfile")});
    } else {
        QCOMPARE(c.dialogs.dialogs().at(1), QStringLiteral("SelectProfile"));
        QCOMPARE(c.dialogs.shown().at(1).text, heading);
        QCOMPARE(c.dialogs.shown().at(1).names, QStringList{QStringLiteral("Office")});
    }
    if (choice == u"cancel") {
        QVERIFY(!created);
        QCOMPARE(c.prompts.texts(), QStringList{kCannotContinue});
        QVERIFY(w.endingProgram());
        // Cancelling leaves the configuration file byte for byte unchanged.
        QCOMPARE(c.configBytes(), before);
        return;
    }
    QVERIFY(created);
    QCOMPARE(c.dialogs.unexpectedCount(), 0);
    QCOMPARE(c.config().Read(cfg::LastProfile), expectedProfile);
    QCOMPARE(w.Session().FProfileAddress, choice == u"select" ? QStringLiteral("127.0.0.9") : QStringLiteral("127.0.0.1"));
    if (choice == u"select") {
        QCOMPARE(w.Session().FProfileId, office);
    } else {
        // The new profile: its name is a key and a section name that read back as written.
        QCOMPARE(c.dialogs.shown().last().names, QStringList({"Default", "Office"}));
        QVERIFY(w.Session().FProfileId != home && w.Session().FProfileId != office);
        // The name reads back as written, both as a key in the configuration and as the service's
        // profile name.
        const ProfileValues stored = UserProfiles::ReadProfile(c.config(), expectedProfile);
        QCOMPARE(stored.zipCode, QStringLiteral("04109"));
        QCOMPARE(stored.ipAddress, QStringLiteral("127.0.0.1"));
        const QList<QVariantMap> rows = c.stored().rows(QStringLiteral("SELECT name FROM profiles WHERE profile_id = ?"), {w.Session().FProfileId});
        QCOMPARE(rows.first().value(QStringLiteral("name")).toString(), expectedProfile);
    }
    // The results go to the chosen profile, and the next start asks nothing.
    const int chosen = w.Session().FProfileId;
    c.startTests();
    // The run is uploaded under the profile chosen at start.
    QCOMPARE(c.stored().tests().last().value(QStringLiteral("profile_id")).toInt(), chosen);
    const int dialogsSoFar = int(c.dialogs.shown().size());
    TMainFrm &again = c.open();
    QVERIFY(again.FormCreate());
    QCOMPARE(again.Session().FProfileId, chosen);
    // The next start shows no further dialog.
    QCOMPARE(int(c.dialogs.shown().size()), dialogsSoFar);
}

void TestStandardFlow::startUpFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("first-run dialog cancelled")
        << "cancel" << QStringLiteral("You must fill the data in the first run.\r\nVeloqua cannot run until you fill the data.\r\n"
                                      "Veloqua will terminate");
    QTest::newRow("service down during registration") << "down" << kConnectionMessage;
    QTest::newRow("service refuses the new profile")
        << "fault" << QStringLiteral("The server refused the request: Unknown user 1.\r\nVeloqua will terminate");
}

void TestStandardFlow::startUpFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    if (failure == u"cancel") {
        // std::nullopt cancels the UserInfo dialog.
        c.dialogs.answerUserInfo(std::nullopt);
    } else if (failure == u"down") {
        // A first start that had the reference data, then the service went away.
        TMainFrm &first = c.open();
        c.dialogs.answerUserInfo(std::nullopt);
        c.prompts.answerButton(MsgButton::Ok);
        QVERIFY(!first.FormCreate());
        c.prompts.clear();
        c.service.kill();
        c.dialogs.answerUserInfo(Registration(c.computer));
    } else {
        // A user the service does not know (its database was replaced) on a new network.
        QFile f(c.env.configFile());
        QVERIFY(f.open(QIODevice::Append));
        f.write(test::RegisteredUserConfig(QStringLiteral("10.1.2.3")));
        f.close();
        // This Ok answers the message about the changed network that comes before the NewProfile
        // dialog.
        c.prompts.answerButton(MsgButton::Ok);
        c.dialogs.answerNewProfile(Place(QStringLiteral("Here"), QStringLiteral("127.0.0.1")));
    }
    // The Ok for the closing error message, which every failure case ends with.
    c.prompts.answerButton(MsgButton::Ok);
    // Taken after any first start, so the comparison covers only this start.
    const QByteArray before = c.configBytes();
    TMainFrm &w = c.open();
    QVERIFY(!w.FormCreate());
    QCOMPARE(c.prompts.texts().last(), message);
    QCOMPARE(c.prompts.asked().last().icon, MsgIcon::Error);
    QVERIFY(w.endingProgram());
    // Every message asked had a scripted answer queued.
    QCOMPARE(c.prompts.unexpectedCount(), 0);
    // Nothing half-stored.
    if (failure == u"down")
        QCOMPARE(c.configBytes(), before);
    if (failure == u"cancel")
        QCOMPARE(c.stored().count(QStringLiteral("users")), 0);
    if (failure == u"fault") {
        // The refused profile left no trace: [Profiles] still lists only "Default", there is no
        // "PrfHere" section and LastProfile is unchanged.
        QCOMPARE(c.config().ReadSection(QStringLiteral("Profiles")), QStringList{QStringLiteral("Default")});
        QVERIFY(!c.config().SectionExists(QStringLiteral("PrfHere")));
        QCOMPARE(c.config().Read(cfg::LastProfile), QStringLiteral("Default"));
    }
}

void TestStandardFlow::registrationAgainWithoutLastProfile()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &first = c.registered();
    QVERIFY(c.created);
    const int firstProfile = first.Session().FProfileId;
    // An empty LastProfile makes the next start register again from the beginning.
    c.config().Write(cfg::LastProfile, QString());
    c.dialogs.answerUserInfo(Registration(c.computer));
    TMainFrm &w = c.open();
    QVERIFY(w.FormCreate());
    // The second start showed a second UserInfo and stored a second user.
    QCOMPARE(c.dialogs.dialogs(), QStringList({"UserInfo", "UserInfo"}));
    QCOMPARE(c.stored().count(QStringLiteral("users")), 2);
    QVERIFY(w.Session().FProfileId != firstProfile);
    // [Profiles] still has one "Default" entry, now holding the new profile id.
    QCOMPARE(c.config().ReadSection(QStringLiteral("Profiles")), QStringList{QStringLiteral("Default")});
    QCOMPARE(c.config().ReadInteger(QStringLiteral("Profiles"), QStringLiteral("Default"), -1), w.Session().FProfileId);
}

void TestStandardFlow::quickCompareAreasAndPeriods()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // Neighbours: one in the same zip code, one elsewhere in the country, one abroad.
    Service1Soap &s = w.Central()->Soap();
    const int other = s.SaveUser({}, {}, {}, {}, {}, {});
    const auto neighbour = [&](const QString &zip, const QString &country, int speed) {
        const int p = s.SaveProfile(0, other, {}, QStringLiteral("n"), {}, 2, zip, QStringLiteral("--"), country, 0, {}, {}, 3);
        s.InsertVeloqua(p, speed, {}, {}, {});
    };
    neighbour(QStringLiteral("10115"), QStringLiteral("GERMANY"), 100000);
    neighbour(QStringLiteral("80331"), QStringLiteral("GERMANY"), 200000);
    neighbour(QStringLiteral("75001"), QStringLiteral("FRANCE"), 400000);
    s.InsertVeloqua(w.Session().FProfileId, 300000, {}, {}, {});

    struct Case {
        int area;
        qint64 average;
    };
    // Integer averages: everyone (1000000 / 4 = 250000); zip 10115, shared by the neighbour and
    // this profile (400000 / 2 = 200000); state "--" of Germany and the country both take the
    // three German runs (600000 / 3 = 200000).
    const Case cases[] = {{0, (100000 + 200000 + 400000 + 300000) / 4}, // everyone
                          {1, (100000 + 300000) / 2},                   // zip code
                          {2, (100000 + 200000 + 300000) / 3},          // state "--" of Germany
                          {3, (100000 + 200000 + 300000) / 3}};         // country
    for (const Case &k : cases) {
        w.QuickComparePage()->ComboBox3()->setCurrentIndex(k.area);
        QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
        QCOMPARE(w.QuickComparePage()->Average(), k.average);
    }
    // Each time of day sends its value: the window shows what the service says for it.
    const QStringList periods{"anytime", "morning", "afternoon", "night"};
    // Area 0, everyone, which the loop's service call below names "world".
    w.QuickComparePage()->ComboBox3()->setCurrentIndex(0);
    for (int i = 0; i < periods.size(); ++i) {
        w.QuickComparePage()->ComboBox4()->setCurrentIndex(i);
        // -1 clears the last average, so a stale value cannot match the service's answer by
        // chance.
        w.QuickComparePage()->SetAverage(-1);
        QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
        QCOMPARE(w.QuickComparePage()->Average(), qint64(s.GetAvgVeloqua(w.Session().FProfileId, QStringLiteral("world"), periods.at(i))));
    }
    // The item text ends in a space, and the comparison keeps it.
    QCOMPARE(w.QuickComparePage()->ComboBox4()->itemText(2), QStringLiteral("in the afternoon "));
    QVERIFY(c.prompts.asked().isEmpty());
}

void TestStandardFlow::quickCompareInBitUnits()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    Service1Soap &s = w.Central()->Soap();
    // FMultiplier 1 shows Kbps, and 2 (below) shows MB/s.
    w.Session().FMultiplier = 1; // Kbps
    w.ApplyUnits();
    struct Case {
        QString country;
        int speed;
        QString text;
        int dial;
        double scale; // the dial's scale: 0-1,000 Kbps, stepped up by tens past its end
    };
    // Kbps are bytes × 8 / 1024: 128000 B/s gives 1000 and fills the 0-1000 dial. 256000 gives
    // 2000, which steps the scale to 10000 and puts the dial at 20. 6400 gives 50, which is 5 on
    // the 1000 scale.
    const Case cases[] = {{QStringLiteral("ICELAND"), 128000, QStringLiteral("1,000.00 Kbps"), 100, 1000},
                          {QStringLiteral("NORWAY"), 256000, QStringLiteral("2,000.00 Kbps"), 20, 10000},
                          {QStringLiteral("MALTA"), 6400, QStringLiteral("50.00 Kbps"), 5, 1000}};
    w.QuickComparePage()->ComboBox3()->setCurrentIndex(3); // by country: this profile's runs only
    for (const Case &k : cases) {
        // Each case saves a new profile in its own country and makes it the session's profile, so
        // the country average holds only that one run.
        w.Session().FProfileId = s.SaveProfile(0, w.Session().FUserId, {}, k.country, {}, 2, {}, QStringLiteral("--"), k.country, 0, {}, {}, 3);
        s.InsertVeloqua(w.Session().FProfileId, k.speed, {}, {}, {});
        QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
        QCOMPARE(w.QuickComparePage()->Label23()->text(), k.text);
        QCOMPARE(w.QuickComparePage()->KeloMeter4()->Percent(), k.dial);
        QCOMPARE(w.QuickComparePage()->KeloMeter4()->MaxValue(), k.scale);
        QCOMPARE(w.QuickComparePage()->Average(), k.speed);
        QCOMPARE(w.QuickComparePage()->KeloMeter4()->Caption(), QStringLiteral("Kbps"));
    }
    // A change of unit redraws both labels and dials from their tags.
    w.QuickComparePage()->SetOwnSpeed(131072);
    w.Session().FMultiplier = 2; // MB/s
    w.ApplyUnits();
    QCOMPARE(w.QuickComparePage()->Label23()->text(), QStringLiteral("0.01 MB/s"));
    QCOMPARE(w.QuickComparePage()->Label22()->text(), QStringLiteral("0.13 MB/s"));
    QCOMPARE(w.QuickComparePage()->KeloMeter3()->Caption(), QStringLiteral("MB/s"));
}

void TestStandardFlow::quickCompareFailures()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    // A sentinel average; none of the failures below may change it.
    w.QuickComparePage()->SetAverage(777);

    // An area the service refuses for this profile: its fault gives the page's message.
    w.Session().FProfileId = 424242;
    c.prompts.answerButton(MsgButton::Ok);
    QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
    QCOMPARE(c.prompts.texts(), QStringList{kCompareError});

    // The chooser refused: its own message only, and the program ends.
    c.prompts.clear();
    // The session address differs from the stored one and an "Office" entry is added, so the
    // profile check before the compare shows the chooser; the id 5 is only the value written under
    // that key.
    w.Session().FProfileAddress = QStringLiteral("10.1.2.3");
    ConfigFile config = c.config();
    config.WriteInteger(QStringLiteral("Profiles"), QStringLiteral("Office"), 5);
    config.WriteString(QStringLiteral("PrfOffice"), QStringLiteral("IPAddress"), QStringLiteral("127.0.0.9"));
    c.dialogs.answerSelectProfile(SelectProfileResult::Cancel);
    c.prompts.answerButton(MsgButton::Ok);
    QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
    // Only the chooser's message is shown, with no compare error after it.
    QCOMPARE(c.prompts.texts(), QStringList{kCannotContinue});
    QVERIFY(w.endingProgram());

    // The service gone.
    c.prompts.clear();
    // Putting the address back means the profile check does not show the chooser again, so only
    // the dead service is tested here.
    w.Session().FProfileAddress = QStringLiteral("127.0.0.1");
    c.service.kill();
    c.prompts.answerButton(MsgButton::Ok);
    QTest::mouseClick(w.QuickComparePage()->Button5(), Qt::LeftButton);
    QCOMPARE(c.prompts.texts(), QStringList{kCompareError});
    // After a failed compare, the average still holds the sentinel.
    QCOMPARE(w.QuickComparePage()->Average(), 777);
}

void TestStandardFlow::editProfile()
{
    Computer c;
    QVERIFY2(c.ok, qPrintable(c.service.log()));
    TMainFrm &w = c.registered();
    QVERIFY(c.created);
    const int id = w.Session().FProfileId;
    // Set apart from the edited profile's address, to show that an edit does not move the
    // session's address.
    w.Session().FProfileAddress = QStringLiteral("127.0.0.3");
    ProfileInput edited = Place(QStringLiteral("Default"), QStringLiteral("127.0.0.1"), QStringLiteral("20095"));
    edited.satisfaction = QStringLiteral("Very Satisfied");
    c.dialogs.answerEditProfile(edited);
    // Runs through the menu action; the cancel case below calls the slot directly.
    w.form()->Editprofile1->trigger();
    QCOMPARE(c.dialogs.shown().last().dialog, QStringLiteral("EditProfile"));
    QCOMPARE(c.dialogs.shown().last().text, QStringLiteral("Default"));
    // The dialog opened with the stored zip, 10115, from registration.
    QCOMPARE(c.dialogs.shown().last().stored.zipCode, QStringLiteral("10115"));
    QCOMPARE(w.Session().FProfileId, id);
    QCOMPARE(w.Session().FProfileAddress, QStringLiteral("127.0.0.3")); // not changed by an edit
    const QList<QVariantMap> rows = c.stored().rows(QStringLiteral("SELECT * FROM profiles"));
    QCOMPARE(rows.size(), 1);
    // The edit kept the profile id and updated the one service row and the configuration with zip
    // 20095 and the new satisfaction.
    QCOMPARE(rows.first().value(QStringLiteral("zip_code")).toString(), QStringLiteral("20095"));
    QCOMPARE(rows.first().value(QStringLiteral("satisfaction_level")).toString(), QStringLiteral("Very Satisfied"));
    QCOMPARE(UserProfiles::ReadProfile(c.config(), QStringLiteral("Default")).zipCode, QStringLiteral("20095"));

    // Cancelled: nothing is sent or stored.
    const QByteArray before = c.configBytes();
    c.dialogs.answerEditProfile(std::nullopt);
    w.Editprofile1Click();
    // Cancelling the edit leaves the configuration unchanged and shows no message.
    QCOMPARE(c.configBytes(), before);
    QVERIFY(c.prompts.asked().isEmpty());
}

QTEST_MAIN(TestStandardFlow)
#include "tst_standardflow.moc"
