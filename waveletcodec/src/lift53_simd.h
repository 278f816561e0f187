#pragma once
// Vector forms of the decoder's inverse steps (lift53_simd.cpp); same results as the
// plain loops, which stay as the reference.

#include <cstdint>

namespace kelp {

void LiftUnUpdateRowFast(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width);
void LiftUnPredictRowFast(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width);
// LiftUnUpdateRowFast(e, s, d0, d1) and then LiftUnPredictRowFast(s, d0, e0, e) in one pass:
// the next even row to e, the odd row between e0 and e over s.
void LiftUnUpdatePredictRowFast(int16_t* e, int16_t* s, const int16_t* d0, const int16_t* d1, const int16_t* e0,
                                int32_t width);
void LiftInverseLineFast(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work);
// Each value clamped to -128 .. 127, plus 128.
void ClampRowToBytes(const int16_t* row, int32_t width, uint8_t* out);
// LiftInverseLineFast and ClampRowToBytes in one: the rebuilt samples go out as bytes.
void LiftInverseLineToBytes(const int16_t* s, const int16_t* d, int32_t n, uint8_t* out, int16_t* work);
// Test hooks: how many vector forms of the inverse line and the plane write this CPU has
// (0 SSE2, 1 AVX2), and each run on its own.
int LiftLevels();
void LiftInverseLineAt(int level, const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work);
void LiftUnUpdatePredictRowAt(int level, int16_t* e, int16_t* s, const int16_t* d0, const int16_t* d1,
                              const int16_t* e0, int32_t width);
void ClampRowToBytesAt(int level, const int16_t* row, int32_t width, uint8_t* out);
void LiftInverseLineToBytesAt(int level, const int16_t* s, const int16_t* d, int32_t n, uint8_t* out,
                              int16_t* work);

// A level's dequantisation: the 256-entry byte-to-value lookup, and the magnitudes of
// indices 0 to 127 split into low and high bytes for vector table look-ups (indices past
// the quantiser table read its last entry, as the lookup does).
struct TDequantTable {
    int16_t values[256] = {};
    alignas(32) uint8_t low[128] = {};
    alignas(32) uint8_t high[128] = {};
    uint8_t lastIndex = 0;  // indices above it read its entry
    uint8_t groups = 1;     // groups of 16 indices up to lastIndex

    void Build(const uint16_t* table, uint32_t size);
};

// 'count' values (even) of a band row kept in 2 x 2 blocks: bytes 0 and 1 of every four
// from src, through the table.
void DequantiseBlockRow(const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* out);

// Both band rows of a block row at once (src at the row's first unit): bytes 0 and 1 of
// every four to 'even', bytes 2 and 3 to 'odd'. Reads each unit once instead of twice.
void DequantiseBlockRowPair(const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* even,
                            int16_t* odd);
void DequantiseBlockRowPairAt(int level, const uint8_t* src, int32_t count, const TDequantTable& table,
                              int16_t* even, int16_t* odd);

// Test hook: the vector forms this CPU has (0 SSE2, 1 AVX2, 2 AVX-512), each run on its own.
int DequantiseLevels();
void DequantiseBlockRowAt(int level, const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* out);

}  // namespace kelp
