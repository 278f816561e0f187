#pragma once
// One folder's direct entries, read without moving the folder's access time where the owner
// allows it (O_NOATIME first), close-on-exec, read-only.
#include <cstdint>
#include <string>
#include <vector>

namespace linuxhost {

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // symbolic links are followed
    bool isFile = false;
    uint64_t size = 0;
    int64_t lastWriteNs = 0;  // ns since 1970 UTC
};

// Entries other than "." and "..", in the order the system lists them. False (errno set) when the
// folder cannot be opened; entries that vanish meanwhile are left out.
bool ListFolder(const std::string& path, std::vector<FolderEntry>& out);

}  // namespace linuxhost
