#pragma once
// Names a thread for an attached debugger and for the logs.
#include <cstdint>

// threadId: kernel thread id, (uint32_t)-1 for the calling thread. A null or empty name does nothing.
void SetThreadName(uint32_t threadId, const char* name);
