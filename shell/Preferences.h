#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace vq {

class ConfigFile;
class TFrmSettings;
class TSession;
namespace platform {
class Autostart;
class HostFacilities;
} // namespace platform

// Splits a proxy server value ("http=host:port;ftp=...") into the server and port of its "http"
// entry.
std::pair<QString, QString> SplitProxyServer(const QString &proxyServer);

// The round trip of the preferences dialog: the proxy it starts with, the values of the running
// program it is handed before each showing, and where the values the user confirmed go (the
// configuration file, the session, the autostart entry, and the window through its actions).
class TPreferences
{
public:
    // What the window does with confirmed values, called in this order while they are applied.
    struct Actions {
        std::function<void(bool)> setSkin;
        std::function<void()> chartsChanged;       // the session's FCharts3D
        std::function<void()> unitChanged;         // the session's FMultiplier
        std::function<void()> personalSitesChanged; // the dialog's sites
        std::function<void(int)> refreshChanged;   // a refresh choice other than the stored one
    };

    TPreferences(TFrmSettings &dialog, TSession &session, platform::Autostart &autostart, Actions actions);

    // At start-up: the proxy into the dialog and the session, copied once from the system's
    // settings and afterwards read from our own file only. The dialog's engine, IP version and
    // site limit follow the session.
    void LoadProxy(ConfigFile &config, const platform::HostFacilities &facilities);
    // Before the dialog is shown: the values that follow the running program.
    void Prepare(bool skinActive);
    // After the user confirmed the dialog.
    void Apply(ConfigFile &config);

private:
    void storeProxy(ConfigFile &config, bool enabled, const QString &server, const QString &port);

    TFrmSettings &m_dialog;
    TSession &m_session;
    platform::Autostart &m_autostart;
    Actions m_actions;
};

} // namespace vq
