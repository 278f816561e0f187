/*
 * Fills a FileIdentity from one stat call, so its four values describe the same moment.
 */
#include "platform/files/file_identity.h"

#include <cerrno>

#include <sys/stat.h>

namespace linuxhost {

std::optional<FileIdentity> IdentityOf(const std::string& path, int& err) {
    err = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return std::nullopt;
    }
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

}  // namespace linuxhost
