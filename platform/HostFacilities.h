#pragma once

#include "NetworkAdapters.h"
#include "SystemProxy.h"

namespace vq::platform {

// The facilities of this computer that the main window asks for at start-up, so that tests can
// fake them together.
class HostFacilities
{
public:
    virtual ~HostFacilities() = default;
    virtual TAdaptorRows Adapters() const = 0;
    // Minutes to add to local time for UTC, today (daylight saving applied).
    virtual int TimeZoneBias() const = 0;
    virtual SystemProxySettings SystemProxy() const = 0;
    virtual bool DebuggerPresent() const = 0;
};

// This computer's.
class LinuxHostFacilities : public HostFacilities
{
public:
    TAdaptorRows Adapters() const override;
    int TimeZoneBias() const override;
    SystemProxySettings SystemProxy() const override;
    bool DebuggerPresent() const override;
};

} // namespace vq::platform
