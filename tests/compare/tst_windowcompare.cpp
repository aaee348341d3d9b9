// The two chart pages in the real main window against the reference service: the start-up
// fills their ISP lists, "Get data" goes through the window's central service into the
// charts, and "3D charts" in the preferences redraws both at once.
#include "CentralService.h"
#include "ChartBuilders.h"
#include "ComparisonChart.h"
#include "ConfigFile.h"
#include "CurrentComparePage.h"
#include "FakeComputerInfo.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "PeriodComparePage.h"
#include "ReferenceService.h"
#include "ScriptedProfileDialogs.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "ui_MainFrm.h"
#include "wsVeloqua.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace vq;

namespace {

// Builds the answer the scripted profile dialog gives during start-up. The processor name, the
// speed (normFreqMHz as a decimal string) and the OS product name are copied from the fake
// computer. Every other field is a fixed value.
UserInput Registration(const test::FakeComputerInfo &computer)
{
    UserInput u;
    u.processorName = computer.processor.name;
    u.processorSpeed = QString::number(computer.processor.normFreqMHz);
    u.os = computer.os.productName;
    u.osVersion = QStringLiteral("12");
    u.manufacturer = QStringLiteral("Tavistel");
    u.model = QStringLiteral("T-1");
    u.profile.name = QString();
    u.profile.macAddress = QStringLiteral("00-11-22-33-44-55");
    u.profile.ipAddress = QStringLiteral("127.0.0.1");
    u.profile.ispId = 2;
    u.profile.zipCode = QStringLiteral("10115");
    u.profile.state = QStringLiteral("--");
    u.profile.country = QStringLiteral("GERMANY");
    u.profile.satisfaction = QStringLiteral("Satisfied");
    u.profile.contractedSpeed = QStringLiteral("16 Mbps");
    u.profile.connectionTypeId = 3;
    return u;
}

} // namespace

// Holds a single slot that drives the real main window from start-up, through both chart pages and
// the preferences, to shutdown.
class TestWindowCompare : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chartPagesInTheWindow();
};

void TestWindowCompare::chartPagesInTheWindow()
{
    // The reference service has to be running before its endpoint goes into the config. If it
    // fails to start, its log is shown with the failure.
    test::ReferenceService service;
    QVERIFY2(service.start(), qPrintable(service.log()));
    test::TestEnvironment env;
    // ServerURL is set to the reference service's endpoint, so the window's central service sends
    // its calls there.
    env.writeConfig(QStringLiteral("veloqua"),
                    "[Config]\nProxyLoaded=1\nRefreshInterval=4\nServerURL=" + service.endpoint().toUtf8() + "\n");
    test::ScriptedPrompts prompts;
    test::ScriptedProfileDialogs dialogs;
    test::FakeAutostart autostart;
    test::FakeComputerInfo computer;
    TdmMain dm(test::BinaryDir());
    // The registration answer is queued before the window is built, so it is ready when FormCreate
    // runs.
    dialogs.answerUserInfo(Registration(computer));
    TMainFrm w(prompts, autostart, dm, env.configFile());
    w.setProfileDialogs(&dialogs);
    w.setComputerInfo(&computer);
    // Host-name lookup is replaced by a lambda, so no real name resolution happens.
    w.setHostNameLookup([](const QString &) { return QString(); });
    // Start-up must succeed without asking the user anything.
    QVERIFY(w.FormCreate());
    QVERIFY(prompts.asked().isEmpty());

    // The pages sit on their tabs, their ISP lists filled by the start-up.
    PeriodComparePage *period = w.PeriodPage();
    CurrentComparePage *current = w.CurrentPage();
    QCOMPARE(period->parentWidget(), w.form()->tsPeriod);
    QCOMPARE(current->parentWidget(), w.form()->tsCurrent);
    // Each ISP record gives one row in each page's check list.
    QCOMPARE(period->CheckListBox1->count(), dm.cdsIsps->RecordCount());
    QCOMPARE(current->CheckListBox2->count(), dm.cdsIsps->RecordCount());
    // "3DCharts" is on by default.
    QVERIFY(period->Chart1->View3D() && current->Chart2->View3D());

    // This computer's run and a neighbour's on another ISP.
    Service1Soap &soap = w.Central()->Soap();
    // The neighbour's ISP is taken from record 4 of the ISP table. Its name is compared with the
    // matching chart series further down.
    const int otherIsp = dm.cdsIsps->AsInteger(4, QStringLiteral("iISPId"));
    // The returned profile id is used below to record the neighbour's run under the same user.
    const int neighbour = soap.SaveProfile(0, w.Session().FUserId, QStringLiteral("00-11-22-33-44-66"), QStringLiteral("Next door"),
                                           QStringLiteral("127.0.0.1"), otherIsp, QStringLiteral("10115"), QStringLiteral("--"),
                                           QStringLiteral("GERMANY"), 0, QString(), QString(), 3);
    // The two speeds are 102400 and 409600, and the charts later show them as 100 and 400, which
    // is each divided by 1024.
    QVERIFY(soap.InsertVeloqua(w.Session().FProfileId, 102400, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    QVERIFY(soap.InsertVeloqua(neighbour, 409600, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    // The last standard speed is set to the value just inserted for this computer's run.
    w.Session().FLastStandardSpeed = 102400;

    // VQ_SAVE_PAGES=DIR keeps a picture of the window on each page, to look at.
    const QString pictures = qEnvironmentVariable("VQ_SAVE_PAGES");
    // This does nothing unless VQ_SAVE_PAGES is set, so the window is only shown when pictures are
    // wanted. A failing QVERIFY inside the lambda returns from the lambda only, not from the test.
    auto picture = [&](const QString &name) {
        if (pictures.isEmpty())
            return;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QDir(pictures).filePath(name)));
    };

    w.ViewPageClick(TMainFrm::tsPeriod);
    // The mode has to be chosen before "Get data" is clicked, because the click fetches with the
    // page's current selections.
    period->ComboBox1->setCurrentIndex(1); // "Internet service providers", in "my zip code", "Day"
    QTest::mouseClick(period->Button4, Qt::LeftButton);
    QVERIFY(prompts.asked().isEmpty());
    // No request is still pending, so the whole exchange ended before mouseClick returned.
    QCOMPARE(w.Central()->FPendingRequest, TPendingTable::None);
    // Three line series are expected. Series1 carries this computer's run at 100.
    QCOMPARE(period->Chart1->LineSeries().size(), 3);
    QCOMPARE(period->Chart1->Series1->at(0).y(), 100.0);
    // The series is found by its ISP-id tag. qobject_cast gives null if the series is not a line
    // series, and the next line checks for that.
    auto *theirs = qobject_cast<QLineSeries *>(FindSeriesByTag(period->Chart1, otherIsp));
    QVERIFY(theirs);
    QCOMPARE(theirs->name(), dm.cdsIsps->AsString(4, QStringLiteral("vcISPName")));
    QCOMPARE(theirs->at(0).y(), 400.0);
    // Fetching data leaves its XML files in the window's data folder.
    QVERIFY(QFile::exists(QDir(w.dataFolder()).filePath(QStringLiteral("Veloqua.xml"))));
    QVERIFY(QFile::exists(QDir(w.dataFolder()).filePath(QStringLiteral("MyVeloqua.xml"))));
    picture(QStringLiteral("window-period.png"));

    w.ViewPageClick(TMainFrm::tsCurrent);
    QTest::mouseClick(current->Button3, Qt::LeftButton); // other ISPs "in my zipcode"
    QVERIFY(prompts.asked().isEmpty());
    // Three bars are expected, with this computer's bar first.
    QCOMPARE(current->Chart2->Series2->Count(), 3);
    QCOMPARE(current->Chart2->Series2->Bar(0).label, QStringLiteral("My connection"));
    QCOMPARE(current->Chart2->Series2->Bar(0).value, 100.0);
    QVERIFY(QFile::exists(QDir(w.dataFolder()).filePath(QStringLiteral("Current.xml"))));
    picture(QStringLiteral("window-current.png"));

    // "3D charts" off in the preferences: both charts flat at once, the lines 3 pixels wide, and
    // kept for the next start.
    w.PreparePreferences();
    QVERIFY(w.FrmSettings->cb3DCharts()->isChecked());
    w.FrmSettings->cb3DCharts()->setChecked(false);
    w.ApplyPreferences();
    QVERIFY(!period->Chart1->View3D() && !current->Chart2->View3D());
    for (QLineSeries *line : period->Chart1->LineSeries())
        QCOMPARE(line->pen().width(), 3);
    picture(QStringLiteral("window-current-flat.png"));
    w.ViewPageClick(TMainFrm::tsPeriod);
    picture(QStringLiteral("window-period-flat.png"));
    // FormDestroy writes the preferences, so a fresh ConfigFile reads the 3D setting back as
    // false.
    w.FormDestroy();
    QCOMPARE(ConfigFile(env.configFile()).Read(cfg::ThreeDCharts), false);
}

QTEST_MAIN(TestWindowCompare)
#include "tst_windowcompare.moc"
