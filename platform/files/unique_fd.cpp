#include "platform/files/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

UniqueFd OpenFile(const std::string& path, int flags, int mode, ShareMode share) {
    // Under a share lock the file is cut only once the lock is held: an open refused for sharing
    // must leave the holder's bytes alone.
    const bool truncateLater = share != ShareMode::Shared && (flags & O_TRUNC) != 0;
    // A read-only open does not move the access time where the owner allows it.
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_TRUNC)) == 0;
    int fd;
    do {
        fd = ::open(path.c_str(), (truncateLater ? flags & ~O_TRUNC : flags) | O_CLOEXEC | (readOnly ? O_NOATIME : 0), mode);
        if (fd < 0 && readOnly && errno == EPERM) fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    UniqueFd holder(fd);
    if (!holder || share == ShareMode::Shared) return holder;
    const int op = (share == ShareMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(holder.Get(), op) != 0) {
        if (errno == EINTR) continue;
        const int saved = errno;
        holder.Reset();
        errno = saved;
        return holder;
    }
    if (truncateLater) {
        // O_TRUNC leaves fifos and devices alone; so does this.
        struct stat st {};
        if (::fstat(holder.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            int rc;
            do {
                rc = ::ftruncate(holder.Get(), 0);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int saved = errno;
                holder.Reset();
                errno = saved;
            }
        }
    }
    return holder;
}

}  // namespace linuxhost
