/*
 * Splits lines or columns into smooth and detail values and joins them again. The forward
 * direction first predicts each odd sample from its even neighbours, then updates the even samples
 * with the resulting details. The inverse runs the two steps backwards: the even samples must be
 * restored first, because the odd ones are rebuilt from them. The column functions apply the row
 * steps to whole rows, while the line functions first gather even samples in a work buffer.
 */
#include "lift53.h"

namespace kelp {
namespace {

// Written as plain loops over 16-bit values so the compiler can keep them in
// 16-bit vector lanes.
inline int16_t Predict(int16_t odd, int16_t left, int16_t right)
{
    // The sum is cut to 16 bits before the shift: 30000 + 30000 wraps to -5536, which halves to
    // -2768. UnPredict wraps the same way, so the term still cancels.
    return static_cast<int16_t>(odd - (static_cast<int16_t>(left + right) >> 1));
}

inline int16_t Update(int16_t even, int16_t dl, int16_t dr)
{
    // The 2 rounds the quarter: details 3 and 2 give 7 >> 2 = 1, while -3 and -2 give -3 >> 2 =
    // -1.
    return static_cast<int16_t>(even + (static_cast<int16_t>(dl + dr + 2) >> 2));
}

inline int16_t UnUpdate(int16_t s, int16_t dl, int16_t dr)
{
    return static_cast<int16_t>(s - (static_cast<int16_t>(dl + dr + 2) >> 2));
}

inline int16_t UnPredict(int16_t d, int16_t left, int16_t right)
{
    return static_cast<int16_t>(d + (static_cast<int16_t>(left + right) >> 1));
}

}  // namespace

void LiftPredictRow(int16_t* __restrict d, const int16_t* __restrict odd, const int16_t* __restrict e0,
                    const int16_t* __restrict e1, int32_t width)
{
    for (int32_t c = 0; c < width; ++c)
        d[c] = Predict(odd[c], e0[c], e1[c]);
}

// d0 may be d1 (the first row), so only the output is restricted.
void LiftUpdateRow(int16_t* __restrict s, const int16_t* even, const int16_t* d0, const int16_t* d1, int32_t width)
{
    for (int32_t c = 0; c < width; ++c)
        s[c] = Update(even[c], d0[c], d1[c]);
}

void LiftUnUpdateRow(int16_t* __restrict even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width)
{
    for (int32_t c = 0; c < width; ++c)
        even[c] = UnUpdate(s[c], d0[c], d1[c]);
}

void LiftUnPredictRow(int16_t* __restrict odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width)
{
    for (int32_t c = 0; c < width; ++c)
        odd[c] = UnPredict(d[c], e0[c], e1[c]);
}

void LiftForwardLine(const int16_t* x, int32_t n, int16_t* s, int16_t* d, int32_t count, int16_t* work)
{
    int16_t* even = work;           // count + 1 values
    int16_t* odd = work + count + 1;  // count values
    int32_t i = 0;
    // Pairs that lie wholly inside the line need no mirroring; the next loop handles the rest
    // through Reflect.
    for (; i < count && 2 * i + 1 < n; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    for (; i < count; ++i) {
        even[i] = x[Reflect(2 * i, n)];
        odd[i] = x[Reflect(2 * i + 1, n)];
    }
    // The last prediction needs an even sample to its right. For n = 8 and count = 4, index 8
    // mirrors to x[6].
    even[count] = x[Reflect(2 * count, n)];
    for (i = 0; i < count; ++i)
        d[i] = Predict(odd[i], even[i], even[i + 1]);
    // No detail exists to the left of the first, so d[0] counts twice; LiftInverseLine must do the
    // same.
    s[0] = Update(even[0], d[0], d[0]);
    for (i = 1; i < count; ++i)
        s[i] = Update(even[i], d[i - 1], d[i]);
}

void LiftInverseLine(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    int16_t* even = work;
    even[0] = UnUpdate(s[0], d[0], d[0]);
    for (int32_t i = 1; i < m; ++i)
        even[i] = UnUpdate(s[i], d[i - 1], d[i]);
    // Even n: the sample past the end mirrors onto x[n - 2].
    even[m] = even[m - 1];
    for (int32_t i = 0; 2 * i + 1 < n; ++i) {
        x[2 * i] = even[i];
        x[2 * i + 1] = UnPredict(d[i], even[i], even[i + 1]);
    }
    // An odd n ends on an even sample with no odd partner: for n = 5 the loop writes x[0] to x[3],
    // and x[4] comes from even[2].
    if (n & 1)
        x[n - 1] = even[m - 1];
}

void LiftForwardColumns(const int16_t* x, ptrdiff_t xStride, int32_t n, int32_t width, int16_t* s, int16_t* d,
                        ptrdiff_t outStride, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* e0 = x + Reflect(2 * i, n) * xStride;
        const int16_t* o = x + Reflect(2 * i + 1, n) * xStride;
        const int16_t* e1 = x + Reflect(2 * i + 2, n) * xStride;
        LiftPredictRow(d + i * outStride, o, e0, e1, width);
    }
    // The even rows are read from x a second time, so the detail rows written above must not
    // overlap x.
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* even = x + Reflect(2 * i, n) * xStride;
        const int16_t* d1 = d + i * outStride;
        const int16_t* d0 = i > 0 ? d1 - outStride : d1;
        LiftUpdateRow(s + i * outStride, even, d0, d1, width);
    }
}

void LiftInverseColumns(const int16_t* s, const int16_t* d, ptrdiff_t inStride, int32_t n, int32_t width,
                        int16_t* x, ptrdiff_t xStride)
{
    const int32_t m = (n + 1) / 2;
    // Even rows go straight to their final places in x, where the second loop reads them as
    // neighbours of the odd rows.
    for (int32_t i = 0; i < m; ++i) {
        const int16_t* d1 = d + i * inStride;
        const int16_t* d0 = i > 0 ? d1 - inStride : d1;
        const int16_t* si = s + i * inStride;
        LiftUnUpdateRow(x + 2 * i * xStride, si, d0, d1, width);
    }
    for (int32_t i = 0; 2 * i + 1 < n; ++i) {
        const int16_t* e0 = x + 2 * i * xStride;
        // For n = 6 the last odd row, 5, has no row 6 below it, so row 4 serves on both sides.
        const int16_t* e1 = 2 * i + 2 < n ? e0 + 2 * xStride : e0;
        const int16_t* di = d + i * inStride;
        LiftUnPredictRow(x + (2 * i + 1) * xStride, di, e0, e1, width);
    }
}

}  // namespace kelp
