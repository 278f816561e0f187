#pragma once
// Memory the process holds in RAM (the working set), from /proc.
#include <cstdint>

namespace linuxhost {

// Resident bytes of this process; 0 when the system cannot tell.
uint64_t ProcessWorkingSetBytes();
// Hands the allocator's free pages back to the system (after a large structure was let go, so
// that the next one does not stack on top of it).
void ReturnFreeMemory();

}  // namespace linuxhost
