#pragma once

#include <QStringList>

#include <optional>

namespace vq {

// "--sysinfo" prints the system information report with its WHOIS lines, one line each, tabs
// kept; "--ping HOST [--count N]" pings as the "Ping" page does and prints one log line per
// ping. Nothing when the arguments name neither; otherwise the exit status.
std::optional<int> RunDiagnosticsCommand(const QStringList &arguments);

} // namespace vq
