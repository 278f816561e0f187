#pragma once
// A system thread with a stack size of the caller's choosing, which std::thread cannot give.
#include <cstddef>

namespace linuxhost {

using ThreadProcedure = void* (*)(void* argument);

// Smallest stack the system accepts for a thread.
std::size_t MinimumThreadStackSize();
// Starts a detached thread running procedure(argument) on a stack of `stackSize` bytes (raised
// to the minimum). 0 when it runs, else the system's error number (EAGAIN: out of resources);
// on failure the procedure never runs and the argument stays the caller's.
int StartDetachedThread(std::size_t stackSize, ThreadProcedure procedure, void* argument);

}  // namespace linuxhost
