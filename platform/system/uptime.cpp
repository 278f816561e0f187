/*
 * Reads CLOCK_BOOTTIME and gives whole milliseconds, or 0 when the clock cannot be read.
 */
#include "platform/system/uptime.h"

#include <time.h>

namespace linuxhost {

uint64_t MillisecondsSinceBoot() {
    timespec now {};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    // Cuts the nanoseconds down: 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace linuxhost
