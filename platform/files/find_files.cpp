/*
 * Emulates the Windows file search calls on top of opendir and readdir. A successful first call
 * hands out a heap object, holding the open folder and the name pattern, as an opaque handle. Each
 * further call reads on from where that folder stream stands, and the handle must be closed
 * exactly once to free both. Names are matched here entry by entry, so results come in the order
 * readdir gives them.
 */
#include "platform/files/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace linuxhost {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint64_t kEpochIn100ns = 116444736000000000ull;

struct Search {
    DIR* dir = nullptr;
    std::string pattern;
    ~Search() {
        if (dir) closedir(dir);
    }
};

// Times before 1970 also come out right, down to 1601, because the unsigned sum wraps back. A time
// 1.5 s after 1970 adds 10000000 + 5000000 units to the epoch offset.
uint64_t ToFileTime(const timespec& ts) {
    return kEpochIn100ns + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

void Fill(Search& search, const dirent* entry, FindData& data) {
    data = FindData{};
    std::strncpy(data.cFileName, entry->d_name, sizeof(data.cFileName) - 1);
    struct stat st {};
    // Links are followed first; a dangling link is then described by itself. If both calls fail,
    // the name is still reported.
    if (fstatat(dirfd(search.dir), entry->d_name, &st, 0) != 0 &&
        fstatat(dirfd(search.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        data.dwFileAttributes = kFileAttributeNormal;
        return;
    }
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kFileAttributeDirectory;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadOnly;
    if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        attributes |= kFileAttributeHidden;
    // The normal bit stands alone: it is set just when no other bit is.
    data.dwFileAttributes = attributes ? attributes : kFileAttributeNormal;
    data.ftCreationTime = ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // A size of 5 GiB splits into high 1 and low 1073741824.
    data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<uint32_t>(size);
}

// Advances to the next entry that matches; false at the end.
bool NextMatch(Search& search, FindData& data) {
    errno = 0;
    while (const dirent* entry = readdir(search.dir)) {
        if (WildcardMatch(search.pattern, entry->d_name)) {
            Fill(search, entry, data);
            return true;
        }
    }
    return false;
}

bool MatchFrom(const char* p, const char* n) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            // The pattern after the stars is tried at each remaining position until one fits.
            // "a*c" on "abc" tries "c" at "bc", fails, then succeeds at "c". The empty end of the
            // name needs no try, since the pattern still wants a character.
            for (; *n; ++n)
                if (MatchFrom(p, n)) return true;
            return false;
        }
        if (!*n) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*n)))
            return false;
    }
    return *n == 0;
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // Taken literally this would demand a dot, and names such as "Makefile" would be missed.
    if (pattern == "*.*") return true;
    return MatchFrom(pattern.c_str(), name.c_str());
}

FindHandle FindFirstFile(const char* pattern, FindData& data, uint32_t& error) {
    data = FindData{};
    if (!pattern || !*pattern) {
        error = kErrorFileNotFound;
        return InvalidFindHandle();
    }
    const std::string text(pattern);
    const auto slash = text.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    auto search = std::make_unique<Search>();
    search->pattern = slash == std::string::npos ? text : text.substr(slash + 1);
    search->dir = opendir(folder.c_str());
    if (!search->dir) {
        error = (errno == EACCES || errno == EPERM) ? kErrorAccessDenied : kErrorPathNotFound;
        return InvalidFindHandle();
    }
    // Returning early destroys the Search, which closes the folder.
    if (search->pattern.empty() || !NextMatch(*search, data)) {
        error = kErrorFileNotFound;
        return InvalidFindHandle();
    }
    return search.release();
}

bool FindNextFile(FindHandle handle, FindData& data, uint32_t& error) {
    if (!IsValidFindHandle(handle)) {
        error = kErrorInvalidHandle;
        return false;
    }
    // A match alone writes to data, so at the end it keeps the previous entry.
    if (!NextMatch(*static_cast<Search*>(handle), data)) {
        error = kErrorNoMoreFiles;
        return false;
    }
    return true;
}

bool FindClose(FindHandle handle) {
    if (!IsValidFindHandle(handle)) return false;
    delete static_cast<Search*>(handle);
    return true;
}

}  // namespace linuxhost
