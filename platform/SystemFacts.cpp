/*
 * Gathers system facts for diagnostics by reading text files below a root folder and parsing them.
 * readText is the common reader, and iniList and desktopEntryName parse key files on top of it.
 * DefaultApplicationName walks the XDG list and application folders in precedence order until an
 * association names an installed entry. NetworkParams reads kernel settings and then lets
 * resolv.conf fill in what the host name did not give. The Parse functions are static, so they
 * work on text without touching any files.
 */
#include "SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vq::platform {

namespace {

// Files under /proc report a size of 0: read in pieces up to the end. An error number when the
// file cannot be opened.
QString readText(const QString &fileName, int *error = nullptr, qint64 maxSize = 1024 * 1024)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // A failed open reports ENOENT only when the file does not exist; every other failure is
        // reported as EACCES.
        if (error)
            *error = file.error() == QFileDevice::OpenError && !QFileInfo::exists(fileName) ? ENOENT : EACCES;
        return QString();
    }
    QByteArray bytes;
    // The limit is checked before each 64 KiB piece, so the text can exceed maxSize by up to one
    // piece.
    while (bytes.size() < maxSize) {
        const QByteArray piece = file.read(64 * 1024);
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (error)
        *error = 0;
    return QString::fromUtf8(bytes);
}

QStringList splitDirs(const QString &value, const QString &fallback)
{
    // An empty value uses the fallback, and empty entries are dropped, so "a::b" gives a and b.
    QStringList dirs = (value.isEmpty() ? fallback : value).split(u':', Qt::SkipEmptyParts);
    return dirs;
}

QString envOr(const char *name, const QString &fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

// "[Group]" then "key=value" lines; values of a list are separated by ";".
QStringList iniList(const QString &fileName, const QString &group, const QString &key)
{
    const QString text = readText(fileName);
    if (text.isEmpty())
        return {};
    bool inGroup = false;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            // A later header ends the group, and only the first line whose key matches exactly is
            // used. For example, "text/plain=a.desktop;b.desktop;" gives a.desktop and b.desktop.
            inGroup = line == u'[' + group + u']';
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed().split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

// The unlocalised name of a desktop entry, or nothing when the entry is hidden.
QString desktopEntryName(const QString &fileName)
{
    const QString text = readText(fileName);
    bool inEntry = false;
    QString name;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Only the first plain Name counts; localised keys such as "Name[de]" do not match because
        // their brackets are part of the key.
        if (key == QLatin1String("Name") && name.isEmpty())
            name = line.mid(eq + 1).trimmed();
    }
    return name;
}

} // namespace

// The trailing slash lets path() join by plain concatenation, so "/tmp/x" plus "proc" gives
// "/tmp/x/proc".
LinuxSystemFacts::LinuxSystemFacts(const QString &root)
    : m_root(root.endsWith(u'/') ? root : root + u'/')
{
}

QString LinuxSystemFacts::path(const QString &relative) const
{
    return m_root + relative;
}

QString LinuxSystemFacts::DefaultApplicationName(const QString &mimeType) const
{
    const QString home = QDir::homePath();
    const QString configHome = envOr("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    const QStringList configDirs = splitDirs(qEnvironmentVariable("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    const QString dataHome = envOr("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    const QStringList dataDirs =
        splitDirs(qEnvironmentVariable("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    QStringList desktops;
    // Lowercased because the desktop-specific lists are named like "gnome-mimeapps.list".
    for (const QString &d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops << d.toLower();

    // Where installed entries live, in order of precedence.
    QStringList applicationDirs{dataHome + QStringLiteral("/applications")};
    for (const QString &d : dataDirs)
        applicationDirs << d + QStringLiteral("/applications");
    auto installed = [&](const QString &id) -> QString {
        // An id "vendor-app.desktop" may also live as "vendor/app.desktop".
        QStringList candidates{id};
        QString nested = id;
        // Each pass turns the leftmost remaining dash into a slash, so "a-b-c.desktop" also tries
        // "a/b-c.desktop" and then "a/b/c.desktop".
        while (nested.contains(u'-')) {
            nested.replace(nested.indexOf(u'-'), 1, u'/');
            candidates << nested;
        }
        // The folder loop is the outer one, so a folder of higher precedence wins over the order
        // of the candidates.
        for (const QString &dir : applicationDirs)
            for (const QString &c : candidates)
                if (QFileInfo(dir + u'/' + c).isFile())
                    return dir + u'/' + c;
        return QString();
    };

    // The mimeapps.list files in order of precedence, a desktop-specific one before the plain one
    // in each folder, then the older defaults.list files.
    QStringList lists;
    QStringList listDirs{configHome};
    listDirs << configDirs << dataHome + QStringLiteral("/applications");
    for (const QString &d : dataDirs)
        listDirs << d + QStringLiteral("/applications");
    for (const QString &dir : listDirs) {
        for (const QString &desktop : desktops)
            lists << dir + u'/' + desktop + QStringLiteral("-mimeapps.list");
        lists << dir + QStringLiteral("/mimeapps.list");
    }
    for (const QString &d : QStringList{dataHome} + dataDirs)
        lists << d + QStringLiteral("/applications/defaults.list");

    for (const QString &list : lists) {
        for (const QString &group : {QStringLiteral("Default Applications"), QStringLiteral("Added Associations")}) {
            // "Added Associations" is read only from mimeapps.list files, while defaults.list
            // files contribute only their defaults.
            if (group != QLatin1String("Default Applications") && !list.endsWith(QLatin1String("mimeapps.list")))
                continue;
            // Ids that name no installed entry are skipped, so the first installed entry in
            // precedence order decides the result.
            for (const QString &id : iniList(list, group, mimeType)) {
                const QString file = installed(id.trimmed());
                if (file.isEmpty())
                    continue;
                const QString name = desktopEntryName(file);
                return name.isEmpty() ? id.trimmed() : name;
            }
        }
    }
    return QString();
}

QStringList LinuxSystemFacts::ProcessExecutables() const
{
    const QDir proc(path(QStringLiteral("proc")));
    QList<qulonglong> pids;
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Only numeric folder names are process ids; other entries of /proc are ignored.
        const qulonglong pid = entry.toULongLong(&ok);
        if (ok)
            pids << pid;
    }
    // Sorted as numbers, because the folder listing would put "10" before "9".
    std::sort(pids.begin(), pids.end());
    QStringList paths;
    paths.reserve(pids.size());
    for (const qulonglong pid : pids)
        paths << QFileInfo(proc.filePath(QString::number(pid) + QStringLiteral("/exe"))).symLinkTarget();
    return paths;
}

void LinuxSystemFacts::ParseResolvConf(const QString &text, TNetworkParams &params)
{
    QString domain, firstSearch;
    for (const QString &raw : text.split(u'\n')) {
        // simplified turns tabs and runs of blanks into single spaces, so splitting on one space
        // finds the fields.
        const QString line = raw.simplified();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const QStringList f = line.split(u' ');
        if (f.size() < 2)
            continue;
        if (f.at(0) == QLatin1String("nameserver"))
            params.dnsServers << f.at(1);
        else if (f.at(0) == QLatin1String("domain"))
            domain = f.at(1);
        else if (f.at(0) == QLatin1String("search") && firstSearch.isEmpty())
            firstSearch = f.at(1);
    }
    // A domain already taken from the host name is kept. Otherwise "domain" is used before the
    // first "search", wherever each appears in the file.
    if (params.domainName.isEmpty())
        params.domainName = domain.isEmpty() ? firstSearch : domain;
    params.dnsEnabled = params.dnsServers.isEmpty() ? 0 : 1;
}

int LinuxSystemFacts::NetworkParams(TNetworkParams &params) const
{
    // Reset first, because ParseResolvConf appends name servers and fills the domain only when it
    // is empty.
    params = TNetworkParams();
    // Without IPv4 networking (no /proc, no IPv4 stack) there are no parameters to report.
    int error = 0;
    const QString forward = readText(path(QStringLiteral("proc/sys/net/ipv4/ip_forward")), &error).trimmed();
    // Only a failure to read ip_forward is an error; the other files, when missing, just leave
    // their fields empty or 0.
    if (error)
        return error;
    params.routingEnabled = forward == QLatin1String("1") ? 1 : 0;
    params.proxyEnabled =
        readText(path(QStringLiteral("proc/sys/net/ipv4/conf/all/proxy_arp"))).trimmed() == QLatin1String("1") ? 1 : 0;

    QString host = readText(path(QStringLiteral("proc/sys/kernel/hostname"))).trimmed();
    if (host.isEmpty())
        host = QSysInfo::machineHostName();
    // "box.example.org" gives the host "box" and the domain "example.org".
    const qsizetype dot = host.indexOf(u'.');
    params.hostName = dot < 0 ? host : host.left(dot);
    if (dot >= 0)
        params.domainName = host.mid(dot + 1);
    // Runs after the host name is split, so resolv.conf supplies a domain only when the host name
    // had none.
    ParseResolvConf(readText(path(QStringLiteral("etc/resolv.conf"))), params);
    return 0;
}

std::uint64_t LinuxSystemFacts::ParseVmSize(const QString &status)
{
    for (const QString &line : status.split(u'\n')) {
        if (line.startsWith(QLatin1String("VmSize:")))
            return line.mid(7).simplified().section(u' ', 0, 0).toULongLong() * 1024;
    }
    return 0;
}

VirtualMemoryStatus LinuxSystemFacts::VirtualMemory() const
{
    VirtualMemoryStatus v;
    struct rlimit limit {};
    // A finite address-space limit is taken as the size as it stands.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        v.total = limit.rlim_cur;
    } else {
        // The user address space ends above the highest mapping (the stack sits near its top):
        // its size is that address rounded up to a power of two (2^47 on x86-64, 2^48 or 2^39 on
        // 64-bit ARM, 2^32 or 3 GiB for 32-bit programs, which the rounding overstates a little).
        std::uint64_t highest = 0;
        const QString maps = readText(path(QStringLiteral("proc/self/maps")), nullptr, 16 * 1024 * 1024);
        for (const QString &line : maps.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QLatin1String("[vsyscall]")))
                continue; // a kernel page mapped into every process
            const QString range = line.section(u' ', 0, 0);
            bool ok = false;
            // The end address of a range such as "7ffd1000-7ffd3000 rw-p" is read as hexadecimal.
            const std::uint64_t end = range.section(u'-', 1, 1).toULongLong(&ok, 16);
            if (ok)
                highest = std::max(highest, end);
        }
        std::uint64_t size = 1;
        // For a highest end of 0x7ffffffff000 this stops at 2^47. The 2^63 cap keeps the shift
        // from overflowing.
        while (size < highest && size < (std::uint64_t(1) << 63))
            size <<= 1;
        // When no mapping could be read, the size stays 0 rather than 1.
        v.total = highest ? size : 0;
    }
    const std::uint64_t used = ParseVmSize(readText(path(QStringLiteral("proc/self/status"))));
    // A used size at or above the total leaves 0 available instead of wrapping around.
    v.available = used < v.total ? v.total - used : 0;
    return v;
}

QString LinuxSystemFacts::VolumeLabel(const QString &device) const
{
    const QDir labels(path(QStringLiteral("dev/disk/by-label")));
    for (const QFileInfo &link : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        // stat follows the link to the device node, and entries that are not block devices are
        // skipped.
        if (::stat(QFile::encodeName(link.absoluteFilePath()).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
            continue;
        if (QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)) != device)
            continue;
        // udev escapes blanks and other bytes as \xNN.
        const QByteArray name = QFile::encodeName(link.fileName());
        QByteArray out;
        for (qsizetype i = 0; i < name.size(); ++i) {
            // An escape is decoded only when both hex digits follow; anything else is copied byte
            // by byte, so "My\x20Disk" becomes "My Disk".
            if (name.at(i) == '\\' && i + 3 < name.size() && name.at(i + 1) == 'x') {
                bool ok = false;
                const int c = name.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out += char(c);
                    // Together with the loop's own step, this skips the four bytes of the escape.
                    i += 3;
                    continue;
                }
            }
            out += name.at(i);
        }
        return QString::fromUtf8(out);
    }
    return QString();
}

QString LinuxSystemFacts::ErrorText(int code)
{
    // strerror's text is decoded in the locale's 8-bit encoding.
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace vq::platform
