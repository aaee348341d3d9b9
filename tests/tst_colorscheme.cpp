// Light and dark: which scheme the program takes, and that the dial and the charts stay legible
// in it while printed and saved charts stay on white paper.
#include "ChartImage.h"
#include "ColorScheme.h"
#include "ComparisonChart.h"
#include "KeloMeter.h"
#include "PageReports.h"
#include "SpeedDisplays.h"

#include <QApplication>
#include <QChartView>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QLineSeries>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <cmath>

using namespace vq;
using platform::ColorScheme;

// Lets ColorScheme travel in QTest data columns, in QVariant and in the spy's signal arguments.
Q_DECLARE_METATYPE(platform::ColorScheme)

namespace {

double Luminance(QColor c)
{
    // Converts an sRGB channel to linear light: small values scale linearly, the rest follow the
    // 2.4 power curve.
    const auto channel = [](float v) { return v <= 0.03928f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    c = c.toRgb();
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two colours, 1 to 21.
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The 0.05 offset keeps the ratio finite: white on black gives 1.05/0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast against `ground` in a rectangle of the image: that of the text or lines
// drawn there.
double BestContrast(const QImage &image, const QRect &area, const QColor &ground)
{
    // Starts at 1, the ratio of equal colours, so a rectangle wholly outside the image yields 1
    // and fails any threshold above it.
    double best = 1.0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, Contrast(image.pixelColor(x, y), ground));
    return best;
}

double MeanLightness(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).lightness();
    // Average HSL lightness, from 0 for black to 255 for white.
    return sum / (double(image.width()) * image.height());
}

// The desktop portal's settings as a desktop offers them: the colour scheme only.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The value returned for the appearance color-scheme key; the test changes it between reads.
    uint colorScheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Any other setting answers 0, wrapped twice like the real value.
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(0))));
        // Older portals wrap the value twice, as here.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

} // namespace

class TestColorScheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void schemeAsked_data();
    void schemeAsked();
    void overrideAppliesDarkPalette();
    void desktopPortalAskedAndFollowed();
    void dialLegible_data();
    void dialLegible();
    void chartsFollowPaletteAndPrintOnPaper();
};

// Runs after every test function: the override variable and qApp's palette are shared by all of
// them, so each test starts light.
void TestColorScheme::cleanup()
{
    qunsetenv("VELOQUA_COLOR_SCHEME");
    platform::ApplyColorScheme(*qApp, ColorScheme::Light);
}

void TestColorScheme::schemeAsked_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<ColorScheme>("desktop");
    QTest::addColumn<ColorScheme>("expected");
    QTest::addColumn<bool>("desktopAsked");

    // Columns: the override variable, GTK_THEME, the desktop callback's answer, the expected
    // scheme, and whether the callback must be called.
    QTest::newRow("override dark beats a light desktop") << "dark" << "Adwaita:light" << ColorScheme::Light << ColorScheme::Dark << false;
    QTest::newRow("override in capitals") << " LIGHT " << "Adwaita:dark" << ColorScheme::Dark << ColorScheme::Light << false;
    QTest::newRow("auto follows GTK_THEME") << "auto" << "Adwaita:dark" << ColorScheme::Light << ColorScheme::Dark << false;
    // An unrecognised override counts as absent, and with no GTK_THEME the desktop is consulted.
    QTest::newRow("unknown override is ignored") << "purple" << "" << ColorScheme::Dark << ColorScheme::Dark << true;
    // GTK_THEME without a ":variant" suffix decides nothing, so the callback is still asked.
    QTest::newRow("GTK_THEME without a variant asks the desktop") << "" << "Adwaita" << ColorScheme::Dark << ColorScheme::Dark << true;
    QTest::newRow("nothing asked anywhere") << "" << "" << ColorScheme::NoPreference << ColorScheme::NoPreference << true;
}

void TestColorScheme::schemeAsked()
{
    QFETCH(QString, override);
    QFETCH(QString, gtkTheme);
    QFETCH(ColorScheme, desktop);
    QFETCH(ColorScheme, expected);
    QFETCH(bool, desktopAsked);
    // Starts from an empty environment, so only the row's variables exist, whatever the test
    // process's own environment holds.
    QProcessEnvironment environment;
    if (!override.isEmpty())
        environment.insert(QStringLiteral("VELOQUA_COLOR_SCHEME"), override);
    if (!gtkTheme.isEmpty())
        environment.insert(QStringLiteral("GTK_THEME"), gtkTheme);
    bool asked = false;
    // The lambda answers for the desktop and sets asked, which shows whether ColorSchemeFrom had
    // to consult it.
    const ColorScheme scheme = platform::ColorSchemeFrom(environment, [&] {
        asked = true;
        return desktop;
    });
    QCOMPARE(scheme, expected);
    QCOMPARE(asked, desktopAsked);
}

void TestColorScheme::overrideAppliesDarkPalette()
{
    // Relies on the starting state, or cleanup, having left the light palette.
    QVERIFY(!platform::IsDarkPalette(qApp->palette()));
    qputenv("VELOQUA_COLOR_SCHEME", "dark");
    // With the override set to dark, DesktopColorScheme gives Dark without any desktop, as the
    // next check shows.
    platform::ApplyColorScheme(*qApp, platform::DesktopColorScheme());
    QVERIFY(platform::IsDarkPalette(qApp->palette()));
    QCOMPARE(qApp->style()->name(), QStringLiteral("fusion"));
    QCOMPARE(qApp->palette().color(QPalette::Window), platform::DarkPalette().color(QPalette::Window));
    // Text a user reads stays readable on its ground.
    const QPalette p = qApp->palette();
    // Body text must reach at least 7:1 against its ground, highlighted text 4.5:1.
    QVERIFY(Contrast(p.color(QPalette::Text), p.color(QPalette::Base)) >= 7);
    QVERIFY(Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)) >= 7);
    QVERIFY(Contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)) >= 7);
    QVERIFY(Contrast(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)) >= 4.5);

    qputenv("VELOQUA_COLOR_SCHEME", "light");
    platform::ApplyColorScheme(*qApp, platform::DesktopColorScheme());
    QVERIFY(!platform::IsDarkPalette(qApp->palette()));
}

void TestColorScheme::desktopPortalAskedAndFollowed()
{
    // A session bus of the test's own, with a portal on it.
    QProcess daemon;
    // --print-address writes the bus address as the first output line, which is read once output
    // is ready.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY2(daemon.waitForReadyRead(5000), "dbus-daemon did not start");
    const QByteArray address = daemon.readLine().trimmed();
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray oldGtkTheme = qgetenv("GTK_THEME");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qunsetenv("GTK_THEME");
    // Runs on every exit, including a failed QVERIFY, so later tests see the original bus and
    // theme.
    const auto restore = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
        // A GTK_THEME that was unset at the start stays unset.
        if (!oldGtkTheme.isEmpty())
            qputenv("GTK_THEME", oldGtkTheme);
        daemon.kill();
        daemon.waitForFinished();
    });
    // The variable is set before this call so the connection goes to the private daemon.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    FakePortal portal;
    // The object path, the interface from Q_CLASSINFO and the service name are where
    // DesktopColorScheme looks, so the Read slot answers its query.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    // colorScheme starts at 1, which reads as Dark; after switching to 2 it reads as Light, so
    // each call asks the bus anew.
    QCOMPARE(platform::DesktopColorScheme(), ColorScheme::Dark);
    portal.colorScheme = 2;
    QCOMPARE(platform::DesktopColorScheme(), ColorScheme::Light);

    // The signal carries 1, so desktopChanged must report Dark even though portal.colorScheme is
    // now 2.
    platform::ColorSchemeWatcher watcher;
    QSignalSpy changed(&watcher, &platform::ColorSchemeWatcher::desktopChanged);
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(uint(1)));
    QVERIFY(bus.send(signal));
    // The signal is delivered through the daemon, so the spy waits up to 5 s for it.
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.constFirst().constFirst().value<ColorScheme>(), ColorScheme::Dark);
}

void TestColorScheme::dialLegible_data()
{
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("light") << ColorScheme::Light;
    QTest::newRow("dark") << ColorScheme::Dark;
}

void TestColorScheme::dialLegible()
{
    QFETCH(ColorScheme, scheme);
    // The scheme is applied to the whole application; cleanup restores light afterwards.
    platform::ApplyColorScheme(*qApp, scheme);
    QCOMPARE(platform::IsDarkPalette(qApp->palette()), scheme == ColorScheme::Dark);

    QWidget page;
    // Auto-fill paints the page in the palette's Window colour; pixel (2,2) is read as the ground
    // for every contrast below.
    page.setAutoFillBackground(true);
    auto *dial = new TKeloMeter(&page);
    SetUpSpeedDial(dial);
    // A maximum of 2000 makes the end labels "0" and "2000", which the loop below expects.
    dial->setMaxValue(2000);
    dial->setPercent(40);
    page.resize(dial->size());
    const QImage image = page.grab().toImage();
    const QColor ground = image.pixelColor(2, 2);
    QCOMPARE(ground, qApp->palette().color(QPalette::Window));

    const QFontMetrics fm(dial->font());
    // The geometry is recomputed from the dial's size, range and font, so its boxes mark where the
    // caption and labels lie in the grab.
    const TKeloMeterGeometry g = TKeloMeterGeometry::ForLabels(dial->width(), dial->height(), 0, 2000, 1, fm);
    // The unit caption and the labels at both ends of the scale.
    const QPoint caption = g.CaptionAnchor();
    QVERIFY2(BestContrast(image, QRect(caption, QSize(fm.horizontalAdvance(QStringLiteral("KB/s")), fm.height())), ground) >= 4.5,
             "caption");
    const QList<TKeloMeterGeometry::Label> labels = g.Labels(0, 2000, 1, fm);
    // Only the first and last labels are checked.
    for (const TKeloMeterGeometry::Label &label : {labels.constFirst(), labels.constLast()}) {
        QVERIFY2(label.text == QLatin1String("0") || label.text == QLatin1String("2000"), qPrintable(label.text));
        QVERIFY2(BestContrast(image, label.box, ground) >= 4.5, qPrintable(label.text));
    }
    // The needle's blade stands out from the ground (a graphic: 3 to 1).
    const std::array<QPoint, 3> blade = g.Needle(40, true);
    // mid lies halfway between blade[0] and blade[2]; moving 30 % toward blade[1] gives a point on
    // the blade, e.g. mid (100,100) and blade[1] (100,40) give (100,82).
    const QPoint mid = (blade[0] + blade[2]) / 2;
    const QPoint onBlade = mid + (blade[1] - mid) * 0.3;
    QVERIFY(Contrast(image.pixelColor(onBlade), ground) >= 3);
}

void TestColorScheme::chartsFollowPaletteAndPrintOnPaper()
{
    platform::ApplyColorScheme(*qApp, ColorScheme::Dark);
    // No parent is needed: the view takes ownership of the chart.
    auto *chart = new TPeriodChart;
    QChartView view(chart);
    FollowPalette(&view, chart);
    // Six hourly points with values 200, 240, 280, 200, 240, 280, on fixed timestamps.
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (int i = 0; i < 6; ++i)
        chart->Series1->append(double(t0.addSecs(3600 * i).toMSecsSinceEpoch()), 200 + 40 * (i % 3));
    chart->UpdateRanges();
    view.resize(480, 320);
    view.show();
    // Waits until the window is exposed before any grab.
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QPalette dark = qApp->palette();
    QCOMPARE(chart->Colours(), TChartColours::For(dark));
    QCOMPARE(chart->Colours().background, dark.color(QPalette::Window));
    QCOMPARE(chart->Colours().text, dark.color(QPalette::WindowText));

    // The flat look and the 3D look are both held to the same rules.
    for (const bool depth : {false, true}) {
        chart->SetView3D(depth);
        const QImage screen = view.grab().toImage();
        const QColor ground = screen.pixelColor(3, 3);
        // A lightness under 80 of 255 counts as a dark ground.
        QVERIFY2(ground.lightness() < 80, depth ? "depth" : "flat");
        // The value axis' labels, left of the plot, and the legend below it.
        const QRectF plot = chart->plotArea();
        // The left strip ends 2 px before the plot; the legend strip starts 30 px below it and
        // runs to the bottom.
        QVERIFY(BestContrast(screen, QRect(0, int(plot.top()), int(plot.left()) - 2, int(plot.height())), ground) >= 4.5);
        QVERIFY(BestContrast(screen, QRect(0, int(plot.bottom()) + 30, screen.width(), screen.height()), ground) >= 4.5);
        // The plot itself (the flat look's plot area, the depth look's floor) is dark too.
        QVERIFY(screen.pixelColor(plot.bottomRight().toPoint() - QPoint(8, 8)).lightness() < 110);

        // Saved and printed: white paper, dark ink; the screen keeps its colours.
        const reports::ChartPage page = ChartPageOf(QStringLiteral("Chart1"), &view, chart->PrintMargins());
        // The rendered page must be white at (3,3) and mostly light (mean lightness above 220),
        // while the axis labels still reach 4.5:1 against white.
        const QImage saved = reports::RenderChart(page.picture);
        QCOMPARE(saved.pixelColor(3, 3), QColor(Qt::white));
        QVERIFY(MeanLightness(saved) > 220);
        QVERIFY(BestContrast(saved, QRect(0, int(plot.top()), int(plot.left()) - 2, int(plot.height())), Qt::white) >= 4.5);
        // Rendering for paper leaves the chart's own colours and the screen grab unchanged.
        QCOMPARE(chart->Colours(), TChartColours::For(dark));
        QCOMPARE(view.grab().toImage().pixelColor(3, 3), ground);
    }

    // Back to a light desktop: the chart takes the paper colours it always had there.
    platform::ApplyColorScheme(*qApp, ColorScheme::Light);
    // QTRY_COMPARE retries while processing events, which gives the chart time to react to the
    // palette change.
    QTRY_COMPARE(chart->Colours(), TChartColours::Paper());
}

QTEST_MAIN(TestColorScheme)
#include "tst_colorscheme.moc"
