#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vq::platform {

// The byte counters of one network interface since it came up.
struct TInterfaceCounters {
    QString name;
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
};

// The time all processors together have spent since boot, in clock ticks: busy is everything but
// idle and waiting for input/output.
struct TProcessorTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// The signal of a wireless interface as the driver reports it: the link quality and the signal
// level (dBm on nearly every driver; a driver that reports a relative level gives a positive one).
struct TWirelessSignal {
    QString name;
    double linkQuality = 0;
    double level = 0;
};

// Counters of the running system that say how busy the computer and its network are: the
// interfaces' bytes (/proc/net/dev), the processors' times (/proc/stat), the wireless signal
// (/proc/net/wireless) and which interface reaches an address (/proc/net/route, ipv6_route).
// Files are read below a root folder ("/" on a running system; tests pass a folder with
// prepared files).
class LinuxLoadCounters
{
public:
    explicit LinuxLoadCounters(const QString &root = QStringLiteral("/"));

    // Every interface's counters; empty when the file cannot be read.
    QList<TInterfaceCounters> InterfaceCounters() const;
    // The processors' times; nothing when the file cannot be read.
    std::optional<TProcessorTimes> ProcessorTimes() const;
    // The wireless interfaces; empty without any (or without the file).
    QList<TWirelessSignal> WirelessSignals() const;
    // The interface whose route reaches the address (the longest prefix, then the lowest metric);
    // the loopback interface for loopback addresses; empty when no route is known.
    QString InterfaceForAddress(const QHostAddress &address) const;

    // The parts that work on text, for the tests.
    static QList<TInterfaceCounters> ParseNetDev(const QByteArray &text);
    static std::optional<TProcessorTimes> ParseStat(const QByteArray &text);
    static QList<TWirelessSignal> ParseWireless(const QByteArray &text);
    static QString RouteInterface(const QHostAddress &address, const QByteArray &ipv4Routes,
                                  const QByteArray &ipv6Routes);

private:
    QByteArray read(const char *relative) const;

    QString m_root;
};

} // namespace vq::platform
