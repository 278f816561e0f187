#include "platform/files/noreplace_rename.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/folders.h"
#include "platform/files/unique_fd.h"

namespace linuxhost {
namespace {

std::atomic<NoReplaceMethod> g_method{NoReplaceMethod::Auto};

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsNotSupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// Where movers of this user meet to take turns on one destination folder: a lock file named by
// the folder's device and inode, kept outside the archive so that a move writes nothing there
// but the move itself.
std::string LockPathFor(const std::string& folder, int& error) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = errno;
        return {};
    }
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') base = runtime;
    else base = TempFolder();
    return base + "/halvik-move-" + std::to_string(::geteuid()) + "-" + std::to_string(st.st_dev) + "-" +
           std::to_string(st.st_ino) + ".lock";
}

// For file systems with neither RENAME_NOREPLACE nor hard links: the test and the rename happen
// under an exclusive lock for the destination's folder, so of several movers of ours racing for
// one name exactly one gets it.
bool CheckThenMove(const std::string& from, const std::string& to, int& error) {
    const std::string lockPath = LockPathFor(FolderOf(to), error);
    if (lockPath.empty()) return false;
    UniqueFd lock = OpenFile(lockPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (!lock || ::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Without the lock the test would race: refuse the move rather than risk losing a file.
        error = lock ? EINVAL : errno;
        return false;
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    if (::lstat(to.c_str(), &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        error = errno;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}

bool LinkUnlink(const std::string& from, const std::string& to, int& error) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        // Some file systems have no hard links at all, and no system links a folder (EPERM).
        if (error == EPERM || IsNotSupported(error)) return CheckThenMove(from, to, error);
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        // Undo: two names for one file would make the move look half done.
        ::unlink(to.c_str());
        return false;
    }
    error = 0;
    return true;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
    error = 0;
    switch (g_method.load()) {
        case NoReplaceMethod::LinkUnlink:
            return LinkUnlink(from, to, error);
        case NoReplaceMethod::CheckThenMove:
            return CheckThenMove(from, to, error);
        case NoReplaceMethod::Auto:
            break;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    error = errno;
    if (IsNotSupported(error)) return LinkUnlink(from, to, error);
    return false;
}

void SetNoReplaceMethodForTest(NoReplaceMethod method) { g_method = method; }

}  // namespace linuxhost
