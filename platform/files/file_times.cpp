/*
 * Reads and writes file times as signed nanoseconds since 1970, and answers size and kind
 * questions about the file system under a path. Linux has no call that sets a birth time, so a
 * chosen creation time is kept as decimal text in an extended attribute, and lookups try that
 * attribute before asking statx. The space and drive queries work from a path alone and share no
 * state with the rest.
 */
#include "platform/files/file_times.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files/unique_fd.h"

namespace linuxhost {
namespace {

UnixTimeNs ToNs(const struct statx_timestamp& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }
UnixTimeNs ToNs(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }
// Integer division truncates toward zero, so a time before 1970 leaves a negative remainder, which
// futimens would reject. For ns = -1 the parts are 0 and -1, and the borrow turns them into -1 s
// and 999999999 ns.
timespec ToTimespec(UnixTimeNs ns) {
    timespec ts{};
    ts.tv_sec = ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Takes the raw result of getxattr, where a missing or oversized attribute shows up as -1. The
// value has no closing zero byte, so it is copied into a string before strtoll reads it. The whole
// text must be one number in range: "12x" gives nothing, and neither does an overflowing value.
std::optional<UnixTimeNs> ParseAttribute(const char* buffer, ssize_t length) {
    if (length <= 0 || length >= 32) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(length));
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::optional<UnixTimeNs> FromStatx(int dirfd, const char* path, int flags) {
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
    // The mask tells which fields the file system really filled; without this bit stx_btime means
    // nothing.
    if (st.stx_mask & STATX_BTIME) return ToNs(st.stx_btime);
    return ToNs(st.stx_mtime);
}

}  // namespace

std::optional<UnixTimeNs> GetCreationTime(const std::string& path) {
    char buffer[32];
    const ssize_t n = ::getxattr(path.c_str(), kBirthTimeAttribute, buffer, sizeof buffer);
    if (auto value = ParseAttribute(buffer, n)) return value;
    return FromStatx(AT_FDCWD, path.c_str(), 0);
}

std::optional<UnixTimeNs> GetCreationTime(int fd) {
    char buffer[32];
    const ssize_t n = ::fgetxattr(fd, kBirthTimeAttribute, buffer, sizeof buffer);
    if (auto value = ParseAttribute(buffer, n)) return value;
    return FromStatx(fd, "", AT_EMPTY_PATH);
}

bool SetCreationTime(int fd, UnixTimeNs time) {
    const std::string text = std::to_string(time);
    return ::fsetxattr(fd, kBirthTimeAttribute, text.data(), text.size(), 0) == 0;
}

std::optional<FileTimesNs> GetFileTimes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    FileTimesNs times;
    times.lastAccess = ToNs(st.st_atim);
    times.lastWrite = ToNs(st.st_mtim);
    times.creation = GetCreationTime(fd).value_or(times.lastWrite);
    return times;
}

bool SetFileTimes(int fd, std::optional<UnixTimeNs> creation, std::optional<UnixTimeNs> lastAccess,
                  std::optional<UnixTimeNs> lastWrite) {
    if (lastAccess || lastWrite) {
        timespec ts[2];
        ts[0].tv_sec = 0;
        // futimens takes both slots, so each begins as UTIME_OMIT and a time the caller left out
        // is not touched.
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1] = ts[0];
        if (lastAccess) ts[0] = ToTimespec(*lastAccess);
        if (lastWrite) ts[1] = ToTimespec(*lastWrite);
        if (::futimens(fd, ts) != 0) return false;
    }
    if (creation && !SetCreationTime(fd, *creation)) return false;
    return true;
}

std::optional<FreeSpace> GetFreeSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    FreeSpace space;
    // Block counts are in units of f_frsize. Widening first keeps the product in 64 bits: 2000000
    // blocks of 4096 bytes make 8192000000.
    space.freeBytesForUser = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    space.totalFreeBytes = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    space.clusterBytes = st.f_frsize;
    return space;
}

uint32_t GetDriveType(const std::string& rootPath) {
    if (rootPath.empty()) return DriveNoRootDir;
    struct stat st {};
    if (::stat(rootPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DriveNoRootDir;
    struct statfs fs {};
    if (::statfs(rootPath.c_str(), &fs) != 0) return DriveUnknown;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC: return DriveRamDisk;
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42ul:  // cifs
        case 0xFE534D42ul:  // smb2
        case 0x65735546ul:  // fuse (sshfs and friends)
        case CODA_SUPER_MAGIC:
        case 0x6B414653ul:  // afs
        case 0x01021997ul:  // 9p
            return DriveRemote;
        case ISOFS_SUPER_MAGIC:
        case 0x15013346ul:  // udf
            return DriveCdRom;
        default: break;
    }
    // Block devices: sysfs says whether the disk is removable.
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    // A whole disk has the file in its own sysfs folder. A partition's folder lies inside its
    // disk's, so "/.." after the link leads to the disk's file.
    for (const char* suffix : {"/removable", "/../removable"}) {
        UniqueFd fd = OpenFile(std::string(link) + suffix, O_RDONLY);
        char text[8] = {};
        if (fd && ::read(fd.Get(), text, sizeof text - 1) > 0 && text[0] >= '0' && text[0] <= '9') {
            return text[0] != '0' ? DriveRemovable : DriveFixed;
        }
    }
    // Also reached when sysfs has no entry for the device number, as with tmpfs-like or
    // network-free virtual file systems.
    return DriveFixed;
}

}  // namespace linuxhost
