#pragma once
// Stream headers and planes for the wavelet codec tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace wavtest {

inline std::array<uint8_t, 64> MakeHeader(uint16_t width, uint16_t height, uint16_t pitch, uint16_t flags,
                                          uint8_t version = 0x20, uint32_t magic = 0xCAEC0D)
{
    std::array<uint8_t, 64> h{};
    const uint32_t word0 = (magic & 0xFFFFFFu) | (static_cast<uint32_t>(version) << 24);
    std::memcpy(h.data(), &word0, 4);
    h[4] = static_cast<uint8_t>(flags);
    h[5] = static_cast<uint8_t>(flags >> 8);
    h[6] = static_cast<uint8_t>(pitch);
    h[7] = static_cast<uint8_t>(pitch >> 8);
    h[8] = static_cast<uint8_t>(width);
    h[9] = static_cast<uint8_t>(width >> 8);
    h[10] = static_cast<uint8_t>(height);
    h[11] = static_cast<uint8_t>(height >> 8);
    return h;
}

// A plane of exactly (rows - 1) * stride + width bytes, so that any read or write
// past its last row shows up under the address sanitizer.
struct Plane {
    uint32_t width = 0;
    uint32_t rows = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;

    Plane(uint32_t w, uint32_t h, uint32_t s) : width(w), rows(h), stride(s), bytes((h - 1) * s + w, 0) {}
    uint8_t& At(uint32_t x, uint32_t y) { return bytes[y * stride + x]; }
    uint8_t At(uint32_t x, uint32_t y) const { return bytes[y * stride + x]; }
};

inline void FillRandom(Plane& p, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (auto& b : p.bytes)
        b = static_cast<uint8_t>(rng());
}

}  // namespace wavtest
