#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace vq {

class ConfigFile;

// The main window's place in the "Position" section: its bounds and whether it is maximized.
// Stored values are applied as they are, whatever the screen; only a missing "Left" or "Top"
// centres the window on the screen.

// The bounds the section gives on a screen of that size.
QRect StoredPlacement(const ConfigFile &config, const QSize &screen);
// Sizes and places the window on the primary screen, then maximizes it when the section says so.
void RestorePlacement(QWidget &window, const ConfigFile &config);
// Writes the window's current bounds and whether it is maximized.
void SavePlacement(const QWidget &window, ConfigFile &config);

} // namespace vq
