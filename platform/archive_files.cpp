/*
 * Reads, replaces, appends to, measures and deletes files that other processes may be using at the
 * same moment. Reading, replacing and appending first take an advisory lock on the file, with a
 * bounded wait. A replacement runs as Open, Write, Commit on one writer: the bytes go to a
 * temporary file, which is renamed over the target, so a reader gets the old content or the new,
 * not a mixture. Failures are reported as errno values.
 */
#include "platform/archive_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/advisory_lock.h"

namespace linuxhost {

namespace {

// Another process replacing or appending to a file holds it for one write and fsync.
constexpr std::chrono::milliseconds kFileLockWait(10000);

// Guards g_beforeRename, which one thread may set while another commits.
std::mutex g_hookMutex;
BeforeRenameHook g_beforeRename;

// The folder whose entry a rename changes: "a.bin" gives ".", "/a.bin" gives "/", "/data/a.bin"
// gives "/data".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno holds the reason, and part of the data may already be written.
bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress and no errno: EIO gives the caller a reason and keeps the loop from running
        // forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power loss.
bool SyncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    // Some file systems refuse fsync on a folder; the rename itself has happened.
    if (::fsync(dir.Get()) != 0 && errno != EINVAL && errno != EROFS) return false;
    return true;
}

}  // namespace

// Locks the file, takes its size and reads up to that many bytes. Bytes added later are not read.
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
        // The lock belongs to the opened inode, not to the name. If a writer renamed a new file
        // into place during the wait, the inodes differ and the name is opened again. The fourth
        // opening is accepted as it is, as is a file whose name has gone.
        if (attempt >= 3 || ::stat(path.c_str(), &now) != 0 || (now.st_ino == st.st_ino && now.st_dev == st.st_dev))
            break;
    }
    const int fd = holder.Get();
    // Set before the limit check, so a TooLarge answer still tells the caller the real size.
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
    // If fstat said 1000 bytes and only 600 could be read, both out and size end at 600.
    out.resize(done);
    size = done;
    return ReadStatus::Ok;
}

AtomicFileWriter::AtomicFileWriter(std::string path) : m_path(std::move(path)) {
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // The process id keeps two processes from writing to the same one.
    m_tempPath = m_path + ".tmp." + std::to_string(::getpid());
}

AtomicFileWriter::~AtomicFileWriter() {
    m_fd.Reset();
    // Removes only a file this writer created and did not rename; after a commit the temporary
    // name is no longer its own.
    if (m_created && !m_committed) ::unlink(m_tempPath.c_str());
}

bool AtomicFileWriter::Fail(int error) {
    m_error = error;
    return false;
}

bool AtomicFileWriter::Open() {
    // An existing target is locked as a writer would lock it in place, so readers that hold it
    // shared and other writers see the change coming.
    m_targetLock = OpenFile(m_path, O_RDONLY, 0644);
    // A missing target is fine: the commit then creates it, and there is nothing to lock.
    if (!m_targetLock && errno != ENOENT) return Fail(errno);
    int lockError = 0;
    if (m_targetLock && !LockWithin(m_targetLock.Get(), true, kFileLockWait, lockError)) return Fail(lockError);
    m_fd = OpenFile(m_tempPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!m_fd) return Fail(errno);
    m_created = true;
    return true;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size) {
    // True before Open, and again after Commit has given up the descriptor.
    if (!m_fd) return Fail(EBADF);
    if (!WriteAll(m_fd.Get(), static_cast<const uint8_t*>(data), size)) return Fail(errno);
    return true;
}

// The order matters: the data reaches the disk before the rename, so the name cannot come to point
// at content lost in a crash. Once renamed, the replacement stands, even if syncing the folder
// then fails and the result is false.
bool AtomicFileWriter::Commit() {
    if (!m_fd) return Fail(EBADF);
    if (::fsync(m_fd.Get()) != 0) return Fail(errno);
    {
        std::lock_guard lock(g_hookMutex);
        // The hook runs with g_hookMutex held, so it must not set a hook itself. When it returns
        // false the target stays as it was and the destructor removes the temporary file.
        if (g_beforeRename && !g_beforeRename(m_tempPath, m_path)) return Fail(EINTR);
    }
    // Release gives up ownership first, so the destructor cannot close the same number again.
    if (::close(m_fd.Release()) != 0) return Fail(errno);
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) return Fail(errno);
    m_committed = true;
    // Held until after the rename, so a reader that waited for it finds the new inode under the
    // name.
    m_targetLock.Reset();
    if (!SyncFolder(FolderOf(m_path))) return Fail(errno);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, int& error) {
    AtomicFileWriter writer(path);
    // Stops at the first step that fails; the writer's error is then that step's.
    const bool ok = writer.Open() && writer.Write(data, size) && writer.Commit();
    error = ok ? 0 : writer.Error();
    return ok;
}

void SetBeforeRenameHookForTest(BeforeRenameHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}

bool AppendToFile(const std::string& path, const std::vector<uint8_t>& header, const void* data, std::size_t size,
                  int& error) {
    error = 0;
    UniqueFd fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!fd) {
        error = errno;
        return false;
    }
    if (!LockWithin(fd.Get(), true, kFileLockWait, error)) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = errno;
        return false;
    }
    std::vector<uint8_t> bytes;
    // The size is taken under the lock, so of two processes that start the same file only the
    // first adds the header. Header and data share one buffer and go out together.
    if (st.st_size == 0) bytes = header;
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) {
        error = errno;
        return false;
    }
    return true;
}

UniqueFd OpenForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    // Linux grants O_NOATIME only to the file's owner or a privileged process; others get EPERM
    // and open without it.
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return UniqueFd(fd);
}

bool FileSizeOf(const std::string& path, uint64_t& size) {
    struct stat st {};
    // Folders, devices and missing names give false and leave size unchanged.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool RemoveFile(const std::string& path, int& error) {
    error = 0;
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errno;
    return false;
}

}  // namespace linuxhost
