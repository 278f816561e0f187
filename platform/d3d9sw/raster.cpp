// Triangles to pixels: transform, near-plane clipping, viewport scissor, the top-left fill rule
// with pixel centres on whole coordinates, perspective-correct texture coordinates, point,
// bilinear and trilinear sampling, and the two blend factors our renderer uses.
#include "platform/d3d9sw/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d9sw::detail {

namespace {

struct ClipVertex {
    double x, y, z, w;
    double u, v;
    double c[4];  // B, G, R, A of the diffuse colour, 0..255
};

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t) {
    ClipVertex r;
    r.x = a.x + (b.x - a.x) * t;
    r.y = a.y + (b.y - a.y) * t;
    r.z = a.z + (b.z - a.z) * t;
    r.w = a.w + (b.w - a.w) * t;
    r.u = a.u + (b.u - a.u) * t;
    r.v = a.v + (b.v - a.v) * t;
    for (int i = 0; i < 4; ++i) r.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return r;
}

// Keeps the part of the polygon where distance(v) >= 0.
template <class Distance>
std::vector<ClipVertex> ClipPolygon(const std::vector<ClipVertex>& in, Distance distance) {
    std::vector<ClipVertex> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % in.size()];
        const double da = distance(a), db = distance(b);
        if (da >= 0) out.push_back(a);
        if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
    }
    return out;
}

inline int Wrap(int i, int n, DWORD mode) {
    if (static_cast<unsigned>(i) < static_cast<unsigned>(n)) return i;
    if (mode == D3DTADDRESS_CLAMP) return std::clamp(i, 0, n - 1);
    i %= n;
    return i < 0 ? i + n : i;
}

// An attribute's screen-space plane: value(x, y) = at0 + dx * (x - x0) + dy * (y - y0).
struct Plane {
    double at0 = 0, dx = 0, dy = 0;
    double At(double x, double y, double x0, double y0) const { return at0 + dx * (x - x0) + dy * (y - y0); }
};

// A texture coordinate as a texel position on one level, in 32.32 fixed point; bilinear
// positions are taken half a texel back so that the whole part is the left (top) texel.
inline int64_t FixedPosition(double coordinate, int size, bool bilinear) {
    constexpr double kOne = 4294967296.0;
    return static_cast<int64_t>(std::floor((coordinate * size - (bilinear ? 0.5 : 0.0)) * kOne));
}

// Four texels blended with 8-bit weights: across, then down, rounded once at the end.
inline uint32_t Bilinear(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx, uint32_t fy) {
    // Two channels a multiply, each in a 32-bit lane: a lane never exceeds 24 bits.
    auto spread = [](uint32_t p) { return (p & 0xFFu) | (uint64_t((p >> 16) & 0xFFu) << 32); };
    auto mix = [&](int shift) {
        const uint64_t top = spread(p00 >> shift) * (256 - fx) + spread(p01 >> shift) * fx;
        const uint64_t bottom = spread(p10 >> shift) * (256 - fx) + spread(p11 >> shift) * fx;
        const uint64_t r = ((top * (256 - fy) + bottom * fy + 0x0000800000008000ull) >> 16) & 0x000000FF000000FFull;
        return static_cast<uint32_t>(r) | static_cast<uint32_t>(r >> 16);
    };
    return mix(0) | (mix(8) << 8);
}

// The texel of one level at a fixed-point position: bilinear with 8-bit weights, or the nearest.
inline uint32_t FetchTexel(const Image& image, bool linear, int64_t u, int64_t v, const RasterState& s) {
    const int x0 = static_cast<int>(u >> 32), y0 = static_cast<int>(v >> 32);
    if (!linear) return image.Row(Wrap(y0, image.height, s.addressV))[Wrap(x0, image.width, s.addressU)];
    const uint32_t fx = static_cast<uint32_t>(u >> 24) & 0xFF, fy = static_cast<uint32_t>(v >> 24) & 0xFF;
    const int xa = Wrap(x0, image.width, s.addressU), xb = Wrap(x0 + 1, image.width, s.addressU);
    const uint32_t* ra = image.Row(Wrap(y0, image.height, s.addressV));
    const uint32_t* rb = image.Row(Wrap(y0 + 1, image.height, s.addressV));
    return Bilinear(ra[xa], ra[xb], rb[xa], rb[xb], fx, fy);
}

// The level (or pair of levels, levelMix of the second in 1/256) a texel footprint of rho reads.
struct LevelChoice {
    const Image* levelA = nullptr;
    const Image* levelB = nullptr;
    bool linear = false;
    uint32_t levelMix = 0;
};

LevelChoice ChooseLevels(const RasterState& s, double rho) {
    const std::vector<Image>& levels = *s.texture;
    // A footprint of at most one texel magnifies: log2 would only confirm lod <= 0.
    const double lod = rho > 1 ? std::log2(rho) : 0.0;
    auto isLinear = [](DWORD filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; };
    LevelChoice c;
    if (lod <= 0) {
        c.levelA = &levels[0];
        c.linear = isLinear(s.magFilter);
    } else if (s.mipFilter == D3DTEXF_NONE || levels.size() == 1) {
        c.levelA = &levels[0];
        c.linear = isLinear(s.minFilter);
    } else {
        const double clamped = std::min(lod, static_cast<double>(levels.size() - 1));
        c.linear = isLinear(s.minFilter);
        if (s.mipFilter == D3DTEXF_POINT) {
            c.levelA = &levels[static_cast<std::size_t>(std::floor(clamped + 0.5))];
        } else {
            const auto lower = static_cast<std::size_t>(std::floor(clamped));
            c.levelA = &levels[lower];
            c.levelMix = static_cast<uint32_t>(std::lround((clamped - std::floor(clamped)) * 256));
            if (c.levelMix > 0 && lower + 1 < levels.size()) c.levelB = &levels[lower + 1];
        }
    }
    return c;
}

inline uint32_t MixLevels(uint32_t texel, uint32_t other, uint32_t mix) {
    uint32_t mixed = 0;
    for (int i = 0; i < 32; i += 8)
        mixed |= ((((texel >> i) & 0xFF) * (256 - mix) + ((other >> i) & 0xFF) * mix + 128) >> 8) << i;
    return mixed;
}

// max(hypot(ax, ay), hypot(bx, by)), working out only the larger hypot where the squared lengths
// tell it apart by far more than hypot's rounding.
inline double Footprint(double ax, double ay, double bx, double by) {
    const double a = ax * ax + ay * ay, b = bx * bx + by * by;
    constexpr double kApart = 1 + 1e-6, kLow = 1e-280, kHigh = 1e280;
    if (a > kLow && b > kLow && a < kHigh && b < kHigh) {
        if (a > b * kApart) return std::hypot(ax, ay);
        if (b > a * kApart) return std::hypot(bx, by);
    }
    return std::max(std::hypot(ax, ay), std::hypot(bx, by));
}

// One texel at (u, v) with the arithmetic of the row walks, so that both give the same bytes.
uint32_t Sample(const RasterState& s, double u, double v, double rho) {
    const LevelChoice c = ChooseLevels(s, rho);
    if (s.chain) s.chain->EnsureLevel(static_cast<std::size_t>((c.levelB ? c.levelB : c.levelA) - s.texture->data()));
    auto at = [&](const Image& level) {
        return FetchTexel(level, c.linear, FixedPosition(u, level.width, c.linear),
                          FixedPosition(v, level.height, c.linear), s);
    };
    const uint32_t texel = at(*c.levelA);
    return c.levelB ? MixLevels(texel, at(*c.levelB), c.levelMix) : texel;
}

// The texels one axis of a span reads: the two neighbours along it (the same one twice when
// sampled by points) and the weight of the second in 1/256, from a fixed-point position exactly
// as FetchTexel takes it apart.
struct Tap {
    int i0, i1;
    uint32_t f;
    uint32_t weights;  // 256 - f and f, two 16-bit halves
};

inline Tap MakeTap(int64_t position, int size, DWORD mode, bool linear) {
    const int whole = static_cast<int>(position >> 32);
    if (!linear) {
        const int i = Wrap(whole, size, mode);
        return Tap{i, i, 0, 256};
    }
    const uint32_t f = static_cast<uint32_t>(position >> 24) & 0xFF;
    return Tap{Wrap(whole, size, mode), Wrap(whole + 1, size, mode), f, (256 - f) | (f << 16)};
}

// Where one texture coordinate falls on one level for each pixel, exactly as the per-pixel path
// works it out. On a quad along the screen's axes each coordinate changes along one axis only:
// a table of columns, or one value a row, spares the floor() of every pixel. Read-only once
// prepared, so that bands of rows may share it.
class AxisTaps {
public:
    void Prepare(const Plane& plane, double w, int size, DWORD mode, bool linear, double x0, double y0, int left,
                 int right) {
        m_plane = plane;
        m_w = w;
        m_size = size;
        m_mode = mode;
        m_linear = linear;
        m_x0 = x0;
        m_y0 = y0;
        m_byColumn = plane.dy == 0;
        m_byRow = !m_byColumn && plane.dx == 0;
        m_left = left;
        m_columns.clear();
        if (m_byColumn && right >= left) {
            m_columns.resize(static_cast<std::size_t>(right - left + 1));
            for (int x = left; x <= right; ++x) m_columns[x - left] = TapAt(x, y0);
        }
    }

    // The taps along one row.
    class Row {
    public:
        Tap At(int x) const {
            if (static_cast<std::size_t>(x - m_left) < m_count) return m_columns[x - m_left];
            if (m_constant) return m_tap;
            return m_axis->TapAt(x, m_y);
        }
        // The taps of columns [first, last] as one array, or null when some lie outside the table.
        const Tap* Span(int first, int last) const {
            if (first < m_left || static_cast<std::size_t>(last - m_left) >= m_count) return nullptr;
            return m_columns + (first - m_left);
        }

    private:
        friend class AxisTaps;
        const AxisTaps* m_axis = nullptr;
        const Tap* m_columns = nullptr;
        std::size_t m_count = 0;
        int m_left = 0, m_y = 0;
        bool m_constant = false;
        Tap m_tap{0, 0, 0, 256};
    };

    Row StartRow(int y) const {
        Row row;
        row.m_axis = this;
        row.m_columns = m_columns.data();
        row.m_count = m_columns.size();
        row.m_left = m_left;
        row.m_y = y;
        row.m_constant = m_byRow;
        if (m_byRow) row.m_tap = TapAt(m_left, y);
        return row;
    }
    // True when the position is the same along a whole row.
    bool ConstantAlongRows() const { return m_byRow; }

    Tap TapAt(int x, int y) const {
        return MakeTap(FixedPosition(m_plane.At(x, y, m_x0, m_y0) * m_w, m_size, m_linear), m_size, m_mode, m_linear);
    }

private:
    Plane m_plane;
    double m_w = 1, m_x0 = 0, m_y0 = 0;
    int m_size = 1, m_left = 0;
    DWORD m_mode = D3DTADDRESS_WRAP;
    bool m_linear = false, m_byColumn = false, m_byRow = false;
    std::vector<Tap> m_columns;
};

// The four texels of one tap pair, blended with FetchTexel's arithmetic: across with 8-bit
// weights, then down, rounded once at the end.
#if defined(__SSE2__)
// Weights (256 - f, f) in each pair of 16-bit lanes, for _mm_madd_epi16.
inline __m128i PairWeights(uint32_t weights) { return _mm_set1_epi32(static_cast<int>(weights)); }

inline __m128i BilinearLanes(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, __m128i across, __m128i down) {
    const __m128i zero = _mm_setzero_si128();
    // Each channel of the left texel beside the same channel of the right one, in 16-bit lanes.
    auto pairs = [&](uint32_t left, uint32_t right) {
        return _mm_unpacklo_epi8(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(left)), _mm_cvtsi32_si128(static_cast<int>(right))),
            zero);
    };
    const __m128i top = _mm_madd_epi16(pairs(p00, p01), across);
    const __m128i bottom = _mm_madd_epi16(pairs(p10, p11), across);
    // Up to 255 * 256 does not fit a signed 16-bit lane; taken 32768 down it does, and the bias
    // is given back after the multiply: 32768 * (256 - fy) + 32768 * fy = 32768 * 256.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i both = _mm_packs_epi32(_mm_sub_epi32(top, bias), _mm_sub_epi32(bottom, bias));
    const __m128i rows = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rows, down), _mm_set1_epi32(32768 * 256 + 0x8000));
    return _mm_srli_epi32(sum, 16);
}

inline uint32_t PackLanes(__m128i lanes) {
    const __m128i words = _mm_packs_epi32(lanes, lanes);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// MixLevels of two results of BilinearLanes.
inline uint32_t MixLanes(__m128i a, __m128i b, __m128i weights) {
    const __m128i both = _mm_packs_epi32(a, b);
    const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    return PackLanes(_mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(128)), 8));
}
#endif

#if defined(__SSE2__)
// One row of a level blended down between its two texture rows, once for every column: each
// channel p0 * (256 - f) + p1 * f, taken 32768 down into a signed 16-bit lane. Across, then, is one
// multiply a pixel, and the sums are those of BilinearLanes: down first or across first, nothing
// is rounded before the end.
void BlendDown(const Image& level, const Tap& v, std::vector<uint64_t>& columns) {
    columns.resize(static_cast<std::size_t>(level.width));
    const uint32_t* r0 = level.Row(v.i0);
    const uint32_t* r1 = level.Row(v.i1);
    const __m128i up = _mm_set1_epi16(static_cast<short>(v.weights & 0xFFFF));
    const __m128i down = _mm_set1_epi16(static_cast<short>(v.weights >> 16));
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i zero = _mm_setzero_si128();
    auto blend = [&](__m128i a, __m128i b) {
        // At most 255 * 256: wraps in no unsigned 16-bit lane.
        return _mm_xor_si128(_mm_add_epi16(_mm_mullo_epi16(a, up), _mm_mullo_epi16(b, down)), bias);
    };
    int x = 0;
    for (; x + 4 <= level.width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns.data() + x),
                         blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns.data() + x + 2),
                         blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
    }
    for (; x < level.width; ++x) {
        const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(r0[x])), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(r1[x])), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns.data() + x), blend(a, b));
    }
}

// The texel between two columns blended down: BilinearLanes' result.
inline __m128i BlendAcross(const uint64_t* columns, const Tap& u) {
    const __m128i left = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns + u.i0));
    const __m128i right = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns + u.i1));
    const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(left, right), PairWeights(u.weights));
    return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(32768 * 256 + 0x8000)), 16);
}
#endif

// The texel of one level at a pair of taps.
inline uint32_t TapTexel(const Image& level, const Tap& u, const Tap& v) {
    const uint32_t* ra = level.Row(v.i0);
    const uint32_t* rb = level.Row(v.i1);
#if defined(__SSE2__)
    return PackLanes(
        BilinearLanes(ra[u.i0], ra[u.i1], rb[u.i0], rb[u.i1], PairWeights(u.weights), PairWeights(v.weights)));
#else
    return Bilinear(ra[u.i0], ra[u.i1], rb[u.i0], rb[u.i1], u.f, v.f);
#endif
}

// The same with the second level's texel mixed in.
inline uint32_t TapTexels(const Image& a, const Tap& ua, const Tap& va, const Image& b, const Tap& ub, const Tap& vb,
                          uint32_t mix) {
#if defined(__SSE2__)
    const uint32_t* a0 = a.Row(va.i0);
    const uint32_t* a1 = a.Row(va.i1);
    const uint32_t* b0 = b.Row(vb.i0);
    const uint32_t* b1 = b.Row(vb.i1);
    return MixLanes(
        BilinearLanes(a0[ua.i0], a0[ua.i1], a1[ua.i0], a1[ua.i1], PairWeights(ua.weights), PairWeights(va.weights)),
        BilinearLanes(b0[ub.i0], b0[ub.i1], b1[ub.i0], b1[ub.i1], PairWeights(ub.weights), PairWeights(vb.weights)),
        PairWeights((256 - mix) | (mix << 16)));
#else
    return MixLevels(TapTexel(a, ua, va), TapTexel(b, ub, vb), mix);
#endif
}

uint32_t Factor(DWORD blend, uint32_t srcAlpha) {
    switch (blend) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_SRCALPHA:
        return srcAlpha;
    case D3DBLEND_INVSRCALPHA:
        return 255 - srcAlpha;
    default:
        return 255;
    }
}

// A long span (a clear) is written past the caches: nothing reads it before the frame is copied
// out, and a write that need not fetch its line first moves half the bytes.
inline void FillSpan(uint32_t* first, uint32_t* end, uint32_t value) {
#if defined(__SSE2__)
    if (end - first >= 1024) {
        for (; reinterpret_cast<std::uintptr_t>(first) % 16 != 0; ++first) *first = value;
        const __m128i pixels = _mm_set1_epi32(static_cast<int>(value));
        for (; end - first >= 4; first += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(first), pixels);
        // Ordered before whatever tells another thread the band is done.
        _mm_sfence();
    }
#endif
    std::fill(first, end, value);
}

uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0)); }

struct ScreenVertex {
    double x, y;  // screen pixels
    double q;     // 1 / w
    double uq, vq;
    double cq[4];
};

Plane MakePlane(const ScreenVertex* v, double f0, double f1, double f2, double area) {
    Plane p;
    p.at0 = f0;
    p.dx = ((f1 - f0) * (v[2].y - v[0].y) - (f2 - f0) * (v[1].y - v[0].y)) / area;
    p.dy = ((f2 - f0) * (v[1].x - v[0].x) - (f1 - f0) * (v[2].x - v[0].x)) / area;
    return p;
}

// The rows one triangle covers and how to draw one of them.
struct TriangleRows {
    int yStart, yEnd;
    std::size_t cost;  // per row, in copied pixels
    std::function<void(int)> draw;
};

// Sets one triangle up: its rows and how to draw them, nothing when it draws nothing. The rows
// carry their own copy of the setup.
std::optional<TriangleRows> RasteriseTriangle(const RasterState& s, ScreenVertex v[3], int clipLeft, int clipTop,
                                              int clipRight, int clipBottom) {
    double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return std::nullopt;
    // Screen y points down: a positive area is clockwise as seen on the screen.
    if (s.cullMode == D3DCULL_CCW && area < 0) return std::nullopt;
    if (s.cullMode == D3DCULL_CW && area > 0) return std::nullopt;
    if (area < 0) {
        std::swap(v[1], v[2]);
        area = -area;
    }

    struct Edge {
        double x0, y0, dx, dy;
        bool inclusive;  // top or left edge: pixels exactly on it belong to the triangle
    };
    std::array<Edge, 3> edges;
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& a = v[i];
        const ScreenVertex& b = v[(i + 1) % 3];
        const double dx = b.x - a.x, dy = b.y - a.y;
        edges[i] = Edge{a.x, a.y, dx, dy, (dy == 0 && dx > 0) || dy < 0};
    }

    const double minY = std::min({v[0].y, v[1].y, v[2].y});
    const double maxY = std::max({v[0].y, v[1].y, v[2].y});
    const int yStart = std::max(clipTop, static_cast<int>(std::ceil(minY)));
    const int yEnd = std::min(clipBottom, static_cast<int>(std::floor(maxY)));

    const Plane q = MakePlane(v, v[0].q, v[1].q, v[2].q, area);
    const Plane uq = MakePlane(v, v[0].uq, v[1].uq, v[2].uq, area);
    const Plane vq = MakePlane(v, v[0].vq, v[1].vq, v[2].vq, area);
    Plane cq[4];
    for (int i = 0; i < 4; ++i) cq[i] = MakePlane(v, v[0].cq[i], v[1].cq[i], v[2].cq[i], area);
    const double x0 = v[0].x, y0 = v[0].y;

    const bool textured = s.texture != nullptr && !s.texture->empty();
    const bool needRho = textured && (s.magFilter != s.minFilter || s.mipFilter != D3DTEXF_NONE);
    const double texW = textured ? (*s.texture)[0].width : 0, texH = textured ? (*s.texture)[0].height : 0;
    const bool blendOn = s.blend;
    const bool opaqueTarget = s.target->format == D3DFMT_X8R8G8B8;

    // The common case: an orthographic flat-coloured quad sampled by points (or no texture). Texture
    // coordinates then step linearly along a row and every pixel is whole integers.
    const bool affine = v[0].q == v[1].q && v[1].q == v[2].q;
    const bool flat = affine && std::equal(v[0].cq, v[0].cq + 4, v[1].cq) && std::equal(v[0].cq, v[0].cq + 4, v[2].cq);
    const bool pointOnly = !textured || (!needRho && (s.magFilter == D3DTEXF_POINT || s.magFilter == D3DTEXF_NONE));
    const bool fast = affine && flat && pointOnly && !s.perPixelOnly;
    // Orthographic: the texel footprint of a pixel is the same everywhere.
    double affineRho = 0;
    if (affine && needRho) {
        const double w = 1.0 / v[0].q;
        affineRho = std::max(std::hypot(uq.dx * w * texW, vq.dx * w * texH), std::hypot(uq.dy * w * texW, vq.dy * w * texH));
    }
    // Filtered pictures of an orthographic flat quad: the level or pair of levels is fixed per
    // triangle, and the texels are walked in fixed point.
    const bool filteredFast = affine && flat && textured && !pointOnly && !s.perPixelOnly;
    LevelChoice choice;
    if (filteredFast) choice = ChooseLevels(s, affineRho);
    if (s.chain && textured && (filteredFast || fast)) {
        // The span paths read the levels chosen once; the per-pixel path makes a missing level
        // when a pixel first reads it.
        const Image* last = filteredFast ? (choice.levelB ? choice.levelB : choice.levelA) : &(*s.texture)[0];
        s.chain->FreshenLevels(static_cast<std::size_t>(last - s.texture->data()) + 1);
    }
    const Image* levelA = choice.levelA;
    const Image* levelB = choice.levelB;
    const bool linearA = choice.linear;
    const uint32_t levelMix = choice.levelMix;
    // Texel positions of the span paths, worked out once per triangle where they can be, over the
    // columns the triangle can reach (a little wider; a column outside is worked out on its own).
    const double minX = std::min({v[0].x, v[1].x, v[2].x}), maxX = std::max({v[0].x, v[1].x, v[2].x});
    const int boxLeft = static_cast<int>(std::clamp(std::floor(minX) - 2, double(clipLeft), double(clipRight)));
    const int boxRight = static_cast<int>(std::clamp(std::ceil(maxX) + 2, double(clipLeft), double(clipRight)));
    AxisTaps uA, vA, uB, vB;
    if ((fast && textured) || filteredFast) {
        const double w = 1.0 / v[0].q;
        const Image& first = filteredFast ? *levelA : (*s.texture)[0];
        const bool linear = filteredFast && linearA;
        uA.Prepare(uq, w, first.width, s.addressU, linear, x0, y0, boxLeft, boxRight);
        vA.Prepare(vq, w, first.height, s.addressV, linear, x0, y0, boxLeft, boxRight);
        if (levelB) {
            uB.Prepare(uq, w, levelB->width, s.addressU, linear, x0, y0, boxLeft, boxRight);
            vB.Prepare(vq, w, levelB->height, s.addressV, linear, x0, y0, boxLeft, boxRight);
        }
    }
    uint32_t diffuse = 0;
    if (flat) {
        const double w = 1.0 / v[0].q;
        for (int i = 0; i < 4; ++i) diffuse |= uint32_t(ToByte(v[0].cq[i] * w)) << (8 * i);
    }
    const uint32_t fill = opaqueTarget ? 0xFF000000u : 0u;
    const bool textureColour = s.colourArg != D3DTA_DIFFUSE && s.alphaArg != D3DTA_DIFFUSE;

    // Each row stands alone: it reads the triangle's setup and writes only its own pixels.
    auto drawRow = [=](int y) {
        // Inside when every edge function E = dx * (py - y0) - dy * (px - x0) is positive, or zero on
        // an inclusive edge. Along a row E = A + B * px.
        double xLow = clipLeft, xHigh = clipRight;
        for (const Edge& e : edges) {
            const double a = e.dx * (y - e.y0) + e.dy * e.x0;
            const double b = -e.dy;
            if (b == 0) {
                if (a < 0 || (a == 0 && !e.inclusive)) return;
                continue;
            }
            const double root = -a / b;
            if (b > 0) {
                const double first = e.inclusive ? std::ceil(root) : std::floor(root) + 1;
                xLow = std::max(xLow, first);
            } else {
                const double last = e.inclusive ? std::floor(root) : std::ceil(root) - 1;
                xHigh = std::min(xHigh, last);
            }
        }
        if (xLow > xHigh) return;
        uint32_t* row = s.target->Row(y);
        const int xFirst = static_cast<int>(xLow), xLast = static_cast<int>(xHigh);
        if (filteredFast) {
            const AxisTaps::Row ua = uA.StartRow(y), va = vA.StartRow(y);
            const AxisTaps::Row ub = uB.StartRow(y), vb = vB.StartRow(y);
            if (!blendOn && textureColour) {
                // An opaque picture: the texels as they are.
#if defined(__SSE2__)
                // Not turned: each level's row blended down once, then across for each pixel.
                // Worth it while the row reads most of the level's columns.
                const int span = xLast - xFirst + 1;
                const Tap* tapsA = ua.Span(xFirst, xLast);
                const Tap* tapsB = levelB ? ub.Span(xFirst, xLast) : nullptr;
                if (tapsA && (!levelB || tapsB) && vA.ConstantAlongRows() && (!levelB || vB.ConstantAlongRows()) &&
                    levelA->width <= 4 * span && (!levelB || levelB->width <= 4 * span)) {
                    thread_local std::vector<uint64_t> columnsA, columnsB;
                    BlendDown(*levelA, va.At(xFirst), columnsA);
                    uint32_t* out = row + xFirst;
                    if (levelB) {
                        BlendDown(*levelB, vb.At(xFirst), columnsB);
                        const __m128i mix = PairWeights((256 - levelMix) | (levelMix << 16));
                        for (int i = 0; i < span; ++i)
                            out[i] = MixLanes(BlendAcross(columnsA.data(), tapsA[i]),
                                              BlendAcross(columnsB.data(), tapsB[i]), mix) |
                                     fill;
                    } else {
                        for (int i = 0; i < span; ++i)
                            out[i] = PackLanes(BlendAcross(columnsA.data(), tapsA[i])) | fill;
                    }
                    return;
                }
#endif
                if (levelB) {
                    for (int x = xFirst; x <= xLast; ++x)
                        row[x] = TapTexels(*levelA, ua.At(x), va.At(x), *levelB, ub.At(x), vb.At(x), levelMix) | fill;
                } else {
                    for (int x = xFirst; x <= xLast; ++x) row[x] = TapTexel(*levelA, ua.At(x), va.At(x)) | fill;
                }
                return;
            }
            for (int x = xFirst; x <= xLast; ++x) {
                const uint32_t texel =
                    levelB ? TapTexels(*levelA, ua.At(x), va.At(x), *levelB, ub.At(x), vb.At(x), levelMix)
                           : TapTexel(*levelA, ua.At(x), va.At(x));
                const uint32_t rgb = (s.colourArg == D3DTA_DIFFUSE ? diffuse : texel) & 0x00FFFFFFu;
                const uint32_t alpha = (s.alphaArg == D3DTA_DIFFUSE ? diffuse : texel) >> 24;
                uint32_t out = rgb | (alpha << 24);
                if (blendOn) {
                    const uint32_t dst = row[x];
                    const uint32_t sf = Factor(s.srcBlend, alpha), df = Factor(s.destBlend, alpha);
                    out = 0;
                    for (int i = 0; i < 32; i += 8) {
                        const uint32_t c =
                            ((((rgb | (alpha << 24)) >> i) & 0xFF) * sf + ((dst >> i) & 0xFF) * df + 127) / 255;
                        out |= std::min<uint32_t>(c, 255) << i;
                    }
                }
                row[x] = out | fill;
            }
            return;
        }
        if (fast) {
            const Image* image = textured ? &(*s.texture)[0] : nullptr;
            if (!image && !blendOn) {
                // A flat colour: every pixel of the span the same.
                FillSpan(row + xFirst, row + xLast + 1, diffuse | fill);
                return;
            }
            AxisTaps::Row ua, va;
            if (image) {
                ua = uA.StartRow(y);
                va = vA.StartRow(y);
            }
            if (image && vA.ConstantAlongRows() && !blendOn && textureColour) {
                // An opaque picture, not turned: one texture row per screen row.
                const uint32_t* texels = image->Row(va.At(xFirst).i0);
                for (int x = xFirst; x <= xLast; ++x) row[x] = texels[ua.At(x).i0] | fill;
                return;
            }
            for (int x = xFirst; x <= xLast; ++x) {
                const uint32_t texel = image ? image->Row(va.At(x).i0)[ua.At(x).i0] : diffuse;
                const uint32_t rgb = (s.colourArg == D3DTA_DIFFUSE ? diffuse : texel) & 0x00FFFFFFu;
                const uint32_t a = (s.alphaArg == D3DTA_DIFFUSE ? diffuse : texel) >> 24;
                uint32_t out;
                if (blendOn) {
                    const uint32_t dst = row[x];
                    const uint32_t src = rgb | (a << 24);
                    const uint32_t sf = Factor(s.srcBlend, a), df = Factor(s.destBlend, a);
                    out = 0;
                    for (int i = 0; i < 32; i += 8) {
                        const uint32_t c = (((src >> i) & 0xFF) * sf + ((dst >> i) & 0xFF) * df + 127) / 255;
                        out |= std::min<uint32_t>(c, 255) << i;
                    }
                } else {
                    out = rgb | (a << 24);
                }
                row[x] = out | fill;
            }
            return;
        }
        for (int x = xFirst; x <= xLast; ++x) {
            const double qq = q.At(x, y, x0, y0);
            const double w = 1.0 / qq;
            double colour[4];
            for (int i = 0; i < 4; ++i) colour[i] = cq[i].At(x, y, x0, y0) * w;
            double texel[4] = {colour[0], colour[1], colour[2], colour[3]};
            if (textured) {
                const double u = uq.At(x, y, x0, y0) * w;
                const double vv = vq.At(x, y, x0, y0) * w;
                double rho = affineRho;
                if (needRho && !affine) {
                    const double qx = qq + q.dx, qy = qq + q.dy;
                    const double dudx = (uq.At(x, y, x0, y0) + uq.dx) / qx - u;
                    const double dvdx = (vq.At(x, y, x0, y0) + vq.dx) / qx - vv;
                    const double dudy = (uq.At(x, y, x0, y0) + uq.dy) / qy - u;
                    const double dvdy = (vq.At(x, y, x0, y0) + vq.dy) / qy - vv;
                    rho = Footprint(dudx * texW, dvdx * texH, dudy * texW, dvdy * texH);
                }
                const uint32_t t = Sample(s, u, vv, rho);
                for (int i = 0; i < 4; ++i) texel[i] = (t >> (8 * i)) & 0xFF;
            }
            const double* rgbFrom = s.colourArg == D3DTA_DIFFUSE ? colour : texel;
            const double alpha = s.alphaArg == D3DTA_DIFFUSE ? colour[3] : texel[3];
            uint32_t src[4] = {ToByte(rgbFrom[0]), ToByte(rgbFrom[1]), ToByte(rgbFrom[2]), ToByte(alpha)};
            uint32_t out[4];
            if (blendOn) {
                const uint32_t dst = row[x];
                const uint32_t sf = Factor(s.srcBlend, src[3]), df = Factor(s.destBlend, src[3]);
                for (int i = 0; i < 4; ++i) {
                    const uint32_t d = (dst >> (8 * i)) & 0xFF;
                    out[i] = std::min<uint32_t>((src[i] * sf + d * df + 127) / 255, 255);
                }
            } else {
                for (int i = 0; i < 4; ++i) out[i] = src[i];
            }
            if (opaqueTarget) out[3] = 255;
            row[x] = out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24);
        }
    };

    if (yStart > yEnd) return std::nullopt;
    // A filtered pixel costs about what four copied ones do, one worked out on its own many more.
    const std::size_t weight = filteredFast ? 4 : fast ? 1 : 16;
    return TriangleRows{yStart, yEnd, static_cast<std::size_t>(boxRight - boxLeft + 1) * weight, std::move(drawRow)};
}

// Draws the rows of the triangles of one call in one go of bands: each band draws its rows of
// every triangle in turn, so a pixel that two of them cover sees them in their order. A mesh of
// many small triangles is then shared out as well as one large one.
void DrawRowsInBands(BandPool& bands, const std::vector<TriangleRows>& triangles) {
    if (triangles.empty()) return;
    int top = triangles.front().yStart, bottom = triangles.front().yEnd;
    std::size_t cost = 0;
    for (const TriangleRows& t : triangles) {
        top = std::min(top, t.yStart);
        bottom = std::max(bottom, t.yEnd);
        cost += t.cost * static_cast<std::size_t>(t.yEnd - t.yStart + 1);
    }
    const int rows = bottom - top + 1;
    bands.Run(rows, cost / static_cast<std::size_t>(rows), [&](int first, int end) {
        for (const TriangleRows& t : triangles) {
            const int from = std::max(top + first, t.yStart), to = std::min(top + end - 1, t.yEnd);
            for (int y = from; y <= to; ++y) t.draw(y);
        }
    });
}

}  // namespace

namespace {

// The terms of the conversion for each byte value, in 1/65536 of a level.
struct YuvTables {
    int32_t luma[256], rFromV[256], gFromU[256], gFromV[256], bFromU[256];
    // The terms of one chroma byte side by side, for one load: (bFromU, gFromU) and (rFromV, gFromV).
    alignas(8) int32_t fromU[256][2], fromV[256][2];
    YuvTables() {
        auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); };
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0 - 0.5;
            luma[i] = fixed((i / 255.0 - 0.0625) * 1.164 * 255.0);
            rFromV[i] = fixed(1.596 * c * 255.0);
            gFromU[i] = fixed(-0.391 * c * 255.0);
            gFromV[i] = fixed(-0.813 * c * 255.0);
            bFromU[i] = fixed(2.018 * c * 255.0);
        }
        for (int i = 0; i < 256; ++i) {
            fromU[i][0] = bFromU[i];
            fromU[i][1] = gFromU[i];
            fromV[i][0] = rFromV[i];
            fromV[i][1] = gFromV[i];
        }
    }
};

const YuvTables& Tables() {
    static const YuvTables tables;
    return tables;
}

inline uint32_t Level(int32_t value) {
    return static_cast<uint32_t>(std::clamp((value + 32768) >> 16, 0, 255));
}

inline uint32_t Convert(const YuvTables& t, uint8_t y, uint8_t u, uint8_t v) {
    const int32_t luma = t.luma[y];
    return Level(luma + t.bFromU[u]) | (Level(luma + t.gFromU[u] + t.gFromV[v]) << 8) |
           (Level(luma + t.rFromV[v]) << 16) | 0xFF000000u;
}

}  // namespace

// The constants of the OpenGL device's YUV program: BT.601 limited range.
uint32_t YuvToBgra(uint8_t y, uint8_t u, uint8_t v) { return Convert(Tables(), y, u, v); }

void YuvRowToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int width) {
    const YuvTables& t = Tables();
    // Two pixels share one chroma sample: its terms are looked up once for both.
    const int pairs = width / 2;
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the lookups stay scalar, the rounding, clamping and packing of the
    // channels go through the lanes. Saturating packs clamp to 0..255 as Level does.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i opaque = _mm_set1_epi32(255);
    for (; i + 1 < pairs; i += 2) {
        const __m128i luma = _mm_setr_epi32(t.luma[y[2 * i]], t.luma[y[2 * i + 1]], t.luma[y[2 * i + 2]],
                                            t.luma[y[2 * i + 3]]);
        auto terms = [](const int32_t(*table)[2], uint8_t first, uint8_t second) {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table[first])),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table[second])));
        };
        const __m128i fromU = terms(t.fromU, u[i], u[i + 1]);  // B0, G0, B1, G1 of U
        const __m128i fromV = terms(t.fromV, v[i], v[i + 1]);  // R0, G0, R1, G1 of V
        // Each chroma sample's terms for both of its pixels.
        const __m128i b = _mm_shuffle_epi32(fromU, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i g = _mm_shuffle_epi32(_mm_add_epi32(fromU, fromV), _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i r = _mm_shuffle_epi32(fromV, _MM_SHUFFLE(2, 2, 0, 0));
        auto level = [&](__m128i terms) { return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(luma, terms), half), 16); };
        const __m128i bg = _mm_packs_epi32(level(b), level(g));  // B0..B3, G0..G3
        const __m128i ra = _mm_packs_epi32(level(r), opaque);    // R0..R3, A0..A3
        const __m128i bgPairs = _mm_unpacklo_epi16(bg, _mm_srli_si128(bg, 8));
        const __m128i raPairs = _mm_unpacklo_epi16(ra, _mm_srli_si128(ra, 8));
        const __m128i pixels =
            _mm_packus_epi16(_mm_unpacklo_epi32(bgPairs, raPairs), _mm_unpackhi_epi32(bgPairs, raPairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pixels);
    }
#endif
    for (; i < pairs; ++i) {
        const int32_t b = t.bFromU[u[i]], g = t.gFromU[u[i]] + t.gFromV[v[i]], r = t.rFromV[v[i]];
        for (int k = 0; k < 2; ++k) {
            const int32_t luma = t.luma[y[2 * i + k]];
            out[2 * i + k] = Level(luma + b) | (Level(luma + g) << 8) | (Level(luma + r) << 16) | 0xFF000000u;
        }
    }
    if (width % 2) out[width - 1] = Convert(t, y[width - 1], u[pairs], v[pairs]);
}

void DrawTriangles(const RasterState& s, const FvfVertex* vertices, const std::vector<uint32_t>& indices) {
    if (!s.target || !IsRgbFormat(s.target->format)) return;
    const D3DVIEWPORT9& vp = s.viewport;
    const int clipLeft = static_cast<int>(vp.X);
    const int clipTop = static_cast<int>(vp.Y);
    const int clipRight = std::min<int>(static_cast<int>(vp.X + vp.Width), s.target->width) - 1;
    const int clipBottom = std::min<int>(static_cast<int>(vp.Y + vp.Height), s.target->height) - 1;
    if (clipRight < clipLeft || clipBottom < clipTop) return;

    auto toClip = [&](const FvfVertex& in) {
        const double p[4] = {in.x, in.y, in.z, 1.0};
        ClipVertex out{};
        double* dst[4] = {&out.x, &out.y, &out.z, &out.w};
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int r = 0; r < 4; ++r) sum += p[r] * s.transform[r][c];
            *dst[c] = sum;
        }
        out.u = in.u;
        out.v = in.v;
        for (int i = 0; i < 4; ++i) out.c[i] = (in.colour >> (8 * i)) & 0xFF;
        return out;
    };

    std::vector<TriangleRows> triangles;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::vector<ClipVertex> polygon = {toClip(vertices[indices[t]]), toClip(vertices[indices[t + 1]]),
                                           toClip(vertices[indices[t + 2]])};
        polygon = ClipPolygon(polygon, [](const ClipVertex& c) { return c.z; });
        polygon = ClipPolygon(polygon, [](const ClipVertex& c) { return c.w - 1e-9; });
        if (polygon.size() < 3) continue;
        std::vector<ScreenVertex> screen;
        for (const ClipVertex& c : polygon) {
            const double q = 1.0 / c.w;
            ScreenVertex sv;
            sv.x = vp.X + (c.x * q + 1.0) * vp.Width * 0.5;
            sv.y = vp.Y + (1.0 - c.y * q) * vp.Height * 0.5;
            sv.q = q;
            sv.uq = c.u * q;
            sv.vq = c.v * q;
            for (int i = 0; i < 4; ++i) sv.cq[i] = c.c[i] * q;
            screen.push_back(sv);
        }
        for (std::size_t i = 1; i + 1 < screen.size(); ++i) {
            ScreenVertex tri[3] = {screen[0], screen[i], screen[i + 1]};
            std::optional<TriangleRows> rows = RasteriseTriangle(s, tri, clipLeft, clipTop, clipRight, clipBottom);
            if (!rows) continue;
            if (s.bands) {
                triangles.push_back(std::move(*rows));
                continue;
            }
            for (int y = rows->yStart; y <= rows->yEnd; ++y) rows->draw(y);
        }
    }
    if (s.bands) DrawRowsInBands(*s.bands, triangles);
}

}  // namespace d3d9sw::detail
