/*
 * Wraps libnuma and mmap for node queries and page placement. numa_available() is asked before any
 * other libnuma call, as the library requires.
 */
#include "platform/memory/numa_memory.h"

#include <numa.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace linuxhost {

int HighestNumaNode() { return ::numa_available() < 0 ? -1 : ::numa_max_node(); }

int NumaNodeOfProcessor(int processor, int& error) {
    if (::numa_available() < 0) {
        error = ENOSYS;
        return -1;
    }
    // Cleared first, so that a failure which leaves errno alone is reported as EINVAL and not as a
    // stale value from an earlier call.
    errno = 0;
    const int node = ::numa_node_of_cpu(processor);
    if (node < 0) error = errno != 0 ? errno : EINVAL;
    return node;
}

std::size_t MemoryPageSize() {
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

void* MapPagesOnNode(std::size_t length, int node, int& error) {
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    // A binding the kernel refuses leaves the pages where first touched: still usable memory.
    if (node >= 0 && ::numa_available() >= 0) ::numa_tonode_memory(base, length, node);
    // No page has been touched yet, so the node policy decides where each one lands at first use;
    // a negative node skips the binding.
    return base;
}

bool UnmapPages(void* base, std::size_t length, int& error) {
    if (::munmap(base, length) == 0) return true;
    error = errno;
    return false;
}

}  // namespace linuxhost
