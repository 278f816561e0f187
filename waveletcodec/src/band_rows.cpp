#include "band_rows.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "band_quant.h"

namespace kelp {
namespace {

inline uint32_t SeenBit(uint32_t index) { return index < 32 ? 1u << index : 0u; }

// Columns [x, width) of both rows, value by value.
void ScalarTail(const int16_t* r0, const int16_t* r1, int32_t x, int32_t width, const uint8_t* lut, bool blocks,
                uint8_t* u, uint8_t* l, TRowPairStats& st)
{
    for (; x < width; x += 2) {
        const uint8_t f[4] = {QuantiseValue(r0[x], lut), QuantiseValue(r0[x + 1], lut), QuantiseValue(r1[x], lut),
                              QuantiseValue(r1[x + 1], lut)};
        if (blocks) {
            std::memcpy(u + 2 * x, f, 4);
        } else {
            u[x] = f[0];
            u[x + 1] = f[1];
            l[x] = f[2];
            l[x + 1] = f[3];
        }
        for (int i = 0; i < 4; ++i) {
            const uint32_t index = f[i] >> 1u;
            st.zeros += index == 0;
            st.ones += index == 1;
            st.sum += index;
            st.laneMax[i] = std::max(st.laneMax[i], index);
            st.seen[i >> 1] |= SeenBit(index);
        }
    }
}

}  // namespace

void QuantiseRowPairScalar(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut, uint32_t,
                           bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st)
{
    ScalarTail(r0, r1, 0, width, lut, blocks, u, l, st);
}

#if defined(__SSE2__)

namespace {

// 1 << index for each 32-bit lane (index 0 to 31): the float 2^index converted
// back to an integer; 2^31 converts to 0x80000000, which is 1 << 31 as well.
inline __m128i PowersOfTwo(__m128i index32)
{
    const __m128i bits = _mm_slli_epi32(_mm_add_epi32(index32, _mm_set1_epi32(127)), 23);
    return _mm_cvttps_epi32(_mm_castsi128_ps(bits));
}

inline uint32_t SeenOf(__m128i index16)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i bits = _mm_or_si128(PowersOfTwo(_mm_unpacklo_epi16(index16, zero)),
                                PowersOfTwo(_mm_unpackhi_epi16(index16, zero)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bits));
}

inline uint32_t SumOfLanes(__m128i v16)
{
    alignas(16) uint32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(v16, _mm_set1_epi16(1)));
    return sums[0] + sums[1] + sums[2] + sums[3];
}

// Largest of the even (odd) 16-bit lanes.
inline uint32_t MaxOfLanes(__m128i v, int odd)
{
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    uint32_t m = 0;
    for (int i = odd; i < 8; i += 2)
        m = std::max<uint32_t>(m, lanes[i]);
    return m;
}

}  // namespace

// Eight columns of both rows per step. Where every magnitude of the step is within
// the identity part of the table the index is the magnitude itself, computed in
// the vector lanes; otherwise the step falls back to the lookup value by value.
void QuantiseRowPairSse2(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut,
                         uint32_t identityLimit, bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(identityLimit));
    const __m128i one = _mm_set1_epi16(1);
    __m128i sum32 = zero;
    __m128i max0 = zero, max1 = zero;
    // Per-lane counts of indices 0 and 1 (a compare gives -1 per hit); at most
    // two per lane and step, far below 16-bit overflow for any row of a plane.
    __m128i zeros = zero, ones = zero;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
        // |v| with saturation: -32768 gives 32767.
        const __m128i a0 = _mm_max_epi16(v0, _mm_subs_epi16(zero, v0));
        const __m128i a1 = _mm_max_epi16(v1, _mm_subs_epi16(zero, v1));
        const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(a0, limit), _mm_cmpgt_epi16(a1, limit));
        if (_mm_movemask_epi8(over) != 0) {
            ScalarTail(r0, r1, x, x + 8, lut, blocks, u, l, st);
            continue;
        }
        const __m128i f0 = _mm_or_si128(_mm_slli_epi16(a0, 1), _mm_srli_epi16(v0, 15));
        const __m128i f1 = _mm_or_si128(_mm_slli_epi16(a1, 1), _mm_srli_epi16(v1, 15));
        const __m128i b0 = _mm_packus_epi16(f0, zero);
        const __m128i b1 = _mm_packus_epi16(f1, zero);
        if (blocks) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 2 * x), _mm_unpacklo_epi16(b0, b1));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x), b0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(l + x), b1);
        }
        zeros = _mm_sub_epi16(zeros, _mm_add_epi16(_mm_cmpeq_epi16(a0, zero), _mm_cmpeq_epi16(a1, zero)));
        ones = _mm_sub_epi16(ones, _mm_add_epi16(_mm_cmpeq_epi16(a0, one), _mm_cmpeq_epi16(a1, one)));
        sum32 = _mm_add_epi32(sum32, _mm_madd_epi16(_mm_add_epi16(a0, a1), one));
        max0 = _mm_max_epi16(max0, a0);
        max1 = _mm_max_epi16(max1, a1);
        st.seen[0] |= SeenOf(a0);
        st.seen[1] |= SeenOf(a1);
    }
    alignas(16) uint32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum32);
    st.sum += sums[0] + sums[1] + sums[2] + sums[3];
    st.zeros += SumOfLanes(zeros);
    st.ones += SumOfLanes(ones);
    st.laneMax[0] = std::max(st.laneMax[0], MaxOfLanes(max0, 0));
    st.laneMax[1] = std::max(st.laneMax[1], MaxOfLanes(max0, 1));
    st.laneMax[2] = std::max(st.laneMax[2], MaxOfLanes(max1, 0));
    st.laneMax[3] = std::max(st.laneMax[3], MaxOfLanes(max1, 1));
    ScalarTail(r0, r1, x, width, lut, blocks, u, l, st);
}

#else

void QuantiseRowPairSse2(const int16_t* r0, const int16_t* r1, int32_t width, const uint8_t* lut,
                         uint32_t identityLimit, bool blocks, uint8_t* u, uint8_t* l, TRowPairStats& st)
{
    QuantiseRowPairScalar(r0, r1, width, lut, identityLimit, blocks, u, l, st);
}

#endif

}  // namespace kelp
