#pragma once
// Quantisation of two band rows at a time into band bytes, with the statistics
// the code models need. A portable version and an SSE2 version that gives the
// same bytes and counts; QuantiseRowPair picks the SSE2 one where it is built.

#include <cstdint>

namespace kelp {

struct TRowPairStats {
    uint32_t zeros = 0;
    uint32_t ones = 0;
    uint32_t sum = 0;
    uint32_t seen[2] = {0, 0};          // indices below 32 present in the upper and the lower row
    uint32_t laneMax[4] = {0, 0, 0, 0};  // upper even, upper odd, lower even, lower odd columns
};

// r0, r1: the two rows, width values each (width even). Bytes go to u and l in
// raster order, or, when blocks is set, as 2 x 2 blocks of four bytes at u.
void QuantiseRowPairScalar(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut,
                           uint32_t identityLimit, bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st);
void QuantiseRowPairSse2(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut,
                         uint32_t identityLimit, bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st);

inline void QuantiseRowPair(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut,
                            uint32_t identityLimit, bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st)
{
#if defined(__SSE2__)
    QuantiseRowPairSse2(r0, r1, width, lut, identityLimit, blocks, u, l, st);
#else
    QuantiseRowPairScalar(r0, r1, width, lut, identityLimit, blocks, u, l, st);
#endif
}

}  // namespace kelp
