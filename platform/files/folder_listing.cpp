/*
 * Reads one folder through a single descriptor into a list rebuilt on each call, looking up size,
 * kind and write time entry by entry.
 */
#include "platform/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace linuxhost {

bool ListFolder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    // Only the folder's owner or a privileged process may use O_NOATIME; others get EPERM and open
    // it plainly.
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream owns fd, and closedir releases both.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        // Because links are followed, a dangling one is left out too.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        FolderEntry item;
        item.name = entry->d_name;
        item.isFolder = S_ISDIR(st.st_mode);
        item.isFile = S_ISREG(st.st_mode);
        item.size = static_cast<uint64_t>(st.st_size);
        item.lastWriteNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.push_back(std::move(item));
    }
    ::closedir(dir);
    return true;
}

}  // namespace linuxhost
