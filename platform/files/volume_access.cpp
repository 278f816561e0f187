/*
 * Asks the kernel about the file system that holds a path; a path that cannot be queried counts as
 * not writable and as no pseudo file system.
 */
#include "platform/files/volume_access.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace linuxhost {

bool IsFolderWritable(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    if ((info.f_flag & ST_RDONLY) != 0) return false;
    // access(2) checks the real user and group IDs, not the effective ones, so a set-user-ID
    // process gets the answer for its caller.
    return ::access(path.c_str(), W_OK) == 0;
}

std::string PseudoFileSystemName(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return {};
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return "cgroup";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case BPF_FS_MAGIC: return "bpf";
    default: return {};
    }
}

}  // namespace linuxhost
