#pragma once
// The allocator the codec layer takes pictures and buffer objects from: the process allocator,
// unless a diagnostic tool put another in front of it (allocation counting in benchmarks).
#include "misc/memory/iallocator.h"

namespace codec {

MFF::IAllocator* ProcessAllocator();
// Null restores the process allocator. Only for objects created afterwards.
void SetProcessAllocatorOverride(MFF::IAllocator* allocator);

}  // namespace codec
