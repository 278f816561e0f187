#pragma once
// Creation times, free space and drive kinds of files and folders.
#include <cstdint>
#include <optional>
#include <string>

namespace linuxhost {

// Nanoseconds since 1970-01-01 UTC.
using UnixTimeNs = int64_t;

// The extended attribute that holds a creation time set by the system (decimal nanoseconds).
inline constexpr const char* kBirthTimeAttribute = "user.halvik.btime";

// Creation time: the attribute when present, else statx birth time, else modification time.
// Empty when the file cannot be examined (errno set).
std::optional<UnixTimeNs> GetCreationTime(const std::string& path);
std::optional<UnixTimeNs> GetCreationTime(int fd);
// Stores a creation time in the attribute. False when the file system refuses (errno set).
bool SetCreationTime(int fd, UnixTimeNs time);

struct FileTimesNs {
    UnixTimeNs creation = 0;
    UnixTimeNs lastAccess = 0;
    UnixTimeNs lastWrite = 0;
};
std::optional<FileTimesNs> GetFileTimes(int fd);
// Sets the present times; absent ones stay as they are.
bool SetFileTimes(int fd, std::optional<UnixTimeNs> creation, std::optional<UnixTimeNs> lastAccess,
                  std::optional<UnixTimeNs> lastWrite);

struct FreeSpace {
    uint64_t freeBytesForUser = 0;  // available to an unprivileged caller
    uint64_t totalBytes = 0;
    uint64_t totalFreeBytes = 0;
    uint64_t clusterBytes = 0;  // allocation unit of the file system
};
// statvfs of the path; empty on failure (errno set).
std::optional<FreeSpace> GetFreeSpace(const std::string& path);

// Windows drive-type numbers.
enum DriveKind : uint32_t {
    DriveUnknown = 0,
    DriveNoRootDir = 1,
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdRom = 5,
    DriveRamDisk = 6,
};
// Kind of the file system that holds the path (statfs, and sysfs "removable" for block devices).
uint32_t GetDriveType(const std::string& rootPath);

}  // namespace linuxhost
