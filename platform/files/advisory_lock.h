#pragma once
// Advisory locks (flock) that wait a bounded time instead of failing at once.
//
// Several processes may change one archive (a player and a tool, two players). Each
// read-change-write of an archive file is done under an exclusive lock on a folder that is never
// removed while the archive is mounted; readers of a file take a shared lock on it. A lock that
// another process holds is retried until the wait ends, so a short write by someone else does
// not turn into a failure.
#include <chrono>
#include <string>

#include "platform/files/unique_fd.h"

namespace linuxhost {

// flock(fd) shared or exclusive, retried until `wait` has passed. False with `error` (errno;
// EWOULDBLOCK when the wait ended) when the lock was not taken.
bool LockWithin(int fd, bool exclusive, std::chrono::milliseconds wait, int& error);

// An exclusive lock on a folder's descriptor. The folder's content is not touched.
class FolderLock {
public:
    FolderLock() = default;
    // Opens the folder and locks it; Held() tells whether that worked (Error() the errno).
    FolderLock(const std::string& folder, std::chrono::milliseconds wait);

    bool Held() const { return m_fd.IsValid(); }
    int Error() const { return m_error; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    UniqueFd m_fd;
    int m_error = 0;
};

}  // namespace linuxhost
