#include "platform/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/files/advisory_lock.h"
#include "platform/files/output_landing.h"

namespace linuxhost {

namespace {

// Another process replacing or appending to a file holds it for one write and fsync.
constexpr std::chrono::milliseconds kFileLockWait(10000);

// Tests stop a save just before its rename.
struct RenameHook {
    std::mutex mutex;
    BeforeRenameHook hook;
};

RenameHook& BeforeRename() {
    static RenameHook hook;
    return hook;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Refuses what is not a regular file: EISDIR for a folder, EINVAL for the rest.
bool IsRegularOrRefuse(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
}

bool IsAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The writer's pid in "<name>.tmp.<pid>" or "<name>.tmp.<pid>.<suffix>"; 0 for any other name.
pid_t TemporaryOwner(const std::string& entry, const std::string& prefix) {
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* first = entry.data() + prefix.size();
    const char* last = entry.data() + entry.size();
    long pid = 0;
    const auto parsed = std::from_chars(first, last, pid);
    if (parsed.ec != std::errc() || parsed.ptr == first || *first == '0') return 0;
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return 0;
    if (parsed.ptr != last) {
        if (*parsed.ptr != '.' || parsed.ptr + 1 == last) return 0;
        for (const char* c = parsed.ptr + 1; c != last; ++c) {
            if (!IsAlphanumeric(*c)) return 0;
        }
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, std::size_t maxSize, std::vector<uint8_t>& out, uint64_t& size,
                         int& error) {
    out.clear();
    size = 0;
    error = 0;
    UniqueFd holder;
    struct stat st {};
    // A writer holds the file while it puts a replacement in place: wait for it, then read the
    // file the name gives now (the old one stays valid until the rename, and is read when the
    // name still names it).
    for (int attempt = 0;; ++attempt) {
        holder = OpenForReading(path);
        if (!holder) {
            error = errno;
            return error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
        }
        if (!LockWithin(holder.Get(), false, kFileLockWait, error))
            return error == EWOULDBLOCK ? ReadStatus::Locked : ReadStatus::Failed;
        if (::fstat(holder.Get(), &st) != 0) {
            error = errno;
            return ReadStatus::Failed;
        }
        struct stat now {};
        if (attempt >= 3 || ::stat(path.c_str(), &now) != 0 || (now.st_ino == st.st_ino && now.st_dev == st.st_dev))
            break;
    }
    const int fd = holder.Get();
    size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize) return ReadStatus::TooLarge;
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            out.clear();
            return ReadStatus::Failed;
        }
        if (got == 0) break;  // shortened meanwhile: keep what is there
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    size = done;
    return ReadStatus::Ok;
}

void RemoveStaleTemporaries(const std::string& path) {
    const std::string prefix = NameOf(path) + ".tmp.";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(FolderOf(path).c_str()), &::closedir);
    if (!dir) return;
    const pid_t self = ::getpid();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t owner = TemporaryOwner(entry->d_name, prefix);
        // Our own pid: another thread of ours may be writing it right now.
        if (owner == 0 || owner == self) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(entry->d_name);
    }
    for (const auto& name : stale) {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
    }
}

AtomicFileWriter::AtomicFileWriter(std::string path) : m_path(std::move(path)) {}

AtomicFileWriter::~AtomicFileWriter() {
    m_fd.Reset();
    if (m_created && !m_committed) ::unlink(m_tempPath.c_str());
}

bool AtomicFileWriter::Fail(int error) {
    m_error = error;
    return false;
}

bool AtomicFileWriter::Open() {
    if (m_fd || m_created) return Fail(EBUSY);
    // Non-blocking, so a FIFO at the target is seen for what it is instead of waiting for a writer.
    UniqueFd target = OpenFile(m_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat old {};
    if (target) {
        if (!IsRegularOrRefuse(target.Get(), old)) return Fail(errno);
        // Locked as a writer would lock it in place, so readers that hold it shared and other
        // writers see the change coming.
        int lockError = 0;
        if (!LockWithin(target.Get(), true, kFileLockWait, lockError)) return Fail(lockError);
    } else if (errno != ENOENT) {
        return Fail(errno);
    }
    RemoveStaleTemporaries(m_path);
    const std::string stem = m_path + ".tmp." + std::to_string(::getpid()) + ".";
    // Private until it is complete; a name taken meanwhile (however unlikely) gets a new suffix.
    for (int attempt = 0; attempt < 8 && !m_fd; ++attempt) {
        m_tempPath = stem + UnguessableSuffix();
        m_fd = OpenFile(m_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, target ? 0600 : m_newFileMode);
        if (!m_fd && errno != EEXIST) break;
    }
    if (!m_fd) return Fail(errno);
    m_created = true;
    if (target) {
        // The owner only where we may give it away (root, or a group of ours); else it stays ours.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(m_fd.Get(), old.st_uid, old.st_gid) != 0 && old.st_gid != ::getegid()) {
            (void)::fchown(m_fd.Get(), static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(m_fd.Get(), old.st_mode & 07777) != 0) return Fail(errno);
    }
    m_targetLock = std::move(target);
    return true;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size) {
    if (!m_fd) return Fail(EBADF);
    if (!WriteAll(m_fd.Get(), static_cast<const uint8_t*>(data), size)) return Fail(errno);
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!m_fd) return Fail(EBADF);
    if (::fsync(m_fd.Get()) != 0) return Fail(errno);
    {
        RenameHook& hook = BeforeRename();
        std::lock_guard lock(hook.mutex);
        if (hook.hook && !hook.hook(m_tempPath, m_path)) return Fail(EINTR);
    }
    if (::close(m_fd.Release()) != 0) return Fail(errno);
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) return Fail(errno);
    m_committed = true;
    m_targetLock.Reset();
    int syncError = 0;
    if (!SyncFolder(FolderOf(m_path), syncError)) return Fail(syncError);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, int& error) {
    AtomicFileWriter writer(path);
    const bool ok = writer.Open() && writer.Write(data, size) && writer.Commit();
    error = ok ? 0 : writer.Error();
    return ok;
}

void SetBeforeRenameHookForTest(BeforeRenameHook hook) {
    RenameHook& state = BeforeRename();
    std::lock_guard lock(state.mutex);
    state.hook = std::move(hook);
}

bool AppendToFile(const std::string& path, const std::vector<uint8_t>& header, const void* data, std::size_t size,
                  int& error) {
    error = 0;
    // Non-blocking: a FIFO without a reader fails at once, one with a reader is refused below.
    UniqueFd fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, 0644);
    if (!fd) {
        error = errno;
        return false;
    }
    if (!LockWithin(fd.Get(), true, kFileLockWait, error)) return false;
    struct stat st {};
    if (!IsRegularOrRefuse(fd.Get(), st)) {
        error = errno;
        return false;
    }
    std::vector<uint8_t> bytes;
    if (st.st_size == 0) bytes = header;
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) {
        error = errno;
        return false;
    }
    return true;
}

UniqueFd OpenForReading(const std::string& path) {
    // Non-blocking, so a FIFO opens at once and is refused instead of waiting for a writer.
    UniqueFd fd = OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd;
    struct stat st {};
    if (!IsRegularOrRefuse(fd.Get(), st)) {
        const int saved = errno;
        fd.Reset();
        errno = saved;
        return fd;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool FileSizeOf(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool RemoveFile(const std::string& path, int& error) {
    error = 0;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errno;
    return false;
}

}  // namespace linuxhost
