/*
 * Serves small requests from per-size pools and the rest from the heap. do_allocate rounds the
 * size up, walks the pools filed under that size and adds one when none has a free object;
 * do_deallocate repeats the rounding and offers the block to the same pools until one owns it. The
 * size and alignment given back must therefore match the request.
 */
#include "misc/memory/greedyallocator.h"

#include <new>

namespace multithreading {

ConstSizeObjectsPool::ConstSizeObjectsPool(std::size_t objectSize)
    : m_storage(objectSize * kObjects, 0), m_objectSize(objectSize) {
    // Pushed in ascending order, so the highest object goes out first.
    for (std::size_t i = 0; i < kObjects; ++i) m_freeObjects[i] = m_storage.data() + objectSize * i;
    m_freeCount = kObjects;
}

// The free list is a stack, so the object freed last goes out first. m_allocated records by
// address what is out, which lets Free reject a wrong address.
void* ConstSizeObjectsPool::Allocate() {
    if (m_freeCount == 0) return nullptr;
    std::uint8_t* address = m_freeObjects[m_freeCount - 1].value();
    m_freeObjects[--m_freeCount].reset();
    // An equal key could sit only just before pos, and pos is also where the new address keeps the
    // table sorted, so one search serves both.
    const std::size_t pos = m_allocated.UpperBound(address);
    const bool present = pos > 0 && m_allocated.At(pos - 1).key == address;
    if (present || m_allocated.Full()) throw std::bad_alloc();
    m_allocated.InsertAt(pos, address, address);
    return address;
}

bool ConstSizeObjectsPool::Free(void* block) {
    auto* address = static_cast<std::uint8_t*>(block);
    if (address < m_storage.data() || address >= m_storage.data() + m_storage.size()) return false;
    const std::size_t pos = m_allocated.LowerBound(address);
    if (pos == m_allocated.Size() || m_allocated.At(pos).key != address) throw std::bad_alloc();
    m_allocated.EraseAt(pos);
    if (m_freeCount == kObjects) throw std::bad_alloc();
    m_freeObjects[m_freeCount++] = address;
    return true;
}

namespace {

std::size_t RoundUp(std::size_t bytes, std::size_t alignment) {
    if (alignment == 0) alignment = 1;
    const std::size_t n = bytes + alignment - 1;
    // For 20 bytes at alignment 16 this is 35 - 35 % 16 = 32, so pool objects placed 32 bytes
    // apart keep that alignment.
    return n - n % alignment;
}

// Blocks aligned beyond what the heap and the pool arrays give stay out of the pools.
bool OverAligned(std::size_t alignment) { return alignment > alignof(std::max_align_t); }

void* HeapArray(std::size_t n, std::size_t alignment) {
    if (OverAligned(alignment)) return ::operator new[](n, std::align_val_t(alignment));
    return ::operator new[](n);
}

void ReleaseHeapArray(void* block, std::size_t alignment) {
    if (OverAligned(alignment)) ::operator delete[](block, std::align_val_t(alignment));
    else ::operator delete[](block);
}

}  // namespace

void* GreedyAllocator::do_allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t n = RoundUp(bytes, alignment);
    if (n > kMaxPooled || OverAligned(alignment)) return HeapArray(n, alignment);
    std::size_t pos = m_pools.LowerBound(n);
    for (; pos < m_pools.Size() && m_pools.At(pos).key == n; ++pos) {
        if (void* p = m_pools.At(pos).value->Allocate()) return p;
    }
    // With the table full even a small request goes to the heap; do_deallocate then finds no
    // owning pool and releases it there.
    if (m_pools.Full()) return HeapArray(n, alignment);
    // The new pool goes behind older ones of its size, so those are tried first.
    auto& entry = m_pools.InsertAt(m_pools.UpperBound(n), n, nullptr);
    entry.value = std::make_shared<ConstSizeObjectsPool>(n);
    void* p = entry.value->Allocate();
    if (!p) throw std::bad_alloc();
    return p;
}

void GreedyAllocator::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
    if (!block) return;
    const std::size_t n = RoundUp(bytes, alignment);
    if (n <= kMaxPooled && !OverAligned(alignment)) {
        for (std::size_t pos = m_pools.LowerBound(n); pos < m_pools.Size() && m_pools.At(pos).key == n; ++pos) {
            if (m_pools.At(pos).value->Free(block)) return;
        }
    }
    ReleaseHeapArray(block, alignment);
}

bool GreedyAllocator::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    return this == &other;
}

std::shared_ptr<std::pmr::memory_resource> MakeGreedyAllocator() { return std::make_shared<GreedyAllocator>(); }

}  // namespace multithreading
