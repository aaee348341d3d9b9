#pragma once

#include "ComputerInfo.h"
#include "NetworkAdapters.h"
#include "SystemFacts.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vq {

struct TMemoryFacts {
    std::uint64_t totalPhysical = 0;
    std::uint64_t freePhysical = 0;
    std::uint64_t totalVirtual = 0; // the program's own address space
    std::uint64_t freeVirtual = 0;
    std::uint32_t memoryLoad = 0;   // percent of physical memory in use
};

struct TDiskFacts {
    QString root; // the mount point
    QString volumeName;
    QString fileSystem;
    std::uint64_t size = 0;
    std::uint64_t free = 0;
};

// Everything the system information report shows, gathered beforehand (GatherSystemFacts) so
// that the report itself is a pure function of it.
struct TSystemFacts {
    platform::ProcessorInfo processor;
    TMemoryFacts memory;
    platform::OSInfo os;
    int timeZoneBias = 0;
    QString browser;
    QString mailClient;
    QStringList processes; // one path per process; empty entries are left out of the report
    QList<TDiskFacts> disks;
    int networkError = 0;        // the network parameters could not be read: the report ends
    QString networkErrorText;    // the system's text for networkError
    platform::TNetworkParams network;
    platform::TAdaptorRows adapters;
    QString externalAddress;
    QString externalHostName;
};

using TProcArray = QStringList;

// The report's lines: "//" starts a section header, other lines are a label, a tab and a value,
// or plain text. Numbers use the locale's thousands separator. Text from the system and from the
// network is shown without control characters.
QStringList BuildSystemInfo(const TSystemFacts &facts, const QLocale &locale = QLocale());

// The NetBIOS node type's name; codes without a name (3, 5 to 7, above 8) give an empty text.
QString NodeTypeName(std::uint32_t code);
// The IANA interface type's name, empty for a code without one.
QString AdapterTypeName(std::uint32_t code);
QString ProductTypeSuffix(platform::NtProductType type);

// The integer with the locale's thousands separator (",0"); with emptyZero, 0 gives no digits
// (",#").
QString GroupedNumber(std::uint64_t value, const QLocale &locale, bool emptyZero = false);

// Drops control characters (C0, DEL, C1) and, unless keepTab, tabs as well: text that others
// wrote must not start lines or columns of its own. Drops too what would make it read other
// than it is: the bidirectional controls (marks, embeddings, overrides, isolates), the line and
// paragraph separators, and the zero-width characters.
QString StripControlCharacters(const QString &text, bool keepTab = false);

// The default browser's name (the program that opens HTML documents), empty when there is none.
QString GetDefaultBrowser(const platform::LinuxSystemFacts &system);
// The default mail program's name, empty when there is none.
QString GetDefaultMailClient(const platform::LinuxSystemFacts &system);
// Fills the array with the executable path of every process (empty where it cannot be read)
// and returns the count. Every process is listed, however many there are.
int GetProcessNames(TProcArray &names, const platform::LinuxSystemFacts &system);

// The facts of this computer right now, with the start-up values the window keeps.
TSystemFacts GatherSystemFacts(const platform::ComputerInfo &computer, const platform::LinuxSystemFacts &system,
                               int timeZoneBias, const platform::TAdaptorRows &adapters);

} // namespace vq
