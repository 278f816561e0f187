#pragma once
// Allocator kind 5: one private heap per allocating thread, so threads that allocate at the same
// time never meet on one heap lock. A block may be freed on any thread: a lock-free map from
// block address to owner finds the heap it came from. A thread's heap lives until the thread has
// ended and its last block is freed.
#include <cstdint>

#include "misc/base/halvik_exceptions.h"
#include "misc/memory/iallocator.h"
#include "processglobals/lockfree_map.h"

namespace tls_heap {
inline constexpr char WrongAllocator[] = "An attempt to free up memory with an incorrect allocator";
using WrongAllocatorException = BasicException<WrongAllocator>;
}  // namespace tls_heap

class TlsHeapLockFreeAllocator final : public MFF::IAllocator {
public:
    TlsHeapLockFreeAllocator() = default;
    TlsHeapLockFreeAllocator(const TlsHeapLockFreeAllocator&) = delete;
    TlsHeapLockFreeAllocator& operator=(const TlsHeapLockFreeAllocator&) = delete;

    void* Allocate(uint32_t length) override;
    // Throws tls_heap::WrongAllocatorException for a block this allocator did not hand out
    // (or one already freed); null does nothing.
    void Free(void* block) override;

private:
    LockFreeUnorderedMapHandle m_owners;
};
