#include "ConfigFile.h"
#include "DateTimeText.h"
#include "Error.h"
#include "KeloMeter.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PageServer.h"
#include "ReferenceService.h"
#include "RegisteredUser.h"
#include "RunFigures.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "SpeedUnits.h"
#include "TestEnvironment.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "WindowFixture.h"
#include "ui_MainFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>

using namespace vq;
using test::PageServer;

namespace {

// The reference service that the windows start against.
test::ReferenceService *g_service = nullptr;

// The main window over a scratch configuration whose personal list names pages of a local
// server.
struct Window : test::WindowFixture {
    explicit Window(const QStringList &paths, const QByteArray &extraConfig = {})
    {
        QByteArray config = test::RegisteredUserConfig() + "[Config]\nProxyLoaded=1\nServerURL="
                            + g_service->endpoint().toUtf8() + "\n" + extraConfig + "[LocalSites]\n";
        for (const QString &p : paths)
            config += (server.host() + p).toUtf8() + "=\n";
        open(config);
        ok = frm->FormCreate();
        ui = frm->form();
        frm->Runner()->setProgressInterval(0);
        // The service's standard sites are real addresses: tests use rows of their own.
        frm->StandardFigures()->SetSites({});
    }
    // Bytes and milliseconds of a list's rows, as the model holds them.
    QStringList bytes(const TRunFigures *figures) const
    {
        QStringList out;
        for (int i = 0; i < figures->Count(); ++i)
            out.append(QString::number(figures->Row(i).bytes));
        return out;
    }
    QStringList column(QTreeWidget *list, int c) const
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.append(list->topLevelItem(i)->text(c));
        return out;
    }
    // Nothing of a run is left: the state the end of every run returns to. The status bar is
    // empty, or counts the sites that failed.
    void verifyIdle(const QString &statusText = QString()) const
    {
        QCOMPARE(frm->StandardPage()->StartButton()->text(), QStringLiteral("Start tests"));
        QCOMPARE(frm->PersonalPage()->StartButton()->text(), QStringLiteral("Start tests"));
        QVERIFY(frm->StandardPage()->StartButton()->isEnabled());
        QVERIFY(frm->PersonalPage()->StartButton()->isEnabled());
        QCOMPARE(ui->StatusBar1->currentMessage(), statusText);
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(frm->Runner()->FTestKind, std::uint8_t(2));
        QVERIFY(!frm->Runner()->Running());
    }

    ~Window() { frm.reset(); } // while its pages' server still answers

    PageServer server;
    Ui::TMainFrm *ui = nullptr;
    bool ok = false;
};


} // namespace

class TestTestPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void unitsBeforeAnyRun();
    void personalRunEndToEnd();
    void stopTests();
    void emptyPersonalList();
    void watchdogOfTheRunner();
    void failedSitesAreMarked();
    void applyUnits();
    void triggersDuringARun();
    void standardRunHooks();
};

void TestTestPages::initTestCase()
{
    g_service = new test::ReferenceService;
    QVERIFY2(g_service->start(), qPrintable(g_service->log()));
}

void TestTestPages::cleanupTestCase()
{
    delete g_service;
    g_service = nullptr;
}

void TestTestPages::unitsBeforeAnyRun()
{
    Window w({}, "Multiplier=3\n");
    QVERIFY(w.ok);
    QCOMPARE(w.frm->Session().FUnitName, QStringLiteral("Mbps"));
    QCOMPARE(w.frm->StandardPage()->SpeedValue()->text(), QStringLiteral("0.00 Mbps"));
    QCOMPARE(w.frm->PersonalPage()->SpeedValue()->text(), QStringLiteral("0.00 Mbps"));
    for (TKeloMeter *dial : {w.frm->StandardPage()->Dial(), w.frm->PersonalPage()->Dial()}) {
        QCOMPARE(dial->Percent(), 0);
        QCOMPARE(dial->Caption(), QStringLiteral("Mbps"));
        QCOMPARE(dial->MaxValue(), 1000.0);
        QCOMPARE(dial->ShowValuesSkip(), 2);
        QVERIFY(dial->ShowValues());
        QCOMPARE(dial->size(), QSize(185, 169));
    }
}

void TestTestPages::personalRunEndToEnd()
{
    Window w({"/a", "/b"});
    w.server.setRoute("/a", PageServer::Page("<img src=\"i.gif\"><img src=\"I.GIF\">"));
    w.server.setRoute("/i.gif", PageServer::Paced(40000, 400000));
    w.server.setRoute("/b", PageServer::Paced(60000, 400000));
    QVERIFY(w.ok);
    QCOMPARE(w.column(w.frm->PersonalPage()->List(), 0), (QStringList{w.server.host() + "/a", w.server.host() + "/b"}));

    // While the run goes on: its button stops it, the other page's is disabled, the status bar
    // and the cursor say that work is going on, and the row shows the bytes so far.
    bool checkedDuringRun = false;
    QObject::connect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), [&](int row, qint64 bytes) {
        if (checkedDuringRun || row != 1 || bytes < 20000)
            return;
        checkedDuringRun = true;
        QCOMPARE(w.frm->PersonalPage()->StartButton()->text(), QStringLiteral("Stop tests"));
        QVERIFY(!w.frm->StandardPage()->StartButton()->isEnabled());
        QCOMPARE(w.ui->StatusBar1->currentMessage(), QStringLiteral("Retrieving information from server"));
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(w.frm->PersonalPage()->List()->currentItem(), w.frm->PersonalPage()->List()->topLevelItem(1));
        QCOMPARE(w.frm->PersonalFigures()->Row(1).bytes, bytes);
        QCOMPARE(w.frm->PersonalPage()->TimeValue()->text().isEmpty(), false); // the first row's totals are shown
    });
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    QVERIFY(checkedDuringRun);
    w.verifyIdle();

    const TNumberFormats f;
    const qint64 bytesA = 34 + 40000;
    QCOMPARE(w.bytes(w.frm->PersonalFigures()), (QStringList{QString::number(bytesA), "60000"}));
    QCOMPARE(w.column(w.frm->PersonalPage()->List(), 1), (QStringList{f.Bytes(bytesA), f.Bytes(60000)}));
    qint64 totalMs = 0;
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem *row = w.frm->PersonalPage()->List()->topLevelItem(i);
        const qint64 ms = w.frm->PersonalFigures()->Row(i).milliseconds;
        totalMs += ms;
        QVERIFY(ms >= 90); // paced at 400 kB/s
        QCOMPARE(row->text(2), f.Seconds(ms / 1000.0));
        // The speed comes from the measured microseconds, which the milliseconds round.
        const qint64 us = w.frm->PersonalFigures()->Row(i).microseconds;
        QVERIFY(std::abs(ms - us / 1000.0) <= 0.5);
        QCOMPARE(row->text(3), f.Speed(w.frm->PersonalFigures()->Row(i).bytes / 1024.0 / (us / 1e6), "KB/s"));
        QVERIFY(!row->isSelected());
    }
    QCOMPARE(w.frm->PersonalPage()->BytesValue()->text(), f.TotalBytes(bytesA + 60000));
    QCOMPARE(w.frm->PersonalPage()->TimeValue()->text(), f.TotalSeconds(totalMs / 1000.0));
    const double bps = (bytesA + 60000) / (w.frm->PersonalFigures()->TotalMicroseconds() / 1e6);
    QCOMPARE(w.frm->PersonalPage()->SpeedValue()->text(), f.Speed(bps / 1024.0, "KB/s"));
    QCOMPARE(w.frm->PersonalFigures()->Speed(), RoundHalfEven(bps));
    // Past the end of its 0-100 KB/s scale the dial steps the scale up by tens until the speed fits.
    double scale = 100;
    while (bps / 1024.0 > scale)
        scale *= 10;
    QCOMPARE(w.frm->PersonalPage()->Dial()->MaxValue(), scale);
    QCOMPARE(w.frm->PersonalPage()->Dial()->Percent(), DialPosition(bps / 1024.0 * 100 / scale, UnitFor(0)));
    QVERIFY(StrToDateTime(w.frm->PersonalPage()->LastTestValue()->text()).has_value());
    QVERIFY(w.frm->StandardPage()->LastTestValue()->text().isEmpty());
    QCOMPARE(w.server.requestCount("/i.gif"), 1);
}

void TestTestPages::stopTests()
{
    Window w({"/slow", "/never"});
    w.server.setRoute("/slow", PageServer::Paced(4000000, 200000)); // twenty seconds unless stopped
    QVERIFY(w.ok);
    QObject::connect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), [&](int, qint64 bytes) {
        if (bytes > 30000 && w.frm->PersonalPage()->StartButton()->text() == u"Stop tests")
            QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    QVERIFY(clock.elapsed() < 5000);
    w.verifyIdle();
    // The stopped row keeps its progress figures; the next row was never tested; the totals
    // include the partial site; no "Last test:" time.
    QVERIFY(w.frm->PersonalFigures()->Row(0).bytes > 30000);
    QCOMPARE(w.frm->PersonalFigures()->Row(1).bytes, 0);
    QCOMPARE(w.server.requestCount("/never"), 0);
    QCOMPARE(w.frm->PersonalPage()->BytesValue()->text(), TNumberFormats().TotalBytes(w.frm->PersonalFigures()->Row(0).bytes));
    QVERIFY(w.frm->PersonalPage()->LastTestValue()->text().isEmpty());
}

void TestTestPages::emptyPersonalList()
{
    Window w({});
    QVERIFY(w.ok);
    w.frm->PersonalPage()->SpeedValue()->setText(QStringLiteral("old"));
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    w.verifyIdle();
    QVERIFY(w.frm->PersonalPage()->SpeedValue()->text().isEmpty());
    QCOMPARE(w.frm->PersonalFigures()->Speed(), 0);
    QVERIFY(w.frm->PersonalPage()->LastTestValue()->text().isEmpty());
    QVERIFY(w.server.requests().isEmpty());
}

void TestTestPages::watchdogOfTheRunner()
{
    Window w({"/stall"});
    PageServer::Route stall = PageServer::Page(QByteArray(5000, 's'));
    stall.fault = PageServer::Fault::StallAfterHeaders;
    stall.faultAfterBytes = 777;
    w.server.setRoute("/stall", stall);
    QVERIFY(w.ok);
    QCOMPARE(w.frm->Runner()->watchdog()->interval(), 5000);
    w.frm->Runner()->setWatchdogInterval(300);
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    w.verifyIdle(QStringLiteral("1 of 1 sites failed (see the marked rows)"));
    QVERIFY(w.frm->Runner()->FTimedOut);
    QVERIFY(!w.frm->Runner()->watchdog()->isActive());
    QCOMPARE(w.frm->PersonalFigures()->Row(0).bytes, 777);
    QVERIFY(!w.frm->PersonalPage()->LastTestValue()->text().isEmpty()); // a cut-off download does not stop the run
}

void TestTestPages::failedSitesAreMarked()
{
    // A missing page and a refused connection are counted with what arrived, and said: a mark
    // with the reason and the HTTP status on their rows, and a count in the status bar.
    Window w({"/ok", "/missing"});
    w.server.setRoute("/ok", PageServer::Page("fine"));
    QVERIFY(w.ok);
    const QString refused = QStringLiteral("127.0.0.1:%1/").arg(test::ClosedLoopbackPort());
    w.frm->PersonalFigures()->AppendSite({refused, QVariant()});
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    w.verifyIdle(QStringLiteral("2 of 3 sites failed (see the marked rows)"));
    QTreeWidget *list = w.frm->PersonalPage()->List();
    // Every tested site's tool tip lists its downloads with their steps; a failed one's says
    // first what failed.
    QVERIFY(list->topLevelItem(0)->icon(0).isNull());
    const QString okTip = list->topLevelItem(0)->toolTip(0);
    QVERIFY2(okTip.contains(QStringLiteral("<td>127.0.0.1</td>")) && okTip.contains(QStringLiteral("Site total")), qPrintable(okTip));
    QVERIFY(!okTip.contains(QStringLiteral("Failed")));
    QVERIFY(!list->topLevelItem(1)->icon(0).isNull());
    QVERIFY2(list->topLevelItem(1)->toolTip(0).startsWith(
                 QStringLiteral("<p>Failed: HTTP 404 Not Found<br/>HTTP status 404<br/>The figures count what arrived.</p><table")),
             qPrintable(list->topLevelItem(1)->toolTip(0)));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("35")); // the error page, counted
    QVERIFY(!list->topLevelItem(2)->icon(0).isNull());
    QVERIFY(list->topLevelItem(2)->toolTip(3).contains(QStringLiteral("No HTTP response")));
    QCOMPARE(w.frm->PersonalFigures()->FailedSites(), 2);
    if (qEnvironmentVariableIsSet("VQ_SAVE_PAGES")) {
        w.ui->PageControl1->setCurrentWidget(w.frm->PersonalPage());
        list->setCurrentItem(list->topLevelItem(1));
        w.frm->grab().save(qEnvironmentVariable("VQ_SAVE_PAGES") + QStringLiteral("/failed-sites.png"));
    }

    // The next run starts with clean rows; once everything answers, nothing is marked.
    w.server.setRoute("/missing", PageServer::Page("here now"));
    w.frm->PersonalFigures()->SetSites(w.frm->PersonalFigures()->Sites().mid(0, 2));
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    w.verifyIdle();
    QVERIFY(list->topLevelItem(1)->icon(0).isNull());
    QVERIFY(!list->topLevelItem(1)->toolTip(0).contains(QStringLiteral("Failed")));
}

void TestTestPages::applyUnits()
{
    Window w({});
    QVERIFY(w.ok);
    // Rows and a label as a run leaves them: 51,200 bytes in one second is 50 KB/s.
    w.frm->StandardFigures()->SetSites({{"m.example", QVariant()}});
    w.frm->StandardFigures()->SetRowFigures(0, 51200, 1000, true);
    w.frm->StandardFigures()->SetTotals(51200, 1000);
    w.frm->PersonalFigures()->SetSites({{"u.example", QVariant()}, {"n.example", QVariant()}});
    w.frm->PersonalFigures()->SetRowFigures(0, 10, 0, true);
    QTreeWidgetItem *measured = w.frm->StandardPage()->List()->topLevelItem(0);
    QTreeWidgetItem *untimed = w.frm->PersonalPage()->List()->topLevelItem(0);
    QTreeWidgetItem *untested = w.frm->PersonalPage()->List()->topLevelItem(1);
    QCOMPARE(measured->text(3), QStringLiteral("50.00 KB/s"));
    QCOMPARE(untimed->text(3), QStringLiteral("0.00 KB/s"));
    // A page that shows a speed of its own registers its label and dial.
    QLabel extraLabel;
    TKeloMeter extraDial;
    w.frm->RegisterSpeedDisplay(&extraLabel, &extraDial, [] { return 102400; });

    w.frm->ApplyUnits();
    QCOMPARE(w.frm->StandardPage()->SpeedValue()->text(), QStringLiteral("50.00 KB/s"));
    QCOMPARE(w.frm->StandardPage()->Dial()->Percent(), 50);
    QCOMPARE(extraLabel.text(), QStringLiteral("100.00 KB/s"));
    QCOMPARE(extraDial.Percent(), 100);
    QCOMPARE(extraDial.Caption(), QStringLiteral("KB/s"));

    w.frm->Session().FMultiplier = 1;
    w.frm->ApplyUnits();
    QCOMPARE(w.frm->Session().FUnitName, QStringLiteral("Kbps"));
    QCOMPARE(w.frm->Session().FUnitDivisor, 128.0);
    QCOMPARE(w.frm->StandardPage()->SpeedValue()->text(), QStringLiteral("400.00 Kbps"));
    QCOMPARE(w.frm->StandardPage()->Dial()->Percent(), 40);
    QCOMPARE(w.frm->StandardPage()->Dial()->MaxValue(), 1000.0);
    QCOMPARE(w.frm->StandardPage()->Dial()->ShowValuesSkip(), 2);
    QCOMPARE(w.frm->PersonalPage()->SpeedValue()->text(), QStringLiteral("0.00 Kbps"));
    QCOMPARE(extraLabel.text(), QStringLiteral("800.00 Kbps"));
    QCOMPARE(extraDial.Percent(), 80);
    QCOMPARE(extraDial.Caption(), QStringLiteral("Kbps"));
    QCOMPARE(measured->text(3), QStringLiteral("400.00 Kbps"));
    QCOMPARE(measured->text(1), QStringLiteral("51,200"));
    QCOMPARE(measured->text(2), QStringLiteral("1.000"));
    QCOMPARE(untimed->text(3), QStringLiteral("0.00 KB/s")); // measured in no time: kept
    QCOMPARE(untested->text(3), QString());

    w.frm->Session().FMultiplier = 7; // outside the table: KB/s
    w.frm->ApplyUnits();
    QCOMPARE(w.frm->StandardPage()->SpeedValue()->text(), QStringLiteral("50.00 KB/s"));
    QCOMPARE(w.frm->StandardPage()->Dial()->MaxValue(), 100.0);

    // Confirming the preferences applies the unit at once.
    w.frm->PreparePreferences();
    w.frm->FrmSettings->ComboBox2()->setCurrentIndex(3);
    w.frm->ApplyPreferences();
    QCOMPARE(ConfigFile(w.env.configFile()).Read(cfg::Multiplier), 3);
    QCOMPARE(w.frm->PersonalPage()->Dial()->Caption(), QStringLiteral("Mbps"));
    QCOMPARE(w.frm->StandardPage()->SpeedValue()->text(), QStringLiteral("0.39 Mbps"));
}

void TestTestPages::triggersDuringARun()
{
    Window w({"/slow"});
    w.server.setRoute("/slow", PageServer::Paced(150000, 300000));
    w.server.setRoute("/std", PageServer::Page("standard"));
    QVERIFY(w.ok);
    w.frm->StandardFigures()->AppendSite({w.server.host() + "/std", QVariant()});
    bool triggered = false;
    int rowsDuringRun = -1;
    QObject::connect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), [&](int, qint64 bytes) {
        if (triggered || bytes < 30000)
            return;
        triggered = true;
        // The periodic timer fires, the window is shown again, and the preferences are
        // confirmed with one more site, all in the middle of the run.
        Q_EMIT w.frm->runRequested(true);
        w.frm->Timer1Timer();
        w.frm->StartRun(true);
        w.frm->FrmSettings->ListBox1()->addItem(w.server.host() + "/added");
        w.frm->ApplyPreferences();
        QCoreApplication::processEvents();
        rowsDuringRun = w.frm->PersonalPage()->List()->topLevelItemCount();
    });
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    QVERIFY(triggered);
    QCoreApplication::processEvents();
    w.verifyIdle();
    // No second run started, and the list under test was not rebuilt before the run ended...
    QCOMPARE(w.server.requestCount("/std"), 0);
    QCOMPARE(rowsDuringRun, 1);
    // ...but afterwards it shows the new list.
    QCOMPARE(w.column(w.frm->PersonalPage()->List(), 0), (QStringList{w.server.host() + "/slow", w.server.host() + "/added"}));

    // Confirming the preferences during a run without changing the sites keeps the results.
    bool again = false;
    QObject::disconnect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), nullptr);
    QObject::connect(w.frm->Runner(), &TTestRunner::rowProgress, w.frm.get(), [&](int, qint64) {
        if (!again) {
            again = true;
            w.frm->ApplyPreferences();
        }
    });
    w.server.setRoute("/added", PageServer::Page("added page"));
    QTest::mouseClick(w.frm->PersonalPage()->StartButton(), Qt::LeftButton);
    QVERIFY(again);
    QCOMPARE(w.bytes(w.frm->PersonalFigures()), (QStringList{"150000", "10"}));
}

void TestTestPages::standardRunHooks()
{
    Window w({});
    w.server.setRoute("/s1", PageServer::Page("12345"));
    w.server.setRoute("/s2", PageServer::Page("1234567890"));
    QVERIFY(w.ok);
    // The service's list gives way to two pages of our server.
    w.frm->StandardFigures()->SetSites({{w.server.host() + "/s1", 101}, {w.server.host() + "/s2", 102}});
    // The gate refuses: nothing at all happens.
    int gateCalls = 0;
    w.frm->Runner()->setStandardRunGate([&gateCalls] {
        ++gateCalls;
        return false;
    });
    QTest::mouseClick(w.frm->StandardPage()->StartButton(), Qt::LeftButton);
    QCOMPARE(gateCalls, 1);
    QVERIFY(w.server.requests().isEmpty());
    w.verifyIdle();

    // The gate passes: the completion gets the rows with their site numbers and figures.
    w.frm->Runner()->setStandardRunGate([] { return true; });
    TStandardRunResult got;
    w.frm->Runner()->setStandardRunCompleted([&got](const TStandardRunResult &r) { got = r; });
    QTest::mouseClick(w.frm->StandardPage()->StartButton(), Qt::LeftButton);
    w.verifyIdle();
    QCOMPARE(got.rows.size(), 2);
    QCOMPARE(got.rows.at(0).siteId.toInt(), 101);
    QCOMPARE(got.figures.at(1).bytes, 10);
    QCOMPARE(got.totalBytes, 15);
    QCOMPARE(w.frm->StandardPage()->BytesValue()->text(), QStringLiteral("15 Bytes"));
    const QString lastTest = w.frm->StandardPage()->LastTestValue()->text();
    QVERIFY(!lastTest.isEmpty());

    // The completion fails: the run ends first, the error reaches the caller, "Last test:" stays.
    w.frm->Runner()->setStandardRunCompleted([](const TStandardRunResult &) {
        throw Error(QStringLiteral("Error connecting to the server."));
    });
    w.frm->StandardPage()->LastTestValue()->setText(QStringLiteral("kept"));
    QVERIFY_THROWS_EXCEPTION(Error, w.frm->Button1Click(w.frm->StandardPage()->StartButton()));
    w.verifyIdle();
    QCOMPARE(w.frm->StandardPage()->LastTestValue()->text(), QStringLiteral("kept"));

    // An automatic run is a standard run, whichever page was used last.
    w.frm->Runner()->setStandardRunCompleted({});
    w.server.clearRequests();
    w.frm->Runner()->FTestKind = 1;
    w.frm->StartRun(true);
    QCOMPARE(w.server.requestCount("/s1"), 1);
}

QTEST_MAIN(TestTestPages)
#include "tst_testpages.moc"
