/*
 * Works out whether the program should use light or dark windows and applies the matching palette.
 * ColorSchemeFrom checks VELOQUA_COLOR_SCHEME, then GTK_THEME, and only then calls the desktop
 * query it is given. DesktopColorScheme supplies a query that asks the desktop portal over the
 * session bus and falls back to gsettings. ApplyColorScheme changes the style and palette only
 * when the current palette's darkness differs from the scheme asked for. ColorSchemeWatcher
 * subscribes to the portal's SettingChanged signal and converts the value with the same
 * PortalValue as the one-time Read.
 */
#include "ColorScheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace vq::platform {

namespace {

// The portal names are shared by the one-time Read call and the watcher's subscription, so both
// address the same interface and key.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The session bus, if there is one already: without an address (or the usual socket) libdbus
// would try to launch a bus of its own.
std::optional<QDBusConnection> SessionBus()
{
    // The runtime folder's bus socket is consulted only when DBUS_SESSION_BUS_ADDRESS is empty;
    // either one is enough to try sessionBus.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

// The portal's value: 1 prefers dark, 2 prefers light, 0 has no preference.
ColorScheme PortalValue(QVariant value)
{
    // Read wraps the value in a variant (older portals in two).
    while (value.canConvert<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    // toUInt gives 0 for a value that is not a number, so an unreadable answer counts as no
    // preference; for example 1 gives Dark and 7 gives NoPreference.
    switch (value.toUInt()) {
    case 1: return ColorScheme::Dark;
    case 2: return ColorScheme::Light;
    default: return ColorScheme::NoPreference;
    }
}

// The desktop portal's answer; nullopt when there is no session bus or no portal answers within
// a moment.
std::optional<ColorScheme> PortalColorScheme()
{
    std::optional<QDBusConnection> bus = SessionBus();
    if (!bus)
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << kAppearance << kColorSchemeKey;
    // Blocks for at most 400 ms. An error reply (no portal, unknown key) or a reply without
    // arguments gives nullopt, so the caller can turn to gsettings.
    const QDBusMessage reply = bus->call(call, QDBus::Block, 400);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return PortalValue(reply.arguments().constFirst());
}

// GNOME's own setting, for desktops without the portal.
ColorScheme GsettingsColorScheme()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    // Without gsettings on the PATH there is nothing to ask.
    if (gsettings.isEmpty())
        return ColorScheme::NoPreference;
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("color-scheme")});
    // If gsettings hangs it is killed after one second and given 200 ms to end; the answer then
    // counts as no preference.
    if (!process.waitForFinished(1000)) {
        process.kill();
        process.waitForFinished(200);
        return ColorScheme::NoPreference;
    }
    // gsettings prints the value in single quotes, for example 'prefer-dark'; 'default' or any
    // other output counts as no preference.
    const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (answer == QLatin1String("'prefer-dark'"))
        return ColorScheme::Dark;
    if (answer == QLatin1String("'prefer-light'"))
        return ColorScheme::Light;
    return ColorScheme::NoPreference;
}

} // namespace

std::optional<ColorScheme> ParseColorScheme(const QString &text)
{
    // For example " Dark " gives Dark, "AUTO" gives NoPreference and "dim" gives nullopt.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("dark"))
        return ColorScheme::Dark;
    if (t == QLatin1String("light"))
        return ColorScheme::Light;
    if (t.isEmpty() || t == QLatin1String("auto"))
        return ColorScheme::NoPreference;
    return std::nullopt;
}

ColorScheme ColorSchemeFrom(const QProcessEnvironment &environment, const std::function<ColorScheme()> &askDesktop)
{
    const QString asked = environment.value(QStringLiteral("VELOQUA_COLOR_SCHEME"));
    // An explicit dark or light wins at once. "auto" or an unset variable falls through silently;
    // only unparseable text prints the warning before falling through.
    if (const std::optional<ColorScheme> scheme = ParseColorScheme(asked)) {
        if (*scheme != ColorScheme::NoPreference)
            return *scheme;
    } else {
        std::fprintf(stderr, "veloqua: VELOQUA_COLOR_SCHEME is \"%s\"; use dark, light or auto. Following the desktop.\n",
                     qPrintable(asked));
    }
    // GTK_THEME names a theme and, after a colon, its variant.
    const QString gtkTheme = environment.value(QStringLiteral("GTK_THEME"));
    // "Adwaita:dark" gives Dark; a plain "Adwaita" has no variant and falls through to the desktop
    // query.
    if (gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return ColorScheme::Dark;
    if (gtkTheme.endsWith(QLatin1String(":light"), Qt::CaseInsensitive))
        return ColorScheme::Light;
    // A null askDesktop gives NoPreference, so the environment rules can be checked without D-Bus
    // or processes.
    return askDesktop ? askDesktop() : ColorScheme::NoPreference;
}

ColorScheme DesktopColorScheme()
{
    // Runs only when the environment decided nothing. Any portal answer is returned, NoPreference
    // included; gsettings is asked only when the portal gave no reply.
    return ColorSchemeFrom(QProcessEnvironment::systemEnvironment(), [] {
        if (const std::optional<ColorScheme> portal = PortalColorScheme())
            return *portal;
        return GsettingsColorScheme();
    });
}

bool IsDarkPalette(const QPalette &palette)
{
    // Compares the HSL lightness of Window and WindowText; equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QPalette DarkPalette()
{
    const QColor window(0x26, 0x2b, 0x33);
    const QColor text(0xe4, 0xe8, 0xee);
    const QColor disabledText(0x7c, 0x85, 0x91);
    // Building the palette from the window colour first lets Qt derive every role; the calls below
    // then override most of them.
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1c, 0x20, 0x26));
    p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x33, 0x3c));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x42, 0x4d));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8b, 0x94, 0x9f));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x32, 0x3a, 0x45));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x70, 0x70));
    p.setColor(QPalette::Light, QColor(0x4a, 0x55, 0x63));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x43, 0x4f));
    p.setColor(QPalette::Mid, QColor(0x20, 0x25, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x16, 0x1a, 0x1f));
    p.setColor(QPalette::Shadow, QColor(0x0b, 0x0d, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x78, 0xb0));
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Link, QColor(0x7f, 0xb4, 0xea));
    p.setColor(QPalette::LinkVisited, QColor(0xb4, 0x9c, 0xdc));
    // Disabled text is grey, and a disabled Base takes the window colour, so a disabled input
    // field merges with the window.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x53, 0x60));
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return p;
}

void ApplyColorScheme(QApplication &app, ColorScheme scheme)
{
    // Nothing changes without a preference or when the palette already matches. For example, Dark
    // is asked for and the palette is already dark: the desktop's style and palette stay.
    if (scheme == ColorScheme::NoPreference || (scheme == ColorScheme::Dark) == IsDarkPalette(app.palette()))
        return;
    // Fusion draws everything from the palette, so both palettes look whole with it.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    // Light takes the style's standard palette, which is Fusion's light palette once Fusion is in
    // place.
    app.setPalette(scheme == ColorScheme::Dark ? DarkPalette() : app.style()->standardPalette());
}

ColorSchemeWatcher::ColorSchemeWatcher(QObject *parent)
    : QObject(parent)
{
    // Without a session bus nothing is subscribed, so desktopChanged never fires.
    if (std::optional<QDBusConnection> bus = SessionBus())
        bus->connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void ColorSchemeWatcher::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // Changes to other portal settings are ignored; PortalValue unwraps the nested variants.
    if (group == kAppearance && key == kColorSchemeKey)
        Q_EMIT desktopChanged(PortalValue(value.variant()));
}

} // namespace vq::platform
