/*
 * Counts online processors through sysconf and binds threads through sched_setaffinity, after
 * turning the 64-bit mask into a cpu_set_t.
 */
#include "platform/threads/affinity.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace linuxhost {

uint32_t OnlineProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

bool SetThreadProcessorMask(uint32_t threadId, uint64_t mask, int& error) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu) {
        // Mask 0x5 selects processors 0 and 2.
        if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
    }
    if (::sched_setaffinity(static_cast<pid_t>(threadId), sizeof set, &set) == 0) return true;
    // Written on failure only; a success leaves the caller's value untouched.
    error = errno;
    return false;
}

}  // namespace linuxhost
