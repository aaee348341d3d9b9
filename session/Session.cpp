/*
 * Copies the run settings of a configuration into the session's fields, replacing whatever the
 * session held before.
 */
#include "Session.h"

#include "RunConfig.h"

namespace vq {

void TSession::ApplyRunConfig(const TRunConfig &config)
{
    FUseWinInet = config.useWinInet;
    FParsingMethod = config.parsingMethod;
    FIpVersion = config.ipVersion;
    FSiteSeconds = config.siteSeconds;
    FMultiplier = config.multiplier;
    FHttpProxyHost = config.proxyHost();
    FHttpProxyPort = config.proxyPortUsed();
}

} // namespace vq
