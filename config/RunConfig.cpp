/*
 * Builds one TRunConfig from the stored settings, bringing two values into range as it reads them
 * and copying the rest as stored.
 */
#include "RunConfig.h"

#include "ConfigFile.h"

#include <algorithm>

namespace vq {

TRunConfig ReadRunConfig(const ConfigFile &config)
{
    TRunConfig c;
    c.useWinInet = config.Read(cfg::UseWinInet);
    c.parsingMethod = config.Read(cfg::ParsingMethod);
    const int ip = config.Read(cfg::IPVersion);
    // Only 4 and 6 are kept; any other number, such as 5 or -1, becomes 0.
    c.ipVersion = ip == 4 || ip == 6 ? ip : 0;
    c.multiplier = config.Read(cfg::Multiplier);
    // A negative limit becomes 0, the same as no limit.
    c.siteSeconds = std::max(config.Read(cfg::SiteTimeLimit), 0);
    c.proxyEnabled = config.Read(cfg::ProxyEnabled);
    c.proxyServer = config.Read(cfg::ProxyServer);
    c.proxyPort = config.Read(cfg::ProxyPort);
    return c;
}

} // namespace vq
