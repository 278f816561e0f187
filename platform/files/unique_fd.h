#pragma once
// Owner of one file descriptor. Every descriptor is opened close-on-exec.
#include <string>

namespace linuxhost {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool IsValid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return IsValid(); }
    int Release() noexcept;
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

enum class ShareMode {
    Shared,     // others may open the file as they like
    ReadShare,  // shared advisory lock: other exclusive opens are refused
    Exclusive,  // exclusive advisory lock (flock): a second exclusive or read-share open is refused
};

// open(2) with O_CLOEXEC added; when the share mode asks for it, a non-blocking flock is taken
// and a refused lock fails with errno EWOULDBLOCK (Windows 32, sharing violation). With a share
// mode, O_TRUNC takes effect after the lock is held, so a refused open changes nothing.
// Returns an invalid holder and leaves errno set on failure.
UniqueFd OpenFile(const std::string& path, int flags, int mode = 0644, ShareMode share = ShareMode::Shared);

}  // namespace linuxhost
