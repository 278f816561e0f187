// Triangles to pixels: transform, near-plane clipping, viewport scissor, the top-left fill rule
// with pixel centres on whole coordinates, perspective-correct texture coordinates, point,
// bilinear and trilinear sampling, and the two blend factors our renderer uses.
#include "platform/d3d9sw/raster.h"

#include <algorithm>
#include <array>
#include <cmath>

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

struct Texel {
    double c[4];  // B, G, R, A
};

Texel Unpack(uint32_t p) {
    return Texel{{double(p & 0xFF), double((p >> 8) & 0xFF), double((p >> 16) & 0xFF), double(p >> 24)}};
}

Texel SamplePoint(const Image& image, double u, double v, const RasterState& s) {
    const int x = Wrap(static_cast<int>(std::floor(u * image.width)), image.width, s.addressU);
    const int y = Wrap(static_cast<int>(std::floor(v * image.height)), image.height, s.addressV);
    return Unpack(image.Row(y)[x]);
}

Texel SampleLinear(const Image& image, double u, double v, const RasterState& s) {
    const double tx = u * image.width - 0.5, ty = v * image.height - 0.5;
    const double fx0 = std::floor(tx), fy0 = std::floor(ty);
    const double fx = tx - fx0, fy = ty - fy0;
    const int x0 = Wrap(static_cast<int>(fx0), image.width, s.addressU);
    const int x1 = Wrap(static_cast<int>(fx0) + 1, image.width, s.addressU);
    const int y0 = Wrap(static_cast<int>(fy0), image.height, s.addressV);
    const int y1 = Wrap(static_cast<int>(fy0) + 1, image.height, s.addressV);
    const Texel a = Unpack(image.Row(y0)[x0]), b = Unpack(image.Row(y0)[x1]);
    const Texel c = Unpack(image.Row(y1)[x0]), d = Unpack(image.Row(y1)[x1]);
    Texel r;
    for (int i = 0; i < 4; ++i)
        r.c[i] = (a.c[i] * (1 - fx) + b.c[i] * fx) * (1 - fy) + (c.c[i] * (1 - fx) + d.c[i] * fx) * fy;
    return r;
}

Texel SampleFiltered(const Image& image, double u, double v, DWORD filter, const RasterState& s) {
    return filter == D3DTEXF_POINT || filter == D3DTEXF_NONE ? SamplePoint(image, u, v, s)
                                                              : SampleLinear(image, u, v, s);
}

// rho: texels per pixel along the steeper screen axis, on level 0.
Texel Sample(const RasterState& s, double u, double v, double rho) {
    const std::vector<Image>& levels = *s.texture;
    const double lod = rho > 0 ? std::log2(rho) : 0.0;
    if (lod <= 0) return SampleFiltered(levels[0], u, v, s.magFilter, s);
    if (s.mipFilter == D3DTEXF_NONE || levels.size() == 1) return SampleFiltered(levels[0], u, v, s.minFilter, s);
    const double top = static_cast<double>(levels.size() - 1);
    const double clamped = std::min(lod, top);
    if (s.mipFilter == D3DTEXF_POINT) {
        const auto level = static_cast<std::size_t>(std::floor(clamped + 0.5));
        return SampleFiltered(levels[level], u, v, s.minFilter, s);
    }
    const auto lower = static_cast<std::size_t>(std::floor(clamped));
    const std::size_t upper = std::min(lower + 1, levels.size() - 1);
    const double f = clamped - static_cast<double>(lower);
    const Texel a = SampleFiltered(levels[lower], u, v, s.minFilter, s);
    if (f == 0 || upper == lower) return a;
    const Texel b = SampleFiltered(levels[upper], u, v, s.minFilter, s);
    Texel r;
    for (int i = 0; i < 4; ++i) r.c[i] = a.c[i] * (1 - f) + b.c[i] * f;
    return r;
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

uint8_t ToByte(double value) { return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0)); }

struct ScreenVertex {
    double x, y;  // screen pixels
    double q;     // 1 / w
    double uq, vq;
    double cq[4];
};

// An attribute's screen-space plane: value(x, y) = at0 + dx * (x - x0) + dy * (y - y0).
struct Plane {
    double at0 = 0, dx = 0, dy = 0;
    double At(double x, double y, double x0, double y0) const { return at0 + dx * (x - x0) + dy * (y - y0); }
};

Plane MakePlane(const ScreenVertex* v, double f0, double f1, double f2, double area) {
    Plane p;
    p.at0 = f0;
    p.dx = ((f1 - f0) * (v[2].y - v[0].y) - (f2 - f0) * (v[1].y - v[0].y)) / area;
    p.dy = ((f2 - f0) * (v[1].x - v[0].x) - (f1 - f0) * (v[2].x - v[0].x)) / area;
    return p;
}

// One mipmap level read along a row in 32.32 fixed point: bilinear with 8-bit weights, or the
// nearest texel.
struct LevelWalk {
    const Image* image = nullptr;
    bool linear = false;
    int64_t u = 0, v = 0, du = 0, dv = 0;

    void Start(const Image& level, bool bilinear, double uStart, double vStart, double uStep, double vStep) {
        constexpr double kOne = 4294967296.0;
        image = &level;
        linear = bilinear;
        const double offset = bilinear ? 0.5 : 0.0;
        u = static_cast<int64_t>(std::floor((uStart * level.width - offset) * kOne));
        v = static_cast<int64_t>(std::floor((vStart * level.height - offset) * kOne));
        du = static_cast<int64_t>(std::floor(uStep * level.width * kOne));
        dv = static_cast<int64_t>(std::floor(vStep * level.height * kOne));
    }

    uint32_t Fetch(const RasterState& s) {
        const int x0 = static_cast<int>(u >> 32), y0 = static_cast<int>(v >> 32);
        uint32_t result;
        if (!linear) {
            result = image->Row(Wrap(y0, image->height, s.addressV))[Wrap(x0, image->width, s.addressU)];
        } else {
            const uint32_t fx = static_cast<uint32_t>(u >> 24) & 0xFF, fy = static_cast<uint32_t>(v >> 24) & 0xFF;
            const int xa = Wrap(x0, image->width, s.addressU), xb = Wrap(x0 + 1, image->width, s.addressU);
            const uint32_t* ra = image->Row(Wrap(y0, image->height, s.addressV));
            const uint32_t* rb = image->Row(Wrap(y0 + 1, image->height, s.addressV));
            const uint32_t p00 = ra[xa], p01 = ra[xb], p10 = rb[xa], p11 = rb[xb];
            result = 0;
            for (int i = 0; i < 32; i += 8) {
                const uint32_t top = ((p00 >> i) & 0xFF) * (256 - fx) + ((p01 >> i) & 0xFF) * fx;
                const uint32_t bottom = ((p10 >> i) & 0xFF) * (256 - fx) + ((p11 >> i) & 0xFF) * fx;
                result |= ((top * (256 - fy) + bottom * fy + 32768) >> 16) << i;
            }
        }
        u += du;
        v += dv;
        return result;
    }
};

void RasteriseTriangle(const RasterState& s, ScreenVertex v[3], int clipLeft, int clipTop, int clipRight,
                       int clipBottom) {
    double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return;
    // Screen y points down: a positive area is clockwise as seen on the screen.
    if (s.cullMode == D3DCULL_CCW && area < 0) return;
    if (s.cullMode == D3DCULL_CW && area > 0) return;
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
    const bool fast = affine && flat && pointOnly;
    // Orthographic: the texel footprint of a pixel is the same everywhere.
    double affineRho = 0;
    if (affine && needRho) {
        const double w = 1.0 / v[0].q;
        affineRho = std::max(std::hypot(uq.dx * w * texW, vq.dx * w * texH), std::hypot(uq.dy * w * texW, vq.dy * w * texH));
    }
    // Filtered pictures of an orthographic flat quad: the level or pair of levels is fixed per
    // triangle, and the texels are walked in fixed point.
    const bool filteredFast = affine && flat && textured && !pointOnly;
    const Image* levelA = nullptr;
    const Image* levelB = nullptr;
    bool linearA = false;
    uint32_t levelMix = 0;  // weight of levelB in 1/256
    if (filteredFast) {
        const std::vector<Image>& levels = *s.texture;
        const double lod = affineRho > 0 ? std::log2(affineRho) : 0.0;
        auto isLinear = [](DWORD filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; };
        if (lod <= 0) {
            levelA = &levels[0];
            linearA = isLinear(s.magFilter);
        } else if (s.mipFilter == D3DTEXF_NONE || levels.size() == 1) {
            levelA = &levels[0];
            linearA = isLinear(s.minFilter);
        } else {
            const double clamped = std::min(lod, static_cast<double>(levels.size() - 1));
            linearA = isLinear(s.minFilter);
            if (s.mipFilter == D3DTEXF_POINT) {
                levelA = &levels[static_cast<std::size_t>(std::floor(clamped + 0.5))];
            } else {
                const auto lower = static_cast<std::size_t>(std::floor(clamped));
                levelA = &levels[lower];
                levelMix = static_cast<uint32_t>(std::lround((clamped - std::floor(clamped)) * 256));
                if (levelMix > 0 && lower + 1 < levels.size()) levelB = &levels[lower + 1];
            }
        }
    }
    uint32_t diffuse = 0;
    if (flat) {
        const double w = 1.0 / v[0].q;
        for (int i = 0; i < 4; ++i) diffuse |= uint32_t(ToByte(v[0].cq[i] * w)) << (8 * i);
    }

    for (int y = yStart; y <= yEnd; ++y) {
        // Inside when every edge function E = dx * (py - y0) - dy * (px - x0) is positive, or zero on
        // an inclusive edge. Along a row E = A + B * px.
        double xLow = clipLeft, xHigh = clipRight;
        bool empty = false;
        for (const Edge& e : edges) {
            const double a = e.dx * (y - e.y0) + e.dy * e.x0;
            const double b = -e.dy;
            if (b == 0) {
                if (a < 0 || (a == 0 && !e.inclusive)) empty = true;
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
        if (empty || xLow > xHigh) continue;
        uint32_t* row = s.target->Row(y);
        const int xFirst = static_cast<int>(xLow), xLast = static_cast<int>(xHigh);
        if (filteredFast) {
            const double w = 1.0 / v[0].q;
            const double uStart = uq.At(xFirst, y, x0, y0) * w, vStart = vq.At(xFirst, y, x0, y0) * w;
            LevelWalk a, b;
            a.Start(*levelA, linearA, uStart, vStart, uq.dx * w, vq.dx * w);
            if (levelB) b.Start(*levelB, linearA, uStart, vStart, uq.dx * w, vq.dx * w);
            const uint32_t fill = opaqueTarget ? 0xFF000000u : 0u;
            for (int x = xFirst; x <= xLast; ++x) {
                uint32_t texel = a.Fetch(s);
                if (levelB) {
                    const uint32_t other = b.Fetch(s);
                    uint32_t mixed = 0;
                    for (int i = 0; i < 32; i += 8)
                        mixed |= ((((texel >> i) & 0xFF) * (256 - levelMix) + ((other >> i) & 0xFF) * levelMix + 128) >> 8)
                                 << i;
                    texel = mixed;
                }
                const uint32_t rgb = (s.colourArg == D3DTA_DIFFUSE ? diffuse : texel) & 0x00FFFFFFu;
                const uint32_t alpha = (s.alphaArg == D3DTA_DIFFUSE ? diffuse : texel) >> 24;
                uint32_t out = rgb | (alpha << 24);
                if (blendOn) {
                    const uint32_t dst = row[x];
                    const uint32_t sf = Factor(s.srcBlend, alpha), df = Factor(s.destBlend, alpha);
                    out = 0;
                    for (int i = 0; i < 32; i += 8) {
                        const uint32_t c = ((((rgb | (alpha << 24)) >> i) & 0xFF) * sf + ((dst >> i) & 0xFF) * df + 127) / 255;
                        out |= std::min<uint32_t>(c, 255) << i;
                    }
                }
                row[x] = out | fill;
            }
            continue;
        }
        if (fast) {
            const double w = 1.0 / v[0].q;
            const Image* image = textured ? &(*s.texture)[0] : nullptr;
            // Texel positions in 32.32 fixed point: exact enough over any row, and no floor() per pixel.
            constexpr double kOne = 4294967296.0;
            int64_t u = 0, vv = 0, du = 0, dv = 0;
            if (image) {
                u = static_cast<int64_t>(std::floor(uq.At(xFirst, y, x0, y0) * w * image->width * kOne));
                du = static_cast<int64_t>(std::floor(uq.dx * w * image->width * kOne));
                vv = static_cast<int64_t>(std::floor(vq.At(xFirst, y, x0, y0) * w * image->height * kOne));
                // Texture v changes along a row only for turned pictures.
                dv = static_cast<int64_t>(std::floor(vq.dx * w * image->height * kOne));
            }
            const uint32_t fill = opaqueTarget ? 0xFF000000u : 0u;
            if (image && dv == 0 && !blendOn && s.colourArg != D3DTA_DIFFUSE && s.alphaArg != D3DTA_DIFFUSE) {
                // An opaque picture, not turned: one texture row per screen row.
                int ty = static_cast<int>(vv >> 32);
                if (static_cast<unsigned>(ty) >= static_cast<unsigned>(image->height))
                    ty = Wrap(ty, image->height, s.addressV);
                const uint32_t* texels = image->Row(ty);
                const unsigned width = static_cast<unsigned>(image->width);
                for (int x = xFirst; x <= xLast; ++x, u += du) {
                    int tx = static_cast<int>(u >> 32);
                    if (static_cast<unsigned>(tx) >= width) tx = Wrap(tx, image->width, s.addressU);
                    row[x] = texels[tx] | fill;
                }
                continue;
            }
            for (int x = xFirst; x <= xLast; ++x, u += du, vv += dv) {
                uint32_t texel = diffuse;
                if (image) {
                    int tx = static_cast<int>(u >> 32), ty = static_cast<int>(vv >> 32);
                    if (static_cast<unsigned>(tx) >= static_cast<unsigned>(image->width))
                        tx = Wrap(tx, image->width, s.addressU);
                    if (static_cast<unsigned>(ty) >= static_cast<unsigned>(image->height))
                        ty = Wrap(ty, image->height, s.addressV);
                    texel = image->Row(ty)[tx];
                }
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
            continue;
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
                    rho = std::max(std::hypot(dudx * texW, dvdx * texH), std::hypot(dudy * texW, dvdy * texH));
                }
                const Texel t = Sample(s, u, vv, rho);
                for (int i = 0; i < 4; ++i) texel[i] = t.c[i];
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
    }
}

}  // namespace

namespace {

// The terms of the conversion for each byte value, in 1/65536 of a level.
struct YuvTables {
    int32_t luma[256], rFromV[256], gFromU[256], gFromV[256], bFromU[256];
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
    for (int x = 0; x < width; ++x) out[x] = Convert(t, y[x], u[x / 2], v[x / 2]);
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
            RasteriseTriangle(s, tri, clipLeft, clipTop, clipRight, clipBottom);
        }
    }
}

}  // namespace d3d9sw::detail
