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

int Wrap(int i, int n, DWORD mode) {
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
        for (int x = static_cast<int>(xLow); x <= static_cast<int>(xHigh); ++x) {
            const double qq = q.At(x, y, x0, y0);
            const double w = 1.0 / qq;
            double colour[4];
            for (int i = 0; i < 4; ++i) colour[i] = cq[i].At(x, y, x0, y0) * w;
            double texel[4] = {colour[0], colour[1], colour[2], colour[3]};
            if (textured) {
                const double u = uq.At(x, y, x0, y0) * w;
                const double vv = vq.At(x, y, x0, y0) * w;
                double rho = 0;
                if (needRho) {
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

uint32_t YuvToBgra(uint8_t y, uint8_t u, uint8_t v) {
    // The constants of the OpenGL device's YUV program, in the same order of operations.
    const double luma = (y / 255.0 - 0.0625) * 1.164;
    const double cb = u / 255.0 - 0.5, cr = v / 255.0 - 0.5;
    const double r = luma + 1.596 * cr;
    const double g = luma - 0.391 * cb - 0.813 * cr;
    const double b = luma + 2.018 * cb;
    return ToByte(b * 255.0) | (ToByte(g * 255.0) << 8) | (ToByte(r * 255.0) << 16) | 0xFF000000u;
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
