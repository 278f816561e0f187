/*
 * Reads our own user id and, from the kernel's record on a socket, the peer's.
 */
#include "platform/process/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace linuxhost {

uint32_t CurrentUserId() { return static_cast<uint32_t>(::getuid()); }

bool PeerUserId(int socketFd, uint32_t& uid, int& error) {
    error = 0;
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        error = errno;
        return false;
    }
    // `uid` is written only after a complete answer, so a failure leaves the caller's value alone.
    if (length != sizeof(credentials)) {
        error = EINVAL;
        return false;
    }
    uid = static_cast<uint32_t>(credentials.uid);
    return true;
}

}  // namespace linuxhost
