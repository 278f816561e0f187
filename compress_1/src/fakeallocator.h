#pragma once
// Lets a frame's own bytes serve as the data area of a compressed buffer without a copy.
#include <cstdint>

#include "misc/memory/iallocator.h"

class FakeAllocator final : public MFF::IAllocator {
public:
    FakeAllocator(uint8_t* bytes, uint32_t length, MFF::IAllocator* inner)
        : m_pBytes(bytes), m_nRemaining(length), m_nLength(length), m_pInner(inner) {}

    // The first request is always the buffer object itself, so it goes to the inner allocator
    // even when its size happens to equal the wrapped length. A later request of exactly the
    // wrapped length gets the wrapped bytes, once.
    void* Allocate(uint32_t length) override {
        if (m_bObjectServed && m_nRemaining != 0 && length == m_nRemaining) {
            m_nRemaining = 0;
            return m_pBytes;
        }
        m_bObjectServed = true;
        return m_pInner->Allocate(length);
    }
    void Free(void* block) override {
        if (block && block == m_pBytes) return;
        m_pInner->Free(block);
    }


private:
    uint8_t* m_pBytes;
    uint32_t m_nRemaining;
    uint32_t m_nLength;
    MFF::IAllocator* m_pInner;
    bool m_bObjectServed = false;
};
