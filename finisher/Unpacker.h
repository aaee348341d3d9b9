#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vq::kestrun {

// Bounds that keep a hostile or broken archive from filling the disk.
struct UnpackLimits {
    std::uint64_t maxEntries = 100000;
    std::uint64_t maxTotalBytes = std::uint64_t(4) << 30;
};

// Unpacks a (possibly password-protected) zip archive into a folder, all or nothing: every file
// first goes into a staging folder inside the destination, and only commit() puts the staged
// files in place, moving each old file aside first and putting every old file back when any
// step fails. Every entry is written flat under the last component of its name;
// names that could reach outside the folder or clash with its control files are refused, as
// are symbolic links and archives beyond the limits. Errors throw std::runtime_error with a
// message for the user; the staging folder goes with the object.
class Unpacker
{
public:
    Unpacker(std::string destination, UnpackLimits limits = {});
    ~Unpacker();
    Unpacker(const Unpacker &) = delete;
    Unpacker &operator=(const Unpacker &) = delete;

    // Extracts into the staging folder. Entries whose compression or encryption this build
    // cannot read are skipped, so filesUnpacked() may then be smaller than entryCount().
    void extract(const std::string &archive, const std::string &password);
    // Puts the staged files in place of the old ones. On any failure every old file is back
    // where it was and no new file is left in the destination before the error is thrown
    // (unless even putting back failed, which the message then names).
    void commit();

    // How files are moved (rename(2) unless a test puts a failure in); 0 or -1 with errno set.
    std::function<int(const std::string &from, const std::string &to)> renameFile;

    std::uint64_t entryCount() const { return m_entries; }
    std::uint64_t filesUnpacked() const { return m_unpackedEntries; }

    // The file name an entry is written under, or empty when the entry is refused.
    static std::string FlatName(const std::string &entryName);

private:
    void removeStaging();

    std::string m_destination;
    UnpackLimits m_limits;
    std::string m_staging;
    std::vector<std::string> m_staged;
    std::uint64_t m_entries = 0;
    std::uint64_t m_unpackedEntries = 0;
};

} // namespace vq::kestrun
