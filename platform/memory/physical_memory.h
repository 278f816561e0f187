#pragma once
// Size of the machine's RAM.
#include <cstdint>

namespace linuxhost {

// Bytes of physical memory; 0 when the system cannot tell.
uint64_t TotalPhysicalMemoryBytes();

}  // namespace linuxhost
