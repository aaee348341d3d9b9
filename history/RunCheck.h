#pragma once

#include "HistoryTypes.h"
#include "LoadCounters.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace vq::history {

// The counters at one moment.
struct TLoadSample {
    QList<platform::TInterfaceCounters> interfaces;
    std::optional<platform::TProcessorTimes> processors;
};

// What a run did on the network, for the verdict.
struct TRunTraffic {
    std::int64_t bytes = 0; // the bodies the engine counted
    int downloads = 0;      // requests made (each adds its headers to the wire)
};

// The rules of the verdict. A run is disturbed when other traffic on its interface came to more
// than a tenth of the run's own bytes, or when the processors were busy for more than 90 % of the
// run. The run's own traffic on the wire is more than its bodies: headers and the TCP/IP and TLS
// framing are allowed for before anything counts as other traffic.
struct TCheckRules {
    double otherTrafficShare = 0.10;
    double busyPercent = 90.0;
    double framingShare = 0.06;            // of the body bytes
    std::int64_t headerBytesPerDownload = 1024; // request and response headers
    // The kernel counts processor time in ticks (a hundredth of a second each): a run that
    // spans only a few of them says nothing about the load, one busy tick would read as 100 %.
    // Fifty ticks over all processors: half a second of one, a quarter of a second of two.
    std::uint64_t minProcessorTicks = 50;
};

// Checks the computer around a run: the interface counters and the processors' times at the
// start and at the end, and the Wi-Fi signal of the interface the run used, where it has one.
class TRunChecker
{
public:
    explicit TRunChecker(const platform::LinuxLoadCounters &counters, const TCheckRules &rules = TCheckRules());

    // The first sample, when the run starts.
    void Start();
    bool Started() const { return m_started; }
    // The second sample and the verdict. The interfaces are those reaching the addresses the
    // run connected to; without any known address, the one of the default route.
    TRunCheck Finish(const TRunTraffic &traffic, const QStringList &remoteAddresses);

    // The verdict from two samples, for the interfaces named.
    static TRunCheck Judge(const TLoadSample &start, const TLoadSample &end, const QStringList &interfaces,
                           const TRunTraffic &traffic, const TCheckRules &rules = TCheckRules());

private:
    TLoadSample sample() const;

    const platform::LinuxLoadCounters &m_counters;
    TCheckRules m_rules;
    TLoadSample m_start;
    bool m_started = false;
};

} // namespace vq::history
