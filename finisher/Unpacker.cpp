/*
 * Unpacks a zip archive with libzip in two phases. extract first checks every entry for its name,
 * file type, size limits and clashes with folders, and only then writes the readable entries into
 * a fresh staging folder made by mkdtemp inside the destination. It records in m_staged each name
 * it created there. commit renames the staged files into the destination, parking each old file in
 * staging's .old folder, and reverses those renames in reverse order when one fails.
 * removeStaging, called by extract and the destructor, deletes what this object staged.
 */
#include "Unpacker.h"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::kestrun {

namespace {

// Files of our own that an archive must never supply.
constexpr const char *kReservedNames[] = {"autodel.sh"};

[[noreturn]] void Fail(const std::string &text)
{
    throw std::runtime_error(text);
}

// Message text for the archive's last recorded libzip error.
std::string ZipError(zip_t *za)
{
    return zip_error_strerror(zip_get_error(za));
}

struct ZipCloser {
    // zip_discard closes the archive without writing anything back.
    void operator()(zip_t *za) const { zip_discard(za); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// write may take fewer bytes than asked, so it loops until all are written. EINTR is retried; any
// other error returns false with errno left for the caller.
bool WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

Unpacker::Unpacker(std::string destination, UnpackLimits limits)
    : renameFile([](const std::string &from, const std::string &to) { return ::rename(from.c_str(), to.c_str()); })
    , m_destination(std::move(destination))
    , m_limits(limits)
{
}

Unpacker::~Unpacker()
{
    removeStaging();
}

std::string Unpacker::FlatName(const std::string &entryName)
{
    // Keeps only the text after the last / or \, so "../x/y.bin" is written as "y.bin" in the
    // destination itself.
    const std::size_t cut = entryName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? entryName : entryName.substr(cut + 1);
    // A leading dot refuses "", ".", ".." and hidden names, and so keeps entries apart from
    // staging's own .old folder; a name holding NUL is refused too.
    if (name.empty() || name.front() == '.' || name.find('\0') != std::string::npos)
        return {};
    for (const char *reserved : kReservedNames) {
        if (name == reserved)
            return {};
    }
    return name;
}

void Unpacker::removeStaging()
{
    if (m_staging.empty())
        return;
    // Only names this object created are unlinked. rmdir succeeds only on an empty folder, so
    // anything else left there stays.
    for (const std::string &name : m_staged)
        ::unlink((m_staging + '/' + name).c_str());
    // An old file that could not be put back stays here rather than being lost.
    ::rmdir((m_staging + "/.old").c_str());
    ::rmdir(m_staging.c_str());
    // Cleared so that a further call does nothing.
    m_staging.clear();
    m_staged.clear();
}

void Unpacker::extract(const std::string &archive, const std::string &password)
{
    // A second extract starts over: any earlier staging is removed and the counters reset.
    removeStaging();
    m_entries = 0;
    m_unpackedEntries = 0;

    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = std::string("cannot open ") + archive + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        Fail(text);
    }
    // With an empty password no default is set.
    if (!password.empty() && zip_set_default_password(za.get(), password.c_str()) != 0)
        Fail(ZipError(za.get()));

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0)
        Fail(ZipError(za.get()));
    if (std::uint64_t(count) > m_limits.maxEntries)
        Fail("the archive holds too many entries (" + std::to_string(count) + ")");

    // Check every entry before writing a byte.
    struct Entry {
        zip_uint64_t index;
        std::string name;
        mode_t mode;
        bool readable;
    };
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0)
            Fail(ZipError(za.get()));
        const std::string entryName = st.name ? st.name : "";
        if (!entryName.empty() && (entryName.back() == '/' || entryName.back() == '\\'))
            continue; // a folder: nothing to write, since folders are not recreated
        const std::string name = FlatName(entryName);
        if (name.empty())
            Fail("the archive entry \"" + entryName + "\" has a name that cannot be unpacked");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t mode = 0644;
        // For archives made on Unix the high 16 bits of the external attributes hold st_mode; e.g.
        // 0100755 is a regular executable file and gives mode 0755. Other systems keep 0644.
        if (zip_file_get_external_attributes(za.get(), zip_uint64_t(i), 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX) {
            const mode_t unixMode = mode_t(attributes >> 16);
            if (S_ISLNK(unixMode))
                Fail("the archive entry \"" + entryName + "\" is a symbolic link");
            // Writers that set only the permission bits (no file type) mean a regular file.
            if ((unixMode & S_IFMT) != 0 && !S_ISREG(unixMode))
                Fail("the archive entry \"" + entryName + "\" is not a regular file");
            // Any execute bit gives 0755; no other permission bit, such as setuid, is carried
            // over.
            if (unixMode & 0111)
                mode = 0755;
        }
        if (st.valid & ZIP_STAT_SIZE) {
            // declared never exceeds the limit, so checking st.size alone first keeps the sum from
            // wrapping. Sizes left undeclared are caught by the count taken while writing.
            if (st.size > m_limits.maxTotalBytes || declared + st.size > m_limits.maxTotalBytes)
                Fail("the archive unpacks to more than " + std::to_string(m_limits.maxTotalBytes) + " bytes");
            declared += st.size;
        }
        // An entry is unreadable only when its method is known and unsupported. It still counts in
        // m_entries, and that is how a skipped entry shows up as a shortfall in filesUnpacked().
        const bool readable = (!(st.valid & ZIP_STAT_COMP_METHOD) || zip_compression_method_supported(st.comp_method, 0))
                              && (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD)
                                  || st.encryption_method == ZIP_EM_NONE
                                  || zip_encryption_method_supported(st.encryption_method, 0));
        entries.push_back({zip_uint64_t(i), name, mode, readable});
        ++m_entries;
    }

    struct stat destInfo;
    if (::stat(m_destination.c_str(), &destInfo) != 0 || !S_ISDIR(destInfo.st_mode))
        Fail("the folder " + m_destination + " does not exist");
    for (const Entry &e : entries) {
        struct stat old;
        // lstat does not follow a symbolic link, so a link to a folder is not refused here and
        // commit moves the link itself aside.
        if (::lstat((m_destination + '/' + e.name).c_str(), &old) == 0 && S_ISDIR(old.st_mode))
            Fail("\"" + e.name + "\" is a folder in " + m_destination + " and cannot be replaced by a file");
    }

    // Staging lives inside the destination, so commit's renames stay on one file system. mkdtemp
    // replaces the XXXXXX in the string in place.
    std::string pattern = m_destination + "/.kestrun-staging-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail("cannot create a folder in " + m_destination + ": " + std::strerror(errno));
    m_staging = pattern;

    std::uint64_t written = 0;
    std::set<std::string> staged;
    std::vector<char> buffer(1 << 16);
    for (const Entry &e : entries) {
        if (!e.readable)
            continue;
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za.get(), e.index, 0));
        if (!in)
            Fail(e.name + ": " + ZipError(za.get()));
        const std::string target = m_staging + '/' + e.name;
        ::unlink(target.c_str()); // a later entry of the same name wins
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode);
        if (fd < 0)
            Fail("cannot write " + e.name + ": " + std::strerror(errno));
        // The set keeps a name from being listed twice in m_staged.
        if (staged.insert(e.name).second)
            m_staged.push_back(e.name);
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                ::close(fd);
                Fail(e.name + ": " + zip_error_strerror(zip_file_get_error(in.get())));
            }
            if (n == 0)
                break;
            // Counts the bytes actually read, so entries whose size was not declared, or was
            // declared too small, still hit the limit.
            written += zip_uint64_t(n);
            if (written > m_limits.maxTotalBytes) {
                ::close(fd);
                Fail("the archive unpacks to more than " + std::to_string(m_limits.maxTotalBytes) + " bytes");
            }
            if (!WriteAll(fd, buffer.data(), std::size_t(n))) {
                const int err = errno;
                ::close(fd);
                Fail("cannot write " + e.name + ": " + std::strerror(err));
            }
        }
        ::fchmod(fd, e.mode);
        // Counted before fsync and close; if either fails, the entry still throws.
        ++m_unpackedEntries;
        if (::fsync(fd) != 0 || ::close(fd) != 0)
            Fail("cannot write " + e.name + ": " + std::strerror(errno));
    }
}

void Unpacker::commit()
{
    // Old files go aside into a folder of the staging folder (staged names never start with a
    // dot), so that every step can be undone with a rename inside the same file system.
    const std::string aside = m_staging + "/.old";
    // EEXIST is accepted because a failed earlier commit leaves .old in place.
    if (::mkdir(aside.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot create a folder in " + m_staging + ": " + std::strerror(errno));
    struct Step {
        std::string name;
        bool hadOld = false;
        bool oldAside = false;
        bool newIn = false;
    };
    std::vector<Step> steps;
    std::string failure;
    for (const std::string &name : m_staged) {
        const std::string to = m_destination + '/' + name;
        Step step{name};
        struct stat old;
        // lstat, so an existing symbolic link is itself moved aside rather than followed.
        step.hadOld = ::lstat(to.c_str(), &old) == 0;
        if (step.hadOld) {
            if (renameFile(to, aside + '/' + name) != 0) {
                failure = "cannot move " + to + " aside: " + std::strerror(errno);
                break;
            }
            step.oldAside = true;
        }
        if (renameFile(m_staging + '/' + name, to) != 0) {
            failure = "cannot replace " + to + ": " + std::strerror(errno);
            // Recorded with newIn false, so the undo below still puts this name's old file back.
            steps.push_back(step);
            break;
        }
        step.newIn = true;
        steps.push_back(step);
    }

    if (failure.empty()) {
        for (const Step &step : steps) {
            if (step.oldAside)
                ::unlink((aside + '/' + step.name).c_str());
        }
        ::rmdir(aside.c_str());
        m_staged.clear();
        ::rmdir(m_staging.c_str());
        m_staging.clear();
        return;
    }

    // Undo in reverse: each new file back into the staging folder, each old one back in place.
    std::string notBack;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const std::string to = m_destination + '/' + it->name;
        // When moving a new file back fails it is unlinked. It counts as not put back only when
        // unlink fails too and there is no old file whose rename could replace it.
        if (it->newIn && renameFile(to, m_staging + '/' + it->name) != 0 && ::unlink(to.c_str()) != 0 && !it->oldAside) {
            notBack += (notBack.empty() ? "" : ", ") + to;
            continue;
        }
        if (it->oldAside && renameFile(aside + '/' + it->name, to) != 0)
            notBack += (notBack.empty() ? "" : ", ") + to;
    }
    if (!notBack.empty())
        failure += "; these old files could not be put back: " + notBack;
    // The failure path always throws. What the undo moved back stays in staging for removeStaging.
    Fail(failure);
}

} // namespace vq::kestrun
