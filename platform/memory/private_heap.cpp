/*
 * Hands out malloc blocks and counts them per heap. A heap keeps no list of its blocks, so each
 * must go back through HeapFree with the handle it came from, before HeapDestroy deletes the
 * counter that HeapFree updates. The counters are relaxed atomics because no other data is ordered
 * by them.
 */
#include "platform/memory/private_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace linuxhost {

// One cache line each: heaps of different threads must not share one.
struct alignas(64) PrivateHeap {
    std::atomic<std::size_t> blocks{0};
};

namespace {
std::atomic<std::size_t> g_liveHeaps{0};
}

HeapHandle GetProcessHeap() {
    // Made on first use and left out of g_liveHeaps, which counts HeapCreate's heaps alone.
    static PrivateHeap* processHeap = new PrivateHeap();
    return processHeap;
}

HeapHandle HeapCreate() {
    auto* heap = new (std::nothrow) PrivateHeap();
    if (heap) {
        g_liveHeaps.fetch_add(1, std::memory_order_relaxed);
    }
    return heap;
}

void HeapDestroy(HeapHandle heap) {
    if (!heap || heap == GetProcessHeap()) {
        return;
    }
    delete heap;
    g_liveHeaps.fetch_sub(1, std::memory_order_relaxed);
}

void* HeapAlloc(HeapHandle heap, std::size_t length) {
    if (!heap) {
        heap = GetProcessHeap();
    }
    // malloc(0) may return null, which a caller would take for failure.
    void* block = std::malloc(length ? length : 1);
    if (block) {
        heap->blocks.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

bool HeapFree(HeapHandle heap, void* block) {
    if (!block) {
        return false;
    }
    if (!heap) {
        heap = GetProcessHeap();
    }
    std::free(block);
    heap->blocks.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

std::size_t HeapBlockCount(HeapHandle heap) {
    return heap ? heap->blocks.load(std::memory_order_relaxed) : 0;
}

std::size_t LivePrivateHeaps() {
    return g_liveHeaps.load(std::memory_order_relaxed);
}

}  // namespace linuxhost
