#pragma once
// Which file a path names, and whether it changed: device, inode, size and modification time.
#include <cstdint>
#include <optional>
#include <string>

namespace linuxhost {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool Unchanged(const FileIdentity& other) const {
        return SameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
};

// stat(2) of the path, links followed; empty with err (errno) set when it cannot be examined.
std::optional<FileIdentity> IdentityOf(const std::string& path, int& err);

}  // namespace linuxhost
