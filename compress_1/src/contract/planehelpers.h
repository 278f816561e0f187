#pragma once
// Plane conversions shared by the codec-pack host and the decoder plug-ins: every picture they
// hand on is planar 4:2:0 (or grey), whatever layout their decoder gives.
#include <cstddef>
#include <cstdint>

namespace planehelpers {

// Semi-planar chroma (U and V interleaved) into two planes. `width` and `rows` count chroma
// samples, so one input row holds 2 x width bytes.
inline void SplitNv12Chroma(uint8_t* outU, uint8_t* outV, size_t outPitch, const uint8_t* in, ptrdiff_t inPitch,
                            uint32_t width, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = in + static_cast<ptrdiff_t>(r) * inPitch;
        uint8_t* u = outU + r * outPitch;
        uint8_t* v = outV + r * outPitch;
        for (uint32_t x = 0; x < width; ++x) {
            u[x] = row[2 * x];
            v[x] = row[2 * x + 1];
        }
    }
}

// 4:2:2 chroma to 4:2:0: each output row is the rounded mean of two input rows.
inline void Chroma422To420(uint8_t* out, size_t outPitch, const uint8_t* in, ptrdiff_t inPitch, uint32_t width,
                           uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* a = in + static_cast<ptrdiff_t>(2 * r) * inPitch;
        const uint8_t* b = a + inPitch;
        uint8_t* o = out + r * outPitch;
        for (uint32_t x = 0; x < width; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    }
}

// 4:4:4 chroma to 4:2:0: the rounded mean of each 2 x 2 block. `width` and `rows` are output sizes.
inline void Chroma444To420(uint8_t* out, size_t outPitch, const uint8_t* in, ptrdiff_t inPitch, uint32_t width,
                           uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* a = in + static_cast<ptrdiff_t>(2 * r) * inPitch;
        const uint8_t* b = a + inPitch;
        uint8_t* o = out + r * outPitch;
        for (uint32_t x = 0; x < width; ++x)
            o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// 16-bit little-endian samples (P010/P016 and the like, value in the high bits) to 8 bits by
// their high byte. `inPitch` is in bytes; `width` counts samples.
inline void HighBytes(uint8_t* out, size_t outPitch, const uint8_t* in, ptrdiff_t inPitch, uint32_t width,
                      uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = in + static_cast<ptrdiff_t>(r) * inPitch;
        uint8_t* o = out + r * outPitch;
        for (uint32_t x = 0; x < width; ++x) o[x] = row[2 * x + 1];
    }
}

}  // namespace planehelpers
