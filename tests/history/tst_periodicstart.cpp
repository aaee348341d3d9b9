// The start of periodic runs: a random moment within the first tenth of the interval, five
// minutes at most, spread over that whole window; and the shipped user timer keeps to the same
// bound.
#include "PeriodicStart.h"

#include <QFile>
#include <QTest>

using namespace std::chrono;
using namespace vq::history;

class TestPeriodicStart : public QObject
{
    Q_OBJECT

private slots:
    void delay_data();
    void delay();
    void spreadOverTheWindow();
    void userTimerKeepsTheBound();
};

void TestPeriodicStart::delay_data()
{
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<double>("random");
    QTest::addColumn<qint64>("delayMs");
    QTest::newRow("start of the window") << qint64(3'600'000) << 0.0 << qint64(0);
    QTest::newRow("an hour: the window is 5 minutes") << qint64(3'600'000) << 0.5 << qint64(150'000);
    QTest::newRow("a day: still 5 minutes") << qint64(86'400'000) << 0.5 << qint64(150'000);
    QTest::newRow("10 minutes: the first minute") << qint64(600'000) << 0.5 << qint64(30'000);
    QTest::newRow("50 minutes: 5 minutes exactly") << qint64(3'000'000) << 0.25 << qint64(75'000);
    QTest::newRow("never the end of the window") << qint64(3'600'000) << 1.0 << qint64(299'999);
    QTest::newRow("outside below") << qint64(3'600'000) << -0.5 << qint64(0);
    QTest::newRow("not a number") << qint64(3'600'000) << qQNaN() << qint64(0);
    QTest::newRow("no interval") << qint64(0) << 0.5 << qint64(0);
    QTest::newRow("negative interval") << qint64(-60'000) << 0.5 << qint64(0);
}

void TestPeriodicStart::delay()
{
    QFETCH(qint64, intervalMs);
    QFETCH(double, random);
    QFETCH(qint64, delayMs);
    QCOMPARE(PeriodicStartDelay(milliseconds(intervalMs), random).count(), delayMs);
}

void TestPeriodicStart::spreadOverTheWindow()
{
    // 2,000 draws for an hour: all inside the five minutes, and each tenth of them drawn more than
    // half as often as its share (by chance that fails less than once in 10^12).
    QList<int> parts(10);
    for (int i = 0; i < 2000; ++i) {
        const milliseconds delay = PeriodicStartDelay(hours(1));
        QVERIFY(delay >= milliseconds(0) && delay < kMaxPeriodicSpread);
        ++parts[int(delay.count() / 30'000)];
    }
    for (int part : parts)
        QVERIFY2(part > 100, qPrintable(QString::number(part)));
}

void TestPeriodicStart::userTimerKeepsTheBound()
{
    QFile timer(qEnvironmentVariable("VQ_SOURCE_DIR") + QStringLiteral("/packaging/veloqua-cli.timer"));
    QVERIFY(timer.open(QIODevice::ReadOnly));
    const QByteArray text = timer.readAll();
    // Every hour, spread over five minutes: what PeriodicStartDelay gives for an hour.
    QVERIFY(text.contains("\nOnCalendar=hourly\n"));
    QVERIFY(text.contains("\nRandomizedDelaySec=5min\n"));
    QCOMPARE(duration_cast<minutes>(kMaxPeriodicSpread).count(), 5);
    QCOMPARE(PeriodicStartDelay(hours(1), 0.999999999), kMaxPeriodicSpread - milliseconds(1));
}

QTEST_GUILESS_MAIN(TestPeriodicStart)
#include "tst_periodicstart.moc"
