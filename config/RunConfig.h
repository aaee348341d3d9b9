#pragma once

#include <QString>

namespace vq {

class ConfigFile;

// The settings of a speed test as the configuration keeps them, read in one place for the
// window and the headless program.
struct TRunConfig {
    bool useWinInet = false; // the system network engine instead of the built-in client
    int parsingMethod = 2;   // 1 built-in scanner, 2 document, 3 editable document, else none
    int ipVersion = 0;       // 0 any, 4 or 6; any other stored number reads as 0
    int multiplier = 0;      // the speed unit's index
    int siteSeconds = 0;     // the longest a site of a run may take; 0: no limit
    bool proxyEnabled = false;
    QString proxyServer;
    QString proxyPort;
    // The built-in client's proxy: the stored server and port when the proxy is enabled, else
    // none (empty).
    QString proxyHost() const { return proxyEnabled ? proxyServer : QString(); }
    QString proxyPortUsed() const { return proxyEnabled ? proxyPort : QString(); }
};

TRunConfig ReadRunConfig(const ConfigFile &config);

} // namespace vq
