// C++ conveniences for programs that drive the codec through its exported functions:
// an owner for a stream handle and a writer of coded stream headers.
#pragma once

#include <cstdint>

#include "kelplib3.h"

namespace kelplib3 {

constexpr uint32_t kStreamMagic = 0xCAEC0D;
constexpr uint8_t kStreamVersion = 0x20;

// Flag bits of a coded stream header (bytes 4-5).
constexpr uint16_t kExtraSplitFlag = 0x0008;
constexpr uint16_t kChroma422Flags = 0x0000;
constexpr uint16_t kChroma420Flags = 0x0010;
constexpr uint16_t kChroma444Flags = 0x0030;
constexpr uint16_t kCodedStreamFlag = 0x0100;

// Owns one handle from DLL_VideoOpen; `h` is null when the header was refused.
struct Handle {
    void* h = nullptr;
    explicit Handle(const uint8_t* header) : h(DLL_VideoOpen(header)) {}
    ~Handle() { DLL_VideoClose(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Writes the first 12 bytes of a coded stream header for a picture whose pitch is its width;
// the rest of the 64 bytes is left as the caller has it.
inline void WriteStreamHeader(uint8_t* header, int width, int height, uint16_t flags) {
    const uint32_t word0 = kStreamMagic | (uint32_t{kStreamVersion} << 24);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(word0 >> (8 * i));
    header[4] = static_cast<uint8_t>(flags);
    header[5] = static_cast<uint8_t>(flags >> 8);
    header[6] = header[8] = static_cast<uint8_t>(width);
    header[7] = header[9] = static_cast<uint8_t>(width >> 8);
    header[10] = static_cast<uint8_t>(height);
    header[11] = static_cast<uint8_t>(height >> 8);
}

}  // namespace kelplib3
