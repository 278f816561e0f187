#include "platform/files/volume_access.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace linuxhost {

bool IsFolderWritable(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    if ((info.f_flag & ST_RDONLY) != 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace linuxhost
