/*
 * Moves a file by the strongest means the file system offers: renameat2 lets the kernel refuse a
 * taken name, link plus unlink is the first fallback and lstat plus rename the second. A fallback
 * is entered only on error codes that mean the operation is unavailable, so EEXIST goes straight
 * back to the caller. The method is one process-wide atomic, read once per move.
 */
#include "platform/noreplace_rename.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxhost {
namespace {

std::atomic<NoReplaceMethod> g_method{NoReplaceMethod::Auto};

bool CheckThenMove(const std::string& from, const std::string& to, int& error) {
    struct stat st {};
    // lstat, not stat, so a dangling symbolic link at the destination counts as existing.
    if (::lstat(to.c_str(), &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LinkUnlink(const std::string& from, const std::string& to, int& error) {
    // link itself fails with EEXIST when the new name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        // Some file systems have no hard links at all.
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
            return CheckThenMove(from, to, error);
        }
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        // Undo: two names for one file would make the move look half done.
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace

// After a successful fallback `error` can still hold the refused attempt's code; only the return
// value tells the outcome.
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
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
        return LinkUnlink(from, to, error);
    }
    return false;
}

void SetNoReplaceMethodForTest(NoReplaceMethod method) { g_method = method; }

}  // namespace linuxhost
