#pragma once

#include "NetworkAdapters.h"

#include <QString>

namespace vq {

struct TRunConfig;

// The state of one session of the program: who is testing under which profile from which
// address, and the settings the running program follows. The window, the profiles code, the
// pages and the headless program share one; the configuration file is where it comes from and
// where the kept parts go back.
struct TSession {
    // The user and the active profile.
    int FUserId = -1;
    int FProfileId = -1;
    QString FProfileAddress;  // the address the active profile was made at
    QString FExternalAddress; // the address the service sees now
    QString FMacAddress;
    int FTimeZoneBias = 0;           // minutes, daylight saving applied
    platform::TAdaptorRows FAdapters; // read at start-up, let go once the report is built

    // The speed unit of every display.
    int FMultiplier = 0;
    QString FUnitName;
    double FUnitDivisor = 1024.0;
    // The speed of the last standard run, bytes per second (for the comparisons).
    double FLastStandardSpeed = 0.0;

    // How the speed test downloads.
    bool FUseWinInet = false;
    int FIpVersion = 0; // 0, 4 or 6
    int FSiteSeconds = 0; // the longest a site of a run may take; 0: no limit
    int FParsingMethod = 2;
    QString FHttpProxyHost; // the built-in HTTP client's proxy (empty host: none)
    QString FHttpProxyPort;

    // The window's behaviour.
    bool FCloseMinimize = false;
    bool FCharts3D = true; // the comparison charts drawn three-dimensional

    // The run settings of the configuration (the proxy as stored, enabled or not).
    void ApplyRunConfig(const TRunConfig &config);
};

} // namespace vq
