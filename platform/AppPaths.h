#pragma once

#include <QString>

namespace vq::platform {

// Base name of the running executable without any extension ("veloqua" for /usr/bin/veloqua).
QString ExecutableBaseName();

// Folder that holds the running executable.
QString ProgramFolder();

// A data file the program reads (transformation files, the service's seed, the help): the one
// beside the executable when it is there (the build tree, a per-user installation an update
// wrote into), else the one in the installed data folder (share/veloqua under the prefix).
QString DataFile(const QString &name);

// The per-user folder for application settings: $XDG_CONFIG_HOME, or ~/.config when unset or
// not absolute (as the XDG base directory rules say).
QString ApplicationDataFolder();

// The per-user folder for sockets and locks: $XDG_RUNTIME_DIR, or a private folder in /tmp.
QString RuntimeFolder();

} // namespace vq::platform
