#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

class QApplication;

namespace vq::platform {

// Whether the desktop wants light or dark windows.
enum class ColorScheme { NoPreference, Light, Dark };

// "dark" or "light" in any case; "" and "auto" follow the desktop (NoPreference); nullopt for
// anything else.
std::optional<ColorScheme> ParseColorScheme(const QString &text);

// The scheme the desktop asks for, the first answer winning: VELOQUA_COLOR_SCHEME (dark, light
// or auto), GTK_THEME ("Adwaita:dark"), then `askDesktop` (the desktop portal, GNOME's
// setting). An unknown VELOQUA_COLOR_SCHEME is reported on stderr and ignored.
ColorScheme ColorSchemeFrom(const QProcessEnvironment &environment,
                            const std::function<ColorScheme()> &askDesktop);
// The same for this process: its environment, the portal over the session bus (when there is
// one) and otherwise `gsettings`.
ColorScheme DesktopColorScheme();

// A palette is dark when its window is darker than its text.
bool IsDarkPalette(const QPalette &palette);

// The dark palette the program uses when the desktop asks for dark and Qt's own palette is
// light: the skin's blue-grey, dark.
QPalette DarkPalette();

// Puts the application in the scheme. Dark: the Fusion style with DarkPalette(), unless the
// palette already is dark (a desktop theme plugin that follows the desktop). Light: the Fusion
// style's light palette if the palette is dark. NoPreference leaves Qt's choice alone.
void ApplyColorScheme(QApplication &app, ColorScheme scheme);

// Tells when the desktop portal's colour scheme changes while the program runs; silent without
// a session bus or a portal.
class ColorSchemeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ColorSchemeWatcher(QObject *parent = nullptr);

Q_SIGNALS:
    void desktopChanged(vq::platform::ColorScheme scheme);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace vq::platform
