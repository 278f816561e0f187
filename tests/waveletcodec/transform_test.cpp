// Forward and inverse transforms of whole planes through the level chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "tcom0.h"
#include "tcomn2.h"
#include "tvideo.h"
#include "wavelet_test_util.h"

using kelp::TPlanes;
using kelp::TVideo;
using wavtest::MakeHeader;
using wavtest::Plane;

namespace {

struct VideoCloser {
    void operator()(TVideo* v) const { TVideo::Close(v); }
};
using VideoPtr = std::unique_ptr<TVideo, VideoCloser>;

VideoPtr OpenStream(uint16_t w, uint16_t h, uint16_t pitch, uint16_t flags)
{
    const auto header = MakeHeader(w, h, pitch, flags);
    return VideoPtr(TVideo::Open(header.data()));
}

struct PlaneSet {
    std::vector<Plane> planes;
    TPlanes ptrs;
};

// Source planes laid out as the encoder reads them.
PlaneSet SourcePlanes(const TVideo& v, uint32_t seed)
{
    PlaneSet set;
    for (int p = 0; p < 3; ++p) {
        const auto g = v.InputGeometry(p);
        set.planes.emplace_back(g.width, g.height, g.stride);
        wavtest::FillRandom(set.planes.back(), seed + p);
    }
    for (int p = 0; p < 3; ++p)
        set.ptrs.plane[p] = set.planes[p].bytes.data();
    return set;
}

PlaneSet OutputPlanes(const TVideo& v, uint32_t r)
{
    PlaneSet set;
    for (int p = 0; p < 3; ++p) {
        const auto g = v.OutputGeometry(p, r);
        set.planes.emplace_back(g.width, g.height, g.stride);
    }
    for (int p = 0; p < 3; ++p)
        set.ptrs.plane[p] = set.planes[p].bytes.data();
    return set;
}

void Forward(TVideo& v, PlaneSet& src)
{
    for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(v.chains[p]->BeginEncode(&src.ptrs), 1);
        v.chains[p]->SetQuality(0);
        v.chains[p]->ForwardPlane();
    }
}

void Inverse(TVideo& v, PlaneSet& out, uint32_t r)
{
    v.reduce = r;
    for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(v.chains[p]->BeginDecode(&out.ptrs), 1);
        v.chains[p]->OutputPlane();
    }
}

bool SamePixels(const Plane& a, const Plane& b)
{
    if (a.width != b.width || a.rows != b.rows)
        return false;
    for (uint32_t y = 0; y < a.rows; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            if (a.At(x, y) != b.At(x, y))
                return false;
    return true;
}

// width, height, flags (levels, extra bit, chroma mode)
using Case = std::tuple<int, int, int>;

class LosslessRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(LosslessRoundTrip, KeepsEverySample)
{
    const auto [w, h, flags] = GetParam();
    const uint16_t pitch = static_cast<uint16_t>(w + (w % 3));  // some pitches are not multiples of 4
    auto v = OpenStream(static_cast<uint16_t>(w), static_cast<uint16_t>(h), pitch, static_cast<uint16_t>(flags));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->KeepCoefficients(true));
    auto src = SourcePlanes(*v, static_cast<uint32_t>(w * 131 + h));
    Forward(*v, src);  // mode 0x50 averages the chroma rows in place, so compare afterwards
    auto out = OutputPlanes(*v, 0);
    Inverse(*v, out, 0);
    for (int p = 0; p < 3; ++p) {
        if (p != 0 && (flags & 0x70) == 0x50) {
            // Coded chroma rows are the even source rows.
            const Plane& s = src.planes[p];
            const Plane& o = out.planes[p];
            for (uint32_t y = 0; y < o.rows; ++y)
                for (uint32_t x = 0; x < o.width; ++x)
                    ASSERT_EQ(o.At(x, y), s.At(x, 2 * y)) << "plane " << p << " at " << x << "," << y;
        } else {
            EXPECT_TRUE(SamePixels(src.planes[p], out.planes[p])) << "plane " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SizesLevelsModes, LosslessRoundTrip,
    ::testing::Values(Case{64, 48, 0x10 | 2}, Case{720, 576, 0x10 | 5}, Case{45, 37, 0x10 | 3},
                      Case{33, 19, 0x00 | 4}, Case{17, 9, 0x30 | 2}, Case{90, 70, 0x00 | 6},
                      Case{101, 63, 0x10 | 7}, Case{7, 5, 0x10 | 7}, Case{1, 1, 0x30 | 3},
                      Case{128, 50, 0x50 | 4}, Case{99, 31, 0x50 | 3},
                      // extra horizontal split
                      Case{720, 288, 0x10 | 0x08 | 4}, Case{160, 64, 0x08 | 5}, Case{101, 29, 0x10 | 0x08 | 3},
                      Case{70, 30, 0x30 | 0x08 | 2}, Case{66, 18, 0x50 | 0x08 | 3}, Case{3, 1, 0x30 | 0x08 | 7}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const int mode = std::get<2>(info.param);
                             const std::string size =
                                 std::to_string(std::get<0>(info.param)) + "x" + std::to_string(std::get<1>(info.param));
                             return size + "_levels" + std::to_string(mode & 7) + "_flags" + std::to_string(mode & ~7);
                         });

TEST(Transform, FlatGreyGivesZeroBandsAndCountsEveryCoefficient)
{
    auto v = OpenStream(90, 70, 90, 0x10 | 3);
    ASSERT_TRUE(v);
    PlaneSet src = SourcePlanes(*v, 1);
    for (auto& p : src.planes)
        std::fill(p.bytes.begin(), p.bytes.end(), 128);
    Forward(*v, src);
    for (int p = 0; p < 3; ++p) {
        for (kelp::TCom* level = v->chains[p]; level; level = level->next) {
            // Whole 2 x 2 blocks: ceil(ceil(W / 2) / 2) * 2 columns and rows, three bands.
            const uint32_t pw = ((level->inputWidth + 1) / 2 + 1) / 2 * 2;
            const uint32_t ph = ((level->inputHeight + 1) / 2 + 1) / 2 * 2;
            EXPECT_EQ(level->stats[129], 3 * pw * ph) << "plane " << p << " level " << level->levelFromTop;
            EXPECT_EQ(level->stats[130], 0u);
            EXPECT_EQ(level->stats[131], 0u);
            EXPECT_EQ(level->stats[0], 3 * ph) << "index 0 occurs in every band row";
            for (int k = 0; k < 3; ++k) {
                const uint8_t* band = level->Band(v->current, k);
                for (int32_t y = 0; y < level->BandHeight(); ++y)
                    for (int32_t x = 0; x < level->BandWidth(); ++x)
                        ASSERT_EQ(band[level->levelFromTop == 0 ? y * level->bandStride + x : level->BlockPos(y, x)], 0);
            }
        }
        const kelp::TCom0* head = v->chains[p];
        const int16_t* low = head->Low(v->current);
        for (int32_t y = 0; y < head->BandHeight(); ++y)
            for (int32_t x = 0; x < head->BandWidth(); ++x)
                ASSERT_EQ(low[y * head->bandStride + x], 0);
    }
}

TEST(Transform, QuantisedRoundTripStaysClose)
{
    auto v = OpenStream(128, 96, 128, 0x10 | 4);
    ASSERT_TRUE(v);
    PlaneSet src = SourcePlanes(*v, 5);
    // A smooth picture: gradients quantise finely.
    for (int p = 0; p < 3; ++p) {
        Plane& pl = src.planes[p];
        for (uint32_t y = 0; y < pl.rows; ++y)
            for (uint32_t x = 0; x < pl.width; ++x)
                pl.At(x, y) = static_cast<uint8_t>((x * 2 + y + 40 * p) & 0xFF);
    }
    Forward(*v, src);
    auto out = OutputPlanes(*v, 0);
    Inverse(*v, out, 0);
    double err = 0;
    const Plane& a = src.planes[0];
    const Plane& b = out.planes[0];
    for (uint32_t y = 0; y < a.rows; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            err += std::abs(int(a.At(x, y)) - int(b.At(x, y)));
    EXPECT_LT(err / (a.rows * a.width), 4.0);
}

TEST(Transform, ThumbnailIsTheHeadInputAsBytes)
{
    auto v = OpenStream(64, 64, 64, 0x10 | 2);  // N = 2: the head's input is the finest low band
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->KeepCoefficients(true));
    PlaneSet src = SourcePlanes(*v, 9);
    for (auto& p : src.planes)
        std::fill(p.bytes.begin(), p.bytes.end(), 200);
    Forward(*v, src);
    const kelp::TCom0* head = v->chains[0];
    ASSERT_EQ(head->inputWidth, 32);
    const uint8_t* thumb = head->Thumb(v->current);
    for (int y = 0; y < head->inputHeight; ++y)
        for (int x = 0; x < head->inputWidth; ++x)
            ASSERT_EQ(thumb[y * head->ThumbStride() + x], 200);
}

// One sample of +8 at (1, 0) of an 8 x 4 plane, N = 2, full-size chroma. By hand:
// row 0 gives L = 4, 2, 0, 0 and H = 8, 0, 0, 0; the column step then gives
// LL (3, 2 / 0, 0), HL (6 / -1), LH (-2, -1), HH (-4) in the top-left corner.
TEST(Transform, SingleSampleGivesHandComputedBands)
{
    auto v = OpenStream(8, 4, 8, 0x30 | 2);
    ASSERT_TRUE(v);
    PlaneSet src = SourcePlanes(*v, 0);
    for (auto& p : src.planes) {
        std::fill(p.bytes.begin(), p.bytes.end(), 128);
        p.At(1, 0) = 136;
    }
    Forward(*v, src);
    const kelp::TCom* finest = v->Level(0, 1);
    ASSERT_EQ(finest->bandStride, 4);
    // Band bytes in 2 x 2 blocks: (row 1, col 0) is byte 2, (row 0, col 1) byte 1.
    const uint8_t expected[3][16] = {
        {12, 0, 3, 0},  // HL: 6 at (0, 0), -1 at (1, 0)
        {5, 3, 0, 0},   // LH: -2 at (0, 0), -1 at (0, 1)
        {9, 0, 0, 0},   // HH: -4 at (0, 0)
    };
    for (int k = 0; k < 3; ++k) {
        const uint8_t* band = finest->Band(v->current, k);
        for (int i = 0; i < 8; ++i)  // the band's two rows of four
            EXPECT_EQ(band[i], expected[k][i]) << "band " << k << " byte " << i;
    }
    // Statistics: 24 coefficients, 5 non-zero (6, 1, 2, 1, 4).
    EXPECT_EQ(finest->stats[129], 19u);
    EXPECT_EQ(finest->stats[130], 2u);
    EXPECT_EQ(finest->stats[131], 14u);
    EXPECT_EQ(finest->stats[0], 6u);
    EXPECT_EQ(finest->stats[1], 2u);
    EXPECT_EQ(finest->stats[2], 1u);
    EXPECT_EQ(finest->stats[4], 1u);
    EXPECT_EQ(finest->stats[6], 1u);
    EXPECT_EQ(finest->stats[3], 0u);
    // Lanes (upper left, upper right, lower left, lower right) hold 6, 1, 1, 0.
    EXPECT_EQ(finest->stats[132], 0x00010106u);
    // The head's input is LL; the thumbnail holds it plus 128.
    const kelp::TCom0* head = v->chains[0];
    const uint8_t* thumb = head->Thumb(v->current);
    const uint8_t thumbRows[2][4] = {{131, 130, 128, 128}, {128, 128, 128, 128}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(thumb[y * head->ThumbStride() + x], thumbRows[y][x]);
}

// Reduced pictures: every level can be the last one; each writes the picture that
// the forward pass gave the level above, at that level's size.
TEST(Transform, EveryReductionWritesTheLevelPicture)
{
    for (int extra = 0; extra <= 1; ++extra) {
        auto v = OpenStream(200, 101, 203, static_cast<uint16_t>(0x10 | 4 | (extra << 3)));
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->KeepCoefficients(true));
        PlaneSet src = SourcePlanes(*v, 3);
        Forward(*v, src);
        // Low bands of the forward pass, per plane and level, as bytes.
        std::vector<std::vector<std::vector<uint8_t>>> lows(3);
        for (int p = 0; p < 3; ++p) {
            for (const kelp::TCom* level = v->chains[p]; level; level = level->next) {
                std::vector<uint8_t> bytes;
                for (int y = 0; y < level->BandHeight(); ++y)
                    for (int x = 0; x < level->BandWidth(); ++x) {
                        const int16_t s = level->Sub(0)[y * level->SubStride() + x];
                        bytes.push_back(static_cast<uint8_t>(std::clamp<int>(s, -128, 127) + 128));
                    }
                lows[p].push_back(bytes);
            }
        }
        for (uint32_t r = 1; r <= static_cast<uint32_t>(v->levels); ++r) {
            auto out = OutputPlanes(*v, r);
            Inverse(*v, out, r);
            for (int p = 0; p < 3; ++p) {
                // r = 1: the head's own low band; r = k: the low band of level k - 1.
                const int source = r == 1 ? 0 : static_cast<int>(r) - 1;
                if (source >= v->splitLevels)
                    continue;  // r = L with the extra level: the half-width picture, checked by size
                const auto g = v->OutputGeometry(p, r);
                const kelp::TCom* level = v->Level(p, source);
                ASSERT_EQ(g.width, static_cast<uint32_t>(level->BandWidth())) << "r " << r;
                ASSERT_EQ(g.height, static_cast<uint32_t>(level->BandHeight())) << "r " << r;
                const Plane& o = out.planes[p];
                for (uint32_t y = 0; y < g.height; ++y)
                    for (uint32_t x = 0; x < g.width; ++x)
                        ASSERT_EQ(o.At(x, y), lows[p][source][y * g.width + x])
                            << "r " << r << " plane " << p << " at " << x << "," << y;
            }
        }
    }
}

// Chroma mode 0x50: chroma comes in at full height and each row pair is averaged,
// rounding up, into its even row, which is what gets coded.
TEST(Transform, FullHeightChromaIsAveragedIntoTheEvenRows)
{
    auto v = OpenStream(64, 32, 64, 0x50 | 3);
    ASSERT_TRUE(v);
    PlaneSet src = SourcePlanes(*v, 21);
    ASSERT_EQ(src.planes[1].rows, 32u);  // 16 coded rows, given as 32
    const Plane before = src.planes[1];
    Forward(*v, src);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t x = 0; x < 32; ++x) {
            const int expected = (before.At(x, 2 * r) + before.At(x, 2 * r + 1) + 1) >> 1;
            ASSERT_EQ(src.planes[1].At(x, 2 * r), expected) << x << "," << r;
            ASSERT_EQ(src.planes[1].At(x, 2 * r + 1), before.At(x, 2 * r + 1));
        }
}

// Frame flags bits 5 and 6 make every chain read the first pointer; plane 1 starts
// two of its rows into it.
TEST(Transform, FrameFlagsBitFiveBindsTheFirstPlaneEverywhere)
{
    auto v = OpenStream(64, 32, 64, 0x10 | 3);
    ASSERT_TRUE(v);
    std::vector<uint8_t> first(64 * 64), second(64 * 64), third(64 * 64);
    TPlanes planes;
    planes.plane[0] = first.data();
    planes.plane[1] = second.data();
    planes.plane[2] = third.data();
    planes.flags = 0x20;
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(v->chains[p]->BeginEncode(&planes), 1);
    EXPECT_EQ(v->Level(0, 2)->plane, first.data());
    EXPECT_EQ(v->Level(1, 2)->plane, first.data() + 2 * 32);  // chroma rowStride 32
    EXPECT_EQ(v->Level(2, 2)->plane, first.data());
    planes.flags = 0;
    EXPECT_EQ(v->chains[1]->BeginEncode(&planes), 1);
    EXPECT_EQ(v->Level(1, 2)->plane, second.data());
    planes.plane[2] = nullptr;
    EXPECT_EQ(v->chains[2]->BeginEncode(&planes), 0);
    EXPECT_EQ(v->chains[0]->BeginEncode(nullptr), 0);
}

TEST(Transform, DecodeBindsEveryLevelAndRefusesANullPlane)
{
    auto v = OpenStream(64, 32, 64, 0x10 | 3);
    ASSERT_TRUE(v);
    std::vector<uint8_t> a(64 * 32), b(32 * 16);
    TPlanes planes;
    planes.plane[0] = a.data();
    planes.plane[1] = b.data();
    EXPECT_EQ(v->chains[0]->BeginDecode(&planes), 1);
    for (const kelp::TCom* level = v->chains[0]; level; level = level->next)
        EXPECT_EQ(level->plane, a.data());
    EXPECT_EQ(v->chains[1]->BeginDecode(&planes), 1);
    EXPECT_EQ(v->chains[2]->BeginDecode(&planes), 0);
}

// Width 2 mod 4 (90 samples): the last detail of a row is x[89] - x[88]. Rows are all
// alike, so the column step leaves the row details in HL and zeros in LH and HH.
TEST(Transform, WidthTwoModFourEndsWithTheLastPairDifference)
{
    auto v = OpenStream(90, 8, 92, 0x30 | 2);
    ASSERT_TRUE(v);
    PlaneSet src = SourcePlanes(*v, 0);
    for (auto& p : src.planes) {
        std::fill(p.bytes.begin(), p.bytes.end(), 128);
        for (uint32_t y = 0; y < p.rows; ++y) {
            p.At(88, y) = 131;
            p.At(89, y) = 133;
        }
    }
    Forward(*v, src);
    const kelp::TCom* finest = v->Level(0, 1);
    ASSERT_EQ(finest->BandWidth(), 45);
    const uint8_t* hl = finest->Band(v->current, 0);
    const uint8_t* lh = finest->Band(v->current, 1);
    for (int y = 0; y < finest->BandHeight(); ++y) {
        EXPECT_EQ(hl[finest->BlockPos(y, 44)], 2 << 1);        // 5 - 3
        EXPECT_EQ(hl[finest->BlockPos(y, 43)], (1 << 1) | 1);  // 0 - ((0 + 3) >> 1) = -1
        EXPECT_EQ(hl[finest->BlockPos(y, 42)], 0);
        EXPECT_EQ(lh[finest->BlockPos(y, 44)], 0);
    }
}

TEST(Transform, EveryLevelCountWithAndWithoutTheExtraSplit)
{
    const int sizes[][2] = {{37, 23}, {64, 40}, {130, 17}};
    for (int n = 2; n <= 7; ++n) {
        for (int extra = 0; extra <= 1; ++extra) {
            for (const auto& s : sizes) {
                SCOPED_TRACE(testing::Message() << "N " << n << " extra " << extra << " " << s[0] << "x" << s[1]);
                auto v = OpenStream(static_cast<uint16_t>(s[0]), static_cast<uint16_t>(s[1]),
                                    static_cast<uint16_t>(s[0]), static_cast<uint16_t>(0x10 | n | (extra << 3)));
                ASSERT_TRUE(v);
                ASSERT_TRUE(v->KeepCoefficients(true));
                PlaneSet src = SourcePlanes(*v, static_cast<uint32_t>(n * 7 + extra));
                Forward(*v, src);
                auto out = OutputPlanes(*v, 0);
                Inverse(*v, out, 0);
                for (int p = 0; p < 3; ++p)
                    ASSERT_TRUE(SamePixels(src.planes[p], out.planes[p])) << "plane " << p;
            }
        }
    }
}

}  // namespace
