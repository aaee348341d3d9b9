/*
 * Judges whether a run was disturbed by comparing two samples of interface byte counters and
 * processor times. Start takes the first sample. Finish takes the second, works out the interfaces
 * the run used, hands both samples to the static Judge, and adds a Wi-Fi signal. Each Start serves
 * one Finish; a Finish without one returns an unchecked result.
 */
#include "RunCheck.h"

#include <QHostAddress>
#include <QLocale>

namespace vq::history {

namespace {

// Linear search by name; the pointer points into the list and is valid only while that list lives.
const platform::TInterfaceCounters *Find(const QList<platform::TInterfaceCounters> &list, const QString &name)
{
    for (const platform::TInterfaceCounters &counters : list)
        if (counters.name == name)
            return &counters;
    return nullptr;
}

// An address outside every private range, used only to look the default route up.
const QHostAddress kAnyRemote(QStringLiteral("192.0.2.1"));

} // namespace

TRunChecker::TRunChecker(const platform::LinuxLoadCounters &counters, const TCheckRules &rules)
    : m_counters(counters)
    , m_rules(rules)
{
}

TLoadSample TRunChecker::sample() const
{
    return {m_counters.InterfaceCounters(), m_counters.ProcessorTimes()};
}

void TRunChecker::Start()
{
    m_start = sample();
    m_started = true;
}

TRunCheck TRunChecker::Finish(const TRunTraffic &traffic, const QStringList &remoteAddresses)
{
    const TLoadSample end = sample();
    QStringList interfaces;
    // Collects each distinct interface that reaches a connected address, in the order the
    // addresses come; an address that maps to no interface is skipped.
    for (const QString &text : remoteAddresses) {
        const QString name = m_counters.InterfaceForAddress(QHostAddress(text));
        if (!name.isEmpty() && !interfaces.contains(name))
            interfaces.append(name);
    }
    if (interfaces.isEmpty()) {
        const QString name = m_counters.InterfaceForAddress(kAnyRemote);
        if (!name.isEmpty())
            interfaces.append(name);
    }
    // Without a first sample there is nothing to compare, so the result stays unchecked. Clearing
    // the flag makes a second Finish unchecked as well.
    if (!m_started)
        return {};
    m_started = false;
    TRunCheck check = Judge(m_start, end, interfaces, traffic, m_rules);
    // The first wireless entry whose interface the run used supplies both the level and the
    // quality.
    for (const platform::TWirelessSignal &signal : m_counters.WirelessSignals()) {
        if (interfaces.contains(signal.name)) {
            check.wifiLevel = signal.level;
            check.wifiQuality = signal.linkQuality;
            break;
        }
    }
    return check;
}

TRunCheck TRunChecker::Judge(const TLoadSample &start, const TLoadSample &end, const QStringList &interfaces,
                             const TRunTraffic &traffic, const TCheckRules &rules)
{
    TRunCheck check;
    check.checked = true;
    check.interfaceName = interfaces.join(QStringLiteral(", "));
    QLocale c = QLocale::c(); // grouped digits: 1,234,567
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    QStringList reasons;

    // Each packet on the loopback interface is counted twice, sent and received: there only what
    // was received counts.
    bool known = !interfaces.isEmpty();
    std::uint64_t observed = 0;
    for (const QString &name : interfaces) {
        const platform::TInterfaceCounters *before = Find(start.interfaces, name);
        const platform::TInterfaceCounters *after = Find(end.interfaces, name);
        // A counter that went backwards belongs to an interface that went down and up again.
        if (!before || !after || after->receivedBytes < before->receivedBytes || after->sentBytes < before->sentBytes) {
            // One missing or reset interface makes the whole byte figure unknown, so otherBytes
            // stays -1 and no traffic reason is given.
            known = false;
            break;
        }
        observed += after->receivedBytes - before->receivedBytes;
        if (name != QLatin1String("lo"))
            observed += after->sentBytes - before->sentBytes;
    }
    if (known) {
        // For 10,000,000 body bytes over 20 downloads, the run's own traffic is 10,600,000 +
        // 20,480 = 10,620,480 bytes. Observing 12,000,000 leaves 1,379,520 other bytes, which is
        // above the tenth (1,000,000), so the run is disturbed.
        const double own = double(traffic.bytes) * (1.0 + rules.framingShare)
                           + double(traffic.downloads) * double(rules.headerBytesPerDownload);
        // Clamped at zero when the allowance exceeds what was observed.
        check.otherBytes = std::max<std::int64_t>(0, std::int64_t(double(observed) - own));
        if (double(check.otherBytes) > rules.otherTrafficShare * double(traffic.bytes)) {
            reasons << QStringLiteral("other traffic on %1: %2 bytes beside the run's %3")
                           .arg(check.interfaceName, c.toString(qlonglong(check.otherBytes)),
                                c.toString(qlonglong(traffic.bytes)));
        }
    }

    // Load is judged only when both samples have processor times, at least minProcessorTicks
    // passed, and the busy count did not go backwards; otherwise processorBusy stays -1.
    if (start.processors && end.processors && end.processors->total >= start.processors->total + rules.minProcessorTicks
        && end.processors->busy >= start.processors->busy) {
        const double total = double(end.processors->total - start.processors->total);
        const double busy = double(end.processors->busy - start.processors->busy);
        check.processorBusy = std::min(100.0, 100.0 * busy / total);
        if (check.processorBusy > rules.busyPercent)
            reasons << QStringLiteral("processors busy %1 % of the run").arg(qRound(check.processorBusy));
    }
    // Both reasons can apply at once; they are joined with semicolons.
    check.disturbed = !reasons.isEmpty();
    check.reason = reasons.join(QStringLiteral("; "));
    return check;
}

} // namespace vq::history
