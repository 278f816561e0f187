#pragma once
// The allocator interface every large buffer and every network-object container goes through.
#include <cstdint>

namespace MFF {

// Slots: 0 Allocate, 1 Free. No virtual destructor: instances are process-wide and never
// deleted through this type; implementations that own threads add their destructor after Free.
class IAllocator {
public:
    // Block of at least `length` bytes, or null when the kind reports failure by result.
    virtual void* Allocate(uint32_t length) = 0;
    // Null does nothing. A block goes back to the allocator that gave it.
    virtual void Free(void* block) = 0;

protected:
    IAllocator() = default;
    IAllocator(const IAllocator&) = default;
    IAllocator& operator=(const IAllocator&) = default;
    ~IAllocator() = default;
};

}  // namespace MFF
