/*
 * Owns one file descriptor, with -1 for none, and opens files with an optional lock on the whole
 * file. Reset closes the old descriptor before taking the new one, while Release gives it up
 * unclosed.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace linuxhost {

UniqueFd::~UniqueFd() { Reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int UniqueFd::Release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::Reset(int fd) noexcept {
    if (m_fd >= 0 && m_fd != fd) {
        // A successful close may still change errno, which callers read after a failure.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

UniqueFd OpenFile(const std::string& path, int flags, int mode, ShareMode share) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    UniqueFd holder(fd);
    if (!holder || share == ShareMode::Shared) return holder;
    // LOCK_NB makes a conflicting lock fail at once; the caller then gets an empty holder and
    // flock's errno.
    const int op = (share == ShareMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(holder.Get(), op) != 0) {
        if (errno == EINTR) continue;
        const int saved = errno;
        holder.Reset();
        errno = saved;
        return holder;
    }
    return holder;
}

}  // namespace linuxhost
