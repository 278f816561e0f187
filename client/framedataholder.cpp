/*
 * Implements the growable byte buffer behind FrameDataHolder. The bytes lie in one allocator block
 * tracked by begin, end and capacity pointers. Readers take the lock shared; Reserve and Append
 * take it exclusively and share ReallocateLocked when the block is too small. Clone copies the
 * bytes into a fresh vector with a lock of its own.
 */
#include "client/framedataholder.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "misc/memory/allocatorselection.h"

FrameDataHolder::FrameDataVector::FrameDataVector() : m_pAllocator(GetAllocator(GetAllocatorKind(), true)) {}

FrameDataHolder::FrameDataVector::~FrameDataVector() {
    if (m_pBegin) {
        Allocator()->Free(m_pBegin);
    }
}

// Fetches the allocator again if the constructor got none. This may write m_pAllocator without
// locking, so callers must hold the lock exclusively or be the destructor.
MFF::IAllocator* FrameDataHolder::FrameDataVector::Allocator() {
    if (!m_pAllocator) {
        m_pAllocator = GetAllocator(GetAllocatorKind(), true);
    }
    return m_pAllocator;
}

// The lock covers reading the pointer, not its later use: a Reserve or Append that reallocates
// frees the block it points to.
const uint8_t* FrameDataHolder::FrameDataVector::Data() const {
    std::shared_lock lock(m_lock);
    return m_pBegin;
}

std::size_t FrameDataHolder::FrameDataVector::Size() const {
    std::shared_lock lock(m_lock);
    return static_cast<std::size_t>(m_pEnd - m_pBegin);
}

std::size_t FrameDataHolder::FrameDataVector::Capacity() const {
    std::shared_lock lock(m_lock);
    return static_cast<std::size_t>(m_pCapacityEnd - m_pBegin);
}

// The caller holds m_lock exclusively, as the mutex is not recursive, and capacity must be no less
// than the current size. The new block is obtained before the old one is touched, so a throw
// leaves the vector as it was.
void FrameDataHolder::FrameDataVector::ReallocateLocked(std::size_t capacity) {
    if (capacity > std::numeric_limits<uint32_t>::max()) {
        throw std::bad_alloc();  // the allocator takes 32-bit lengths
    }
    auto* block = static_cast<uint8_t*>(Allocator()->Allocate(static_cast<uint32_t>(capacity)));
    if (!block) {
        throw std::bad_alloc();
    }
    const std::size_t size = static_cast<std::size_t>(m_pEnd - m_pBegin);
    if (size) {
        std::memcpy(block, m_pBegin, size);
    }
    if (m_pBegin) {
        Allocator()->Free(m_pBegin);
    }
    m_pBegin = block;
    m_pEnd = block + size;
    m_pCapacityEnd = block + capacity;
}

void FrameDataHolder::FrameDataVector::Reserve(std::size_t size) {
    constexpr std::size_t kLimit = static_cast<std::size_t>(std::numeric_limits<int64_t>::max());
    // Keeps size + 16 below from wrapping.
    if (size > kLimit - 16) {
        throw std::length_error("FrameDataVector::Reserve");
    }
    std::unique_lock lock(m_lock);
    // The size is a total, not an addition: Reserve(100) on an empty vector allocates 116 bytes,
    // and repeating it does nothing.
    if (static_cast<std::size_t>(m_pCapacityEnd - m_pBegin) < size + 16) {
        ReallocateLocked(size + 16);
    }
}

// The range must not lie in this vector's own block, because a reallocation frees that block
// before the bytes are copied.
void FrameDataHolder::FrameDataVector::Append(const uint8_t* first, const uint8_t* last) {
    if (!first || last <= first) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(last - first);
    std::unique_lock lock(m_lock);
    const std::size_t size = static_cast<std::size_t>(m_pEnd - m_pBegin);
    const std::size_t capacity = static_cast<std::size_t>(m_pCapacityEnd - m_pBegin);
    if (count > std::numeric_limits<std::size_t>::max() - size) {
        throw std::length_error("FrameDataVector::Append");
    }
    if (size + count > capacity) {
        // Grows by half, or to the exact need if that is larger. With capacity 116 and 100 bytes
        // held, appending 50 gives 174, while appending 200 gives 300.
        const std::size_t grown = capacity + capacity / 2;
        ReallocateLocked(grown > size + count ? grown : size + count);
    }
    std::memcpy(m_pEnd, first, count);
    m_pEnd += count;
}

FrameDataHolder FrameDataHolder::FrameDataVector::Clone() {
    // The cast selects the const overload; without it this method would call itself.
    return static_cast<const FrameDataVector*>(this)->Clone();
}

FrameDataHolder FrameDataHolder::FrameDataVector::Clone() const {
    auto copy = MakeFrameDataVector();
    std::shared_lock lock(m_lock);
    if (m_pEnd > m_pBegin) {
        copy->Append(m_pBegin, m_pEnd);
    }
    return FrameDataHolder(copy);
}

std::shared_ptr<FrameDataHolder::FrameDataVector> MakeFrameDataVector() {
    return std::make_shared<FrameDataHolder::FrameDataVector>();
}

FrameDataHolder MakeFrameData() {
    return FrameDataHolder(MakeFrameDataVector());
}
