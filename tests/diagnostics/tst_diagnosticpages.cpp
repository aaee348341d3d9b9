// The "System Information" and "Ping" pages: what they draw and how they drive the monitor.
#include "ConfigFile.h"
#include "PingMonitor.h"
#include "PingPage.h"
#include "SystemInfoPage.h"
#include "TestEnvironment.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTreeView>
#include <QtTest>

using namespace vq;

namespace {

// Where the pages' pictures go for a person to look at (VQ_SHOTS_DIR), else nowhere.
void saveShot(QWidget &w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VQ_SHOTS_DIR");
    if (!dir.isEmpty())
        QVERIFY(w.grab().save(dir + u'/' + name));
}

} // namespace

class TestDiagnosticPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemInfoRows();
    void tabStop();
    void pingPage();
    void pingSettings();
};

// Bands for headers in the group colour, 15-pixel rows, values in a second column.
void TestDiagnosticPages::systemInfoRows()
{
    QStringListModel model({"//Processor", "Processor: \tIntel(R) Core(TM) i7-8550U CPU @ 1.80GHz",
                            "Type: Family \t6 Model 142 Stepping 10", "", "//Processes", "/usr/bin/bash",
                            "", "//Memory", "Physical memory: \t8,589,934,592", "Memory load: \t62%"});
    TSystemInfoPage page;
    page.setModel(&model);
    page.resize(640, 220);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QListView *list = page.RzTabbedListBox1();
    QCOMPARE(list->visualRect(model.index(0)).height(), TTabbedListDelegate::ItemHeight);
    QCOMPARE(list->visualRect(model.index(1)).top(), TTabbedListDelegate::ItemHeight);

    const QImage image = list->viewport()->grab().toImage();
    const QRect band = list->visualRect(model.index(0));
    QCOMPARE(image.pixelColor(band.right() - 5, band.center().y()), TTabbedListDelegate::GroupColor);
    const QRect plain = list->visualRect(model.index(1));
    QVERIFY(image.pixelColor(plain.right() - 5, plain.center().y()) != TTabbedListDelegate::GroupColor);
    // Nothing is drawn in the first two pixels of a row: the text starts 2 pixels in.
    for (int y = plain.top(); y <= plain.bottom(); ++y)
        QCOMPARE(image.pixelColor(plain.left(), y), list->palette().color(QPalette::Base));
    saveShot(page, QStringLiteral("systeminfo.png"));
}

void TestDiagnosticPages::tabStop()
{
    const QFontMetrics metrics(QApplication::font());
    const int average = TTabbedListDelegate::AverageCharWidth(metrics);
    QVERIFY(average > 0);
    const int stop = 50 * average;
    QCOMPARE(TTabbedListDelegate::SecondColumn(metrics, QStringLiteral("Physical memory: ")), stop);
    QCOMPARE(TTabbedListDelegate::SecondColumn(metrics, QString()), stop);
    // A label wider than the stop pushes its value to the next one.
    const QString wide(120, u'W');
    QCOMPARE(TTabbedListDelegate::SecondColumn(metrics, wide), (metrics.horizontalAdvance(wide) / stop + 1) * stop);
}

void TestDiagnosticPages::pingPage()
{
    TPingMonitor monitor;
    int next = 3;
    monitor.pinger()->setPingFunction([&](const QString &) { return next; });
    platform::TrayIcon tray;
    tray.setImages(platform::DefaultTrayImages());
    TPingPage page(&monitor);
    page.connectTray(&tray);

    // No server: the green icon and the program's name, no row.
    page.StartUpPing(&tray);
    QCOMPARE(tray.imageIndex(), 1);
    QCOMPARE(tray.hint(), QStringLiteral("Veloqua"));
    QCOMPARE(monitor.log()->rowCount(), 0);

    QTest::keyClicks(page.Edit1(), QStringLiteral("icmp://127.0.0.1"));
    QCOMPARE(monitor.server(), QStringLiteral("icmp://127.0.0.1"));
    QTest::mouseClick(page.btnPing(), Qt::LeftButton);
    QCOMPARE(page.Edit1()->text(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(monitor.log()->rowCount(), 1);
    QCOMPARE(tray.hint(), QStringLiteral("127.0.0.1: 3 ms"));
    QCOMPARE(tray.imageIndex(), 1);

    next = -1;
    QTest::mouseClick(page.btnPing(), Qt::LeftButton);
    QTRY_COMPARE(monitor.log()->rowCount(), 2);
    QCOMPARE(tray.hint(), QStringLiteral("127.0.0.1: Timeout"));
    QCOMPARE(tray.imageIndex(), 0);
    QCOMPARE(page.lvPing()->model()->index(0, 1).data().toString(), QStringLiteral("Timeout"));
    QCOMPARE(page.lvPing()->header()->sectionSize(0), 340);

    page.SelectNewestRow();
    QCOMPARE(page.lvPing()->currentIndex().row(), 0);

    page.UpDown1()->setValue(2);
    QCOMPARE(monitor.timer()->interval(), 120000);
    page.resize(560, 260);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    saveShot(page, QStringLiteral("ping.png"));

    QTest::mouseClick(page.Button6(), Qt::LeftButton);
    QCOMPARE(monitor.log()->rowCount(), 0);
}

// A stored interval of 5 gives a 300000 ms period from the start; the host alone is written back.
void TestDiagnosticPages::pingSettings()
{
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\nPingServer=http://localhost\nPingInterval=5\n");
    ConfigFile config(env.configFile());
    TPingMonitor monitor;
    monitor.pinger()->setPingFunction([](const QString &) { return 1; });
    TPingPage page(&monitor);
    monitor.ReadSettings(config);
    QCOMPARE(page.Edit1()->text(), QStringLiteral("http://localhost"));
    QCOMPARE(page.UpDown1()->value(), 5);
    QCOMPARE(monitor.timer()->interval(), 300000);

    QSignalSpy results(&monitor, &TPingMonitor::pingResult);
    page.StartUpPing(nullptr);
    QVERIFY(results.wait(5000));
    monitor.WriteSettings(config);
    const ConfigFile reread(env.configFile());
    QCOMPARE(reread.Read(cfg::PingServer), QStringLiteral("localhost"));
    QCOMPARE(reread.Read(cfg::PingInterval), 5);

    // A stored interval beyond the range is held at its end.
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\nPingInterval=9999\n");
    monitor.ReadSettings(ConfigFile(env.configFile()));
    QCOMPARE(page.UpDown1()->value(), 360);
    QCOMPARE(monitor.timer()->interval(), 21600000);
}

QTEST_MAIN(TestDiagnosticPages)
#include "tst_diagnosticpages.moc"
