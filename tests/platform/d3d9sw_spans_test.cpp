// The rasteriser's row shortcuts for screen-aligned quads against its per-pixel path: the same
// triangles drawn both ways must give the same bytes, for every turn of the picture, odd sizes,
// viewport clipping, blending and each kind of sampling. Rows drawn in bands on several threads
// must give the bytes of one thread.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9sw/bands.h"
#include "platform/d3d9sw/objects.h"
#include "platform/d3d9sw/raster.h"

namespace {

using namespace d3d9sw;
using detail::FvfVertex;
using detail::Image;
using detail::RasterState;

// A fixed pseudo-random sequence, so every run draws the same pictures.
class Noise {
public:
    // The seed must not be zero: shifts and exclusive-ors of zero give zero, and the sequence
    // would never leave it.
    explicit Noise(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    uint32_t m_state;
};

// All 32 bits are noise, alpha included, so blending and sampling meet every kind of alpha. Pixels
// are drawn in row order, which makes the picture depend only on the seed and the size.
void Fill(Image& image, Noise& noise) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.Row(y)[x] = noise.Next();
}

// A chain of halved levels with their own content: the sampler only reads them.
std::vector<Image> MakeChain(int width, int height, Noise& noise) {
    std::vector<Image> levels;
    // The test for 1 x 1 comes after the level is filled, so that level is part of the chain. A 37
    // x 23 picture gives 18 x 11, 9 x 5, 4 x 2, 2 x 1 and 1 x 1. As the levels have nothing in
    // common, reading the wrong one shows up in the bytes.
    for (;;) {
        Image& level = levels.emplace_back();
        level.Allocate(D3DFMT_A8R8G8B8, width, height);
        Fill(level, noise);
        if (width == 1 && height == 1) break;
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    return levels;
}

// Point and Bilinear read level zero only, Trilinear and PointMipmaps also use the smaller levels,
// and None draws the vertex colour without a texture.
enum class Sampling { Point, Bilinear, Trilinear, PointMipmaps, None };

// The viewport values are x, y, width, height and the depth range. In Direct3D 9 pixel centres lie
// on whole coordinates, so a quad from -0.5 to 95.5 covers exactly columns 0 to 95.
struct Case {
    const char* name;
    float left, top, right, bottom;  // the quad in target pixels
    int texWidth, texHeight;
    D3DVIEWPORT9 viewport;
};

// The sizes set how many texels a pixel steps over: 131 texels on 41 pixels is about 3.2, 37
// texels on 87 pixels about 0.4. The clipped quad reaches past its viewport, columns 7 to 59 and
// rows 5 to 45, on all four sides.
const Case kCases[] = {
    {"magnified odd picture", 3.5f, 2.5f, 90.5f, 57.5f, 37, 23, {0, 0, 97, 61, 0, 1}},
    {"minified picture", -0.5f, -0.5f, 40.5f, 30.5f, 131, 97, {0, 0, 97, 61, 0, 1}},
    {"fractional corners", 1.3f, 0.7f, 77.9f, 44.2f, 45, 29, {0, 0, 97, 61, 0, 1}},
    {"clipped by the viewport", -10.5f, -6.5f, 120.5f, 70.5f, 64, 36, {7, 5, 53, 41, 0, 1}},
    {"one pixel wide", 10.5f, 3.5f, 11.5f, 50.5f, 5, 9, {0, 0, 97, 61, 0, 1}},
    {"downscaled tile", -0.5f, -0.5f, 95.5f, 53.5f, 176, 144, {0, 0, 97, 61, 0, 1}},
};

// Texture coordinates of the four corners (top-left, top-right, bottom-right, bottom-left) with
// the picture turned by quarter turns.
void CornerTexCoords(int turns, float (&u)[4], float (&v)[4]) {
    const float cu[4] = {0, 1, 1, 0}, cv[4] = {0, 0, 1, 1};
    // With one turn the top-left corner takes entry 1, (1, 0), and the top-right entry 2, (1, 1):
    // along a target row u then stands still and v moves, so the picture is read down its columns.
    for (int i = 0; i < 4; ++i) {
        u[i] = cu[(i + turns) % 4];
        v[i] = cv[(i + turns) % 4];
    }
}

// The state only points at the target and the texture; both must outlive every draw made with it.
RasterState BaseState(Image& target, const Case& c, const std::vector<Image>* texture, Sampling sampling,
                      bool blend, DWORD address) {
    RasterState s;
    s.target = &target;
    s.viewport = c.viewport;
    // Pixels to clip space for the whole target, as the renderer's projection does.
    s.transform[0][0] = 2.0 / target.width;
    // Row vectors are multiplied from the left, so row 3 holds the shift. For a height of 61, y =
    // 0 becomes 1 and y = 61 becomes -1: the sign turns because clip space points up and pixel
    // rows run down.
    s.transform[1][1] = -2.0 / target.height;
    s.transform[2][2] = 1;
    s.transform[3][0] = -1;
    s.transform[3][1] = 1;
    s.transform[3][3] = 1;
    // Nothing is culled, so the order of the corners cannot make a triangle vanish.
    s.cullMode = D3DCULL_NONE;
    s.blend = blend;
    // The result is source times alpha plus target times one minus alpha, so with a partial alpha
    // the old pixel counts too, and a pixel drawn twice differs from one drawn once.
    s.srcBlend = D3DBLEND_SRCALPHA;
    s.destBlend = D3DBLEND_INVSRCALPHA;
    s.texture = texture;
    // Without a texture, colour and alpha both come from the vertices.
    s.colourArg = texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
    s.alphaArg = texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
    s.addressU = s.addressV = address;
    switch (sampling) {
    case Sampling::Point:
    case Sampling::None:
        s.magFilter = s.minFilter = D3DTEXF_POINT;
        s.mipFilter = D3DTEXF_NONE;
        break;
    case Sampling::Bilinear:
        s.magFilter = s.minFilter = D3DTEXF_LINEAR;
        s.mipFilter = D3DTEXF_NONE;
        break;
    case Sampling::Trilinear:
        s.magFilter = s.minFilter = D3DTEXF_LINEAR;
        s.mipFilter = D3DTEXF_LINEAR;
        break;
    case Sampling::PointMipmaps:
        s.magFilter = s.minFilter = D3DTEXF_POINT;
        s.mipFilter = D3DTEXF_POINT;
        break;
    }
    return s;
}

// Only the first differing pixel is described; the count tells whether it is a single edge pixel
// or a whole area.
struct Difference {
    int count = 0;
    std::string first;
};

// Both images must have the same size, since the loops take theirs from the first. All 32 bits are
// compared, so the byte that an X8R8G8B8 picture does not use has to match as well.
Difference Compare(const Image& fast, const Image& reference) {
    Difference d;
    for (int y = 0; y < fast.height; ++y)
        for (int x = 0; x < fast.width; ++x) {
            const uint32_t a = fast.Row(y)[x], b = reference.Row(y)[x];
            if (a == b) continue;
            if (d.count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d,%d): %08X, per pixel %08X", x, y, a, b);
                d.first = text;
            }
        }
    return d;
}

TEST(D3D9SwSpans, ScreenAlignedQuadsMatchThePerPixelPath) {
    int compared = 0;
    for (const Case& c : kCases)
        for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8})
            for (Sampling sampling :
                 {Sampling::Point, Sampling::Bilinear, Sampling::Trilinear, Sampling::PointMipmaps, Sampling::None})
                for (bool blend : {false, true})
                    for (DWORD address : {DWORD(D3DTADDRESS_CLAMP), DWORD(D3DTADDRESS_WRAP)})
                        for (int turns = 0; turns < 4; ++turns) {
                            // An untextured quad has no use for texture coordinates, so other
                            // turns and address modes would only repeat the same draw.
                            if (sampling == Sampling::None && (turns > 0 || address != D3DTADDRESS_CLAMP)) continue;
                            // The counter gives each combination its own picture, and the same one
                            // in every run. The background is drawn from the sequence before the
                            // texture, so changing that order changes both.
                            Noise noise(0x9E3779B9u ^ static_cast<uint32_t>(compared));
                            Image background;
                            background.Allocate(format, 97, 61);
                            Fill(background, noise);
                            // The format has no alpha, so its spare byte starts as FF, like an
                            // opaque pixel, in place of noise.
                            if (format == D3DFMT_X8R8G8B8)
                                for (int y = 0; y < background.height; ++y)
                                    for (int x = 0; x < background.width; ++x) background.Row(y)[x] |= 0xFF000000u;
                            const std::vector<Image> chain = MakeChain(c.texWidth, c.texHeight, noise);
                            const bool mipmaps = sampling == Sampling::Trilinear || sampling == Sampling::PointMipmaps;
                            // Without mipmaps the texture is a chain of one level, so there is no
                            // smaller level to read by mistake.
                            const std::vector<Image> single(chain.begin(), chain.begin() + 1);
                            const std::vector<Image>* texture =
                                sampling == Sampling::None ? nullptr : mipmaps ? &chain : &single;
                            // Alpha 80 is about one half and mixes in the background; without
                            // blending the colour is opaque. It reaches the target only when there
                            // is no texture.
                            const uint32_t colour = blend ? 0x80C04020u : 0xFF3080F0u;
                            float u[4], v[4];
                            CornerTexCoords(turns, u, v);
                            const FvfVertex quad[4] = {{c.left, c.top, 0.5f, colour, u[0], v[0]},
                                                       {c.right, c.top, 0.5f, colour, u[1], v[1]},
                                                       {c.right, c.bottom, 0.5f, colour, u[2], v[2]},
                                                       {c.left, c.bottom, 0.5f, colour, u[3], v[3]}};
                            // The two triangles share the diagonal from top-left to bottom-right.
                            // Each pixel on it belongs to just one of them, and a path that draws
                            // it twice or leaves it out differs from the other.
                            const std::vector<uint32_t> fan = {0, 1, 2, 0, 2, 3};

                            // Both draws start from equal pixels, and the background itself stays
                            // undrawn for the check below that something was painted.
                            Image fast = background, reference = background;
                            RasterState s = BaseState(fast, c, texture, sampling, blend, address);
                            detail::DrawTriangles(s, quad, fan);
                            // The same state is used again with only the target and the path
                            // changed, so any difference in the bytes comes from the path.
                            s.target = &reference;
                            s.perPixelOnly = true;
                            detail::DrawTriangles(s, quad, fan);

                            const Difference d = Compare(fast, reference);
                            EXPECT_EQ(d.count, 0)
                                << c.name << ", " << (format == D3DFMT_X8R8G8B8 ? "X8R8G8B8" : "A8R8G8B8")
                                << ", sampling " << static_cast<int>(sampling) << ", blend " << blend
                                << ", address " << address << ", " << turns * 90 << " degrees: first at " << d.first;
                            // The quad must have drawn something, or the comparison proves nothing.
                            EXPECT_NE(Compare(fast, background).count, 0) << c.name;
                            ++compared;
                        }
    // The loops give 792 draws: 6 cases, 2 formats and 2 blend settings, each with 4 textured
    // samplings times 2 address modes times 4 turns, plus one untextured draw. The limit catches a
    // loop that has come to skip most of them.
    EXPECT_GT(compared, 400);
}

TEST(D3D9SwSpans, BandsGiveTheBytesOfOneThread) {
    int compared = 0;
    // The target has 61 rows, which none of these counts divides evenly, so the bands cannot all
    // have the same height.
    for (int bands : {2, 3, 4, 7})
        for (const Case& c : kCases)
            for (Sampling sampling : {Sampling::Point, Sampling::Bilinear, Sampling::Trilinear, Sampling::None})
                for (bool perPixel : {false, true})
                    for (int turns = 0; turns < 4; ++turns) {
                        if (sampling == Sampling::None && turns > 0) continue;
                        // Every call split, however small, so that odd band edges are met.
                        detail::BandPool pool(bands, 1);
                        Noise noise(0x51ED270Bu ^ static_cast<uint32_t>(compared));
                        Image background;
                        background.Allocate(D3DFMT_A8R8G8B8, 97, 61);
                        Fill(background, noise);
                        const std::vector<Image> chain = MakeChain(c.texWidth, c.texHeight, noise);
                        const std::vector<Image> single(chain.begin(), chain.begin() + 1);
                        const std::vector<Image>* texture = sampling == Sampling::None          ? nullptr
                                                            : sampling == Sampling::Trilinear ? &chain
                                                                                              : &single;
                        // Blending goes with the odd turns and so needs no loop of its own.
                        // Untextured quads run only at turn 0 and are therefore drawn unblended
                        // here.
                        const bool blend = turns % 2 == 1;
                        const uint32_t colour = 0x80C04020u;
                        float u[4], v[4];
                        CornerTexCoords(turns, u, v);
                        const FvfVertex quad[4] = {{c.left, c.top, 0.5f, colour, u[0], v[0]},
                                                   {c.right, c.top, 0.5f, colour, u[1], v[1]},
                                                   {c.right, c.bottom, 0.5f, colour, u[2], v[2]},
                                                   {c.left, c.bottom, 0.5f, colour, u[3], v[3]}};
                        const std::vector<uint32_t> fan = {0, 1, 2, 0, 2, 3};

                        Image banded = background, oneThread = background;
                        RasterState s = BaseState(banded, c, texture, sampling, blend, D3DTADDRESS_WRAP);
                        s.perPixelOnly = perPixel;
                        // The pool is the only thing the two draws do not share apart from the
                        // target: with a null pointer the second one is done wholly on the calling
                        // thread.
                        s.bands = &pool;
                        detail::DrawTriangles(s, quad, fan);
                        s.target = &oneThread;
                        s.bands = nullptr;
                        detail::DrawTriangles(s, quad, fan);

                        const Difference d = Compare(banded, oneThread);
                        EXPECT_EQ(d.count, 0) << bands << " bands, " << c.name << ", sampling "
                                              << static_cast<int>(sampling) << ", per pixel " << perPixel << ", "
                                              << turns * 90 << " degrees: first at " << d.first;
                        EXPECT_NE(Compare(banded, background).count, 0) << c.name;
                        ++compared;
                    }
    // Each band count and case gives 26 draws, 3 textured samplings times 2 paths times 4 turns
    // plus 2 untextured, so 624 in all.
    EXPECT_GT(compared, 300);
}

// A pool serves call after call and more bands than rows; its threads end with it.
TEST(D3D9SwSpans, BandPoolCoversEveryRowOnce) {
    for (int bands : {1, 2, 5, 8}) {
        detail::BandPool pool(bands, 1);
        EXPECT_EQ(pool.Threads(), bands);
        // One pool takes all these calls in turn. With 8 bands and 1 row most bands have nothing
        // to do, and 61 rows do not divide evenly.
        for (int rows : {1, 2, 3, 7, 61, 1080}) {
            std::vector<int> hits(static_cast<std::size_t>(rows), 0);
            // Each call gets a half-open range of rows. The counters need no lock as long as no
            // row is in two bands, and they may be read afterwards only because Run returns when
            // every band is done.
            pool.Run(rows, 1, [&](int first, int end) {
                for (int y = first; y < end; ++y) ++hits[static_cast<std::size_t>(y)];
            });
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(hits[static_cast<std::size_t>(y)], 1) << bands << " bands, row " << y;
        }
    }
    // By area: a small call stays on the caller's thread, in one band.
    detail::BandPool pool(4, 1000);
    int calls = 0;
    // Ten rows of ten make an area of 100, below the pool's limit of 1000. The plain counter is
    // enough because the function runs on the calling thread.
    pool.Run(10, 10, [&](int first, int end) {
        ++calls;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, 10);
    });
    EXPECT_EQ(calls, 1);
}

// Each texel of the next level is the rounded mean of its 2 x 2 block, the block clamped at an
// odd edge; worked out here channel by channel.
TEST(D3D9SwSpans, MipmapChainIsTheRoundedMeanOfEachBlock) {
    // The sizes include odd sides and sides that reach one texel long before the other, as 37 x 2
    // does.
    for (const auto& [width, height] : {std::pair{13, 11}, {8, 3}, {1, 5}, {37, 2}, {4, 4}}) {
        auto* texture = new detail::TextureImpl(nullptr, width, height, 0,
                                                D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT);
        Noise noise(static_cast<uint32_t>(width * 131 + height));
        Fill(texture->Level(0), noise);
        // Level zero was written directly, so the texture has to be told before its smaller levels
        // are asked for; otherwise it has no sign that they are out of date.
        texture->LevelZeroChanged();
        const std::vector<Image>& levels = texture->SampledLevels();
        // Every level is compared with the one just above it and not with level zero, since
        // rounding at each step gives other values than one mean over a large block.
        for (std::size_t level = 1; level < levels.size(); ++level) {
            const Image& from = levels[level - 1];
            const Image& to = levels[level];
            for (int y = 0; y < to.height; ++y)
                for (int x = 0; x < to.width; ++x) {
                    // A side of one texel gives x0 = x1 = 0: that texel is counted twice and the
                    // divisor stays 4.
                    const int x0 = std::min(2 * x, from.width - 1), x1 = std::min(2 * x + 1, from.width - 1);
                    const int y0 = std::min(2 * y, from.height - 1), y1 = std::min(2 * y + 1, from.height - 1);
                    uint32_t expected = 0;
                    for (int c = 0; c < 32; c += 8) {
                        const uint32_t sum = ((from.Row(y0)[x0] >> c) & 0xFF) + ((from.Row(y0)[x1] >> c) & 0xFF) +
                                             ((from.Row(y1)[x0] >> c) & 0xFF) + ((from.Row(y1)[x1] >> c) & 0xFF);
                        // Adding 2 before the division rounds halves up: 0, 0, 1 and 1 sum to 2
                        // and give 1. The largest sum, 1020, gives 255, so no channel spills into
                        // the next.
                        expected |= ((sum + 2) / 4) << c;
                    }
                    ASSERT_EQ(to.Row(y)[x], expected) << width << "x" << height << " level " << level << " at " << x
                                                      << "," << y;
                }
        }
        // The texture is counted by reference, so it is let go with Release and not deleted. The
        // levels used above belong to it and must not be touched afterwards.
        texture->Release();
    }
}

}  // namespace

// Rows converted four pixels at a time give the bytes of one pixel at a time, every width's tail
// included, and the clamped ends of every channel.
TEST(D3D9SwSpans, YuvRowsGiveTheBytesOfOnePixelAtATime) {
    Noise noise(0x6A09E667u);
    // The widths leave every remainder after groups of four, from 1 to 3 pixels alone up to 17,
    // which is four groups and one more.
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 704}) {
        // Two pixels share a chroma sample, and an odd last pixel needs one of its own: width 5
        // takes 3 samples, and pixel 4 reads the sample at index 2.
        std::vector<uint8_t> y(width), u((width + 1) / 2), v((width + 1) / 2);
        for (uint8_t& b : y) b = static_cast<uint8_t>(noise.Next());
        for (uint8_t& b : u) b = static_cast<uint8_t>(noise.Next());
        for (uint8_t& b : v) b = static_cast<uint8_t>(noise.Next());
        std::vector<uint32_t> row(width);
        detail::YuvRowToBgra(y.data(), u.data(), v.data(), row.data(), width);
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(row[x], detail::YuvToBgra(y[x], u[x / 2], v[x / 2])) << "width " << width << " at " << x;
    }
    // Every luma against a lattice of chroma pairs.
    std::vector<uint8_t> y(256), u(128), v(128);
    std::vector<uint32_t> row(256);
    for (int i = 0; i < 256; ++i) y[i] = static_cast<uint8_t>(i);
    // Steps of 5 and 3 both land on 0 and on 255, so the extremes that push channels into the
    // clamp are included. That makes 52 x 86 = 4472 chroma pairs, each with all 256 lumas.
    for (int cu = 0; cu < 256; cu += 5)
        for (int cv = 0; cv < 256; cv += 3) {
            // The whole row has one chroma pair, so the single-pixel call can take the first
            // sample for every x.
            std::fill(u.begin(), u.end(), static_cast<uint8_t>(cu));
            std::fill(v.begin(), v.end(), static_cast<uint8_t>(cv));
            detail::YuvRowToBgra(y.data(), u.data(), v.data(), row.data(), 256);
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(row[x], detail::YuvToBgra(y[x], u[0], v[0])) << x << ", " << cu << ", " << cv;
        }
}

// A chain whose levels are made only when a draw reads them gives the bytes of a chain made
// whole beforehand: on the span paths, on the per-pixel path (levels made by the threads drawing
// rows) and for a mesh of many small triangles drawn in one go of bands.
TEST(D3D9SwSpans, LevelsMadeWhenReadGiveTheBytesOfAWholeChain) {
    struct Draw {
        const char* name;
        float left, top, right, bottom;
        int columns, rows;  // quads of the mesh
    };
    // The rates in the names belong to the 131 x 97 texture: 131 texels on 87 pixels is 1.5. The
    // same quad with the 37 x 23 texture is magnified instead, so each draw meets several rates.
    const Draw kDraws[] = {
        {"one quad, 1.5 texels a pixel", -0.5f, -0.5f, 86.5f, 60.5f, 1, 1},
        {"one quad, 5 texels a pixel", 10.5f, 4.5f, 36.5f, 23.5f, 1, 1},
        {"one quad, magnified", -3.5f, -2.5f, 250.5f, 160.5f, 1, 1},
        {"mesh, 1.2 texels a pixel", 0.3f, 0.6f, 96.7f, 60.2f, 9, 7},
        {"mesh, 3 texels a pixel", 20.5f, 10.5f, 63.5f, 42.5f, 5, 4},
    };
    int compared = 0;
    // The 200 x 5 texture is down to one row at 50 x 1 while its width still has several halvings
    // to go.
    for (const auto& [width, height] : {std::pair{131, 97}, {37, 23}, {200, 5}})
        for (const Draw& d : kDraws)
            for (Sampling sampling : {Sampling::Trilinear, Sampling::PointMipmaps})
                for (bool perPixel : {false, true})
                    for (int bands : {0, 3}) {
                        Noise noise(0xBB67AE85u ^ static_cast<uint32_t>(compared));
                        auto* lazy = new detail::TextureImpl(nullptr, width, height, 0,
                                                             D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET,
                                                             D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
                        auto* whole = new detail::TextureImpl(nullptr, width, height, 0,
                                                              D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET,
                                                              D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
                        Fill(lazy->Level(0), noise);
                        // Both textures get the same level zero, and each is told of the change
                        // only after its pixels are in place.
                        whole->Level(0) = lazy->Level(0);
                        lazy->LevelZeroChanged();
                        whole->LevelZeroChanged();
                        // Asking for the sampled levels makes the whole chain at once. The copy
                        // serves as a plain list of images for the reference draw, while the lazy
                        // texture is left without such a call.
                        const std::vector<Image> chain = whole->SampledLevels();

                        std::vector<FvfVertex> vertices;
                        std::vector<uint32_t> indices;
                        // There is one more line of vertices than of quads each way. The fractions
                        // place the vertex and also serve as its texture coordinates, so the whole
                        // mesh shows the picture once.
                        for (int r = 0; r <= d.rows; ++r)
                            for (int c = 0; c <= d.columns; ++c) {
                                const float fu = float(c) / d.columns, fv = float(r) / d.rows;
                                vertices.push_back({d.left + (d.right - d.left) * fu, d.top + (d.bottom - d.top) * fv,
                                                    0.5f, 0xFFFFFFFFu, fu, fv});
                            }
                        for (int r = 0; r < d.rows; ++r)
                            for (int c = 0; c < d.columns; ++c) {
                                // The corner a is the quad's top left and b lies straight below
                                // it. With 9 columns a line has 10 vertices, so row 1, column 2
                                // gives a = 12 and b = 22, and the triangles 12, 13, 23 and 12,
                                // 23, 22.
                                const uint32_t a = r * (d.columns + 1) + c, b = a + d.columns + 1;
                                indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
                            }

                        // BaseState takes nothing but the viewport from this case; the mesh has
                        // its own corners, so the quad is left at zero.
                        const Case frame{d.name, 0, 0, 0, 0, width, height, {0, 0, 97, 61, 0, 1}};
                        Image background;
                        background.Allocate(D3DFMT_X8R8G8B8, 97, 61);
                        Image made = background, reference = background;
                        // The pool is built in every round, with one band when none are wanted,
                        // but it is handed to the draw only for a count above zero.
                        detail::BandPool pool(bands > 0 ? bands : 1, 1);
                        RasterState s = BaseState(made, frame, &lazy->Levels(), sampling, false, D3DTADDRESS_CLAMP);
                        s.perPixelOnly = perPixel;
                        // The chain pointer lets the draw have a level made when it first reads
                        // it; the texture pointer alone gives only the levels as they stand.
                        s.chain = lazy;
                        s.bands = bands > 0 ? &pool : nullptr;
                        detail::DrawTriangles(s, vertices.data(), indices);
                        // A fresh state clears the chain and the bands, so the reference reads
                        // finished levels on one thread. The choice of path is lost with them and
                        // has to be set again.
                        s = BaseState(reference, frame, &chain, sampling, false, D3DTADDRESS_CLAMP);
                        s.perPixelOnly = perPixel;
                        detail::DrawTriangles(s, vertices.data(), indices);

                        const Difference diff = Compare(made, reference);
                        EXPECT_EQ(diff.count, 0) << width << "x" << height << ", " << d.name << ", sampling "
                                                 << static_cast<int>(sampling) << ", per pixel " << perPixel << ", "
                                                 << bands << " bands: first at " << diff.first;
                        EXPECT_NE(Compare(made, background).count, 0) << d.name;
                        // The textures are released only now, since the first draw read levels
                        // that belong to the lazy one.
                        lazy->Release();
                        whole->Release();
                        ++compared;
                    }
    // Nothing is skipped in these loops, so the count is exact: 3 sizes, 5 draws, 2 samplings, 2
    // paths and 2 band settings make 120.
    EXPECT_EQ(compared, 3 * 5 * 2 * 2 * 2);
}
