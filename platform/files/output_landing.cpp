/*
 * Gives a file its final name only once its data has been synced, keeping it until then under a
 * dotted temporary name in the same folder. Create opens the temporary; Publish syncs the data,
 * renames without replacing, then syncs the folder, in that order. An object destroyed or assigned
 * over before publishing deletes its temporary. The temporary path, descriptor and published flag
 * together decide what cleanup does, so moves have to reset them in the source.
 */
#include "platform/files/output_landing.h"

#include <cerrno>
#include <atomic>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/files/noreplace_rename.h"

namespace linuxhost {
namespace {

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    // A bare name has no parent, and an empty path could not be opened for the folder sync.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::optional<LandingFile> LandingFile::Create(const std::filesystem::path& finalPath, int& err) {
    err = 0;
    if (finalPath.filename().empty()) {
        err = EINVAL;
        return std::nullopt;
    }
    const auto folder = FolderOf(finalPath);
    // A final name near the file system's limit must still leave room for the temporary's dots,
    // suffix and ".part".
    std::string name = finalPath.filename().string();
    constexpr std::size_t kMaxName = 255;
    constexpr std::size_t kAdded = 1 + 1 + 16 + 5;  // ".", ".", the suffix, ".part"
    // kAdded is 23, so a name keeps at most 232 bytes: one of 250 loses its last 18. Just the
    // temporary is cut; m_finalPath stays whole.
    if (name.size() + kAdded > kMaxName) name.resize(kMaxName - kAdded);
    // A few tries: a clash of random names is unlikely, never impossible.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto temp = folder / ("." + name + "." + UnguessableSuffix() + ".part");
        // O_EXCL makes open fail when the name exists, so a file already there is not written
        // over.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            LandingFile f;
            f.m_finalPath = finalPath;
            f.m_tempPath = std::move(temp);
            f.m_fd = fd;
            return f;
        }
        err = errno;
        // Just a name clash is worth another random suffix; after 16 clashes EEXIST stays in err.
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

LandingFile::LandingFile(LandingFile&& other) noexcept
    : m_finalPath(std::move(other.m_finalPath)),
      m_tempPath(std::move(other.m_tempPath)),
      m_fd(other.m_fd),
      m_published(other.m_published) {
    // Without these resets the source's destructor would close the descriptor and delete the file
    // now owned here.
    other.m_fd = -1;
    other.m_tempPath.clear();
    other.m_published = true;
}

LandingFile& LandingFile::operator=(LandingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        m_finalPath = std::move(other.m_finalPath);
        m_tempPath = std::move(other.m_tempPath);
        m_fd = other.m_fd;
        m_published = other.m_published;
        other.m_fd = -1;
        other.m_tempPath.clear();
        other.m_published = true;
    }
    return *this;
}

LandingFile::~LandingFile() { Discard(); }

void LandingFile::Discard() noexcept {
    CloseFd();
    if (!m_published && !m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

void LandingFile::CloseFd() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// The number goes before the last extension: "a.tar.gz" with 2 becomes "a.tar 2.gz".
std::filesystem::path LandingFile::NumberedName(const std::filesystem::path& path, unsigned n) {
    const auto name = path.filename();
    std::string stem = name.stem().string();
    std::string ext = name.extension().string();
    return path.parent_path() / (stem + " " + std::to_string(n) + ext);
}

bool LandingFile::Publish(std::filesystem::path& written, int& err, bool nextFree) {
    err = 0;
    if (m_published || m_tempPath.empty()) {
        err = EINVAL;
        return false;
    }
    // The data first: after the rename the name must never point at blocks still in flight.
    if (m_fd >= 0) {
        if (::fsync(m_fd) != 0) {
            err = errno;
            return false;
        }
    } else {
        // With the descriptor already closed, the file is reopened just to sync it; fsync flushes
        // the file's data whichever descriptor wrote it.
        int fd = ::open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            err = errno;
            return false;
        }
        const int rc = ::fsync(fd);
        // Kept because close may change errno.
        const int syncErr = errno;
        ::close(fd);
        if (rc != 0) {
            err = syncErr;
            return false;
        }
    }
    std::filesystem::path target = m_finalPath;
    for (unsigned n = 1;; ++n) {
        int renameErr = 0;
        if (RenameNoReplace(m_tempPath.string(), target.string(), renameErr)) break;
        if (renameErr != EEXIST || !nextFree || n > 100000) {
            err = renameErr;
            return false;
        }
        // Numbers are added to m_finalPath, not to the last try, so the names run "a.txt", "a
        // 1.txt", "a 2.txt".
        target = NumberedName(m_finalPath, n);
    }
    // Set before the folder sync: from here the file has its final name and cleanup must not touch
    // it, even if that sync fails and the result is false.
    m_published = true;
    CloseFd();
    m_tempPath.clear();
    written = target;
    // The rename is only durable once the folder is.
    return SyncFolder(FolderOf(target), err);
}

std::string UnguessableSuffix() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy yet (early boot): the exclusive create still refuses anything planted.
        static std::atomic<uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&bits);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, four bits a digit: bits = 0x2f gives fourteen zeros and then "2f".
    for (int i = 15; i >= 0; --i, bits >>= 4) out[static_cast<std::size_t>(i)] = digits[bits & 15];
    return out;
}

bool SyncFolder(const std::filesystem::path& folder, int& err) {
    err = 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    const int rc = ::fsync(fd);
    if (rc != 0) err = errno;
    ::close(fd);
    // Some file systems do not sync folders; the rename is done all the same.
    if (rc != 0 && (err == EINVAL || err == EROFS)) {
        err = 0;
        return true;
    }
    return rc == 0;
}

}  // namespace linuxhost
