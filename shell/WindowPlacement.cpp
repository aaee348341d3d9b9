/*
 * Reads and writes the main window's bounds and maximized flag in the configuration file.
 * RestorePlacement sizes and moves the window to the stored bounds first and adds the maximized
 * state afterwards.
 */
#include "WindowPlacement.h"

#include "ConfigFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vq {

QRect StoredPlacement(const ConfigFile &config, const QSize &screen)
{
    const int width = config.Read(cfg::Width);
    const int height = config.Read(cfg::Height);
    // A missing Left centres the window: a width of 800 on a 1920-pixel screen gives (1920 - 800)
    // / 2 = 560.
    const int left = config.Read(cfg::Left, (screen.width() - width) / 2);
    const int top = config.Read(cfg::Top, (screen.height() - height) / 2);
    return QRect(left, top, width, height);
}

void RestorePlacement(QWidget &window, const ConfigFile &config)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, centring assumes a 1024 by 768 screen.
    const QRect placement = StoredPlacement(config, screen ? screen->geometry().size() : QSize(1024, 768));
    window.resize(placement.size());
    window.move(placement.topLeft());
    if (config.Read(cfg::Maximized))
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void SavePlacement(const QWidget &window, ConfigFile &config)
{
    config.Write(cfg::Width, window.width());
    config.Write(cfg::Height, window.height());
    config.Write(cfg::Left, window.pos().x());
    config.Write(cfg::Top, window.pos().y());
    config.Write(cfg::Maximized, window.isMaximized());
}

} // namespace vq
