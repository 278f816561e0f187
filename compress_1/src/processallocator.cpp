/*
 * Keeps one process-wide atomic pointer that, while set, wins over the configured allocator at
 * each lookup, so a switch affects only later calls.
 */
#include "compress_1/src/processallocator.h"

#include <atomic>

#include "misc/memory/allocatorselection.h"

namespace codec {

namespace {
std::atomic<MFF::IAllocator*> g_override{nullptr};
}

MFF::IAllocator* ProcessAllocator() {
    if (MFF::IAllocator* chosen = g_override.load(std::memory_order_acquire)) return chosen;
    return GetAllocator(GetAllocatorKind(), false);
}

void SetProcessAllocatorOverride(MFF::IAllocator* allocator) { g_override.store(allocator, std::memory_order_release); }

}  // namespace codec
