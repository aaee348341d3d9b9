/*
 * Turns gathered system facts into the text lines of the system information report, and gathers
 * those facts from the platform helpers. GatherSystemFacts reads the processor, memory, operating
 * system, default programs, processes, fixed volumes and network parameters into a TSystemFacts,
 * deriving the memory load itself. BuildSystemInfo then formats that struct section by section,
 * using GroupedNumber for counts and the code-to-name helpers for enumerated values. Every text
 * that comes from the system or the network passes through StripControlCharacters first. The
 * report only reads its input, so it can be built again from the same facts.
 */
#include "SystemInfo.h"

namespace vq {

namespace {

// Always drops tabs as well, so a tab taken from the system can never add a column to a
// label-tab-value line.
QString clean(const QString &text)
{
    return StripControlCharacters(text);
}

} // namespace

QString StripControlCharacters(const QString &text, bool keepTab)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Checks by code unit: C0 below 0x20, DEL and C1 from 0x7f to 0x9f, and the listed format
        // and separator characters.
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f)
                             || u == 0x061c                   // Arabic letter mark
                             || (u >= 0x200b && u <= 0x200f)  // zero-width space, (non-)joiner, LRM, RLM
                             || (u >= 0x2028 && u <= 0x202e)  // line and paragraph separators, embeddings, overrides
                             || (u >= 0x2060 && u <= 0x2069)  // word joiner, invisible operators, isolates
                             || u == 0xfeff || u == 0x180e;   // zero-width no-break space, Mongolian vowel separator
        // A tab is 0x09 and so counts as a control; it survives only when keepTab is set.
        if (!control || (keepTab && u == u'\t'))
            out += c;
    }
    return out;
}

QString GroupedNumber(std::uint64_t value, const QLocale &locale, bool emptyZero)
{
    // Zero is handled first; with emptyZero it yields an empty text, so a disk size of 0 reads as
    // " bytes".
    if (value == 0)
        return emptyZero ? QString() : QStringLiteral("0");
    const QString digits = QString::number(value);
    // The C locale groups nothing by default but still names "," as its separator.
    const QString separator = locale.groupSeparator();
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before every digit whose count of remaining digits is a multiple of
        // three. For 1234567, with seven digits, the separators go before index 1 and index 4,
        // which gives "1,234,567" with a comma separator. Grouping is always by three, whatever
        // the locale's own grouping rules are.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits.at(i);
    }
    return out;
}

// The codes are single bits, so the combinations and values in between fall to the empty default.
QString NodeTypeName(std::uint32_t code)
{
    switch (code) {
    case 0: return QStringLiteral("UNKNOWN");
    case 1: return QStringLiteral("BROADCAST");
    case 2: return QStringLiteral("PEER_TO_PEER");
    case 4: return QStringLiteral("MIXED");
    case 8: return QStringLiteral("HYBRID");
    default: return QString();
    }
}

// Codes not listed, such as 71, give an empty name, and the caller then leaves out the Type line.
QString AdapterTypeName(std::uint32_t code)
{
    switch (code) {
    case 1: return QStringLiteral("other");
    case 6: return QStringLiteral("ethernet");
    case 9: return QStringLiteral("tokenring");
    case 15: return QStringLiteral("FDDI");
    case 23: return QStringLiteral("PPP");
    case 24: return QStringLiteral("loopback");
    case 28: return QStringLiteral("SLIP");
    default: return QString();
    }
}

// Every suffix starts with a space because it is appended directly to the product name.
QString ProductTypeSuffix(platform::NtProductType type)
{
    using platform::NtProductType;
    switch (type) {
    case NtProductType::ptUnknown: return QString();
    case NtProductType::ptWorkStation: return QStringLiteral(" WorkStation");
    case NtProductType::ptServer: return QStringLiteral(" Server");
    case NtProductType::ptAdvancedServer: return QStringLiteral(" Advanced server");
    case NtProductType::ptPersonal: return QStringLiteral(" Home edition");
    case NtProductType::ptProfessional: return QStringLiteral(" Professional");
    case NtProductType::ptDatacenterServer: return QStringLiteral(" Datacenter server");
    case NtProductType::ptEnterprise: return QStringLiteral(" Enterprise");
    case NtProductType::ptWebEdition: return QStringLiteral(" Web edition");
    }
    // Reached only for a value outside the named enumerators.
    return QString();
}

QStringList BuildSystemInfo(const TSystemFacts &f, const QLocale &locale)
{
    // Counts show 0 as "0", while byte sizes use emptyZero and the " bytes" suffix. first gives
    // the cleaned first entry, or an empty text for an empty list.
    auto n = [&](std::uint64_t v) { return GroupedNumber(v, locale); };
    auto bytes = [&](std::uint64_t v) { return GroupedNumber(v, locale, true) + QStringLiteral(" bytes"); };
    auto first = [](const QStringList &list) { return list.isEmpty() ? QString() : clean(list.first()); };

    QStringList l;
    l << QStringLiteral("//Processor");
    l << QStringLiteral("Processor: \t") + clean(f.processor.name).trimmed();
    l << QStringLiteral("Manufacturer: \t") + clean(f.processor.manufacturer);
    // Only the low byte of each field is shown, e.g. a family of 0x106 prints as 6.
    l << QStringLiteral("Type: Family \t%1 Model %2 Stepping %3")
             .arg(f.processor.family & 0xff)
             .arg(f.processor.model & 0xff)
             .arg(f.processor.stepping & 0xff);
    l << QStringLiteral("Frequency: \t") + QString::number(f.processor.normFreqMHz);
    l << QString();

    l << QStringLiteral("//Memory");
    l << QStringLiteral("Physical memory: \t") + n(f.memory.totalPhysical);
    l << QStringLiteral("Free physical memory: \t") + n(f.memory.freePhysical);
    l << QStringLiteral("Virtual memory: \t") + n(f.memory.totalVirtual);
    l << QStringLiteral("Free virtual memory: \t") + n(f.memory.freeVirtual);
    // memoryLoad is a percentage, so in practice it stays below 1000 and gets no separator.
    l << QStringLiteral("Memory load: \t") + n(f.memory.memoryLoad) + u'%';
    l << QString();

    l << QStringLiteral("//Operating system");
    l << QStringLiteral("OS: \t") + clean(f.os.productName) + ProductTypeSuffix(f.os.productType);
    l << QStringLiteral("Build: \t%1.%2.%3").arg(f.os.versionMajor).arg(f.os.versionMinor).arg(f.os.versionBuild);
    // The service-pack text gets a line of its own only when it is not empty after cleaning.
    if (const QString csd = clean(f.os.versionCSD); !csd.isEmpty())
        l << csd;
    l << QString();
    l << QStringLiteral("TimeZone bias (min):\t") + QString::number(f.timeZoneBias);
    l << QString();

    l << QStringLiteral("//Default applications");
    l << QStringLiteral("Browser:\t") + clean(f.browser);
    l << QStringLiteral("EMail:\t") + clean(f.mailClient);
    l << QString();

    l << QStringLiteral("//Processes");
    for (const QString &process : f.processes)
        if (const QString p = clean(process); !p.isEmpty())
            l << p;
    l << QString();

    l << QStringLiteral("//Disks");
    for (const TDiskFacts &d : f.disks) {
        l << QStringLiteral("Disk ") + clean(d.root);
        l << QStringLiteral("  Volume name\t") + clean(d.volumeName);
        l << QStringLiteral("  File system\t") + clean(d.fileSystem);
        l << QStringLiteral("  Disk size\t") + bytes(d.size);
        l << QStringLiteral("  Free space\t") + bytes(d.free);
        l << QString();
    }

    l << QStringLiteral("//Network");
    // With a network error, the error text is the last line: the network values, adapters and
    // external address are not shown.
    if (f.networkError != 0) {
        l << clean(f.networkErrorText);
        return l;
    }
    const platform::TNetworkParams &net = f.network;
    l << QStringLiteral("HostName: \t") + clean(net.hostName).trimmed();
    l << QStringLiteral("Domain: \t") + clean(net.domainName).trimmed();
    l << QStringLiteral("DHCP Scope: \t") + clean(net.scope).trimmed();
    l << QStringLiteral("Netbios Node Type: \t") + NodeTypeName(net.nodeType);
    l << QStringLiteral("Routing Enabled: \t") + QString::number(net.routingEnabled);
    l << QStringLiteral("Proxy Enabled: \t") + QString::number(net.proxyEnabled);
    l << QStringLiteral("DNS Enabled: \t") + QString::number(net.dnsEnabled);
    // Room for ten: the first when it is not empty, then the others in order.
    QStringList dns;
    // An empty first server is skipped, but later empty ones are kept. At most ten lines come out,
    // however many servers there are.
    for (qsizetype i = 0; i < net.dnsServers.size() && dns.size() < 10; ++i)
        if (i > 0 || !net.dnsServers.at(i).isEmpty())
            dns << clean(net.dnsServers.at(i));
    for (const QString &server : dns)
        l << QStringLiteral("DNS Server Address: \t") + server;
    l << QString();

    l << QStringLiteral("//Adapters");
    for (const platform::TAdaptorRow &a : f.adapters) {
        l << QStringLiteral("Adapter name: \t") + clean(a.adapterName).trimmed();
        l << QStringLiteral("Description: \t") + clean(a.description).trimmed();
        // Eight uppercase hex digits padded with zeros, e.g. index 26 gives "0000001A".
        l << QStringLiteral("Index: \t") + QStringLiteral("%1").arg(a.index, 8, 16, QLatin1Char('0')).toUpper();
        if (const QString type = AdapterTypeName(a.type); !type.isEmpty())
            l << QStringLiteral("Type: \t") + type;
        l << QStringLiteral("Mac address: \t")
                 + (a.macAddress.isEmpty() ? QStringLiteral("00-00-00-00-00-00") : clean(a.macAddress));
        l << QStringLiteral("DHCP enabled: \t") + QString::number(a.dhcpEnabled);
        l << QStringLiteral("Gateway: \t") + first(a.gateways);
        l << QStringLiteral("DHCP server: \t") + first(a.dhcpServers);
        l << QStringLiteral("Wins server: \t") + first(a.primaryWinsServers);
        if (!a.addresses.isEmpty()) {
            l << QStringLiteral("IP address(es):");
            for (qsizetype i = 0; i < a.addresses.size(); ++i)
                l << u'\t' + clean(a.addresses.at(i)) + u'/' + clean(a.masks.value(i));
        }
        l << QString();
    }

    l << QStringLiteral("//External");
    l << QStringLiteral("IP: \t") + clean(f.externalAddress);
    l << QStringLiteral("Machine name:\t") + clean(f.externalHostName);
    l << QString();
    return l;
}

QString GetDefaultBrowser(const platform::LinuxSystemFacts &system)
{
    // The program that opens HTML documents; where none is named, the one for web addresses.
    QString name = system.DefaultApplicationName(QStringLiteral("text/html"));
    if (name.isEmpty())
        name = system.DefaultApplicationName(QStringLiteral("x-scheme-handler/http"));
    return name;
}

QString GetDefaultMailClient(const platform::LinuxSystemFacts &system)
{
    // Empty when no program is registered for mailto links.
    return system.DefaultApplicationName(QStringLiteral("x-scheme-handler/mailto"));
}

int GetProcessNames(TProcArray &names, const platform::LinuxSystemFacts &system)
{
    // The list is replaced, not appended to, and the return value is simply its new size.
    names = system.ProcessExecutables();
    return int(names.size());
}

TSystemFacts GatherSystemFacts(const platform::ComputerInfo &computer, const platform::LinuxSystemFacts &system,
                               int timeZoneBias, const platform::TAdaptorRows &adapters)
{
    TSystemFacts f;
    f.processor = computer.Processor();
    const platform::MemoryStatus memory = computer.Memory();
    f.memory.totalPhysical = memory.totalPhysical;
    f.memory.freePhysical = memory.availablePhysical;
    if (memory.totalPhysical > 0) {
        // min keeps the subtraction from wrapping when the available value is larger than the
        // total.
        const std::uint64_t used = memory.totalPhysical - std::min(memory.availablePhysical, memory.totalPhysical);
        // Rounded to the nearest percent by adding half the total before dividing, e.g. total 3
        // and available 1 give used 2 and (200 + 1) / 3 = 67.
        f.memory.memoryLoad = std::uint32_t((used * 100 + memory.totalPhysical / 2) / memory.totalPhysical);
    }
    const platform::VirtualMemoryStatus virtualMemory = system.VirtualMemory();
    f.memory.totalVirtual = virtualMemory.total;
    f.memory.freeVirtual = virtualMemory.available;
    f.os = computer.OS();
    f.timeZoneBias = timeZoneBias;
    f.browser = GetDefaultBrowser(system);
    f.mailClient = GetDefaultMailClient(system);
    GetProcessNames(f.processes, system);
    // Each fixed volume gives one disk, with the label looked up by device and the root set to the
    // mount point.
    for (const platform::FixedVolume &v : computer.FixedVolumes())
        f.disks.append({v.mountPoint, system.VolumeLabel(v.device), v.fileSystem, v.totalBytes, v.freeBytes});
    // The call fills f.network and returns an error code; a nonzero code also stores the system's
    // text for it.
    f.networkError = system.NetworkParams(f.network);
    if (f.networkError)
        f.networkErrorText = platform::LinuxSystemFacts::ErrorText(f.networkError);
    // The adapters and the time zone bias are passed in rather than read here; the external
    // address and host name stay empty for the caller to fill.
    f.adapters = adapters;
    return f;
}

} // namespace vq
