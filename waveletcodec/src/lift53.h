#pragma once
// Reversible 5/3 lifting on signed 16-bit values. Sums wrap at 16 bits and
// shifts floor, as in 16-bit vector lanes, so the inverse undoes the forward
// step bit for bit. Edges: d[-1] = d[0]; past the end the line is
// mirrored without repeating its last sample.

#include <cstddef>
#include <cstdint>

namespace kelp {

// Index i >= 0 mirrored into [0, n).
inline int32_t Reflect(int32_t i, int32_t n)
{
    if (n <= 1)
        return 0;
    const int32_t period = 2 * (n - 1);
    i %= period;
    return i < n ? i : period - i;
}

// One line of n samples to 'count' smooth and 'count' detail values
// (count >= ceil(n / 2); values past ceil(n / 2) continue the mirror).
// work: 2 * count + 1 values.
void LiftForwardLine(const int16_t* x, int32_t n, int16_t* s, int16_t* d, int32_t count, int16_t* work);

// ceil(n / 2) smooth and detail values back to n samples. work: ceil(n / 2) + 1 values.
void LiftInverseLine(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work);

// One lifting step over whole rows (the column step, a row of columns at a time):
// d = odd - ((e0 + e1) >> 1); s = even + ((d0 + d1 + 2) >> 2); and their inverses.
void LiftPredictRow(int16_t* d, const int16_t* odd, const int16_t* e0, const int16_t* e1, int32_t width);
void LiftUpdateRow(int16_t* s, const int16_t* even, const int16_t* d0, const int16_t* d1, int32_t width);
void LiftUnUpdateRow(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width);
void LiftUnPredictRow(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width);

// The same down the columns of n rows of 'width' values, whole rows at a time.
void LiftForwardColumns(const int16_t* x, ptrdiff_t xStride, int32_t n, int32_t width, int16_t* s, int16_t* d,
                        ptrdiff_t outStride, int32_t count);
void LiftInverseColumns(const int16_t* s, const int16_t* d, ptrdiff_t inStride, int32_t n, int32_t width,
                        int16_t* x, ptrdiff_t xStride);

}  // namespace kelp
