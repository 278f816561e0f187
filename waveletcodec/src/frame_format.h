#pragma once
// Frame header and chunk header words of a coded frame.

#include <cstdint>

#include "bitstream.h"

namespace kelp {

constexpr unsigned kFrameHeaderSize = 24;
constexpr uint32_t kFrameGuard = 0xFFFFFFFFu;
constexpr uint32_t kEmptyChunk = 0x01000001u;
constexpr uint32_t kEmptyExtraChunk = 0x00000001u;
constexpr uint32_t kMaxFrameWords = 300000;
// The extra chunk's length is read from bits 0-23 everywhere (writer, decoder and
// truncation alike): it covers the largest frame, and the empty word 0x01000001 that
// truncation leaves in place of an extra chunk still reads as length 1.
constexpr uint32_t kExtraLengthMask = 0x00FFFFFFu;

// Frame flags (bytes 20-21).
constexpr uint16_t kFrameTypeMask = 0x0003;
constexpr uint16_t kFrameGrey = 0x0004;
constexpr uint16_t kFramePlaneAfterPlane = 0x0008;
constexpr uint16_t kFrameRepeat = 0x0010;
// Coding flags (bytes 22-23).
constexpr uint16_t kCodingDelta = 0x0001;

// Byte offsets of the header fields.
constexpr unsigned kFrameSizeAt = 4;
constexpr unsigned kFrameChecksumAt = 8;
constexpr unsigned kFrameCallerWordAt = 16;
constexpr unsigned kFrameFlagsAt = 20;
constexpr unsigned kFrameCodingFlagsAt = 22;

inline uint16_t LoadHalf(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void StoreHalf(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Sum of the six 4-bit groups of a 24-bit value, modulo 16.
inline uint32_t CheckNibble(uint32_t value24)
{
    uint32_t s = 0;
    for (int i = 0; i < 6; ++i)
        s += (value24 >> (4 * i)) & 15u;
    return s & 15u;
}

inline bool NibbleValid(uint32_t word) { return ((word >> 24) & 15u) == CheckNibble(word & 0xFFFFFFu); }

inline uint32_t MakeChunkWord(uint32_t value24) { return (value24 & 0xFFFFFFu) | (CheckNibble(value24) << 24); }

// Checks a reader applies before handing a frame to the decoder.
inline bool FrameLooksValid(const uint8_t* frame, uint64_t available)
{
    if (!frame || available < kFrameHeaderSize)
        return false;
    if (LoadWord(frame) != kFrameGuard)
        return false;
    const uint32_t words = (LoadWord(frame + kFrameSizeAt) >> 2) & 0x3FFFFFu;
    if (words <= 6 || words > kMaxFrameWords || uint64_t(words) * 4 > available)
        return false;
    uint32_t sum = 0;
    for (uint32_t i = 6; i < words; ++i)
        sum += LoadWord(frame + 4 * i);
    return (sum & 0x7FFFFFFFu) == LoadWord(frame + kFrameChecksumAt);
}

}  // namespace kelp
