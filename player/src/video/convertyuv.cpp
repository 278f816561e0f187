/*
 * Walks the picture two luma rows at a time against the chroma row they share. Chroma samples
 * become red, green and blue terms once, and each pixel adds its scaled luma to them, saturates,
 * drops the fraction bits and clamps to a byte. With SSE2, blocks of 16 pixels go through vector
 * code and the rest of the row through the scalar helpers. Both paths have to round and saturate
 * alike, or a seam would show where they meet.
 */
#include "player/src/video/convertyuv.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace filters {

namespace {

// Fixed point with 6 fraction bits. Terms are (value << 8) times a 2.14 coefficient, high 16
// bits kept, so every product stays inside 16 bits and the SIMD lanes compute exactly what the
// scalar tail computes.
constexpr int kY = 19077;        // 255/219 * 16384, applied to Y << 8 (unsigned)
// Y 16 gives 1192 - 1160 = 32, which shifts down to 0; Y 235 gives 17512 - 1160 = 16352, which
// shifts down to 255.
constexpr int kYBias = -1192 + 32;  // -16 * 255/219 * 64, plus half for rounding
constexpr int kRv = 26149;       // 1.402 * 255/224 * 16384
constexpr int kGu = 6419;        // 0.344136 * 255/224 * 16384
constexpr int kGv = 13320;       // 0.714136 * 255/224 * 16384
// The whole factor, about 2.017, would be 33050 in 2.14 and overflow a signed 16-bit lane, so only
// the part above 2 is multiplied.
constexpr int kBu = 282;         // (1.772 * 255/224 - 2) * 16384; the 2 is a shift

inline int16_t Sat16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// The shift rounds down, so the half for rounding must already be in the value; kYBias brings it.
inline uint8_t Pixel(int16_t v) { return static_cast<uint8_t>(std::clamp(v >> 6, 0, 255)); }
// High half of a signed 16 x 16 bit product, as the SIMD multiply gives it.
inline int MulHi(int a, int b) { return (a * b) >> 16; }

struct Chroma {
    int16_t r, g, b;
};

inline Chroma ChromaTerms(uint8_t cb, uint8_t cr) {
    const int u = (cb - 128) * 256;
    const int v = (cr - 128) * 256;
    Chroma c;
    c.r = static_cast<int16_t>(MulHi(v, kRv));
    // Each product is rounded down before it is negated, as in Terms8; negative coefficients
    // instead would change some results by one.
    c.g = static_cast<int16_t>(-MulHi(u, kGu) - MulHi(v, kGv));
    // The shift by 7 is the factor 2 with 6 fraction bits: Cb 255 gives 16256 + 139 = 16395, about
    // 256 levels of blue.
    c.b = Sat16(((cb - 128) << 7) + MulHi(u, kBu));
    return c;
}

inline void PutPixel(uint8_t* out, uint8_t y, const Chroma& c) {
    const int yy = ((static_cast<unsigned>(y) << 8) * static_cast<unsigned>(kY)) >> 16;
    const int16_t base = static_cast<int16_t>(yy + kYBias);
    // The sum can pass 16 bits: Y 255 with Cb 255 gives 17842 + 16395 = 34237, held at 32767 and
    // written as 255. Without the saturation it would wrap to a negative value and come out as 0.
    out[0] = Pixel(Sat16(base + c.b));
    out[1] = Pixel(Sat16(base + c.g));
    out[2] = Pixel(Sat16(base + c.r));
    out[3] = 255;
}

#if defined(__SSE2__)
// 16 luma pixels of one row with their 8 chroma terms already made.
inline void Put16(uint8_t* out, const uint8_t* y, __m128i r, __m128i g, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ky = _mm_set1_epi16(static_cast<short>(kY));
    const __m128i bias = _mm_set1_epi16(static_cast<short>(kYBias));
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(-1));
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    // Interleaving with zero puts each byte in the high half of its lane, which is Y << 8. That
    // reaches 65280, so the multiply has to be the unsigned one.
    const __m128i y0 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, luma), ky), bias);
    const __m128i y1 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, luma), ky), bias);
    // Each chroma term serves two neighbouring pixels.
    const __m128i r0 = _mm_unpacklo_epi16(r, r), r1 = _mm_unpackhi_epi16(r, r);
    const __m128i g0 = _mm_unpacklo_epi16(g, g), g1 = _mm_unpackhi_epi16(g, g);
    const __m128i b0 = _mm_unpacklo_epi16(b, b), b1 = _mm_unpackhi_epi16(b, b);
    // The saturating add does the work of Sat16, and the unsigned pack that of the clamp in Pixel.
    const __m128i B = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, b0), 6), _mm_srai_epi16(_mm_adds_epi16(y1, b1), 6));
    const __m128i G = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, g0), 6), _mm_srai_epi16(_mm_adds_epi16(y1, g1), 6));
    const __m128i R = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, r0), 6), _mm_srai_epi16(_mm_adds_epi16(y1, r1), 6));
    // Bytes pair up as B,G and R,255, then the pairs interleave as 16-bit units into B,G,R,255;
    // each store below writes four pixels.
    const __m128i bgLo = _mm_unpacklo_epi8(B, G), bgHi = _mm_unpackhi_epi8(B, G);
    const __m128i raLo = _mm_unpacklo_epi8(R, alpha), raHi = _mm_unpackhi_epi8(R, alpha);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

// Chroma terms of 8 samples: red, green and blue parts.
inline void Terms8(const uint8_t* cb, const uint8_t* cr, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // Reads exactly 8 bytes from each chroma row; the caller's x + 16 <= w keeps that within w / 2
    // samples.
    const __m128i cbBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i crBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    // (c << 8) - 32768 = (c - 128) << 8
    const __m128i u = _mm_xor_si128(_mm_unpacklo_epi8(zero, cbBytes), flip);
    const __m128i v = _mm_xor_si128(_mm_unpacklo_epi8(zero, crBytes), flip);
    r = _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<short>(kRv)));
    g = _mm_sub_epi16(_mm_sub_epi16(zero, _mm_mulhi_epi16(u, _mm_set1_epi16(static_cast<short>(kGu)))),
                      _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<short>(kGv))));
    // u is (cb - 128) << 8, so halving it loses nothing and gives the << 7 of ChromaTerms.
    b = _mm_adds_epi16(_mm_srai_epi16(u, 1), _mm_mulhi_epi16(u, _mm_set1_epi16(static_cast<short>(kBu))));
}
#endif

// One or two luma rows sharing one chroma row.
void ConvertRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int w, int chromaWidth,
                 uint8_t* out0, uint8_t* out1) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16) {
        __m128i r, g, b;
        Terms8(cb + x / 2, cr + x / 2, r, g, b);
        Put16(out0 + static_cast<std::ptrdiff_t>(x) * 4, y0 + x, r, g, b);
        if (y1) Put16(out1 + static_cast<std::ptrdiff_t>(x) * 4, y1 + x, r, g, b);
    }
#endif
    // Takes the last w % 16 pixels, or the whole row without SSE2.
    for (; x < w; ++x) {
        // Width 5 has 2 chroma columns: x 4 asks for column 2 and reuses column 1.
        const int cx = std::min(x / 2, chromaWidth - 1);
        const Chroma c = ChromaTerms(cb[cx], cr[cx]);
        PutPixel(out0 + static_cast<std::ptrdiff_t>(x) * 4, y0[x], c);
        if (y1) PutPixel(out1 + static_cast<std::ptrdiff_t>(x) * 4, y1[x], c);
    }
}

}  // namespace

void ConvertYuv(const uint8_t* const planes[3], const int strides[3], int w, int h, uint8_t* buffer, int pitch) {
    // A pitch under four bytes per pixel is refused too, which rules out bottom-up buffers with a
    // negative pitch. Chroma planes are required even for grey pictures, so Decoder::ConvertYuv
    // passes a plane of 128 for them.
    if (!planes[0] || !planes[1] || !planes[2] || !buffer || w <= 0 || h <= 0 || pitch < w * 4)
        throw std::runtime_error("Error converting YUV to RGB");
    // A picture one pixel wide or high has no chroma sample of its own: it comes out grey.
    if (w < 2 || h < 2) {
        const Chroma neutral = ChromaTerms(128, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                PutPixel(buffer + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * 4,
                         planes[0][static_cast<std::ptrdiff_t>(y) * strides[0] + x], neutral);
        return;
    }
    const int chromaWidth = w / 2;
    const int chromaRows = h / 2;
    for (int y = 0; y < h; y += 2) {
        // Height 5 has 2 chroma rows: luma row 4 asks for row 2 and reuses row 1.
        const int cy = std::min(y / 2, chromaRows - 1);
        const uint8_t* cb = planes[1] + static_cast<std::ptrdiff_t>(cy) * strides[1];
        const uint8_t* cr = planes[2] + static_cast<std::ptrdiff_t>(cy) * strides[2];
        const uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(y) * strides[0];
        // The last row of an odd height has no partner; the null keeps ConvertRows from writing to
        // out1, which would lie past the picture.
        const uint8_t* y1 = y + 1 < h ? y0 + strides[0] : nullptr;
        uint8_t* out0 = buffer + static_cast<std::ptrdiff_t>(y) * pitch;
        ConvertRows(y0, y1, cb, cr, w, chromaWidth, out0, out0 + pitch);
    }
}

}  // namespace filters
