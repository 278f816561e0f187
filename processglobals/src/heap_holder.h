#pragma once

#include <cstddef>

namespace pg {

// Linux has no private heaps; the library's heap is the C library's allocator, which serialises
// its own operations and can be used from every thread. The handle only marks that the heap is up.
using HeapHandle = void*;

struct HeapHolder {
    HeapHandle m_hHeap = nullptr;

    HeapHolder();
    ~HeapHolder();
    HeapHolder(const HeapHolder&) = delete;
    HeapHolder& operator=(const HeapHolder&) = delete;
};

void* HeapAllocate(std::size_t size);
bool HeapFree(void* block);
void* HeapResize(void* block, std::size_t size);

}  // namespace pg
