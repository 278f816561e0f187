#pragma once
// Directory search by wildcard (FindFirstFile/FindNextFile/FindClose stand-in). The name part of
// the pattern may hold '*' and '?'; matching ignores letter case, as on Windows. The entries
// "." and ".." are listed like any other entry.
#include <cstdint>
#include <string>

namespace linuxhost {

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

// One found entry, with the fields of the Windows record (times in 100 ns units since 1601).
struct FindData {
    uint32_t dwFileAttributes = 0;
    uint64_t ftCreationTime = 0;
    uint64_t ftLastAccessTime = 0;
    uint64_t ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    char cFileName[260] = {};
    char cAlternateFileName[14] = {};
};

using FindHandle = void*;
inline FindHandle InvalidFindHandle() { return reinterpret_cast<FindHandle>(~static_cast<uintptr_t>(0)); }
inline bool IsValidFindHandle(FindHandle handle) { return handle != nullptr && handle != InvalidFindHandle(); }

// Opens a search over "<folder>/<name pattern>" and fills the first match. On failure returns the
// invalid handle and sets `error`: 2 nothing matches, 3 folder missing, 5 access denied.
FindHandle FindFirstFile(const char* pattern, FindData& data, uint32_t& error);
// Next match; false at the end (`error` 18) or on failure.
bool FindNextFile(FindHandle handle, FindData& data, uint32_t& error);
// Ends a search; false for an invalid handle.
bool FindClose(FindHandle handle);

// Windows-style wildcard match of a file name, ignoring letter case ("*.*" matches every name).
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace linuxhost
