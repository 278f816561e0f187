#pragma once
// The plain allocators: heap blocks with 16 spare bytes behind the data,
// for codecs that read a little past the end.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "misc/memory/iallocator.h"

// Heap array of length + 16 bytes (also for length 0); null when the heap refuses.
class SimpleAllocator final : public MFF::IAllocator {
public:
    void* Allocate(uint32_t length) override {
        return ::operator new[](static_cast<std::size_t>(length) + 16, std::nothrow);
    }
    void Free(void* block) override { ::operator delete[](block); }

    // The process-wide instance; made once, never destroyed.
    static SimpleAllocator* Instance() {
        static SimpleAllocator* instance = new SimpleAllocator();
        return instance;
    }
};

// 16-byte aligned block of length + 16 bytes; length 0 gives null.
class AlignedAllocator final : public MFF::IAllocator {
public:
    void* Allocate(uint32_t length) override {
        if (length == 0) {
            return nullptr;
        }
        return ::operator new[](static_cast<std::size_t>(length) + 16, std::align_val_t{16}, std::nothrow);
    }
    void Free(void* block) override {
        if (block) {
            ::operator delete[](block, std::align_val_t{16});
        }
    }
};
