// The diagnostics in the real main window: the report at start-up, the start-up ping, Timer2's
// period from the settings, the tray's "Refresh", the page change and the settings at the end.
#include "ConfigFile.h"
#include "FakeComputerInfo.h"
#include "FakeHostFacilities.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PingMonitor.h"
#include "PingPage.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "ScriptedPrompts.h"
#include "SystemInfoPage.h"
#include "SystemInfoReport.h"
#include "TestEnvironment.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "ui_MainFrm.h"

#include <QLineEdit>
#include <QListView>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

using namespace vq;

namespace {

test::ReferenceService *g_service = nullptr;

// One main window of a registered user against the reference service on loopback, with an
// adapter the test knows.
struct Window : test::WindowFixture {
    explicit Window(const QByteArray &config)
    {
        platform::TAdaptorRow a;
        a.adapterName = QStringLiteral("eth7");
        a.description = QStringLiteral("test adapter");
        a.macAddress = QStringLiteral("02-00-00-00-00-07");
        a.index = 7;
        a.type = 6;
        a.addresses = {QStringLiteral("127.0.0.7")};
        a.masks = {QStringLiteral("255.0.0.0")};
        host.adapters = {a};
        host.timeZoneBias = 60;
        open(config + test::RegisteredUserConfig(), g_service->endpoint());
        frm->setHostFacilities(&host);
        frm->setComputerInfo(&computer);
    }

    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("VQ_SHOTS_DIR");
        if (!dir.isEmpty())
            QVERIFY(frm->grab().save(dir + u'/' + name));
    }

    ~Window() { frm.reset(); } // before the fakes it was given

    test::FakeHostFacilities host;
    test::FakeComputerInfo computer;
};

} // namespace

class TestDiagnosticsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startUp();
    void startUpWithoutServer();
};

void TestDiagnosticsWindow::initTestCase()
{
    g_service = new test::ReferenceService;
    QVERIFY2(g_service->start(), qPrintable(g_service->log()));
}

void TestDiagnosticsWindow::cleanupTestCase()
{
    delete g_service;
    g_service = nullptr;
}

void TestDiagnosticsWindow::startUp()
{
    Window w("[Config]\nPingServer=icmp://127.0.0.1\nPingInterval=5\nWhoisServer=127.0.0.1:1\n");
    QVERIFY(w.frm->FormCreate());

    // The service sees this computer at a loopback address: no lookups, the report at once.
    const QStringList lines = w.frm->SystemInfo()->lines();
    QVERIFY(w.frm->SystemInfo()->isFinished());
    QCOMPARE(lines.first(), QStringLiteral("//Processor"));
    QVERIFY(lines.contains(QStringLiteral("Processor: \tIntel(R) Core(TM) i7-8550U CPU @ 1.80GHz")));
    QVERIFY(lines.contains(QStringLiteral("TimeZone bias (min):\t60")));
    QVERIFY(lines.contains(QStringLiteral("Adapter name: \teth7")));
    QVERIFY(lines.contains(QStringLiteral("Index: \t00000007")));
    QCOMPARE(lines.mid(lines.size() - 4), (QStringList{"//External", "IP: \t127.0.0.1", "Machine name:\t", ""}));
    QVERIFY(!lines.contains(QStringLiteral("//Whois info")));
    QVERIFY(w.frm->Session().FAdapters.isEmpty());
    QCOMPARE(w.frm->Session().FMacAddress, QStringLiteral("02-00-00-00-00-07"));
    QCOMPARE(w.frm->SystemInfoPage()->RzTabbedListBox1()->model()->rowCount(), lines.size());

    // The stored interval sets Timer2; the start-up ping cuts the scheme and turns the tray green.
    QCOMPARE(w.frm->Timer2, w.frm->PingMonitor()->timer());
    QCOMPARE(w.frm->Timer2->interval(), 300000);
    QVERIFY(w.frm->Timer2->isActive());
    QCOMPARE(w.frm->PingPage()->UpDown1()->value(), 5);
    QCOMPARE(w.frm->PingPage()->Edit1()->text(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(w.frm->PingMonitor()->log()->rowCount(), 1, 10000);
    QVERIFY(w.frm->TrayIcon1->isVisible());
    QCOMPARE(w.frm->TrayIcon1->imageIndex(), 1);
    QVERIFY2(w.frm->TrayIcon1->hint().startsWith(QStringLiteral("127.0.0.1: ")), qPrintable(w.frm->TrayIcon1->hint()));
    QVERIFY(w.frm->TrayIcon1->hint().endsWith(QStringLiteral(" ms")));

    // The tray's "Refresh" pings once more; the new row is on top and selected on the page.
    w.frm->form()->Refresh1->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w.frm->PingMonitor()->log()->rowCount(), 2, 10000);
    w.frm->form()->Ping1->trigger();
    QCOMPARE(w.frm->form()->PageControl1->currentIndex(), int(TMainFrm::tsPing));
    QCOMPARE(w.frm->PingPage()->lvPing()->currentIndex().row(), 0);
    QVERIFY(w.frm->PingMonitor()->log()->rows().at(0).when >= w.frm->PingMonitor()->log()->rows().at(1).when);

    w.frm->resize(760, 520);
    w.frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.frm.get()));
    w.shot(QStringLiteral("window-ping.png"));
    w.frm->form()->Systeminformation1->trigger();
    QCOMPARE(w.frm->form()->PageControl1->currentIndex(), int(TMainFrm::tsSysInfo));
    w.shot(QStringLiteral("window-systeminfo.png"));

    // The settings at the end: the host alone, the interval.
    w.frm->PingPage()->UpDown1()->setValue(7);
    QCOMPARE(w.frm->Timer2->interval(), 420000);
    w.frm->FormDestroy();
    const ConfigFile config(w.file);
    QCOMPARE(config.Read(cfg::PingServer), QStringLiteral("127.0.0.1"));
    QCOMPARE(config.Read(cfg::PingInterval), 7);
}

void TestDiagnosticsWindow::startUpWithoutServer()
{
    Window w{QByteArray()};
    QVERIFY(w.frm->FormCreate());
    QCOMPARE(w.frm->TrayIcon1->imageIndex(), 1);
    QCOMPARE(w.frm->TrayIcon1->hint(), QStringLiteral("Veloqua"));
    QCOMPARE(w.frm->Timer2->interval(), 60000);
    // A tick with no server does nothing, and the timer keeps running.
    QVERIFY(!w.frm->PingMonitor()->Timer2Timer());
    w.frm->form()->Refresh1->trigger();
    QCOMPARE(w.frm->PingMonitor()->log()->rowCount(), 0);
    QVERIFY(w.frm->Timer2->isActive());
    QVERIFY(w.frm->SystemInfo()->isBuilt());
}

QTEST_MAIN(TestDiagnosticsWindow)
#include "tst_diagnosticswindow.moc"
