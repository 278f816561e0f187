/*
 * Reads resident memory from /proc and trims the C library's allocator.
 */
#include "platform/memory/process_memory.h"

#include <malloc.h>

#include <cstdio>

#include <unistd.h>

namespace linuxhost {

uint64_t ProcessWorkingSetBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) {
        return 0;
    }
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    // The first two fields are total and resident size in pages: 1000 resident pages of 4096 bytes
    // give 4096000.
    const int fields = std::fscanf(statm, "%llu %llu", &pages, &resident);
    std::fclose(statm);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (fields != 2 || pageSize <= 0) {
        return 0;
    }
    return resident * static_cast<uint64_t>(pageSize);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace linuxhost
