#include "ColorScheme.h"
#include "ConfigFile.h"
#include "FakeHostFacilities.h"
#include "FittingTabs.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PingMonitor.h"
#include "PingPage.h"
#include "SystemInfoReport.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "RunFigures.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "TrayIcon.h"
#include "VeloquaApplication.h"
#include "WindowFixture.h"
#include "ui_MainFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QTreeView>
#include <QListWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <QTimer>

using namespace vq;

namespace {

// The reference service that the windows of these tests start against.
test::ReferenceService *g_service = nullptr;

// One main window over a scratch configuration of a registered user.
struct Fixture : test::WindowFixture {
    explicit Fixture(const QByteArray &config = {})
    {
        open(config + test::RegisteredUserConfig(), g_service ? g_service->endpoint() : QString());
    }
    QStringList keysOf(const char *section) const
    {
        // Every key line of the section as it stands in the file, in file order.
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList keys;
        bool inside = false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith('['))
                inside = line == QByteArray("[") + section + "]";
            else if (inside && line.contains('='))
                keys.append(QString::fromUtf8(line.left(line.indexOf('='))));
        }
        return keys;
    }
};

// What is wrong with the layout of a page: a label or control outside the page, narrower than
// its content, or over another; empty when nothing is.
QString LayoutFault(QWidget *page)
{
    QList<QWidget *> controls;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(page) || w->size().isEmpty())
            continue;
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QComboBox *>(w) &&
            !qobject_cast<QAbstractSpinBox *>(w) && !qobject_cast<QLineEdit *>(w))
            continue;
        // The parts of a control (a spin box's editor, a list's header buttons) go with it.
        bool part = false;
        for (QWidget *up = w->parentWidget(); up && up != page; up = up->parentWidget())
            part = part || qobject_cast<QAbstractSpinBox *>(up) || qobject_cast<QComboBox *>(up) ||
                   qobject_cast<QAbstractScrollArea *>(up);
        if (!part)
            controls.append(w);
    }
    const auto name = [](const QWidget *w) {
        if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
            return QStringLiteral("\"%1\"").arg(label->text());
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    };
    const auto at = [page](const QWidget *w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QWidget *w = controls.at(i);
        if (!page->rect().contains(at(w)))
            return name(w) + QStringLiteral(" leaves the page");
        if (w->width() < w->minimumSizeHint().width())
            return name(w) + QStringLiteral(" is cut: %1 < %2").arg(w->width()).arg(w->minimumSizeHint().width());
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            if (at(w).intersects(at(controls.at(j))))
                return name(w) + QStringLiteral(" overlaps ") + name(controls.at(j));
    }
    return {};
}

class Thrower : public QObject
{
public:
    int handled = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw Error(QStringLiteral("The disk is full"));
        if (e->type() == QEvent::User + 1) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestMainFrm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void splitIEProxy_data();
    void splitIEProxy();
    void startSwitch_data();
    void startSwitch();
    void setRefreshInterval_data();
    void setRefreshInterval();
    void refreshListShowsTheStoredValue_data();
    void refreshListShowsTheStoredValue();
    void formShowArmsTheTimer_data();
    void formShowArmsTheTimer();
    void systemCommands_data();
    void systemCommands();
    void placement_data();
    void placement();
    void shutdownWritesItsKeysInOrder();
    void proxyIsCopiedFromTheSystemOnce();
    void hostFacilitiesComeFromTheInterface();
    void personalListFollowsTheFile();
    void preferencesApply();
    void pagesAndMenus();
    void everythingVisibleAtTheDefaultSize();
    void comboEntriesWholeUnderTheSkin();
    void captionCap_data();
    void captionCap();
    void trayAfterStart();
    void exceptionInAHandlerIsReported();
};

void TestMainFrm::initTestCase()
{
    g_service = new test::ReferenceService;
    QVERIFY2(g_service->start(), qPrintable(g_service->log()));
}

void TestMainFrm::cleanupTestCase()
{
    delete g_service;
    g_service = nullptr;
}

void TestMainFrm::splitIEProxy_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::newRow("http entry") << "http=proxy:8080" << "proxy" << "8080";
    QTest::newRow("among others") << "ftp=f:21;http=h:3128;https=s:443" << "h" << "3128";
    QTest::newRow("blank separated") << "ftp=f:21 http=h:81" << "h" << "81";
    QTest::newRow("with scheme") << "http=http://h:82" << "h" << "82";
    QTest::newRow("no port") << "http=h" << "h" << "";
    QTest::newRow("second colon stays in port") << "http=h:80:90" << "h" << "80:90";
    QTest::newRow("no entry named http") << "proxy:8080" << "" << "";
    QTest::newRow("only other entries") << "https=s:443" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestMainFrm::splitIEProxy()
{
    QFETCH(QString, value);
    QFETCH(QString, server);
    QFETCH(QString, port);
    const auto [s, p] = TMainFrm::SplitIEProxy(value);
    QCOMPARE(s, server);
    QCOMPARE(p, port);
}

void TestMainFrm::startSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("/m") << QStringList{"/m"} << true;
    QTest::newRow("-m") << QStringList{"-m"} << true;
    QTest::newRow("/M") << QStringList{"/M"} << true;
    QTest::newRow("-M with more") << QStringList{"-M", "x"} << true;
    QTest::newRow("/min") << QStringList{"/min"} << true;
    QTest::newRow("/x") << QStringList{"/x"} << false;
    QTest::newRow("m") << QStringList{"m"} << false;
    QTest::newRow("-") << QStringList{"-"} << false;
    QTest::newRow("not first") << QStringList{"x", "/m"} << false;
    QTest::newRow("none") << QStringList{} << false;
}

void TestMainFrm::startSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, hidden);
    QCOMPARE(TMainFrm::HasStartSwitch(arguments), hidden);
}

void TestMainFrm::setRefreshInterval_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("listIndex");
    QTest::newRow("hourly") << 0 << true << 3600000 << 0;
    QTest::newRow("3 hours") << 1 << true << 10800000 << 1;
    QTest::newRow("6 hours") << 2 << true << 21600000 << 2;
    QTest::newRow("daily") << 3 << true << 86400000 << 3;
    QTest::newRow("4: never") << 4 << false << 60000 << 5;
    QTest::newRow("5: only at start") << 5 << false << 60000 << 4;
    QTest::newRow("7") << 7 << false << 60000 << -1;
    QTest::newRow("negative keeps the interval") << -1 << true << 60000 << -1;
}

void TestMainFrm::setRefreshInterval()
{
    QFETCH(int, index);
    QFETCH(bool, active);
    QFETCH(int, interval);
    QFETCH(int, listIndex);
    Fixture f;
    QVERIFY(f.frm->FormCreate());
    f.frm->SetRefreshInterval(index);
    QCOMPARE(f.frm->Timer1->isActive(), active);
    QCOMPARE(f.frm->Timer1->interval(), interval);
    QCOMPARE(f.frm->FrmSettings->ComboBox1()->currentIndex(), listIndex);

    // A later call with a value outside the table keeps the interval set before.
    f.frm->SetRefreshInterval(-3);
    QCOMPARE(f.frm->Timer1->interval(), interval);
    QVERIFY(f.frm->Timer1->isActive());
}

void TestMainFrm::refreshListShowsTheStoredValue_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Hourly";
    QTest::newRow("1") << 1 << "Every 3 hours";
    QTest::newRow("2") << 2 << "Every 6 hours";
    QTest::newRow("3") << 3 << "Every day";
    QTest::newRow("4: no periodic runs") << 4 << "Never";
    QTest::newRow("5: a run at each showing") << 5 << "Only at start";
}

void TestMainFrm::refreshListShowsTheStoredValue()
{
    // The list shows what is stored, and confirming the preferences untouched keeps it.
    QFETCH(int, stored);
    QFETCH(QString, text);
    Fixture f("[Config]\nRefreshInterval=" + QByteArray::number(stored) + "\n");
    QVERIFY(f.frm->FormCreate());
    f.frm->show();
    QCOMPARE(f.frm->FrmSettings->ComboBox1()->currentText(), text);
    f.frm->PreparePreferences();
    f.frm->ApplyPreferences();
    QCOMPARE(ConfigFile(f.file).Read(cfg::RefreshInterval), stored);
    QCOMPARE(f.frm->Timer1->isActive(), stored < 4);

    // Choosing the entry stores its value.
    for (int i = 0; i < f.frm->FrmSettings->ComboBox1()->count(); ++i) {
        f.frm->FrmSettings->ComboBox1()->setCurrentIndex(i);
        f.frm->ApplyPreferences();
        QCOMPARE(ConfigFile(f.file).Read(cfg::RefreshInterval), TFrmSettings::RefreshStoredValue(i));
        QCOMPARE(TFrmSettings::RefreshListIndex(TFrmSettings::RefreshStoredValue(i)), i);
    }
    QCOMPARE(ConfigFile(f.file).Read(cfg::RefreshInterval), 4); // "Never"
    QVERIFY(!f.frm->Timer1->isActive());
}

void TestMainFrm::formShowArmsTheTimer_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("active");
    QTest::newRow("absent: hourly") << QByteArray() << false << true;
    QTest::newRow("4: none") << QByteArray("[Config]\nRefreshInterval=4\n") << false << false;
    QTest::newRow("5: a run at each showing") << QByteArray("[Config]\nRefreshInterval=5\n") << true << false;
}

void TestMainFrm::formShowArmsTheTimer()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, runs);
    QFETCH(bool, active);
    Fixture f(config);
    QVERIFY(f.frm->FormCreate());
    QSignalSpy runSpy(f.frm.get(), &TMainFrm::runRequested);
    QVERIFY(!f.frm->Timer1->isActive()); // started hidden: nothing armed yet
    f.frm->show();
    QCOMPARE(runSpy.size(), runs ? 1 : 0);
    QCOMPARE(f.frm->Timer1->isActive(), active);
    if (runs)
        QCOMPARE(runSpy.at(0).at(0).toBool(), true);
    // Showing it again after hiding runs FormShow again.
    f.frm->hide();
    f.frm->show();
    QCOMPARE(runSpy.size(), runs ? 2 : 0);
}

void TestMainFrm::systemCommands_data()
{
    QTest::addColumn<bool>("closeMinimize");
    QTest::addColumn<int>("action"); // 0 minimize, 1 title bar close, 2 File Exit, 3 tray Exit
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("ended");
    QTest::newRow("minimize hides") << false << 0 << false << false;
    QTest::newRow("minimize hides (close minimizes)") << true << 0 << false << false;
    QTest::newRow("close ends") << false << 1 << false << true;
    QTest::newRow("close hides when set") << true << 1 << false << false;
    QTest::newRow("File Exit ends") << true << 2 << false << true;
    QTest::newRow("tray Exit ends") << true << 3 << false << true;
}

void TestMainFrm::systemCommands()
{
    QFETCH(bool, closeMinimize);
    QFETCH(int, action);
    QFETCH(bool, visible);
    QFETCH(bool, ended);
    Fixture f(closeMinimize ? QByteArray("[Config]\nCloseMinimize=1\n") : QByteArray());
    QVERIFY(f.frm->FormCreate());
    QCOMPARE(f.frm->Session().FCloseMinimize, closeMinimize);
    f.frm->show();
    QVERIFY(f.frm->isVisible());
    QSignalSpy closed(f.frm.get(), &TMainFrm::closed);
    switch (action) {
    case 0:
        f.frm->showMinimized(); // as the window manager does it
        QTRY_VERIFY(!f.frm->isVisible());
        QVERIFY(!(f.frm->windowState() & Qt::WindowMinimized));
        break;
    case 1: f.frm->WMSysCommand(TMainFrm::SysCommand::Close); break;
    case 2: f.frm->form()->Exit2->trigger(); break;
    case 3: f.frm->form()->Exit1->trigger(); break;
    }
    QCOMPARE(f.frm->isVisible(), visible);
    QCOMPARE(closed.size(), ended ? 1 : 0);
    QCOMPARE(f.frm->endingProgram(), ended);
    if (!ended) {
        // The tray's "Open" brings it back.
        f.frm->form()->Open1->trigger();
        QVERIFY(f.frm->isVisible());
    }
}

void TestMainFrm::placement_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QRect>("expected"); // null: centred 690 x 460
    QTest::addColumn<bool>("maximized");
    QTest::newRow("defaults") << QByteArray() << QRect() << false;
    QTest::newRow("stored as they are") << QByteArray("[Position]\nWidth=800\nHeight=300\nLeft=-20\nTop=10\n")
                                        << QRect(-20, 10, 800, 300) << false;
    QTest::newRow("maximized") << QByteArray("[Position]\nMaximized=1\n") << QRect() << true;
}

void TestMainFrm::placement()
{
    QFETCH(QByteArray, config);
    QFETCH(QRect, expected);
    QFETCH(bool, maximized);
    Fixture f(config);
    QVERIFY(f.frm->FormCreate());
    if (expected.isNull()) {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        expected = QRect((screen.width() - 690) / 2, (screen.height() - 460) / 2, 690, 460);
    }
    if (!maximized) {
        QCOMPARE(f.frm->size(), expected.size().expandedTo(f.frm->minimumSize()));
        QCOMPARE(f.frm->pos(), expected.topLeft());
    }
    QCOMPARE(bool(f.frm->windowState() & Qt::WindowMaximized), maximized);
    // The centre is taken from the screen and the stored size.
    QCOMPARE(TMainFrm::Placement(ConfigFile(f.file), QSize(1000, 700)).topLeft(),
             config.contains("Left") ? expected.topLeft() : QPoint(155, 120));
}

void TestMainFrm::shutdownWritesItsKeysInOrder()
{
    Fixture f("[Config]\nPingServer=127.0.0.1\n");
    QVERIFY(f.frm->FormCreate());
    QCOMPARE(f.frm->PingPage()->Edit1()->text(), QStringLiteral("127.0.0.1"));
    f.frm->PingPage()->Edit1()->clear();
    QTest::keyClicks(f.frm->PingPage()->Edit1(), QStringLiteral("ping.example"));
    f.frm->PingPage()->UpDown1()->setValue(15);
    f.frm->Session().FCloseMinimize = true;
    f.frm->Session().FCharts3D = false;
    f.frm->resize(700, 480);
    f.frm->move(12, 34);
    f.frm->FormDestroy();

    QCOMPARE(f.keysOf("Position"), QStringList({"Width", "Height", "Left", "Top", "Maximized"}));
    // ServerURL comes from the fixture; the change dates from the start-up's first fetch.
    QCOMPARE(f.keysOf("Config"), QStringList({"PingServer", "ServerURL", "ProxyServer", "ProxyPort", "ProxyEnabled",
                                              "ProxyLoaded", "LastUpdateSites", "LastUpdateConnectionTypes",
                                              "LastUpdateISPs", "PingInterval", "CloseMinimize", "3DCharts"}));
    ConfigFile c(f.file);
    QCOMPARE(c.Read(cfg::PingServer), QStringLiteral("ping.example"));
    QCOMPARE(c.Read(cfg::PingInterval), 15);
    QCOMPARE(c.Read(cfg::Width), 700);
    QCOMPARE(c.Read(cfg::Height), 480);
    QCOMPARE(c.Read(cfg::Left), 12);
    QCOMPARE(c.Read(cfg::Top), 34);
    QCOMPARE(c.Read(cfg::Maximized), false);
    QCOMPARE(c.Read(cfg::CloseMinimize), true);
    QCOMPARE(c.Read(cfg::ThreeDCharts), false);
}

void TestMainFrm::proxyIsCopiedFromTheSystemOnce()
{
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", "http://user:secret@proxy.example:3128/");
    Fixture f;
    QVERIFY(f.frm->FormCreate());
    ConfigFile c(f.file);
    QCOMPARE(c.Read(cfg::ProxyServer), QStringLiteral("proxy.example"));
    QCOMPARE(c.Read(cfg::ProxyPort), QStringLiteral("3128"));
    QCOMPARE(c.Read(cfg::ProxyEnabled), true);
    QCOMPARE(c.Read(cfg::ProxyLoaded), true);
    QCOMPARE(f.frm->Session().FHttpProxyHost, QStringLiteral("proxy.example"));
    QCOMPARE(f.frm->Session().FHttpProxyPort, QStringLiteral("3128"));
    QVERIFY(f.frm->FrmSettings->GroupBox1()->isEnabled());

    // Later starts read only the configuration file.
    qputenv("http_proxy", "http://other.example:8080/");
    TMainFrm second(f.prompts, f.autostart, f.dm, f.file);
    QVERIFY(second.FormCreate());
    QCOMPARE(second.FrmSettings->Edit1()->text(), QStringLiteral("proxy.example"));
    QCOMPARE(second.Session().FHttpProxyHost, QStringLiteral("proxy.example"));

    // With no system proxy the first copy stores an empty, disabled proxy.
    qputenv("http_proxy", "");
    Fixture none;
    QVERIFY(none.frm->FormCreate());
    ConfigFile n(none.file);
    QCOMPARE(n.Read(cfg::ProxyServer), QString());
    QCOMPARE(n.Read(cfg::ProxyEnabled), false);
    QCOMPARE(n.Read(cfg::ProxyLoaded), true);
    QVERIFY(none.frm->Session().FHttpProxyHost.isEmpty());
    qputenv("http_proxy", saved);
}

void TestMainFrm::hostFacilitiesComeFromTheInterface()
{
    // Adapters, time zone, system proxy and the debugger: all from the facilities handed in.
    test::FakeHostFacilities host;
    platform::TAdaptorRow adapter;
    adapter.adapterName = QStringLiteral("eth7");
    adapter.macAddress = QStringLiteral("02-00-00-AA-BB-CC");
    host.adapters = {adapter};
    host.timeZoneBias = -330;
    host.proxy = {true, true, true, QStringLiteral("http=fake.example:8081")};
    host.debugger = true;
    Fixture f;
    f.frm->setHostFacilities(&host);
    QVERIFY(f.frm->FormCreate());
    // The adapters went into the system information report, built at once for a loopback
    // address, which then let them go.
    QVERIFY(f.frm->SystemInfo()->lines().contains(QStringLiteral("Adapter name: \teth7")));
    QVERIFY(f.frm->Session().FAdapters.isEmpty());
    QCOMPARE(f.frm->Session().FMacAddress, QStringLiteral("02-00-00-AA-BB-CC"));
    QCOMPARE(f.frm->Session().FTimeZoneBias, -330);
    QCOMPARE(f.frm->Session().FHttpProxyHost, QStringLiteral("fake.example"));
    QCOMPARE(f.frm->Session().FHttpProxyPort, QStringLiteral("8081"));
    QCOMPARE(ConfigFile(f.file).Read(cfg::ProxyServer), QStringLiteral("fake.example"));
    QVERIFY(f.frm->form()->PageControl1->isTabVisible(TMainFrm::TabSheet3));
}

void TestMainFrm::personalListFollowsTheFile()
{
    Fixture f("[LocalSites]\nz.example=\na.example/path=\nsite.example/q?a=b=\nA.EXAMPLE/PATH=\n");
    QVERIFY(f.frm->FormCreate());
    QTreeWidget *list = f.frm->PersonalPage()->List();
    QStringList captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        captions.append(row->text(0));
        QCOMPARE(row->text(1), QString());
        QCOMPARE(row->text(2), QString());
        QCOMPARE(row->text(3), QString());
        QVERIFY(!f.frm->PersonalFigures()->Row(i).measured);
    }
    QCOMPARE(captions, QStringList({"z.example", "a.example/path", "site.example/q?a"}));
    QCOMPARE(f.frm->FrmSettings->Sites(), captions);

    // Showing the window keeps the figures of rows whose sites did not change ...
    f.frm->PersonalFigures()->SetRowFigures(0, 1234, 1000, true);
    f.frm->show();
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("1,234"));
    // ... and follows the preferences' list when it did.
    f.frm->hide();
    f.frm->FrmSettings->ListBox1()->addItem(QStringLiteral("new.example"));
    f.frm->show();
    QCOMPARE(list->topLevelItemCount(), 4);
    QCOMPARE(list->topLevelItem(0)->text(1), QString());
    QCOMPARE(list->topLevelItem(3)->text(0), QStringLiteral("new.example"));
}

void TestMainFrm::preferencesApply()
{
    Fixture f("[Config]\nProxyLoaded=1\nProxyServer=p.example\nProxyPort=81\nProxyEnabled=1\nIPVersion=6\n"
              "[LocalSites]\nold.example=\n");
    QVERIFY(f.frm->FormCreate());
    TFrmSettings *s = f.frm->FrmSettings;
    f.frm->PreparePreferences();
    QCOMPARE(s->cbUseSkin()->isChecked(), true);
    QCOMPARE(s->ComboBox2()->currentIndex(), 0);
    QCOMPARE(s->cbIPVersion()->currentText(), QStringLiteral("IPv6 only"));

    s->cbProxy()->setChecked(false);
    s->Edit1()->setText(QStringLiteral("q.example"));
    s->cbIeSettings()->setChecked(true);
    s->ComboBox2()->setCurrentIndex(3);
    s->cbIPVersion()->setCurrentIndex(1);
    s->cbUseSkin()->setChecked(false);
    s->cbCloseMinimize()->setChecked(true);
    s->cb3DCharts()->setChecked(false);
    s->ComboBox1()->setCurrentIndex(2);
    s->cbStartWithWindows()->setChecked(true);
    s->ListBox1()->addItem(QStringLiteral("new.example"));
    s->ListBox1()->addItem(QStringLiteral("OLD.EXAMPLE"));
    f.frm->ApplyPreferences();

    ConfigFile c(f.file);
    // The proxy texts are kept even when the proxy is off; the client gets none.
    QCOMPARE(c.Read(cfg::ProxyServer), QStringLiteral("q.example"));
    QCOMPARE(c.Read(cfg::ProxyPort), QStringLiteral("81"));
    QCOMPARE(c.Read(cfg::ProxyEnabled), false);
    QVERIFY(f.frm->Session().FHttpProxyHost.isEmpty());
    QCOMPARE(c.Read(cfg::UseWinInet), true);
    QVERIFY(f.frm->Session().FUseWinInet);
    QCOMPARE(c.Read(cfg::IPVersion), 4);
    QCOMPARE(f.frm->Session().FIpVersion, 4);
    QCOMPARE(c.Read(cfg::Multiplier), 3);
    QCOMPARE(f.frm->Session().FMultiplier, 3);
    QCOMPARE(c.Read(cfg::UseSkin), false);
    QVERIFY(!f.frm->SkinActive());
    QVERIFY(f.frm->Session().FCloseMinimize);
    QVERIFY(!f.frm->Session().FCharts3D);
    QCOMPARE(c.Read(cfg::RefreshInterval), 2);
    QCOMPARE(f.frm->Timer1->interval(), 21600000);
    QVERIFY(f.frm->Timer1->isActive());
    QVERIFY(f.autostart.enabled);
    QCOMPARE(f.autostart.executable, QCoreApplication::applicationFilePath());
    // Case variants of one site end as one key; the list on the page follows the dialog.
    QCOMPARE(c.ReadSection(QStringLiteral("LocalSites")), QStringList({"old.example", "new.example"}));
    QCOMPARE(f.frm->PersonalPage()->List()->topLevelItemCount(), 3);
    // "CloseMinimize" and "3DCharts" wait for the shut-down.
    QVERIFY(!c.ValueExists(QStringLiteral("Config"), QStringLiteral("CloseMinimize")));

    s->cbStartWithWindows()->setChecked(false);
    f.frm->ApplyPreferences();
    QVERIFY(!f.autostart.enabled);
}

void TestMainFrm::pagesAndMenus()
{
    Fixture f;
    QVERIFY(f.frm->FormCreate());
    Ui::TMainFrm *ui = f.frm->form();
    QCOMPARE(ui->PageControl1->count(), 8);
    const QStringList captions{"Standard tests", "Personal tests", "Quick compare", "Period comparisons",
                               "Current comparisons", "Ping", "System Information", "TabSheet3"};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(ui->PageControl1->tabText(i), captions.at(i));
    QVERIFY(!ui->PageControl1->isTabVisible(TMainFrm::TabSheet3)); // no debugger here
    QCOMPARE(ui->PageControl1->currentIndex(), int(TMainFrm::tsGlobal));
    QCOMPARE(f.frm->windowTitle(), QStringLiteral("Veloqua"));
    QCOMPARE(f.frm->minimumSize(), QSize(500, 440));

    ui->Quickcompare1->trigger();
    QCOMPARE(ui->PageControl1->currentIndex(), int(TMainFrm::tsQuickCompare));
    QVERIFY(!ui->Save1->isEnabled());
    QVERIFY(!ui->Print1->isEnabled());

    f.frm->PingMonitor()->log()->insertAtTop({QDateTime::currentDateTime(), 5});
    f.frm->PingMonitor()->log()->insertAtTop({QDateTime::currentDateTime(), 6});
    ui->Ping1->trigger();
    QVERIFY(ui->Save1->isEnabled());
    QCOMPARE(f.frm->PingPage()->lvPing()->currentIndex().row(), 0);

    QCOMPARE(f.frm->Timer1->interval(), 60000);
    QVERIFY(!f.frm->Timer1->isActive());
    QCOMPARE(f.frm->Timer2->interval(), 60000);
    QVERIFY(f.frm->Timer2->isActive());
    QCOMPARE(f.frm->Runner()->watchdog()->interval(), 5000);
    QVERIFY(!f.frm->Runner()->watchdog()->isActive());
}

void TestMainFrm::everythingVisibleAtTheDefaultSize()
{
    Fixture f;
    QVERIFY(f.frm->FormCreate());
    f.frm->resize(690, 460);
    f.frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frm.get()));
    Ui::TMainFrm *ui = f.frm->form();
    // Every tab inside the tab bar, no scroll buttons, the full caption in each tool tip.
    QTabBar *bar = ui->PageControl1->tabBar();
    QVERIFY(!ui->PageControl1->usesScrollButtons());
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        QVERIFY2(bar->tabRect(i).right() <= bar->width(), qPrintable(bar->tabToolTip(i)));
        QCOMPARE(bar->tabText(i), bar->tabToolTip(i)); // whole, not shortened
    }
    QCOMPARE(bar->tabToolTip(TMainFrm::tsCurrent), QStringLiteral("Current comparisons"));
    QCOMPARE(bar->tabText(TMainFrm::tsPing), QStringLiteral("Ping")); // short captions stay whole
    // Every column of both lists inside the list.
    for (QTreeWidget *list : {f.frm->StandardPage()->List(), f.frm->PersonalPage()->List()}) {
        ui->PageControl1->setCurrentIndex(list == f.frm->StandardPage()->List() ? TMainFrm::tsGlobal : TMainFrm::tsLocal);
        QCoreApplication::processEvents();
        QCOMPARE(list->columnCount(), 4);
        int width = 0;
        for (int c = 0; c < 4; ++c)
            width += list->columnWidth(c);
        QVERIFY2(width <= list->viewport()->width(), qPrintable(QStringLiteral("%1 > %2").arg(width).arg(list->viewport()->width())));
        QVERIFY(list->columnWidth(3) >= list->fontMetrics().horizontalAdvance(QStringLiteral("0,000.00 KB/s")));
    }
    // Every label and control of every page whole and apart, in the light and the dark skin.
    for (const platform::ColorScheme scheme : {platform::ColorScheme::Light, platform::ColorScheme::Dark}) {
        platform::ApplyColorScheme(*qApp, scheme);
        f.frm->SetSkinActive(true);
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i))
                continue;
            ui->PageControl1->setCurrentIndex(i);
            QCoreApplication::processEvents();
            const QString fault = LayoutFault(ui->PageControl1->widget(i));
            QVERIFY2(fault.isEmpty(), qPrintable(bar->tabToolTip(i) + QStringLiteral(": ") + fault));
        }
    }
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
    f.frm->SetSkinActive(true);
}

void TestMainFrm::comboEntriesWholeUnderTheSkin()
{
    // A list as short as the dialogs' speed units, sized to its entries: under either skin its
    // text field holds the whole entry beside the arrow ("Kbp" was what showed).
    Fixture f;
    for (const platform::ColorScheme scheme : {platform::ColorScheme::Light, platform::ColorScheme::Dark}) {
        platform::ApplyColorScheme(*qApp, scheme);
        f.frm->SetSkinActive(true);
        QComboBox units;
        units.addItems({QStringLiteral("Kbps"), QStringLiteral("Mbps")});
        units.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        units.adjustSize();
        units.show();
        QVERIFY(QTest::qWaitForWindowExposed(&units));
        QStyleOptionComboBox opt;
        opt.initFrom(&units);
        opt.frame = true;
        opt.subControls = QStyle::SC_All;
        const QRect field = units.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &units);
        const QRect arrow = units.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, &units);
        // The label is drawn from the field's left edge with a margin of a couple of pixels on
        // each side, and what reaches the arrow is hidden under it.
        const int room = arrow.left() - field.left();
        for (const QString &entry : {QStringLiteral("Kbps"), QStringLiteral("Mbps")}) {
            const int needed = units.fontMetrics().horizontalAdvance(entry) + 4;
            QVERIFY2(room >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(entry).arg(room).arg(needed)));
        }
    }
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
    f.frm->SetSkinActive(true);
}

void TestMainFrm::captionCap_data()
{
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cap");
    QTest::newRow("fits") << QList<int>{50, 60} << 10 << 130 << -1;
    QTest::newRow("the longest gives way") << QList<int>{20, 100, 100} << 10 << 180 << 65;
    QTest::newRow("short ones stay whole") << QList<int>{20, 30, 200} << 0 << 100 << 50;
    QTest::newRow("no room") << QList<int>{50, 50} << 60 << 100 << 0;
}

void TestMainFrm::captionCap()
{
    QFETCH(QList<int>, widths);
    QFETCH(int, extra);
    QFETCH(int, width);
    QFETCH(int, cap);
    QCOMPARE(TFittingTabs::CaptionCap(widths, extra, width), cap);
}

void TestMainFrm::trayAfterStart()
{
    Fixture f;
    QCOMPARE(f.frm->TrayIcon1->hint(), QStringLiteral("Refreshing data"));
    QVERIFY(!f.frm->TrayIcon1->isVisible());
    QVERIFY(f.frm->FormCreate());
    QVERIFY(f.frm->TrayIcon1->isVisible());
    QCOMPARE(f.frm->TrayIcon1->imageIndex(), 1);
    QCOMPARE(f.frm->TrayIcon1->hint(), QStringLiteral("Veloqua"));
    QVERIFY(!f.frm->isVisible());
    QStringList items;
    for (const QAction *a : f.frm->PopupMenu1->actions())
        items.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, QStringList({"Open", "Refresh", "-", "Exit"}));
    QCOMPARE(f.frm->PopupMenu1->defaultAction(), f.frm->form()->Open1);
}

void TestMainFrm::exceptionInAHandlerIsReported()
{
    auto *app = qobject_cast<VeloquaApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    test::ScriptedPrompts prompts;
    prompts.answerButton(MsgButton::Ok);
    app->setPrompts(&prompts);
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    app->setPrompts(nullptr);
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked().at(0).icon, MsgIcon::Error);
    QCOMPARE(prompts.asked().at(0).text, QStringLiteral("The disk is full."));
    QCOMPARE(thrower.handled, 1); // and the program goes on
}

int main(int argc, char **argv)
{
    VeloquaApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestMainFrm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainfrm.moc"
