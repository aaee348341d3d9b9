/*
 * Moves preference values between the settings dialog, the session, the configuration file and the
 * window's callbacks. SplitProxyServer pulls a host and a port out of a system proxy value.
 * LoadProxy runs at start-up: while the file lacks the ProxyLoaded flag it copies the system proxy
 * into the file and sets the flag, and after that it reads the file. Prepare fills the dialog from
 * the running session before it is shown. Apply writes the confirmed values back to the file and
 * the session, calls the Actions in the order they are declared, and sets or clears the autostart
 * entry.
 */
#include "Preferences.h"

#include "Autostart.h"
#include "ConfigFile.h"
#include "HostFacilities.h"
#include "RunConfig.h"
#include "Session.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <tuple>

namespace vq {

// Returns an empty host and port when no entry is named http; a bare "proxy:8080" with no "="
// counts as no entry at all.
std::pair<QString, QString> SplitProxyServer(const QString &proxyServer)
{
    // Entries are separated by ";" or blanks; each is name=value.
    QString http;
    // Both ";" and whitespace separate entries, and SkipEmptyParts drops the empty parts that
    // doubled separators make, so "http=a:1;;ftp=b:2" gives two entries.
    const QStringList entries = proxyServer.split(QRegularExpression(QStringLiteral("[;\\s]")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        // The name before "=" is compared case-insensitively, and the first http entry wins; any
        // later one is ignored.
        if (eq >= 0 && entry.left(eq).compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            http = entry.mid(eq + 1);
            break;
        }
    }
    const qsizetype scheme = http.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        http = http.mid(scheme + 3);
    // The split is at the first colon of what is left: "proxy:8080" gives {"proxy", "8080"}, and
    // "proxy" alone gives an empty port.
    const qsizetype colon = http.indexOf(u':');
    if (colon < 0)
        return {http, QString()};
    return {http.left(colon), http.mid(colon + 1)};
}

TPreferences::TPreferences(TFrmSettings &dialog, TSession &session, platform::Autostart &autostart, Actions actions)
    : m_dialog(dialog)
    , m_session(session)
    , m_autostart(autostart)
    , m_actions(std::move(actions))
{
}

void TPreferences::LoadProxy(ConfigFile &config, const platform::HostFacilities &facilities)
{
    // Starting from the dialog's current values keeps every field this method does not set.
    TSettingsValues values = m_dialog.Values();
    values.useWinInet = m_session.FUseWinInet;
    values.ipVersion = m_session.FIpVersion;
    values.siteSeconds = m_session.FSiteSeconds;
    // The system is read only while ProxyLoaded is unset; the flag is written after storing, so
    // every later start reads the file instead.
    if (!config.Read(cfg::ProxyLoaded)) {
        const platform::SystemProxySettings system = facilities.SystemProxy();
        // A missing system enable flag or server leaves the dialog's own value, and that value is
        // what gets stored.
        if (system.enableExists)
            values.proxyEnabled = system.enabled;
        if (system.serverExists)
            std::tie(values.proxyServer, values.proxyPort) = SplitProxyServer(system.server);
        storeProxy(config, values.proxyEnabled, values.proxyServer, values.proxyPort);
        config.Write(cfg::ProxyLoaded, true);
    } else {
        const TRunConfig stored = ReadRunConfig(config);
        values.proxyServer = stored.proxyServer;
        values.proxyPort = stored.proxyPort;
        values.proxyEnabled = stored.proxyEnabled;
    }
    m_dialog.SetValues(values);
    // The session gets host and port only while the proxy is enabled, and empty texts otherwise,
    // the same rule storeProxy follows.
    m_session.FHttpProxyHost = values.proxyEnabled ? values.proxyServer : QString();
    m_session.FHttpProxyPort = values.proxyEnabled ? values.proxyPort : QString();
}

void TPreferences::storeProxy(ConfigFile &config, bool enabled, const QString &server, const QString &port)
{
    // The texts are kept even when the proxy is off; the client then gets none.
    config.Write(cfg::ProxyServer, server);
    config.Write(cfg::ProxyPort, port);
    config.Write(cfg::ProxyEnabled, enabled);
    m_session.FHttpProxyHost = enabled ? server : QString();
    m_session.FHttpProxyPort = enabled ? port : QString();
}

void TPreferences::Prepare(bool skinActive)
{
    TSettingsValues values = m_dialog.Values();
    values.multiplier = m_session.FMultiplier;
    values.useSkin = skinActive;
    values.closeMinimize = m_session.FCloseMinimize;
    values.charts3D = m_session.FCharts3D;
    m_dialog.SetValues(values);
}

void TPreferences::Apply(ConfigFile &config)
{
    const TSettingsValues values = m_dialog.Values();
    TSession &session = m_session;
    // The proxy and the engine choice are written on every confirm; the IP version and site limit
    // below are written only when they differ from the session.
    storeProxy(config, values.proxyEnabled, values.proxyServer, values.proxyPort);
    config.Write(cfg::UseWinInet, values.useWinInet);
    session.FUseWinInet = values.useWinInet;
    if (values.ipVersion != session.FIpVersion) {
        config.Write(cfg::IPVersion, values.ipVersion);
        session.FIpVersion = values.ipVersion;
    }
    if (values.siteSeconds != session.FSiteSeconds) {
        config.Write(cfg::SiteTimeLimit, values.siteSeconds);
        session.FSiteSeconds = values.siteSeconds;
    }
    session.FMultiplier = values.multiplier;
    config.Write(cfg::Multiplier, session.FMultiplier);
    // The actions run in the order Actions declares them; chartsChanged and unitChanged are called
    // after the session fields they follow have been set.
    m_actions.setSkin(values.useSkin);
    // "CloseMinimize" and "3DCharts" are written at the shut-down.
    session.FCloseMinimize = values.closeMinimize;
    session.FCharts3D = values.charts3D;
    m_actions.chartsChanged();
    config.Write(cfg::UseSkin, values.useSkin);
    m_actions.unitChanged();

    // Each site becomes a key with an empty value, and the whole section is replaced, so an empty
    // list clears it.
    IniFile::Entries sites;
    for (const QString &site : values.sites)
        sites.append({site, QString()});
    config.ReplaceSection(QLatin1String(cfg::section::LocalSites), sites);
    m_actions.personalSitesChanged();

    // The refresh choice is applied and kept, so the list shows what the timer does.
    if (values.refreshInterval >= 0 && values.refreshInterval != config.Read(cfg::RefreshInterval)) {
        // A negative choice changes nothing, and refreshChanged fires only when the choice differs
        // from the stored one, for example stored 2 and chosen 5.
        config.Write(cfg::RefreshInterval, values.refreshInterval);
        m_actions.refreshChanged(values.refreshInterval);
    }

    // The autostart entry is set or cleared on every confirm, and when set it points at the
    // running executable's path.
    if (values.startWithDesktop)
        m_autostart.enable(QCoreApplication::applicationFilePath());
    else
        m_autostart.disable();
}

} // namespace vq
