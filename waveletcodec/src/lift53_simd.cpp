// Vector forms of the inverse lifting steps, the plane write and the dequantisation of
// block rows. SSE2 is the baseline; the row steps also come in AVX2, picked once at run
// time. Every form gives the bytes and values of the plain loops in lift53.cpp and tcom.cpp.
#include "lift53_simd.h"

#include <array>

#include <emmintrin.h>
#include <immintrin.h>

#include "band_quant.h"

namespace kelp {
namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// s - ((d0 + d1 + 2) >> 2), 16-bit lanes with wrapping sums and arithmetic shifts.
inline __m128i UnUpdate(__m128i s, __m128i d0, __m128i d1)
{
    const __m128i t = _mm_add_epi16(_mm_add_epi16(d0, d1), _mm_set1_epi16(2));
    return _mm_sub_epi16(s, _mm_srai_epi16(t, 2));
}

inline __m128i UnPredict(__m128i d, __m128i e0, __m128i e1)
{
    return _mm_add_epi16(d, _mm_srai_epi16(_mm_add_epi16(e0, e1), 1));
}

void UnUpdateRowSse2(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width)
{
    int32_t c = 0;
    for (; c + 8 <= width; c += 8)
        Store(even + c, UnUpdate(Load(s + c), Load(d0 + c), Load(d1 + c)));
    for (; c < width; ++c)
        even[c] = static_cast<int16_t>(s[c] - (static_cast<int16_t>(d0[c] + d1[c] + 2) >> 2));
}

void UnPredictRowSse2(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width)
{
    int32_t c = 0;
    for (; c + 8 <= width; c += 8)
        Store(odd + c, UnPredict(Load(d + c), Load(e0 + c), Load(e1 + c)));
    for (; c < width; ++c)
        odd[c] = static_cast<int16_t>(d[c] + (static_cast<int16_t>(e0[c] + e1[c]) >> 1));
}

// Both column steps of a row pair in one pass: e = s - ((d0 + d1 + 2) >> 2), then the odd
// row d0 + ((e0 + e) >> 1) over s, which each column reads before it writes.
void UnUpdatePredictRowSse2(int16_t* e, int16_t* s, const int16_t* d0, const int16_t* d1, const int16_t* e0,
                            int32_t width)
{
    int32_t c = 0;
    for (; c + 8 <= width; c += 8) {
        const __m128i dv = Load(d0 + c);
        const __m128i ev = UnUpdate(Load(s + c), dv, Load(d1 + c));
        Store(e + c, ev);
        Store(s + c, UnPredict(dv, Load(e0 + c), ev));
    }
    for (; c < width; ++c) {
        const int16_t ev = static_cast<int16_t>(s[c] - (static_cast<int16_t>(d0[c] + d1[c] + 2) >> 2));
        e[c] = ev;
        s[c] = static_cast<int16_t>(d0[c] + (static_cast<int16_t>(e0[c] + ev) >> 1));
    }
}

__attribute__((target("avx2"))) void UnUpdateRowAvx2(int16_t* even, const int16_t* s, const int16_t* d0,
                                                      const int16_t* d1, int32_t width)
{
    int32_t c = 0;
    const __m256i two = _mm256_set1_epi16(2);
    for (; c + 16 <= width; c += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d0 + c));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d1 + c));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + c));
        const __m256i t = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + c), _mm256_sub_epi16(v, t));
    }
    for (; c < width; ++c)
        even[c] = static_cast<int16_t>(s[c] - (static_cast<int16_t>(d0[c] + d1[c] + 2) >> 2));
}

__attribute__((target("avx2"))) void UnPredictRowAvx2(int16_t* odd, const int16_t* d, const int16_t* e0,
                                                       const int16_t* e1, int32_t width)
{
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e0 + c));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e1 + c));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + c));
        const __m256i t = _mm256_srai_epi16(_mm256_add_epi16(a, b), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + c), _mm256_add_epi16(v, t));
    }
    for (; c < width; ++c)
        odd[c] = static_cast<int16_t>(d[c] + (static_cast<int16_t>(e0[c] + e1[c]) >> 1));
}

__attribute__((target("avx2"))) void UnUpdatePredictRowAvx2(int16_t* e, int16_t* s, const int16_t* d0,
                                                             const int16_t* d1, const int16_t* e0, int32_t width)
{
    int32_t c = 0;
    const __m256i two = _mm256_set1_epi16(2);
#pragma GCC unroll 2
    for (; c + 16 <= width; c += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d0 + c));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d1 + c));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + c));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e0 + c));
        const __m256i ev = _mm256_sub_epi16(v, _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + c), ev);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + c),
                            _mm256_add_epi16(a, _mm256_srai_epi16(_mm256_add_epi16(p, ev), 1)));
    }
    UnUpdatePredictRowSse2(e + c, s + c, d0 + c, d1 + c, e0 + c, width - c);
}

void InverseLineSse2(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work);
void ClampRowSse2(const int16_t* row, int32_t width, uint8_t* out);

// The odd sample between even[i] and even[i + 1], as the plain loop makes it.
inline int16_t OddSample(const int16_t* d, const int16_t* even, int32_t i)
{
    return static_cast<int16_t>(d[i] + (static_cast<int16_t>(even[i] + even[i + 1]) >> 1));
}

inline uint8_t Sample(uint8_t*, int16_t v) { return ClampToByte(v); }
inline int16_t Sample(int16_t*, int16_t v) { return v; }

// Even values k to k + 15 (1 <= k, k + 15 < m): s - ((d[k - 1] + d[k] + 2) >> 2).
__attribute__((target("avx2"), always_inline)) inline __m256i EvenAvx2(const int16_t* s, const int16_t* d, int32_t k)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k - 1));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
    return _mm256_sub_epi16(v, _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(2)), 2));
}

// Pairs i to i + 15 (even, odd) out: words with the 128-bit halves of the interleave put back
// in order by a cross-lane permute, or bytes, where packing the halves lane by lane already
// puts the 32 bytes in order.
__attribute__((target("avx2"), always_inline)) inline void PutPairsAvx2(int16_t* x, int32_t i, __m256i e, __m256i o)
{
    const __m256i lo = _mm256_unpacklo_epi16(e, o);  // pairs 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(e, o);  // pairs 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 2 * i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"), always_inline)) inline void PutPairsAvx2(uint8_t* x, int32_t i, __m256i e, __m256i o)
{
    const __m256i bytes = _mm256_packs_epi16(_mm256_unpacklo_epi16(e, o), _mm256_unpackhi_epi16(e, o));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 2 * i),
                        _mm256_xor_si256(bytes, _mm256_set1_epi8(static_cast<char>(0x80))));
}

// As InverseLineSse2, 16 pairs a step: even values first, then the odd ones between them.
template <class Out>
__attribute__((target("avx2"), always_inline)) inline void InverseLineTwoPassAvx2(const int16_t* s, const int16_t* d,
                                                                                 int32_t n, Out* x, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    const int32_t pairs = n / 2;
    int16_t* even = work;
    even[0] = static_cast<int16_t>(s[0] - (static_cast<int16_t>(d[0] + d[0] + 2) >> 2));
    int32_t k = 1;
    for (; k + 16 <= m; k += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + k), EvenAvx2(s, d, k));
    for (; k < m; ++k)
        even[k] = static_cast<int16_t>(s[k] - (static_cast<int16_t>(d[k - 1] + d[k] + 2) >> 2));
    even[m] = even[m - 1];
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + i));
        const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + i + 1));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        PutPairsAvx2(x, i, e0, _mm256_add_epi16(dv, _mm256_srai_epi16(_mm256_add_epi16(e0, e1), 1)));
    }
    for (; i < pairs; ++i) {
        x[2 * i] = Sample(x, even[i]);
        x[2 * i + 1] = Sample(x, OddSample(d, even, i));
    }
    if (n & 1)
        x[n - 1] = Sample(x, even[m - 1]);
}

// Long lines in one pass: each step makes the next 16 even values, and the ones shifted by
// one come from two registers instead of a store and a reload. The first pair (d[-1] is
// d[0]) goes alone; the last pairs, whose reads must stay inside the line, go the two-pass
// way from 16 values back, their last vector overlapping the one before (it writes the
// same samples again) so that no pair is left to a scalar loop.
template <class Out>
__attribute__((target("avx2"), always_inline)) inline void InverseLineAvx2Into(const int16_t* s, const int16_t* d,
                                                                              int32_t n, Out* x, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    if (m < 49) {
        InverseLineTwoPassAvx2(s, d, n, x, work);
        return;
    }
    const int32_t pairs = n / 2;
    const int16_t e0 = static_cast<int16_t>(s[0] - (static_cast<int16_t>(d[0] + d[0] + 2) >> 2));
    const int16_t e1 = static_cast<int16_t>(s[1] - (static_cast<int16_t>(d[0] + d[1] + 2) >> 2));
    x[0] = Sample(x, e0);
    x[1] = Sample(x, static_cast<int16_t>(d[0] + (static_cast<int16_t>(e0 + e1) >> 1)));
    int32_t i = 1;
    __m256i cur = EvenAvx2(s, d, 1);
    // Two steps a pass: the loop's own count and the register copy between steps go.
#pragma GCC unroll 2
    for (; i + 32 <= m; i += 16) {
        const __m256i next = EvenAvx2(s, d, i + 16);
        const __m256i shifted = _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, 2);
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        PutPairsAvx2(x, i, cur, _mm256_add_epi16(dv, _mm256_srai_epi16(_mm256_add_epi16(cur, shifted), 1)));
        cur = next;
    }
    // Here 17 <= i, m - 32 < i <= m - 16 and i <= pairs: even[k] for k from b = i - 16 to m
    // at work[k - b], then pairs i to pairs - 1.
    const int32_t b = i - 16;
    int16_t* even = work;
    for (int32_t k = b;; k += 16) {
        if (k + 16 > m)
            k = m - 16;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + (k - b)), EvenAvx2(s, d, k));
        if (k + 16 >= m)
            break;
    }
    even[m - b] = even[m - 1 - b];
    for (int32_t p = i; p < pairs; p += 16) {
        if (p + 16 > pairs)
            p = pairs - 16;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + (p - b)));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + (p - b) + 1));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + p));
        PutPairsAvx2(x, p, v0, _mm256_add_epi16(dv, _mm256_srai_epi16(_mm256_add_epi16(v0, v1), 1)));
    }
    if (n & 1)
        x[n - 1] = Sample(x, even[m - 1 - b]);
}

__attribute__((target("avx2"))) void InverseLineAvx2(const int16_t* s, const int16_t* d, int32_t n, int16_t* x,
                                                     int16_t* work)
{
    InverseLineAvx2Into(s, d, n, x, work);
}

// As InverseLineAvx2 with the clamp to bytes on the way out.
__attribute__((target("avx2"))) void InverseLineBytesAvx2(const int16_t* s, const int16_t* d, int32_t n,
                                                          uint8_t* out, int16_t* work)
{
    InverseLineAvx2Into(s, d, n, out, work);
}

__attribute__((target("avx2"))) void ClampRowAvx2(const int16_t* row, int32_t width, uint8_t* out)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 16));
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);  // -128 .. 127, in order
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_xor_si256(v, bias));
    }
    ClampRowSse2(row + x, width - x, out + x);
}

using RowStep = void (*)(int16_t*, const int16_t*, const int16_t*, const int16_t*, int32_t);
using RowPairStep = void (*)(int16_t*, int16_t*, const int16_t*, const int16_t*, const int16_t*, int32_t);
using LineStep = void (*)(const int16_t*, const int16_t*, int32_t, int16_t*, int16_t*);
using ClampStep = void (*)(const int16_t*, int32_t, uint8_t*);
using LineBytesStep = void (*)(const int16_t*, const int16_t*, int32_t, uint8_t*, int16_t*);

void InverseLineBytesSse2(const int16_t* s, const int16_t* d, int32_t n, uint8_t* out, int16_t* work);

struct TRowSteps {
    RowStep unUpdate;
    RowStep unPredict;
    RowPairStep unUpdatePredict;
    LineStep inverseLine;
    ClampStep clamp;
    LineBytesStep inverseLineBytes;
};

TRowSteps PickRowSteps()
{
    __builtin_cpu_init();  // at load, maybe before the compiler's run-time has read the CPU
    if (__builtin_cpu_supports("avx2"))
        return {UnUpdateRowAvx2, UnPredictRowAvx2, UnUpdatePredictRowAvx2, InverseLineAvx2, ClampRowAvx2,
                InverseLineBytesAvx2};
    return {UnUpdateRowSse2, UnPredictRowSse2, UnUpdatePredictRowSse2, InverseLineSse2, ClampRowSse2,
            InverseLineBytesSse2};
}

// Picked when the library loads, so that a call pays no first-use check (which made every
// one of these thin entry points save and restore all of its arguments).
const TRowSteps kRowSteps = PickRowSteps();

const TRowSteps& RowSteps() { return kRowSteps; }

}  // namespace

void LiftUnUpdateRowFast(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width)
{
    RowSteps().unUpdate(even, s, d0, d1, width);
}

void LiftUnPredictRowFast(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width)
{
    RowSteps().unPredict(odd, d, e0, e1, width);
}

void LiftUnUpdatePredictRowFast(int16_t* e, int16_t* s, const int16_t* d0, const int16_t* d1, const int16_t* e0,
                                int32_t width)
{
    RowSteps().unUpdatePredict(e, s, d0, d1, e0, width);
}

void LiftUnUpdatePredictRowAt(int level, int16_t* e, int16_t* s, const int16_t* d0, const int16_t* d1,
                              const int16_t* e0, int32_t width)
{
    (level >= 1 && LiftLevels() > 1 ? UnUpdatePredictRowAvx2 : UnUpdatePredictRowSse2)(e, s, d0, d1, e0, width);
}

void LiftInverseLineFast(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work)
{
    RowSteps().inverseLine(s, d, n, x, work);
}

void ClampRowToBytes(const int16_t* row, int32_t width, uint8_t* out) { RowSteps().clamp(row, width, out); }

void LiftInverseLineToBytes(const int16_t* s, const int16_t* d, int32_t n, uint8_t* out, int16_t* work)
{
    RowSteps().inverseLineBytes(s, d, n, out, work);
}

void LiftInverseLineToBytesAt(int level, const int16_t* s, const int16_t* d, int32_t n, uint8_t* out,
                              int16_t* work)
{
    (level >= 1 && LiftLevels() > 1 ? InverseLineBytesAvx2 : InverseLineBytesSse2)(s, d, n, out, work);
}

int LiftLevels() { return __builtin_cpu_supports("avx2") ? 2 : 1; }

void LiftInverseLineAt(int level, const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work)
{
    (level >= 1 && LiftLevels() > 1 ? InverseLineAvx2 : InverseLineSse2)(s, d, n, x, work);
}

void ClampRowToBytesAt(int level, const int16_t* row, int32_t width, uint8_t* out)
{
    (level >= 1 && LiftLevels() > 1 ? ClampRowAvx2 : ClampRowSse2)(row, width, out);
}

namespace {

// The even values of a line into `even` (each needs d[i - 1] and d[i]), with one copy of the last
// past the end so the odd step can read even[i + 1] for every pair.
void InverseEvensSse2(const int16_t* s, const int16_t* d, int32_t m, int16_t* even)
{
    even[0] = static_cast<int16_t>(s[0] - (static_cast<int16_t>(d[0] + d[0] + 2) >> 2));
    int32_t i = 1;
    for (; i + 8 <= m; i += 8)
        Store(even + i, UnUpdate(Load(s + i), Load(d + i - 1), Load(d + i)));
    for (; i < m; ++i)
        even[i] = static_cast<int16_t>(s[i] - (static_cast<int16_t>(d[i - 1] + d[i] + 2) >> 2));
    even[m] = even[m - 1];
}

// As LiftInverseLine: even values first, then the odd ones between them, interleaved on the way out.
void InverseLineSse2(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    int16_t* even = work;
    InverseEvensSse2(s, d, m, even);
    const int32_t pairs = n / 2;  // 2i + 1 < n
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i e0 = Load(even + i);
        const __m128i o = UnPredict(Load(d + i), e0, Load(even + i + 1));
        Store(x + 2 * i, _mm_unpacklo_epi16(e0, o));
        Store(x + 2 * i + 8, _mm_unpackhi_epi16(e0, o));
    }
    for (; i < pairs; ++i) {
        x[2 * i] = even[i];
        x[2 * i + 1] = static_cast<int16_t>(d[i] + (static_cast<int16_t>(even[i] + even[i + 1]) >> 1));
    }
    if (n & 1)
        x[n - 1] = even[m - 1];
}

void InverseLineBytesSse2(const int16_t* s, const int16_t* d, int32_t n, uint8_t* out, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    int16_t* even = work;
    InverseEvensSse2(s, d, m, even);
    const int32_t pairs = n / 2;
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i e0 = Load(even + i);
        const __m128i o = UnPredict(Load(d + i), e0, Load(even + i + 1));
        const __m128i bytes = _mm_packs_epi16(_mm_unpacklo_epi16(e0, o), _mm_unpackhi_epi16(e0, o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_xor_si128(bytes, bias));
    }
    for (; i < pairs; ++i) {
        out[2 * i] = ClampToByte(even[i]);
        out[2 * i + 1] = ClampToByte(OddSample(d, even, i));
    }
    if (n & 1)
        out[n - 1] = ClampToByte(even[m - 1]);
}

void ClampRowSse2(const int16_t* row, int32_t width, uint8_t* out)
{
    int32_t x = 0;
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_packs_epi16(Load(row + x), Load(row + x + 8));  // -128 .. 127
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(v, bias));
    }
    for (; x < width; ++x)
        out[x] = ClampToByte(row[x]);
}

}  // namespace

void TDequantTable::Build(const uint16_t* table, uint32_t size)
{
    for (int f = 0; f < 256; ++f)
        values[f] = DequantiseByte(static_cast<uint8_t>(f), table, size);
    const uint32_t last = size == 0 ? 0 : (size > 128 ? 127 : size - 1);
    lastIndex = static_cast<uint8_t>(last);
    groups = static_cast<uint8_t>(last / 16 + 1);
    for (uint32_t i = 0; i < 128; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[2 * (i < last ? i : last)]);
        low[i] = static_cast<uint8_t>(v);
        high[i] = static_cast<uint8_t>(v >> 8);
    }
}

namespace {

void DequantiseBlockRowScalar(const uint8_t* src, int32_t from, int32_t count, const int16_t* values, int16_t* out)
{
    for (int32_t x = from; x < count; x += 2) {
        out[x] = values[src[2 * x]];
        out[x + 1] = values[src[2 * x + 1]];
    }
}

// Sixteen values at a time through the byte lookup; the loads and stores are what the
// plain loop does, only without its index arithmetic.
void DequantiseBlockRowSse2(const uint8_t* src, int32_t count, const TDequantTable& t, int16_t* out)
{
    const int16_t* values = t.values;
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const uint8_t* p = src + 2 * x;
        for (int k = 0; k < 8; ++k) {
            out[x + 2 * k] = values[p[4 * k]];
            out[x + 2 * k + 1] = values[p[4 * k + 1]];
        }
    }
    DequantiseBlockRowScalar(src, x, count, values, out);
}

// Group g of 16 magnitude bytes in both lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i GroupAvx2(const uint8_t* bytes, int g)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * g)));
}

// Indices spread over several groups of 16: one look-up per group, each giving 0 outside
// its own group (index bits 4-6 cleared only inside group g; the added bias sets bit 7, the
// shuffle's zeroing bit, everywhere else), the results or-ed together. Rare, so the groups
// are loaded here rather than kept in registers for every call.
__attribute__((target("avx2"), always_inline)) inline void LookUpGroupsAvx2(__m256i idx, const TDequantTable& t,
                                                                           __m256i& vlo, __m256i& vhi)
{
    const __m256i bias = _mm256_set1_epi8(0x70);
    for (int g = 0; g < t.groups; ++g) {
        const __m256i sel =
            _mm256_adds_epu8(_mm256_xor_si256(idx, _mm256_set1_epi8(static_cast<char>(g << 4))), bias);
        vlo = _mm256_or_si256(vlo, _mm256_shuffle_epi8(GroupAvx2(t.low, g), sel));
        vhi = _mm256_or_si256(vhi, _mm256_shuffle_epi8(GroupAvx2(t.high, g), sel));
    }
}

// 32 values a step: the value pairs of 16 units packed to 32 bytes, their indices looked up
// 16 at a time in the low and high magnitude bytes (a byte shuffle per group of 16 indices,
// which gives 0 for an index outside the group), the sign applied to the words.
__attribute__((target("avx2"))) void DequantiseBlockRowAvx2(const uint8_t* src, int32_t count,
                                                             const TDequantTable& t, int16_t* out)
{
    const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
    const __m256i m7f = _mm256_set1_epi8(0x7F);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i last = _mm256_set1_epi8(static_cast<char>(t.lastIndex));
    const __m256i groupBits = _mm256_set1_epi8(0x70);
    const __m256i lo0 = GroupAvx2(t.low, 0);
    const __m256i hi0 = GroupAvx2(t.high, 0);
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x + 32));
        // Word pairs of values 0-7, 16-23 | 8-15, 24-31, then in order.
        const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(a, lowWord), _mm256_and_si256(b, lowWord));
        const __m256i f = _mm256_permute4x64_epi64(packed, 0xD8);
        const __m256i idx = _mm256_min_epu8(_mm256_and_si256(_mm256_srli_epi16(f, 1), m7f), last);
        __m256i vlo = _mm256_setzero_si256();
        __m256i vhi = _mm256_setzero_si256();
        if (_mm256_testz_si256(idx, groupBits)) {
            // All 32 indices in the first group (most of a band): one look-up, no selection.
            vlo = _mm256_shuffle_epi8(lo0, idx);
            vhi = _mm256_shuffle_epi8(hi0, idx);
        } else {
            LookUpGroupsAvx2(idx, t, vlo, vhi);
        }
        const __m256i sign = _mm256_cmpeq_epi8(_mm256_and_si256(f, one), one);
        const __m256i s0 = _mm256_unpacklo_epi8(sign, sign);
        const __m256i s1 = _mm256_unpackhi_epi8(sign, sign);
        __m256i w0 = _mm256_unpacklo_epi8(vlo, vhi);  // values 0-7 | 16-23
        __m256i w1 = _mm256_unpackhi_epi8(vlo, vhi);  // values 8-15 | 24-31
        w0 = _mm256_sub_epi16(_mm256_xor_si256(w0, s0), s0);
        w1 = _mm256_sub_epi16(_mm256_xor_si256(w1, s1), s1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(w0, w1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16), _mm256_permute2x128_si256(w0, w1, 0x31));
    }
    DequantiseBlockRowScalar(src, x, count, t.values, out);
}

void DequantiseBlockRowPairScalar(const uint8_t* src, int32_t from, int32_t count, const int16_t* values,
                                  int16_t* even, int16_t* odd)
{
    for (int32_t x = from; x < count; x += 2) {
        even[x] = values[src[2 * x]];
        even[x + 1] = values[src[2 * x + 1]];
        odd[x] = values[src[2 * x + 2]];
        odd[x + 1] = values[src[2 * x + 3]];
    }
}

void DequantiseBlockRowPairSse2(const uint8_t* src, int32_t count, const TDequantTable& t, int16_t* even,
                                int16_t* odd)
{
    DequantiseBlockRowSse2(src, count, t, even);
    DequantiseBlockRowSse2(src + 2, count, t, odd);
}

// Eight units (16 values of each row) a step: every byte of the load is a coefficient, so
// one look-up serves both rows; the words are split into the rows afterwards.
__attribute__((target("avx2"))) void DequantiseBlockRowPairAvx2(const uint8_t* src, int32_t count,
                                                                 const TDequantTable& t, int16_t* even,
                                                                 int16_t* odd)
{
    const __m256i m7f = _mm256_set1_epi8(0x7F);
    const __m256i last = _mm256_set1_epi8(static_cast<char>(t.lastIndex));
    const __m256i groupBits = _mm256_set1_epi8(0x70);
    const __m256i upperGroupBits = _mm256_set1_epi8(0x60);
    const int groups = t.groups;
    // The first two groups serve nearly every step; the tables always hold both.
    const __m256i lo0 = GroupAvx2(t.low, 0);
    const __m256i hi0 = GroupAvx2(t.high, 0);
    const __m256i lo1 = GroupAvx2(t.low, 1);
    const __m256i hi1 = GroupAvx2(t.high, 1);
    // Index 0 (either sign) is value 0 in every table, and most units of the finer bands are
    // all zero: eight of them are stored as zeros without a look-up.
    const bool zeroIsZero = t.values[0] == 0 && t.values[1] == 0;
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x));
        const __m256i idx = _mm256_min_epu8(_mm256_and_si256(_mm256_srli_epi16(f, 1), m7f), last);
        if (zeroIsZero && _mm256_testz_si256(idx, idx)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + x), _mm256_setzero_si256());
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + x), _mm256_setzero_si256());
            continue;
        }
        __m256i vlo = _mm256_setzero_si256();
        __m256i vhi = _mm256_setzero_si256();
        if (_mm256_testz_si256(idx, groupBits)) {
            vlo = _mm256_shuffle_epi8(lo0, idx);
            vhi = _mm256_shuffle_epi8(hi0, idx);
        } else if (groups >= 2 && _mm256_testz_si256(idx, upperGroupBits)) {
            // All below 32: both first groups looked up, index bit 4 (moved to bit 7) picks.
            const __m256i pick = _mm256_slli_epi16(idx, 3);
            vlo = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo0, idx), _mm256_shuffle_epi8(lo1, idx), pick);
            vhi = _mm256_blendv_epi8(_mm256_shuffle_epi8(hi0, idx), _mm256_shuffle_epi8(hi1, idx), pick);
        } else {
            LookUpGroupsAvx2(idx, t, vlo, vhi);
        }
        // Each byte's sign bit moved to its top bit; as the high byte of a word whose low byte
        // is 0x7F it makes the word below 0 exactly for a negative value, which psignw negates.
        const __m256i sign = _mm256_slli_epi16(f, 7);
        const __m256i s0 = _mm256_unpacklo_epi8(m7f, sign);
        const __m256i s1 = _mm256_unpackhi_epi8(m7f, sign);
        // Units 0, 1 | 4, 5 and 2, 3 | 6, 7; a unit is two words of the even row, then two
        // of the odd one.
        __m256i w0 = _mm256_sign_epi16(_mm256_unpacklo_epi8(vlo, vhi), s0);
        __m256i w1 = _mm256_sign_epi16(_mm256_unpackhi_epi8(vlo, vhi), s1);
        w0 = _mm256_shuffle_epi32(w0, _MM_SHUFFLE(3, 1, 2, 0));  // even 0, 1, odd 0, 1 | 4, 5, 4, 5
        w1 = _mm256_shuffle_epi32(w1, _MM_SHUFFLE(3, 1, 2, 0));  // even 2, 3, odd 2, 3 | 6, 7, 6, 7
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + x), _mm256_unpacklo_epi64(w0, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + x), _mm256_unpackhi_epi64(w0, w1));
    }
    DequantiseBlockRowPairScalar(src, x, count, t.values, even, odd);
}

// Word indices 0, 2, 4, ...: the first word of every unit's half.
alignas(64) constexpr uint16_t kEvenWords[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
                                                 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62};

// Byte 2k of a word from the low magnitude bytes, byte 2k + 1 from the high ones (value k,
// or k + 32 for the second table).
constexpr std::array<std::array<uint8_t, 64>, 2> WordOrder()
{
    std::array<std::array<uint8_t, 64>, 2> order{};
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 32; ++k) {
            order[h][2 * k] = static_cast<uint8_t>(32 * h + k);
            order[h][2 * k + 1] = static_cast<uint8_t>(64 + 32 * h + k);
        }
    return order;
}
alignas(64) constexpr std::array<std::array<uint8_t, 64>, 2> kWordOrder = WordOrder();

// 64 values a step: the 128 magnitude bytes are one two-register byte permute.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void DequantiseBlockRowAvx512(const uint8_t* src,
                                                                                      int32_t count,
                                                                                      const TDequantTable& t,
                                                                                      int16_t* out)
{
    const __m512i lo0 = _mm512_loadu_si512(t.low);
    const __m512i lo1 = _mm512_loadu_si512(t.low + 64);
    const __m512i hi0 = _mm512_loadu_si512(t.high);
    const __m512i hi1 = _mm512_loadu_si512(t.high + 64);
    const __m512i m7f = _mm512_set1_epi8(0x7F);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i last = _mm512_set1_epi8(static_cast<char>(t.lastIndex));
    const __m512i evenWords = _mm512_loadu_si512(kEvenWords);
    const __m512i order0 = _mm512_loadu_si512(kWordOrder[0].data());
    const __m512i order1 = _mm512_loadu_si512(kWordOrder[1].data());
    const __m512i zero = _mm512_setzero_si512();
    for (int32_t x = 0; x < count; x += 64) {
        // The low word of every unit's half, from two loads of 32 units' worth; the last step
        // of a row loads and stores only what is left of it (masked-off bytes are not read).
        const int32_t left = count - x;
        const uint64_t bytes = left >= 64 ? 128 : 2 * static_cast<uint64_t>(left);
        const __mmask64 m0 = bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
        const __mmask64 m1 = bytes >= 128 ? ~__mmask64{0} : bytes <= 64 ? 0 : (__mmask64{1} << (bytes - 64)) - 1;
        const __m512i f = _mm512_permutex2var_epi16(_mm512_maskz_loadu_epi8(m0, src + 2 * x), evenWords,
                                                    _mm512_maskz_loadu_epi8(m1, src + 2 * x + 64));
        const __m512i idx = _mm512_min_epu8(_mm512_and_si512(_mm512_srli_epi16(f, 1), m7f), last);
        const __m512i vlo = _mm512_permutex2var_epi8(lo0, idx, lo1);
        const __m512i vhi = _mm512_permutex2var_epi8(hi0, idx, hi1);
        const __mmask64 sign = _mm512_test_epi8_mask(f, one);
        __m512i w0 = _mm512_permutex2var_epi8(vlo, order0, vhi);
        __m512i w1 = _mm512_permutex2var_epi8(vlo, order1, vhi);
        w0 = _mm512_mask_sub_epi16(w0, static_cast<__mmask32>(sign), zero, w0);
        w1 = _mm512_mask_sub_epi16(w1, static_cast<__mmask32>(sign >> 32), zero, w1);
        const __mmask32 s0 = left >= 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
        const __mmask32 s1 = left >= 64 ? ~__mmask32{0} : left <= 32 ? 0 : (__mmask32{1} << (left - 32)) - 1;
        _mm512_mask_storeu_epi16(out + x, s0, w0);
        _mm512_mask_storeu_epi16(out + x + 32, s1, w1);
    }
}

using DequantStep = void (*)(const uint8_t*, int32_t, const TDequantTable&, int16_t*);

int PickDequantLevel()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return 2;
    return __builtin_cpu_supports("avx2") ? 1 : 0;
}

const int kDequantLevel = PickDequantLevel();

int DequantLevel() { return kDequantLevel; }

DequantStep DequantAt(int level)
{
    return level >= 2 ? DequantiseBlockRowAvx512 : level == 1 ? DequantiseBlockRowAvx2 : DequantiseBlockRowSse2;
}


using DequantPairStep = void (*)(const uint8_t*, int32_t, const TDequantTable&, int16_t*, int16_t*);

// The AVX-512 form is not used for pairs: the AVX2 one serves any CPU that has both.
DequantPairStep DequantPairAt(int level)
{
    return level >= 1 ? DequantiseBlockRowPairAvx2 : DequantiseBlockRowPairSse2;
}

// Picked at load, as the row steps.
const DequantStep kDequantStep = DequantAt(kDequantLevel);
const DequantPairStep kDequantPairStep = DequantPairAt(kDequantLevel);

}  // namespace

void DequantiseBlockRow(const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* out)
{
    kDequantStep(src, count, table, out);
}

void DequantiseBlockRowPair(const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* even,
                            int16_t* odd)
{
    kDequantPairStep(src, count, table, even, odd);
}

void DequantiseBlockRowPairAt(int level, const uint8_t* src, int32_t count, const TDequantTable& table,
                              int16_t* even, int16_t* odd)
{
    DequantPairAt(level < DequantLevel() ? level : DequantLevel())(src, count, table, even, odd);
}

int DequantiseLevels() { return DequantLevel() + 1; }

void DequantiseBlockRowAt(int level, const uint8_t* src, int32_t count, const TDequantTable& table, int16_t* out)
{
    DequantAt(level < DequantLevel() ? level : DequantLevel())(src, count, table, out);
}

}  // namespace kelp
