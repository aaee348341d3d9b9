/*
 * Forwards each HostFacilities query to the Linux helper functions from the included headers, so
 * callers and test fakes share one interface.
 */
#include "HostFacilities.h"

#include "Debugger.h"
#include "TimeZoneInfo.h"

namespace vq::platform {

TAdaptorRows LinuxHostFacilities::Adapters() const
{
    return LinuxNetworkAdapters().Adapters();
}

int LinuxHostFacilities::TimeZoneBias() const
{
    return SystemTimeZoneBias();
}

SystemProxySettings LinuxHostFacilities::SystemProxy() const
{
    return ReadSystemProxy();
}

bool LinuxHostFacilities::DebuggerPresent() const
{
    return IsDebuggerPresent();
}

} // namespace vq::platform
