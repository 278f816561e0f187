// Vector forms of the inverse lifting steps, the plane write and the dequantisation of
// block rows. SSE2 is the baseline; the row steps also come in AVX2, picked once at run
// time. Every form gives the bytes and values of the plain loops in lift53.cpp and tcom.cpp.
#include "lift53_simd.h"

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

using RowStep = void (*)(int16_t*, const int16_t*, const int16_t*, const int16_t*, int32_t);

struct TRowSteps {
    RowStep unUpdate;
    RowStep unPredict;
};

TRowSteps PickRowSteps()
{
    if (__builtin_cpu_supports("avx2"))
        return {UnUpdateRowAvx2, UnPredictRowAvx2};
    return {UnUpdateRowSse2, UnPredictRowSse2};
}

const TRowSteps& RowSteps()
{
    static const TRowSteps steps = PickRowSteps();
    return steps;
}

}  // namespace

void LiftUnUpdateRowFast(int16_t* even, const int16_t* s, const int16_t* d0, const int16_t* d1, int32_t width)
{
    RowSteps().unUpdate(even, s, d0, d1, width);
}

void LiftUnPredictRowFast(int16_t* odd, const int16_t* d, const int16_t* e0, const int16_t* e1, int32_t width)
{
    RowSteps().unPredict(odd, d, e0, e1, width);
}

// As LiftInverseLine: even values first (each needs d[i - 1] and d[i]), then the odd
// ones between them, interleaved on the way out.
void LiftInverseLineFast(const int16_t* s, const int16_t* d, int32_t n, int16_t* x, int16_t* work)
{
    const int32_t m = (n + 1) / 2;
    int16_t* even = work;
    even[0] = static_cast<int16_t>(s[0] - (static_cast<int16_t>(d[0] + d[0] + 2) >> 2));
    int32_t i = 1;
    for (; i + 8 <= m; i += 8)
        Store(even + i, UnUpdate(Load(s + i), Load(d + i - 1), Load(d + i)));
    for (; i < m; ++i)
        even[i] = static_cast<int16_t>(s[i] - (static_cast<int16_t>(d[i - 1] + d[i] + 2) >> 2));
    even[m] = even[m - 1];
    const int32_t pairs = n / 2;  // 2i + 1 < n
    i = 0;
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

void ClampRowToBytes(const int16_t* row, int32_t width, uint8_t* out)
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

// Values of one band row from its 2 x 2 blocks (two bytes of every four, from byte
// 'half'). Groups of eight whose indices all lie within the identity range of the table
// are worked out in lanes; the others look every byte up.
void DequantiseBlockRow(const uint8_t* src, int32_t count, const int16_t* lookup, uint32_t identityLimit,
                        int16_t* out)
{
    int32_t x = 0;
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(2 * identityLimit + 1));
    const __m128i one = _mm_set1_epi16(1);
    for (; x + 16 <= count; x += 16) {
        // Eight blocks' worth: bytes 0, 1 of every 4 become 8 bytes, then 8 words.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
        const __m128i pairs = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(_mm_and_si128(a, lowWord), 16), 16),
                                              _mm_srai_epi32(_mm_slli_epi32(_mm_and_si128(b, lowWord), 16), 16));
        const __m128i f = _mm_unpacklo_epi8(pairs, _mm_setzero_si128());
        const __m128i g = _mm_unpackhi_epi8(pairs, _mm_setzero_si128());
        // f, g: 16 band bytes as words, in row order.
        const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(f, limit), _mm_cmpgt_epi16(g, limit));
        if (_mm_movemask_epi8(over) == 0) {
            const __m128i fs = _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(f, one));
            const __m128i gs = _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(g, one));
            const __m128i fv = _mm_sub_epi16(_mm_xor_si128(_mm_srli_epi16(f, 1), fs), fs);
            const __m128i gv = _mm_sub_epi16(_mm_xor_si128(_mm_srli_epi16(g, 1), gs), gs);
            Store(out + x, fv);
            Store(out + x + 8, gv);
            continue;
        }
        for (int k = 0; k < 16; ++k)
            out[x + k] = lookup[src[2 * (x + k) - ((x + k) & 1)]];
    }
    for (; x < count; x += 2) {
        out[x] = lookup[src[2 * x]];
        out[x + 1] = lookup[src[2 * x + 1]];
    }
}

}  // namespace kelp
