#pragma once
// Memory the process holds in RAM (the working set), from /proc.
#include <cstdint>

namespace linuxhost {

// Resident bytes of this process; 0 when the system cannot tell.
uint64_t ProcessWorkingSetBytes();

}  // namespace linuxhost
