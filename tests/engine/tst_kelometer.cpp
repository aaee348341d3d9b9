#include "KeloMeter.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using namespace vq;

namespace {

using G = TKeloMeterGeometry;

// The four meters of the main window.
TKeloMeter *MainWindowMeter(QWidget *parent = nullptr)
{
    auto *meter = new TKeloMeter(parent);
    meter->resize(185, 169);
    meter->setMaxValue(100.0);
    meter->setShowValues(true);
    meter->setCaption(QStringLiteral("KB/s"));
    QFont f = meter->font();
    f.setPixelSize(11);
    f.setBold(true);
    meter->setFont(f);
    return meter;
}

} // namespace

class TestKeloMeter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowGeometry();
    void labels_data();
    void labels();
    void labelsNeverTouch_data();
    void labelsNeverTouch();
    void labelsInsideTheDial_data();
    void labelsInsideTheDial();
    void newControl();
    void percentSetter();
    void minMaxRules();
    void renderToImage_data();
    void renderToImage();
};

void TestKeloMeter::mainWindowGeometry()
{
    const G g = G::For(185, 169, true);
    QCOMPARE(g.R, 124);
    QCOMPARE(g.C, 159);
    // Band boundaries: green/blue at 60 %, blue/red at 90 %.
    QCOMPARE(g.PointAt(G::AngleOfPercent(60), g.R), QPoint(86, 59));
    QCOMPARE(g.PointAt(G::AngleOfPercent(90), g.R), QPoint(140, 37));
    QCOMPARE(g.NeedleWidth(), 7);
    QCOMPARE(g.HubPenWidth(), 3);
    QCOMPARE(g.HubRect().topLeft(), QPoint(156, 156));
    QCOMPARE(g.HubRect().bottomRight(), QPoint(162, 162));
    QCOMPARE(g.NeedleLength(true), 104);
    QCOMPARE(g.Needle(0, true)[1], QPoint(55, 159));
    QCOMPARE(g.Needle(50, true)[1], QPoint(85, 85));
    QCOMPARE(g.Needle(100, true)[1], QPoint(159, 55));
    QCOMPARE(g.CaptionAnchor(), QPoint(115, 115));
    QCOMPARE(g.BandRect(), QRect(QPoint(35, 35), QPoint(283, 283)));
    // The blade's base straddles the pivot at half the needle's width.
    QCOMPARE(g.Needle(50, true)[0], g.PointAt(G::AngleOfPercent(20), 3));
    // Beyond 100 the needle passes the top into the upper right.
    const QPoint over = g.Needle(150, true)[1];
    QVERIFY(over.x() > g.C && over.y() < g.C);
    // Ticks: majors across the band, minors on its inner quarter, none at the ends.
    QCOMPARE(g.MajorTick(5), QLine(g.PointAt(G::AngleOfTenth(5), 134), g.PointAt(G::AngleOfTenth(5), 114)));
    QCOMPARE(g.MinorTick(1), QLine(g.PointAt(G::AngleOfPercent(1), 119), g.PointAt(G::AngleOfPercent(1), 114)));
}

void TestKeloMeter::labels_data()
{
    QTest::addColumn<double>("minValue");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("byte units") << 0.0 << 100.0 << 1
                                << QStringList{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
    QTest::newRow("bit units") << 0.0 << 1000.0 << 2 << QStringList{"0", "200", "400", "600", "800", "1000"};
    QTest::newRow("ties to even") << 0.0 << 25.0 << 1
                                  << QStringList{"0", "2", "5", "8", "10", "12", "15", "18", "20", "22", "25"};
    QTest::newRow("a step below 1 counts as 1") << 0.0 << 100.0 << 0
                                                << QStringList{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
    QTest::newRow("step 3") << 10.0 << 20.0 << 3 << QStringList{"10", "13", "16", "19"};
    // Long numbers every tenth do not fit side by side: every second one is labelled.
    QTest::newRow("crowded") << 0.0 << 10000.0 << 1 << QStringList{"0", "2000", "4000", "6000", "8000", "10000"};
}

void TestKeloMeter::labels()
{
    QFETCH(double, minValue);
    QFETCH(double, maxValue);
    QFETCH(int, skip);
    QFETCH(QStringList, texts);
    std::unique_ptr<TKeloMeter> meter(MainWindowMeter());
    const QFontMetrics fm(meter->font());
    const G g = G::For(185, 169, true);
    const QList<G::Label> labels = g.Labels(minValue, maxValue, skip, fm);
    QStringList gotTexts;
    for (const G::Label &l : labels) {
        gotTexts.append(l.text);
        QCOMPARE(l.box.size(), QSize(fm.horizontalAdvance(l.text), fm.height()));
        // Outside the band: its outer edge is R + 10 from the pivot.
        const QPoint nearest(std::clamp(g.C, l.box.left(), l.box.left() + l.box.width()),
                             std::clamp(g.C, l.box.top(), l.box.top() + l.box.height()));
        QVERIFY2(std::hypot(nearest.x() - g.C, nearest.y() - g.C) >= g.R + 12, qPrintable(l.text));
    }
    QCOMPARE(gotTexts, texts);
    QVERIFY(!G::Crowded(labels));
    // The ends: 0 % left of the band's left end, 100 % above its top, centred on the pivot's line.
    const QRect left = labels.constFirst().box;
    QVERIFY(left.right() < g.C - g.R - 10 && left.top() < g.C && left.bottom() >= g.C - 1);
    if (texts.size() == 11 || texts.size() == 6) {
        const QRect top = labels.constLast().box;
        QVERIFY(top.bottom() < g.C - g.R - 10);
        QVERIFY(std::abs(top.center().x() - g.C) <= 1);
    }
}

void TestKeloMeter::labelsNeverTouch_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize size : {QSize(185, 169), QSize(140, 130), QSize(100, 100), QSize(70, 70), QSize(320, 300)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

void TestKeloMeter::labelsNeverTouch()
{
    QFETCH(QSize, size);
    std::unique_ptr<TKeloMeter> meter(MainWindowMeter());
    const QFontMetrics fm(meter->font());
    const G g = G::For(size.width(), size.height(), true);
    // The units' scales: 0-100 every tenth, 0-1000 every second tenth.
    for (const auto &[maxValue, skip] : {std::pair{100.0, 1}, std::pair{1000.0, 2}}) {
        const QList<G::Label> labels = g.Labels(0.0, maxValue, skip, fm);
        QVERIFY2(!G::Crowded(labels), qPrintable(QStringLiteral("%1 to %2").arg(labels.size()).arg(maxValue)));
        QCOMPARE(labels.constFirst().text, QStringLiteral("0"));
        QCOMPARE(labels.constLast().text, QString::number(maxValue));
    }
}

void TestKeloMeter::labelsInsideTheDial_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<int>("skip");
    // The window's dial at its smallest and as the window grows, on the units' own scales and on
    // scales stepped up by tens past them.
    for (const QSize size : {QSize(185, 169), QSize(290, 240)}) {
        for (const auto &[maxValue, skip] :
             {std::pair{100.0, 1}, std::pair{1000.0, 2}, std::pair{10000.0, 1}, std::pair{100000.0, 2}, std::pair{1e7, 2}})
            QTest::addRow("%dx%d 0-%.0f", size.width(), size.height(), maxValue) << size << maxValue << skip;
    }
}

void TestKeloMeter::labelsInsideTheDial()
{
    QFETCH(QSize, size);
    QFETCH(double, maxValue);
    QFETCH(int, skip);
    std::unique_ptr<TKeloMeter> meter(MainWindowMeter());
    const QFontMetrics fm(meter->font());
    const G g = G::ForLabels(size.width(), size.height(), 0.0, maxValue, skip, fm);
    const QList<G::Label> labels = g.Labels(0.0, maxValue, skip, fm);
    QVERIFY(!G::Crowded(labels));
    for (const G::Label &l : labels)
        QVERIFY2(QRect(QPoint(0, 0), size).contains(l.box), qPrintable(QStringLiteral("%1 at %2,%3").arg(l.text).arg(l.box.left()).arg(l.box.top())));
    QCOMPARE(labels.constLast().text, QString::number(qint64(maxValue)));
    // The units' own scales fit the usual margin: their dial is drawn exactly as before.
    if (maxValue <= 1000) {
        const G usual = G::For(size.width(), size.height(), true);
        QCOMPARE(g.R, usual.R);
        QCOMPARE(g.C, usual.C);
    }
    // VQ_SAVE_PAGES=DIR keeps a picture of each dial, to look at.
    if (const QByteArray keep = qgetenv("VQ_SAVE_PAGES"); !keep.isEmpty()) {
        meter->resize(size);
        meter->setMaxValue(maxValue);
        meter->setShowValuesSkip(skip);
        meter->setPercent(70);
        meter->grab().save(QStringLiteral("%1/dial-%2x%3-%4.png")
                               .arg(QString::fromLocal8Bit(keep))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(qint64(maxValue)));
    }
}

void TestKeloMeter::newControl()
{
    TKeloMeter meter;
    QCOMPARE(meter.size(), QSize(100, 100));
    QCOMPARE(meter.Percent(), 0);
    QCOMPARE(meter.NeedleColor(), QColor(255, 0, 0));
    QCOMPARE(meter.MaxValue(), 0.0);
    QCOMPARE(meter.ShowValuesSkip(), 1);
    QVERIFY(!meter.ShowValues());
    QCOMPARE(meter.BorderStyle(), TFrameStyle::fsNone);
    const G g = G::For(100, 100, false);
    QCOMPARE(g.R, 80);
    QCOMPARE(g.C, 90);
    QCOMPARE(g.NeedleLength(false), 65);
    QCOMPARE(g.NeedleWidth(), 5); // 80 div 15
}

void TestKeloMeter::percentSetter()
{
    TKeloMeter meter;
    QList<int> changes;
    meter.OnChange = [&changes, &meter](TKeloMeter *sender, int percent) {
        QCOMPARE(sender, &meter);
        changes.append(percent);
    };
    meter.setPercent(0); // the same value: nothing
    meter.setPercent(40);
    meter.setPercent(40);
    meter.setPercent(180); // not clamped
    QCOMPARE(changes, (QList<int>{40, 180}));
    QCOMPARE(meter.Percent(), 180);
}

void TestKeloMeter::minMaxRules()
{
    TKeloMeter meter;
    meter.setMinValue(5); // MaxValue 0: it takes the old MinValue first
    QCOMPARE(meter.MaxValue(), 0.0);
    QCOMPARE(meter.MinValue(), 5.0);
    meter.setMaxValue(3); // below MinValue
    QCOMPARE(meter.MaxValue(), 5.0);
    meter.setMaxValue(50);
    meter.setMinValue(80); // above a non-zero MaxValue
    QCOMPARE(meter.MinValue(), 50.0);
    meter.setMinValue(10);
    QCOMPARE(meter.MinValue(), 10.0);
    QCOMPARE(meter.MaxValue(), 50.0);
}

void TestKeloMeter::renderToImage_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1x") << qreal(1);
    QTest::newRow("2x") << qreal(2);
    QTest::newRow("1.5x") << qreal(1.5);
}

void TestKeloMeter::renderToImage()
{
    QFETCH(qreal, ratio);
    std::unique_ptr<TKeloMeter> meter(MainWindowMeter());
    meter->setPercent(50);
    QImage image(QSize(185, 169) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    meter->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    const G g = G::For(185, 169, true);
    auto at = [&](QPoint logical) {
        return image.pixelColor(int(std::floor(logical.x() * ratio + ratio / 2)), int(std::floor(logical.y() * ratio + ratio / 2)));
    };
    // No background: the parent shows through.
    QCOMPARE(at({2, 2}).alpha(), 0);
    QCOMPARE(at({180, 20}).alpha(), 0);
    // The band in its three colours, in the middle of each part (off the ticks).
    QCOMPARE(at(g.PointAt(G::AngleOfPercent(33.5), g.R + 7)), QColor(0, 128, 0));
    QCOMPARE(at(g.PointAt(G::AngleOfPercent(73.5), g.R + 7)), QColor(0, 0, 255));
    QCOMPARE(at(g.PointAt(G::AngleOfPercent(94.5), g.R + 7)), QColor(255, 0, 0));
    // A major tick crosses the band in white (the line runs between rounded end points, so
    // look next to the ideal point too).
    auto near = [&](QPoint logical, const QColor &color) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (at(logical + QPoint(dx, dy)) == color)
                    return true;
        return false;
    };
    QVERIFY(near(g.PointAt(G::AngleOfTenth(1), g.R + 5), Qt::white));
    QVERIFY(near(g.PointAt(G::AngleOfTenth(5), g.R - 8), Qt::white));
    // The needle at 50 % and the white hub around the pivot.
    const QColor blade = at(g.PointAt(G::AngleOfPercent(50), 40));
    QVERIFY(blade.red() > 200 && blade.green() < 40 && blade.blue() < 40);
    if (qEnvironmentVariableIsSet("VQ_SAVE_DIAL"))
        image.save(QStringLiteral("%1/dial-%2.png").arg(qEnvironmentVariable("VQ_SAVE_DIAL")).arg(ratio));
    QCOMPARE(at(g.PointAt(G::AngleOfPercent(0), 60)).alpha(), 0);
    // Caption and labels are drawn in the window's text colour somewhere near their anchors.
    auto inked = [&](QRect logical) {
        for (int y = logical.top(); y <= logical.bottom(); ++y)
            for (int x = logical.left(); x <= logical.right(); ++x)
                if (at({x, y}).alpha() > 0)
                    return true;
        return false;
    };
    QVERIFY(inked(QRect(115, 115, 25, 10)));           // "KB/s"
    // The end labels, "0" left of the band and "100" above it.
    const QList<G::Label> labels = g.Labels(0.0, 100.0, 1, QFontMetrics(meter->font()));
    QVERIFY(inked(labels.constFirst().box));
    QVERIFY(inked(labels.constLast().box));
    // Drawn at the device's resolution, not drawn at 1x and scaled up: at 2x a scaled-up
    // drawing is made of uniform 2 x 2 blocks, while curves, ticks and text drawn for the
    // device have detail inside many of them.
    if (ratio == 2) {
        int detailed = 0;
        for (int y = 0; y + 1 < image.height(); y += 2) {
            for (int x = 0; x + 1 < image.width(); x += 2) {
                const QRgb p = image.pixel(x, y);
                if (image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p || image.pixel(x + 1, y + 1) != p)
                    ++detailed;
            }
        }
        QVERIFY2(detailed > 200, qPrintable(QStringLiteral("%1 blocks with detail").arg(detailed)));
    }
}

QTEST_MAIN(TestKeloMeter)
#include "tst_kelometer.moc"
