/*
 * Reads the RAM size from sysinfo(2), whose totalram counts units of mem_unit bytes.
 */
#include "platform/memory/physical_memory.h"

#include <sys/sysinfo.h>

namespace linuxhost {

uint64_t TotalPhysicalMemoryBytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace linuxhost
