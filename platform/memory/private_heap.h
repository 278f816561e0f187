#pragma once
// Private heaps (the HeapCreate family). Each heap is its own object that counts its live blocks;
// the blocks come from the C library's allocator, whose per-thread arenas already keep threads
// that allocate at the same time off one lock.
#include <cstddef>
#include <cstdint>

namespace linuxhost {

struct PrivateHeap;
using HeapHandle = PrivateHeap*;

// The heap that stands for the process heap; never destroyed.
HeapHandle GetProcessHeap();
// A new growable heap, or null when it cannot be made.
HeapHandle HeapCreate();
// Destroys a heap made by HeapCreate; null and the process heap are ignored.
void HeapDestroy(HeapHandle heap);
// Block of `length` bytes from the heap (null heap: the process heap), or null.
void* HeapAlloc(HeapHandle heap, std::size_t length);
// Gives the block back to its heap; false when the block is null.
bool HeapFree(HeapHandle heap, void* block);
// Live blocks of a heap (diagnostics and tests).
std::size_t HeapBlockCount(HeapHandle heap);
// Heaps made by HeapCreate and not yet destroyed (diagnostics and tests).
std::size_t LivePrivateHeaps();

}  // namespace linuxhost
