#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace vq::platform {

// The computer's network settings as the system information report lists them. Linux has no
// NetBIOS: the node type stays 0 (unknown) and the scope empty.
struct TNetworkParams {
    QString hostName;        // the host name without its domain
    QString domainName;      // the domain of the host name, else resolv.conf's "domain" or first "search"
    QStringList dnsServers;  // resolv.conf's name servers, in order
    std::uint32_t nodeType = 0;
    QString scope;
    std::uint32_t routingEnabled = 0; // IPv4 forwarding
    std::uint32_t proxyEnabled = 0;   // proxy ARP on every interface
    std::uint32_t dnsEnabled = 0;     // at least one name server is configured
};

// The program's own address space: its size and the part not mapped yet.
struct VirtualMemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// Facts about the running system that only the diagnostics need. Files are read below a root
// folder ("/" on a running system; tests pass a folder with prepared files). The default
// applications follow the XDG directories of the environment.
class LinuxSystemFacts
{
public:
    explicit LinuxSystemFacts(const QString &root = QStringLiteral("/"));

    // The name of the desktop entry that opens the given MIME type by default (the mimeapps.list
    // files of the XDG configuration and data folders, in their order of precedence); the entry's
    // id when it has no name; empty when no installed entry is associated.
    QString DefaultApplicationName(const QString &mimeType) const;

    // The executable path of every process, in process-id order; an empty string where the path
    // cannot be read (kernel threads, other users' processes).
    QStringList ProcessExecutables() const;

    // 0 and the parameters, or the system's error number when they cannot be read.
    int NetworkParams(TNetworkParams &params) const;

    VirtualMemoryStatus VirtualMemory() const;

    // The file-system label of a block device ("8:1"), empty when it has none.
    QString VolumeLabel(const QString &device) const;

    // The system's message text for an error number.
    static QString ErrorText(int code);

    // The parts that work on text, for the tests.
    static void ParseResolvConf(const QString &text, TNetworkParams &params);
    static std::uint64_t ParseVmSize(const QString &status); // bytes

private:
    QString path(const QString &relative) const;

    QString m_root;
};

} // namespace vq::platform
