// Level chains: sizes, store layout, quality offsets and the statistics model.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tcom0.h"
#include "tcomn2.h"
#include "tvideo.h"
#include "wavelet_test_util.h"

using kelp::TCom;
using kelp::TVideo;

namespace {

// Lets unique_ptr release a stream through TVideo::Close. unique_ptr skips its deleter for a null
// pointer, so a failed open never gets here.
struct VideoCloser {
    void operator()(TVideo* v) const { TVideo::Close(v); }
};
using VideoPtr = std::unique_ptr<TVideo, VideoCloser>;

// Opens a stream from a header built on the spot. Callers put the level number N in the low bits
// of flags and add 0x08 for the extra split; they check the result before using it, since it may
// be null.
VideoPtr OpenStream(uint16_t w, uint16_t h, uint16_t pitch, uint16_t flags)
{
    const auto header = wavtest::MakeHeader(w, h, pitch, flags);
    return VideoPtr(TVideo::Open(header.data()));
}

// Expected geometry of one level. bandSize counts coefficients, while bandOffset counts 32-bit
// words from the start of the store.
struct LevelRow {
    int width, height, rowStride, bandStride, bandRows, bandSize, bandOffset;
};

// Follows next from the coarsest level of plane p to the finest and matches one table row to each.
// The ASSERT_LT ends the walk before rows[i] could be read out of range when the chain is too
// long; the count after the loop catches a chain that is too short.
void ExpectChain(const TVideo& v, int p, const std::vector<LevelRow>& rows)
{
    int i = 0;
    for (const TCom* level = v.chains[p]; level; level = level->next, ++i) {
        ASSERT_LT(i, static_cast<int>(rows.size()));
        const LevelRow& r = rows[i];
        EXPECT_EQ(level->levelFromTop, i);
        EXPECT_EQ(level->levelFromBottom, static_cast<int>(rows.size()) - 1 - i);
        EXPECT_EQ(level->inputWidth, r.width) << "plane " << p << " level " << i;
        EXPECT_EQ(level->inputHeight, r.height) << "plane " << p << " level " << i;
        EXPECT_EQ(level->rowStride, r.rowStride) << "plane " << p << " level " << i;
        EXPECT_EQ(level->bandStride, r.bandStride) << "plane " << p << " level " << i;
        EXPECT_EQ(level->bandRows, r.bandRows) << "plane " << p << " level " << i;
        EXPECT_EQ(level->bandSize, r.bandSize) << "plane " << p << " level " << i;
        EXPECT_EQ(level->bandOffset, r.bandOffset) << "plane " << p << " level " << i;
    }
    EXPECT_EQ(i, static_cast<int>(rows.size()));
}

// 720 x 576, pitch 720, N = 5, 4:2:0. Band sizes: stride roundup4(ceil(W/2)),
// rows roundup4(ceil(H/2) + 4), size stride * (rows + 1); offsets run on by 3/4 of a band size.
TEST(LevelChain, Pal420FiveLevelsSizesAndStoreLayout)
{
    auto v = OpenStream(720, 576, 720, 0x10 | 5);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->splitLevels, 5);
    EXPECT_EQ(v->levels, 5);
    // For the head, 45 / 2 rounds up to 23 and then to a stride of 24, 36 / 2 + 4 = 22 becomes 24
    // rows, and 24 * 25 = 600. The next level starts at 1052 + 3 * 600 / 4 = 1502.
    ExpectChain(*v, 0,
                {{45, 36, 48, 24, 24, 600, 1052},
                 {90, 72, 92, 48, 40, 1968, 1502},
                 {180, 144, 180, 92, 76, 7084, 2978},
                 {360, 288, 360, 180, 148, 26820, 8291},
                 {720, 576, 720, 360, 292, 105480, 28406}});
    // Chroma begins at 360 x 288, and four halvings with rounding up lead to a head 23 wide. The
    // plane's areas start where plane 0 ends, at 28406 + 3 * 105480 / 4 = 107516.
    ExpectChain(*v, 1,
                {{23, 18, 24, 12, 16, 204, 107876},
                 {45, 36, 48, 24, 24, 600, 108029},
                 {90, 72, 92, 48, 40, 1968, 108479},
                 {180, 144, 180, 92, 76, 7084, 109955},
                 {360, 288, 360, 180, 148, 26820, 115268}});
    // The same geometry as plane 1, moved on by 27868 words. Plane 1 ends at 115268 + 20115 =
    // 135383, and plane 2 starts at the next multiple of 4, 135384.
    ExpectChain(*v, 2,
                {{23, 18, 24, 12, 16, 204, 135744},
                 {45, 36, 48, 24, 24, 600, 135897},
                 {90, 72, 92, 48, 40, 1968, 136347},
                 {180, 144, 180, 92, 76, 7084, 137823},
                 {360, 288, 360, 180, 148, 26820, 143136}});
    // Head areas: mask, thumbnail, low band, bands.
    EXPECT_EQ(v->chains[0]->maskOffset, 0);
    // The thumbnail takes one word per band coefficient, 752 - 152 = 600, and the low band half as
    // much, 1052 - 752 = 300.
    EXPECT_EQ(v->chains[0]->thumbOffset, 152);
    EXPECT_EQ(v->chains[0]->lowOffset, 752);
    EXPECT_EQ(v->chains[1]->maskOffset, 107516);
    EXPECT_EQ(v->chains[1]->thumbOffset, 107568);
    EXPECT_EQ(v->chains[1]->lowOffset, 107772);
    EXPECT_EQ(v->chains[2]->maskOffset, 135384);
    EXPECT_EQ(v->chains[2]->thumbOffset, 135436);
    EXPECT_EQ(v->chains[2]->lowOffset, 135640);
    // Every level of a plane shares the head's mask.
    for (int p = 0; p < 3; ++p)
        for (const TCom* level = v->chains[p]; level; level = level->next)
            EXPECT_EQ(level->maskOffset, v->chains[p]->maskOffset);
    // The last level ends at word 143136 + 3 * 26820 / 4 = 163251, and four bytes per word make
    // 653004.
    EXPECT_EQ(v->storeBytes, 653004u);
    // Both stores in one block, the second right behind the first.
    EXPECT_EQ(v->stores[1], v->stores[0] + v->storeBytes);
    // A newly opened stream starts with different stores as current and reference.
    EXPECT_EQ(v->currentIndex, 1);
    EXPECT_EQ(v->reference.referenceIndex, 0);
}

TEST(LevelChain, ExtraLevelHalvesTheFinestInput)
{
    // 720 x 288, N = 4, with the extra split: 360 x 288, 180 x 144, 90 x 72, head 45 x 36.
    auto v = OpenStream(720, 288, 720, 0x10 | 0x08 | 4);
    ASSERT_TRUE(v);
    // The extra split counts as a level here, although the chain below has only four nodes.
    EXPECT_EQ(v->levels, 5);
    ExpectChain(*v, 0,
                {{45, 36, 48, 24, 24, 600, 1052},
                 {90, 72, 92, 48, 40, 1968, 1502},
                 {180, 144, 180, 92, 76, 7084, 2978},
                 {360, 288, 360, 180, 148, 26820, 8291}});
    // The cast is unchecked: it relies on the finest level of a stream with the extra split being
    // a TComN2. That level keeps the full plane width of 720 beside its halved input width of 360.
    const auto* finest = static_cast<const kelp::TComN2*>(v->Level(0, 3));
    EXPECT_EQ(finest->planeWidth, 720);
    EXPECT_EQ(finest->extraOffset, 28406);  // 8291 + 3 * 26820 / 4
    EXPECT_EQ(finest->ExtraGroups(), 72);
    // Extra area roundup64(180 * 148) = 26688 words; chroma planes follow.
    EXPECT_EQ(v->chains[1]->maskOffset, 28406 + 26688 + 2);  // rounded up to 4
    EXPECT_EQ(v->storeBytes, 4u * 84296u);

    // N = 5 on the same picture: 360 x 288 down to a 23 x 18 head.
    auto v5 = OpenStream(720, 288, 720, 0x10 | 0x08 | 5);
    ASSERT_TRUE(v5);
    EXPECT_EQ(v5->chains[0]->inputWidth, 23);
    EXPECT_EQ(v5->chains[0]->inputHeight, 18);
    EXPECT_EQ(v5->Level(0, 4)->inputWidth, 360);
}

TEST(LevelChain, TwoLevelsHaveNoMiddle)
{
    // Even N = 1 yields two nodes, a head and a finest level, and the two have different identity
    // limits.
    auto v = OpenStream(64, 32, 64, 0x10 | 1);
    ASSERT_TRUE(v);
    const TCom* head = v->chains[0];
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->next, nullptr);
    EXPECT_EQ(head->inputWidth, 32);
    EXPECT_EQ(head->identityLimit, 31u);
    EXPECT_EQ(head->next->identityLimit, 7u);
}

TEST(LevelChain, PitchIsRoundedUpForRows)
{
    auto v = OpenStream(45, 20, 47, 0x10 | 3);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Level(0, 2)->rowStride, 48);   // roundup4(47)
    EXPECT_EQ(v->Level(1, 2)->rowStride, 24);   // roundup4(47 >> 1 = 23)
    auto e = OpenStream(90, 20, 95, 0x10 | 0x08 | 3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Level(0, 2)->rowStride, 48);  // roundup4(ceil(95 / 2))
    // The input geometry describes the picture before the extra split, so its stride comes from
    // the whole pitch: 95 goes up to 96.
    EXPECT_EQ(e->InputGeometry(0).stride, 96u);
}

struct QualityRow {
    uint16_t flags;
    int plane;
    int levelIndex;
    unsigned q;
    int expected;
    bool extra;  // the extra band's offset instead of the level's
};

TEST(LevelChain, QualityOffsets)
{
    // Fractions are dropped: at N = 5, a q of 8 gives 0 in the head of plane 0 but 1 two levels
    // further on. At N = 7, level 5 of plane 1 turns 40 into 80, while 200 stops at 128 instead of
    // reaching 400.
    const QualityRow rows[] = {
        {0x10 | 5, 0, 0, 0, 0, false},   {0x10 | 5, 2, 4, 0, 0, false},
        {0x10 | 7, 0, 0, 40, 1, false},  {0x10 | 7, 1, 0, 40, 2, false},
        {0x10 | 7, 1, 5, 40, 80, false}, {0x10 | 7, 1, 5, 200, 128, false},
        {0x10 | 5, 0, 0, 8, 0, false},   {0x10 | 5, 0, 2, 8, 1, false},
        {0x10 | 5, 1, 4, 100, 50, false},  // finest chroma: (100 * 32) >> 6
        {0x10 | 0x08 | 4, 0, 3, 8, 8, true}, {0x10 | 0x08 | 4, 0, 3, 16, 16, true},
        {0x10 | 0x08 | 4, 0, 3, 0, 0, true},
    };
    for (const auto& r : rows) {
        // A new stream for each row keeps offsets set by an earlier q out of the result.
        auto v = OpenStream(720, 288, 720, r.flags);
        ASSERT_TRUE(v);
        // Quality is set on the head only but read back at other levels, so the call has to carry
        // it down the chain.
        v->chains[r.plane]->SetQuality(r.q);
        const TCom* level = v->Level(r.plane, r.levelIndex);
        const int got = r.extra ? static_cast<const kelp::TComN2*>(level)->extraQualityOffset : level->qualityOffset;
        EXPECT_EQ(got, r.expected) << "flags " << r.flags << " plane " << r.plane << " level " << r.levelIndex
                                   << " q " << r.q;
    }
}

// Feeds BuildModel with statistics made by hand. On entry p[i] counts the band rows that contain
// index i, p[129] to p[131] hold the zeros, the ones and the sum of magnitudes, and p[132] packs
// the lane maxima. On return the low entries hold coefficient counts, exact for 0 and 1 and
// estimated above, p[132] holds the largest index, and p[134] and p[135] together hold a double.
class Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        v = OpenStream(64, 64, 64, 0x10 | 3);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use level
        // without checking it.
        ASSERT_TRUE(v);
        level = v->Level(0, 1);
    }
    VideoPtr v;
    // Points into the chain owned by v and is valid only while v is open.
    TCom* level = nullptr;
    uint32_t p[136] = {};
};

TEST_F(Model, NothingAboveZeroLeavesCountersAlone)
{
    // All 4 * 6 = 24 coefficients are zero, so there is nothing to model. The 7 in p[5] is a
    // marker that would be lost if the table were cleared.
    p[129] = 24;
    p[5] = 7;
    uint32_t before[136];
    std::memcpy(before, p, sizeof(p));
    level->BuildModel(0, p, 4, 6);
    EXPECT_EQ(std::memcmp(before, p, sizeof(p)), 0);
}

TEST_F(Model, LargestIndexOneSetsOnlyTheCounts)
{
    p[0] = 6;  // band rows in which index 0 occurs
    p[1] = 2;
    p[129] = 20;
    p[130] = 4;
    p[131] = 4;
    p[132] = 0x00010001;  // lanes fold to M = 1
    level->BuildModel(0, p, 4, 6);
    // The row counts 6 and 2 are overwritten in place by the coefficient counts from p[129] and
    // p[130].
    EXPECT_EQ(p[0], 20u);
    EXPECT_EQ(p[1], 4u);
    EXPECT_EQ(p[132], 1u);
    for (int i = 2; i <= 128; ++i)
        EXPECT_EQ(p[i], 0u);
    double g = 0;
    // Copying the bytes reads a double out of two uint32_t entries without breaking the aliasing
    // rules or needing stricter alignment.
    std::memcpy(&g, &p[134], sizeof(g));
    EXPECT_DOUBLE_EQ(g, 1.0);  // nz = 24 - 20 = 4, ones = 4
}

// 24 coefficients: 20 zeros, 2 ones, 2 twos (index 2 seen in one of six rows).
// g = nz / ones = 2; weight of 2 = log(6) - log(5) = (512 + 128) - (512 + 64) = 64;
// scale r = (nz - ones) / 64 = 1/32, so 64 becomes round(2.0) = 2.
TEST_F(Model, RareIndexTakesTheLogEstimate)
{
    p[2] = 1;
    p[129] = 20;
    p[130] = 2;
    p[131] = 6;
    // The bytes are 2, 0, 1 and 0, so the largest index is 2. The logarithm in the worked example
    // adds 256 per doubling and is linear between powers of two: 6 is 1.5 * 4, hence 512 + 128.
    p[132] = 0x02000100;
    level->BuildModel(7, p, 4, 6);
    EXPECT_EQ(level->modelArgument, 7u);
    EXPECT_EQ(p[0], 20u);
    EXPECT_EQ(p[1], 2u);
    EXPECT_EQ(p[2], 2u);
    EXPECT_EQ(p[132], 2u);
    double g = 0;
    std::memcpy(&g, &p[134], sizeof(g));
    EXPECT_DOUBLE_EQ(g, 2.0);
}

TEST_F(Model, NoOnesUsesTotalOverNonZero)
{
    // 24 coefficients, 22 zeros, two of index 3: nz = 2, total 6, g = 3.
    p[3] = 1;
    // p[130] stays 0, so nz / ones would divide by zero and the ratio has to come from the sum
    // instead.
    p[129] = 22;
    p[131] = 6;
    p[132] = 3;
    level->BuildModel(0, p, 4, 6);
    double g = 0;
    std::memcpy(&g, &p[134], sizeof(g));
    EXPECT_DOUBLE_EQ(g, 3.0);
    EXPECT_EQ(p[1], 0u);
    // An index that occurs must keep a count of at least 1; the test sets only this lower bound,
    // not the exact estimate.
    EXPECT_GE(p[3], 1u);
}

}  // namespace
