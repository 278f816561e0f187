/*
 * Moves bytes between two descriptors with copy_file_range and falls back to a read and write loop
 * when the kernel will not do it. Both ways work at the descriptors' file positions and share one
 * running count, so the loop can take over in the middle of a copy. RenameReplacing is the
 * separate last step that puts a finished file under its final name.
 */
#include "platform/files/file_copy.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <stdio.h>
#include <unistd.h>

#include "platform/files/output_landing.h"

namespace linuxhost {
namespace {

std::atomic<bool> g_kernelCopy{true};

// Errors that mean "not between these files", never "the copy failed".
bool KernelCopyRefused(int error) {
    // EBADF is also what an output opened for appending gives; a descriptor that is really bad
    // fails again in the plain loop, which then reports it.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EBADF || error == ETXTBSY;
}

// `done` brings the bytes the kernel already copied, so the result counts both parts.
Transferred ReadWriteToEnd(int in, int out, Transferred done) {
    std::vector<char> buffer(1u << 20);
    for (;;) {
        const Transferred got = ReadFully(in, buffer.data(), buffer.size());
        if (got.error != 0) {
            done.error = got.error;
            return done;
        }
        if (got.bytes == 0) return done;
        const Transferred put = WriteFully(out, buffer.data(), got.bytes);
        // Added before the error check, so a partly written block still counts.
        done.bytes += put.bytes;
        if (put.error != 0) {
            done.error = put.error;
            return done;
        }
        // ReadFully comes up short only at the end, which saves one more read.
        if (got.bytes < buffer.size()) return done;
    }
}

}  // namespace

void SetKernelCopyForTest(bool allowed) { g_kernelCopy = allowed; }

Transferred CopyToEnd(int in, int out) {
    Transferred done;
    if (!g_kernelCopy.load()) return ReadWriteToEnd(in, out, done);
    constexpr std::size_t kChunk = 1u << 30;
    for (;;) {
        // Null offsets make the kernel advance both file positions, which is where a fallback then
        // continues.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            // Some file systems report nothing to copy for files they cannot copy in the kernel;
            // the plain road tells a real end from that.
            if (done.bytes == 0) return ReadWriteToEnd(in, out, done);
            return done;
        }
        if (errno == EINTR) continue;
        if (KernelCopyRefused(errno)) return ReadWriteToEnd(in, out, done);
        done.error = errno;
        return done;
    }
}

bool RenameReplacing(const std::string& from, const std::string& to, int& error) {
    error = 0;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(to).parent_path();
    // A bare name such as "a.bin" has an empty parent and lies in the current folder.
    if (folder.empty()) folder = ".";
    // A false from here comes after the rename: `to` already names the new file.
    return SyncFolder(folder, error);
}

}  // namespace linuxhost
