/*
 * Implements the host facilities interface by returning the public fields as they stand, so a test
 * sets the adapters, time zone bias, proxy settings and debugger flag before handing the object
 * over.
 */
#pragma once

#include "HostFacilities.h"

namespace vq::test {

// Host facilities with facts the test sets.
class FakeHostFacilities : public platform::HostFacilities
{
public:
    platform::TAdaptorRows Adapters() const override { return adapters; }
    int TimeZoneBias() const override { return timeZoneBias; }
    platform::SystemProxySettings SystemProxy() const override { return proxy; }
    bool DebuggerPresent() const override { return debugger; }

    platform::TAdaptorRows adapters;
    int timeZoneBias = 0;
    platform::SystemProxySettings proxy;
    bool debugger = false;
};

} // namespace vq::test
