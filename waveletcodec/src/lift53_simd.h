#pragma once
// Vector forms of the decoder's inverse steps (lift53_simd.cpp); same results as the
// plain loops, which stay as the reference.

#include <cstdint>

namespace kelp {

void LiftUnUpdateRowFast(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width);
void LiftUnPredictRowFast(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width);
void LiftInverseLineFast(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work);
// Each value clamped to -128 .. 127, plus 128.
void ClampRowToBytes(const int16_t* row, int32_t width, uint8_t* out);
// 'count' values (even) of a band row kept in 2 x 2 blocks: bytes 0 and 1 of every four
// from src, through the 256-entry lookup; identityLimit: indices up to it map to themselves.
void DequantiseBlockRow(const uint8_t* src, int32_t count, const int16_t* lookup, uint32_t identityLimit,
                        int16_t* out);

}  // namespace kelp
