#pragma once
// Thread names for the debugger and the logs. The kernel keeps 15 bytes of a name; the full
// name is kept in a process table.
#include <cstdint>
#include <string>

#include "platform/threads/thread_id.h"

// The system's own thread-naming service, under the name its callers know it by: names a
// thread of this process for a debugger and the logs; threadId (uint32_t)-1 means the calling
// thread. A null or empty name does nothing. Never fails loudly.
void SetThreadName(uint32_t threadId, const char* name);

namespace linuxhost {

// The full name given with SetThreadName, else the kernel's name, else empty.
std::string ThreadName(uint32_t threadId);

}  // namespace linuxhost
