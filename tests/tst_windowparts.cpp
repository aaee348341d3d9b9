// The main window's helpers on their own: where the window is placed, what it shows while it
// waits, and the skin following the desktop's light or dark.
#include "BusyFeedback.h"
#include "ColorScheme.h"
#include "ConfigFile.h"
#include "TestEnvironment.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QStatusBar>
#include <QTest>

using namespace vq;

class TestWindowParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placementOnASmallerScreen_data();
    void placementOnASmallerScreen();
    void busyFeedback();
    void skinFollowsThePalette();
};

void TestWindowParts::placementOnASmallerScreen_data()
{
    QTest::addColumn<QByteArray>("position");
    QTest::addColumn<QRect>("expected");
    // A screen of 640 x 480, smaller than the window was when it was kept.
    QTest::newRow("nothing kept: centred, past the edges") << QByteArray() << QRect(-25, 10, 690, 460);
    QTest::newRow("size kept: centred") << QByteArray("Width=400\nHeight=300\n") << QRect(120, 90, 400, 300);
    QTest::newRow("place kept: as it is, off the screen")
        << QByteArray("Width=800\nHeight=600\nLeft=1500\nTop=900\n") << QRect(1500, 900, 800, 600);
    QTest::newRow("only the left kept") << QByteArray("Left=7\n") << QRect(7, 10, 690, 460);
}

void TestWindowParts::placementOnASmallerScreen()
{
    QFETCH(QByteArray, position);
    QFETCH(QRect, expected);
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Position]\n" + position);
    QCOMPARE(StoredPlacement(ConfigFile(env.configFile()), QSize(640, 480)), expected);
}

void TestWindowParts::busyFeedback()
{
    QStatusBar status;
    platform::TrayIcon tray;
    tray.setHint(QStringLiteral("Refreshing data"));
    TBusyFeedback busy(status, tray);
    const QString url = QStringLiteral("http://127.0.0.1:9/veloqua");
    const auto cursor = [] { return QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor; };

    busy.RunStarting();
    QCOMPARE(cursor(), Qt::BusyCursor);
    QCOMPARE(status.currentMessage(), QStringLiteral("Retrieving information from server"));

    // A call under a second shows nothing, and its answer takes nothing away.
    busy.ServiceWaiting(999, url);
    QCOMPARE(status.currentMessage(), QStringLiteral("Retrieving information from server"));
    QCOMPARE(tray.hint(), QStringLiteral("Refreshing data"));
    QVERIFY(!tray.isVisible());
    busy.ServiceAnswered();
    QCOMPARE(status.currentMessage(), QStringLiteral("Retrieving information from server"));

    // A longer one is shown once, however often it reports, and the answer puts back what was.
    busy.ServiceWaiting(1000, url);
    busy.ServiceWaiting(2000, url);
    QCOMPARE(status.currentMessage(), QStringLiteral("Contacting the central service..."));
    QCOMPARE(tray.hint(), QStringLiteral("Contacting the central service at ") + url);
    QVERIFY(tray.isVisible());
    busy.ServiceAnswered();
    QCOMPARE(status.currentMessage(), QStringLiteral("Retrieving information from server"));
    QCOMPARE(tray.hint(), QStringLiteral("Refreshing data")); // hidden again until the start-up is over
    QVERIFY(!tray.isVisible());
    QCOMPARE(cursor(), Qt::BusyCursor); // the run goes on

    busy.RunEnded(QStringLiteral("2 of 5 sites failed"));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(status.currentMessage(), QStringLiteral("2 of 5 sites failed"));

    // After the start-up the tray icon stays.
    busy.StartUpFinished();
    busy.ServiceWaiting(1500, url);
    busy.ServiceAnswered();
    QCOMPARE(tray.hint(), QStringLiteral("Veloqua"));
    QVERIFY(tray.isVisible());
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(status.currentMessage(), QStringLiteral("2 of 5 sites failed"));
}

void TestWindowParts::skinFollowsThePalette()
{
    // The desktop turns dark while the window is open: the skin follows once the event loop
    // turns; with the skin off the program keeps no sheet.
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
    test::WindowFixture w;
    w.open(QByteArray());
    w.frm->SetSkinActive(true);
    const QString light = qApp->styleSheet();
    QVERIFY(!light.isEmpty());

    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Dark);
    QTRY_VERIFY(!qApp->styleSheet().isEmpty() && qApp->styleSheet() != light);
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
    QTRY_COMPARE(qApp->styleSheet(), light);

    w.frm->SetSkinActive(false);
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Dark);
    QTest::qWait(50);
    QVERIFY(qApp->styleSheet().isEmpty());
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
}

QTEST_MAIN(TestWindowParts)
#include "tst_windowparts.moc"
