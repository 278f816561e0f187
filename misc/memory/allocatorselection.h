#pragma once
// Choice of the process-wide allocator from the "UseNuma" setting and the NUMA topology.
//
// Kinds: 0 SimpleAllocator (also every number outside 1..7), 1 AlignedAllocator,
// 2 NUMAAllocator, 3 TestAllocator, 4 XeonAllocator (containers get SimpleAllocator),
// 5 TlsHeapLockFreeAllocator, 6 XeonAllocator2, 7 XeonAllocator2 over the pooled resource.
#include <cstdint>
#include <mutex>

#include "misc/memory/iallocator.h"

// The kind the process uses; decided on the first call and fixed for the life of the process.
int GetAllocatorKind();
// The process-wide instance of `kind`; `forContainers` matters for kind 4 only. Never null.
MFF::IAllocator* GetAllocator(int kind, bool forContainers);
// "UseNuma" under SOFTWARE\Halvik\Sentara\Video (default 5), capped at 5; read once.
int ReadUseNuma();
// The same read, every time it is called.
int ReadUseNumaSetting();
// The selection rule itself: `useNuma` already capped, `highestNode` 0 on a one-node machine.
int SelectAllocatorKind(int useNuma, int highestNode);
// Highest NUMA node number of the machine, 0 with one node or when the query fails; read once.
int GetHighestNumaNode();

// Kind 3: plain heap blocks of exactly the length asked; 0 bytes still gives a distinct block.
class TestAllocator final : public MFF::IAllocator {
public:
    void* Allocate(uint32_t length) override;
    void Free(void* block) override;
};

namespace allocator_kinds {
// Builders of the caching and NUMA kinds, defined in the units of those allocators. Each makes
// the one instance of its kind (GetAllocator calls it once, under a once-only guard; a throw leaves
// the kind unmade and the next request tries again).
MFF::IAllocator* MakeNumaAllocator();          // kind 2
MFF::IAllocator* MakeXeonAllocator();          // kind 4
MFF::IAllocator* MakeXeonAllocator2();         // kind 6
MFF::IAllocator* MakeXeonAllocator2Pooled();   // kind 7
}  // namespace allocator_kinds
