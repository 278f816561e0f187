/*
 * Takes flock locks by polling: a try that never blocks, a sleep, then another try until a
 * steady-clock deadline. FolderLock keeps its descriptor only when that succeeded, so holding the
 * descriptor means holding the lock.
 */
#include "platform/files/advisory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace linuxhost {

bool LockWithin(int fd, bool exclusive, std::chrono::milliseconds wait, int& error) {
    error = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::microseconds pause(200);
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = errno;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked after a try, so a wait of zero still makes one attempt.
        if (now >= deadline) {
            error = EWOULDBLOCK;
            return false;
        }
        // A holder usually lets go within milliseconds; back off up to 20 ms between tries.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // Doubles from 200 µs: 400, 800 and so on to 12800, then 20000, where it stays.
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait) : m_folder(folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        m_error = errno;
        return;
    }
    // On failure m_fd stays empty, so Held() is false and m_error keeps the reason.
    if (!LockWithin(fd.Get(), true, wait, m_error)) return;
    m_fd = std::move(fd);
}

}  // namespace linuxhost
