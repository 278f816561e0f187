#pragma once
// Thread names for the debugger and the logs. The kernel keeps 15 bytes of a name; the full
// name is kept in a process table.
#include <cstdint>
#include <string>

namespace linuxhost {

// Kernel id of the calling thread (gettid).
uint32_t CurrentThreadId();
// Names a thread of this process; threadId (uint32_t)-1 means the calling thread.
// A null or empty name does nothing. Never fails loudly.
void NameThread(uint32_t threadId, const char* name);
// The full name given with NameThread, else the kernel's name, else empty.
std::string ThreadName(uint32_t threadId);

}  // namespace linuxhost
