#include "LoadCounters.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>

namespace vq::platform {

namespace {

constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;
constexpr unsigned kRouteLocal = 0x80000000; // an address of this computer: reached through loopback

QList<QByteArray> Fields(const QByteArray &line)
{
    return line.simplified().split(' ');
}

// A line of the kernel's per-interface tables ("  eth0: 1 2 3"): the name ends at the colon,
// which may touch the first number. False for a heading or a name with blanks in it.
bool InterfaceLine(const QByteArray &line, QByteArray &name, QList<QByteArray> &fields)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    name = line.left(colon).trimmed();
    fields = Fields(line.mid(colon + 1));
    return !name.isEmpty() && !name.contains(' ');
}

// The number of leading one bits of an IPv4 mask given in host order.
int PrefixLength(quint32 mask)
{
    int length = 0;
    while (length < 32 && (mask & (0x80000000u >> length)))
        ++length;
    return length;
}

bool SamePrefix(const Q_IPV6ADDR &a, const Q_IPV6ADDR &b, int length)
{
    for (int bit = 0; bit < length; ++bit) {
        const int byte = bit / 8;
        const quint8 mask = quint8(0x80u >> (bit % 8));
        if ((a[byte] & mask) != (b[byte] & mask))
            return false;
    }
    return true;
}

} // namespace

LinuxLoadCounters::LinuxLoadCounters(const QString &root)
    : m_root(root)
{
}

QByteArray LinuxLoadCounters::read(const char *relative) const
{
    // Files of /proc report a size of 0: read them to their end.
    QFile file(QDir(m_root).filePath(QString::fromLatin1(relative)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<TInterfaceCounters> LinuxLoadCounters::InterfaceCounters() const
{
    return ParseNetDev(read("proc/net/dev"));
}

std::optional<TProcessorTimes> LinuxLoadCounters::ProcessorTimes() const
{
    return ParseStat(read("proc/stat"));
}

QList<TWirelessSignal> LinuxLoadCounters::WirelessSignals() const
{
    return ParseWireless(read("proc/net/wireless"));
}

QString LinuxLoadCounters::InterfaceForAddress(const QHostAddress &address) const
{
    return RouteInterface(address, read("proc/net/route"), read("proc/net/ipv6_route"));
}

QList<TInterfaceCounters> LinuxLoadCounters::ParseNetDev(const QByteArray &text)
{
    // "  eth0: 1234 5 0 0 0 0 0 0 5678 6 0 0 0 0 0 0": the name ends at the colon (which may touch
    // the first number), then 8 receive and 8 transmit fields.
    QList<TInterfaceCounters> out;
    for (const QByteArray &line : text.split('\n')) {
        QByteArray name;
        QList<QByteArray> fields;
        if (!InterfaceLine(line, name, fields) || fields.size() < 16)
            continue;
        bool okReceived = false;
        bool okSent = false;
        TInterfaceCounters counters;
        counters.name = QString::fromUtf8(name);
        counters.receivedBytes = fields.at(0).toULongLong(&okReceived);
        counters.sentBytes = fields.at(8).toULongLong(&okSent);
        if (okReceived && okSent)
            out.append(counters);
    }
    return out;
}

std::optional<TProcessorTimes> LinuxLoadCounters::ParseStat(const QByteArray &text)
{
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice": the guest times are
    // already inside user and nice, so they are not added again.
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = Fields(line);
        if (fields.isEmpty() || fields.first() != "cpu")
            continue;
        if (fields.size() < 5)
            return std::nullopt;
        TProcessorTimes times;
        std::uint64_t idle = 0;
        for (qsizetype i = 1; i < fields.size() && i <= 8; ++i) {
            bool ok = false;
            const std::uint64_t value = fields.at(i).toULongLong(&ok);
            if (!ok)
                return std::nullopt;
            times.total += value;
            if (i == 4 || i == 5)
                idle += value;
        }
        times.busy = times.total - idle;
        return times;
    }
    return std::nullopt;
}

QList<TWirelessSignal> LinuxLoadCounters::ParseWireless(const QByteArray &text)
{
    // " wlan0: 0000   54.  -56.  -256  0 0 0 0 0  0": status, then link, level and noise, each
    // with a trailing point when the driver updated it since the last read.
    QList<TWirelessSignal> out;
    for (const QByteArray &line : text.split('\n')) {
        QByteArray name;
        QList<QByteArray> fields;
        if (!InterfaceLine(line, name, fields) || name.contains('|') || fields.size() < 3)
            continue;
        auto number = [](QByteArray field, bool *ok) {
            if (field.endsWith('.'))
                field.chop(1);
            return field.toDouble(ok);
        };
        bool okLink = false;
        bool okLevel = false;
        TWirelessSignal signal;
        signal.name = QString::fromUtf8(name);
        signal.linkQuality = number(fields.at(1), &okLink);
        signal.level = number(fields.at(2), &okLevel);
        if (okLink && okLevel)
            out.append(signal);
    }
    return out;
}

QString LinuxLoadCounters::RouteInterface(const QHostAddress &address, const QByteArray &ipv4Routes,
                                          const QByteArray &ipv6Routes)
{
    if (address.isLoopback())
        return QStringLiteral("lo");
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    QString best;
    int bestLength = -1;
    quint64 bestMetric = 0;
    auto consider = [&](const QString &name, int length, quint64 metric) {
        if (length > bestLength || (length == bestLength && metric < bestMetric)) {
            best = name;
            bestLength = length;
            bestMetric = metric;
        }
    };
    if (isV4) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...: addresses in hex as the
        // kernel holds them (network order read as a host number).
        for (const QByteArray &line : ipv4Routes.split('\n')) {
            const QList<QByteArray> f = Fields(line);
            if (f.size() < 8 || f.first() == "Iface")
                continue;
            bool ok[4] = {};
            const quint32 destination = ntohl(quint32(f.at(1).toUInt(&ok[0], 16)));
            const unsigned flags = f.at(3).toUInt(&ok[1], 16);
            const quint64 metric = f.at(6).toULongLong(&ok[2]);
            const quint32 mask = ntohl(quint32(f.at(7).toUInt(&ok[3], 16)));
            if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !(flags & kRouteUp) || (flags & kRouteReject))
                continue;
            if ((v4 & mask) == (destination & mask))
                consider(QString::fromUtf8(f.first()), PrefixLength(mask), metric);
        }
        return best;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    // destination length source length next-hop metric refcount use flags iface, all hex.
    const Q_IPV6ADDR wanted = address.toIPv6Address();
    for (const QByteArray &line : ipv6Routes.split('\n')) {
        const QList<QByteArray> f = Fields(line);
        if (f.size() < 10 || f.at(0).size() != 32)
            continue;
        Q_IPV6ADDR destination;
        const QByteArray raw = QByteArray::fromHex(f.at(0));
        if (raw.size() != 16)
            continue;
        for (int i = 0; i < 16; ++i)
            destination[i] = quint8(raw.at(i));
        bool ok[3] = {};
        const int length = f.at(1).toInt(&ok[0], 16);
        const quint64 metric = f.at(5).toULongLong(&ok[1], 16);
        const unsigned flags = f.at(8).toUInt(&ok[2], 16);
        if (!ok[0] || !ok[1] || !ok[2] || length < 0 || length > 128 || !(flags & kRouteUp) || (flags & kRouteReject))
            continue;
        if (SamePrefix(wanted, destination, length))
            consider((flags & kRouteLocal) ? QStringLiteral("lo") : QString::fromUtf8(f.at(9)), length, metric);
    }
    return best;
}

} // namespace vq::platform
