#pragma once
// Who is at the other end of a local socket, and who we are, for refusing other users.
#include <cstdint>

namespace linuxhost {

// The real user id of this process.
uint32_t CurrentUserId();

// The user id of the process at the other end of a connected local socket (SO_PEERCRED, taken
// when the connection was made). False with `error` (errno) when the socket cannot say.
bool PeerUserId(int socketFd, uint32_t& uid, int& error);

}  // namespace linuxhost
