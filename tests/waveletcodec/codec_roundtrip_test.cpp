/*
 * Encodes test pictures and decodes them again, checking exact bytes where a frame can be worked
 * out by hand, and a PSNR floor or equal planes elsewhere. A handle carries its reference picture
 * from frame to frame, so the tests of delta and repeat frames keep one handle per side and feed
 * the frames in coding order. The tests of truncated and reordered frames instead open a new
 * decoder for each decode, so that the two results compared share no state. Others cover buffer
 * limits, the callback, raw streams and a handle that refuses to code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "band_coding.h"
#include "codec_test_util.h"
#include "tcom0.h"

using namespace kelp;
using namespace wavtest;

namespace {

constexpr uint16_t k420 = 0x10;
constexpr uint16_t kSwap = 0x100;
// Requests an independent frame. Without it the encoder chooses, and the half word at byte 22 of
// the finished frame tells its choice: 0 for independent, 1 for delta.
constexpr uint16_t kKey = 1;

uint32_t Word(const std::vector<uint8_t>& f, size_t i) { return LoadWord(f.data() + 4 * i); }

// Compares the visible width of each row and skips the bytes between width and stride. Both
// pictures are read with a's geometry, so they must have the same layout.
bool SamePlanes(const Picture& a, const Picture& b)
{
    for (int p = 0; p < 3; ++p) {
        const auto& g = a.geometry[p];
        for (uint32_t y = 0; y < g.height; ++y)
            if (std::memcmp(&a.planes[p][y * g.stride], &b.planes[p][y * g.stride], g.width) != 0)
                return false;
    }
    return true;
}

}  // namespace

// 64 x 32 luma, three levels, 4:2:0: luma head 16 x 8 (low band 8 x 4), chroma head
// 8 x 4 (low band 4 x 2). Grey gives zero everywhere: low bands of 2-bit fields, every
// level empty.
TEST(CodecFrame, FlatGreyKeyFrameHasTheHandWorkedBytes)
{
    auto v = OpenStream(64, 32, 3 | k420 | kSwap);
    ASSERT_TRUE(v);
    Picture pic(*v);
    pic.Fill(128);
    auto frame = FrameBuffer(*v, kKey);
    ASSERT_EQ(Encode(*v, pic, frame, 0), 88u);

    // 32 fields of 2 bits fill two words, which with the chunk word makes 3; the 16 bits of a
    // chroma band need one word, which makes 2. In 0x13000003 the top nibble 1 is B - 1 and the
    // low 24 bits are the length 3. The total is 6 + 3 + 2 + 2 + 9 = 22 words, or 88 bytes.
    const std::vector<uint32_t> expected = {
        0xFFFFFFFF, 0x00000058, 0x40000010, 0x00000000, 0x00000000, 0x00000001,
        0x13000003, 0x00000000, 0x00000000,  // luma low band: 32 fields of 2 bits, B - 1 = 1
        0x12000002, 0x00000000,              // chroma low bands: 8 fields
        0x12000002, 0x00000000,
        0x01000001, 0x01000001, 0x01000001,  // level 0 of planes 0, 1, 2
        0x01000001, 0x01000001, 0x01000001,  // level 1
        0x01000001, 0x01000001, 0x01000001,  // level 2
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Word(frame, i), expected[i]) << "word " << i;
    EXPECT_TRUE(FrameLooksValid(frame.data(), 88));

    auto dv = OpenStream(64, 32, 3 | k420 | kSwap);
    Picture out(*dv);
    // A start value other than 128 makes a sample that the decoder skips fail the comparison.
    out.Fill(7);
    EXPECT_EQ(Decode(*dv, out, frame), (32u << 16) | 64u);
    EXPECT_EQ(dv->lastError, 0);
    EXPECT_TRUE(SamePlanes(pic, out));
}

// One row of the round trip. A higher quality number codes more coarsely, so floor, the PSNR in dB
// that each plane must exceed, drops from 40 at quality 0 to 20 at quality 100.
struct Geometry {
    uint16_t width, height, flags;
    unsigned quality;
    double floor;
};

class CodecRoundTrip : public ::testing::TestWithParam<Geometry> {};

TEST_P(CodecRoundTrip, PatternComesBackClose)
{
    const Geometry g = GetParam();
    // Both handles live through all three frames, since frames 1 and 2 may be deltas that need the
    // state left by the frame before.
    auto enc = OpenStream(g.width, g.height, g.flags);
    auto dec = OpenStream(g.width, g.height, g.flags);
    ASSERT_TRUE(enc && dec);
    for (int t = 0; t < 3; ++t) {
        Picture pic(*enc);
        pic.FillPattern(t);
        auto frame = FrameBuffer(*enc, t == 0 ? kKey : 0);
        const uint32_t size = Encode(*enc, pic, frame, g.quality, 8);
        ASSERT_GT(size, 24u);
        ASSERT_TRUE(FrameLooksValid(frame.data(), size));
        Picture out(*dec);
        EXPECT_EQ(Decode(*dec, out, frame), (uint32_t(g.height) << 16) | g.width);
        EXPECT_EQ(dec->lastError, 0);
        for (int p = 0; p < 3; ++p)
            EXPECT_GT(Psnr(pic, out, p), g.floor) << "frame " << t << " plane " << p;
    }
}

// The rows cover three chroma layouts, with and without the extra split. Halving an odd width
// rounds up: the 202-wide stream has chroma 101 wide, which splits into halves of 51.
INSTANTIATE_TEST_SUITE_P(
    Streams, CodecRoundTrip,
    ::testing::Values(Geometry{176, 144, 4 | k420 | kSwap, 0, 40.0},
                      Geometry{176, 144, 4 | k420 | kSwap, 16, 30.0},
                      Geometry{90, 50, 2 | kSwap, 4, 35.0},            // 4:2:2, odd sizes
                      Geometry{101, 37, 3 | 0x30 | kSwap, 0, 40.0},   // full-size chroma
                      Geometry{256, 64, 4 | 8 | k420 | kSwap, 8, 33.0},  // the extra split
                      Geometry{180, 72, 3 | 8 | k420 | kSwap, 4, 33.0},  // extra split, half widths 90 and 45
                      Geometry{202, 50, 2 | 8 | kSwap, 4, 33.0},         // extra split, half widths 101 and 51
                      Geometry{128, 96, 5 | k420, 100, 20.0}),         // coarse quality, swap on independence
    [](const ::testing::TestParamInfo<Geometry>& info) {
        // Names must be unique within the suite, and the first two rows differ only in quality, so
        // it belongs in the name. The first row becomes 176x144_flags276_q0, as 4 + 0x10 + 0x100
        // is 276.
        const Geometry& g = info.param;
        return std::to_string(g.width) + "x" + std::to_string(g.height) + "_flags" + std::to_string(g.flags) + "_q" +
               std::to_string(g.quality);
    });

TEST(CodecFrame, IdenticalPictureAfterKeyIsDeltaWithEmptyMask)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    auto dec = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(1);
    auto key = FrameBuffer(*enc, kKey);
    ASSERT_GT(Encode(*enc, pic, key, 4), 0u);
    EXPECT_EQ(LoadHalf(key.data() + 22), 0u);

    auto next = FrameBuffer(*enc, 0);
    // The same picture again gives no changed window even at threshold 0, so the encoder, free to
    // choose, picks a delta.
    const uint32_t size = Encode(*enc, pic, next, 4, 0);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(LoadHalf(next.data() + 22), 1u);  // delta frame
    // Luma low band of a delta frame: one more bit per field, always 0 here.
    const uint32_t header = Word(next, 6);
    // Word 6 is the chunk word of the luma low band, and its top nibble stores B - 1. The fields
    // begin right after it at byte 28, and the chunk ends at 24 + 4 times its length.
    const unsigned B = (header >> 28) + 1;
    TBitReader r(next.data() + 28, next.data() + 24 + 4 * (header & 0xFFFFFF));
    const TCom0& head = *enc->chains[0];
    // The mask bit sits on top of the B value bits, so with B = 2 a field is Get(3) and its mask
    // bit is that value >> 2.
    for (int i = 0; i < head.BandWidth() * head.BandHeight(); ++i)
        ASSERT_EQ((r.Get(B + 1) >> B) & 1u, 0u) << "field " << i;
    // Every detail level codes nothing: the frame is much smaller than the key.
    EXPECT_LT(size, Word(key, 1) / 4);

    // The delta must rebuild exactly what the key decoded to, not just something close to the
    // source picture.
    Picture a(*dec), b(*dec);
    Decode(*dec, a, key);
    Decode(*dec, b, next);
    EXPECT_EQ(dec->lastError, 0);
    EXPECT_TRUE(SamePlanes(a, b));
}

TEST(CodecFrame, ThresholdDecidesWhichWindowsChange)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(0);
    auto key = FrameBuffer(*enc, kKey);
    ASSERT_GT(Encode(*enc, pic, key, 0), 0u);
    Picture moved(*enc);
    moved.FillPattern(40);  // every window differs
    // f1 and f2 are coded from the same picture with the same quality and flags, so the threshold
    // passed in is the setting that changes between them.
    auto f1 = FrameBuffer(*enc, 0);
    ASSERT_GT(Encode(*enc, moved, f1, 0, 0), 0u);
    EXPECT_EQ(LoadHalf(f1.data() + 22), 0u);  // too many changes: independent
    auto f2 = FrameBuffer(*enc, 0);
    ASSERT_GT(Encode(*enc, moved, f2, 0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(LoadHalf(f2.data() + 22), 1u);  // nothing counts as changed
}

// The decoded sizes that the decoder reports: 1280 x 720 with five levels, and a
// 720 x 288 stream with the extra split (N = 4, L = 5).
TEST(CodecFrame, ReducedDecodesReportTheLevelSizes)
{
    struct Row {
        uint16_t w, h, flags;
        uint32_t r, result;
    };
    // r is the number of levels kept, and 0 or a value above L gives full size. Without the extra
    // split, r = L halves both sides and each step down halves them again: with L = 5, r = 1
    // shifts by 5, so 1280 x 720 becomes 40 x 22, rounded down. With the extra split, r = L halves
    // only the width: 720 x 288 becomes 360 x 288, and r = 4 gives 180 x 144.
    const Row rows[] = {
        {1280, 720, 5 | k420 | kSwap, 0, (720u << 16) | 1280},
        {1280, 720, 5 | k420 | kSwap, 5, (360u << 16) | 640},
        {1280, 720, 5 | k420 | kSwap, 4, (180u << 16) | 320},
        {1280, 720, 5 | k420 | kSwap, 1, (22u << 16) | 40},
        {1280, 720, 5 | k420 | kSwap, 6, (720u << 16) | 1280},
        {720, 288, 4 | 8 | k420 | kSwap, 5, (288u << 16) | 360},
        {720, 288, 4 | 8 | k420 | kSwap, 4, (144u << 16) | 180},
        {720, 288, 4 | 8 | k420 | kSwap, 0, (288u << 16) | 720},
    };
    for (const auto& row : rows) {
        auto enc = OpenStream(row.w, row.h, row.flags);
        auto dec = OpenStream(row.w, row.h, row.flags);
        Picture pic(*enc);
        pic.FillPattern(2);
        auto frame = FrameBuffer(*enc, kKey);
        ASSERT_GT(Encode(*enc, pic, frame, 8), 0u);
        // The picture is built for the same r as the decode, because that fixes the size and
        // stride of the planes written.
        Picture out(*dec, row.r);
        EXPECT_EQ(Decode(*dec, out, frame, row.r), row.result) << row.w << " r=" << row.r;
        EXPECT_EQ(dec->lastError, 0);
    }
}

TEST(CodecFrame, TruncatedFrameDecodesLikeTheReducedWholeFrame)
{
    const uint16_t flags = 4 | 8 | k420 | kSwap;  // 320 x 120 with the extra split, L = 5
    // The extra split counts as the fifth level, so keep = 5 drops only the extra chunks, while
    // smaller values empty further levels too.
    for (unsigned keep = 1; keep <= 5; ++keep) {
        auto enc = OpenStream(320, 120, flags);
        Picture pic(*enc);
        pic.FillPattern(3);
        auto frame = FrameBuffer(*enc, kKey);
        const uint32_t size = Encode(*enc, pic, frame, 2);
        ASSERT_GT(size, 0u);
        // The cut is made in a copy, as the whole frame is still needed for the comparison decode.
        auto cut = frame;
        uint32_t sum = 0, errors = 0;
        const uint32_t newSize = enc->Truncate(cut.data(), keep, &sum, &errors);
        ASSERT_EQ(errors, 0u);
        ASSERT_LT(newSize, size);
        // Length and sum in the header must describe the shortened frame before it is checked and
        // decoded.
        StoreWord(cut.data() + 4, newSize);
        StoreWord(cut.data() + 8, sum);
        EXPECT_TRUE(FrameLooksValid(cut.data(), newSize));

        auto d1 = OpenStream(320, 120, flags);
        auto d2 = OpenStream(320, 120, flags);
        Picture whole(*d1, keep), reduced(*d2, keep);
        const uint32_t r1 = Decode(*d1, whole, frame, keep);
        const uint32_t r2 = Decode(*d2, reduced, cut, keep);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(d2->lastError, 0);
        // Compares whole buffers, bytes beyond the visible width included. They start zeroed, so a
        // stray write on one side shows as well.
        EXPECT_EQ(whole.planes, reduced.planes) << "keep " << keep;
    }
}

TEST(CodecFrame, CorruptLevelChunkStopsThereAndReportsIt)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(0);
    auto frame = FrameBuffer(*enc, kKey);
    ASSERT_GT(Encode(*enc, pic, frame, 0), 0u);
    // Walk to plane 0's level-2 chunk: three low bands, then levels 0 and 1 of 3 planes.
    size_t at = 6;
    for (int i = 0; i < 9; ++i)
        at += Word(frame, at) & 0xFFFFFF;
    // Bit 24 lies just above the 24-bit length, so the length stays right and the check of the
    // chunk word itself has to catch the change.
    StoreWord(frame.data() + 4 * at, Word(frame, at) ^ 0x01000000u);
    auto dec = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture out(*dec);
    EXPECT_EQ(Decode(*dec, out, frame), (144u << 16) | 176u);
    EXPECT_EQ(dec->lastError, kErrBadHeader);
    // The place is the level plus one, so level 2 gives 3.
    EXPECT_EQ(dec->errorPlace, 3u);
    EXPECT_EQ(dec->errorOffset, at - 6);
}

TEST(CodecFrame, RepeatShowsTheLastDecodedPicture)
{
    auto enc = OpenStream(96, 64, 3 | k420 | kSwap);
    auto dec = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture a(*enc), b(*enc);
    a.FillPattern(0);
    b.FillPattern(9);
    auto fa = FrameBuffer(*enc, kKey), fb = FrameBuffer(*enc, kKey);
    ASSERT_GT(Encode(*enc, a, fa, 0), 0u);
    ASSERT_GT(Encode(*enc, b, fb, 0), 0u);
    Picture outA(*dec), outB(*dec), again(*dec);
    Decode(*dec, outA, fa);
    Decode(*dec, outB, fb);
    // A repeat frame is a bare 24-byte header, with its length 24 at byte 4 and flag 0x10 at byte
    // 20.
    std::vector<uint8_t> repeat(24, 0);
    StoreWord(repeat.data(), 0xFFFFFFFFu);
    StoreWord(repeat.data() + 4, 24);
    StoreHalf(repeat.data() + 20, 0x10);
    Decode(*dec, again, repeat);
    EXPECT_TRUE(SamePlanes(again, outB));
    // Shows that the two pictures differ, without which the check above would prove nothing.
    EXPECT_FALSE(SamePlanes(again, outA));
}

TEST(CodecFrame, FrameThatWouldNotFitGivesZeroAndStaysInItsBuffer)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(0);
    auto full = FrameBuffer(*enc, kKey);
    const uint32_t size = Encode(*enc, pic, full, 0);
    ASSERT_GT(size, 100u);
    // Capacities for the header alone, the header and four words, half the frame, and one word too
    // few.
    for (size_t cap : {size_t(24), size_t(40), size_t(size / 2), size_t(size - 4)}) {
        std::vector<uint8_t> small(cap);  // exact size: a write past it trips the sanitizer
        // The encoder takes its request from the buffer, so the caller's header has to be in place
        // even where the frame will not fit.
        StoreWord(small.data(), 0xFFFFFFFFu);
        StoreHalf(small.data() + 20, kKey);
        auto ptrs = pic.Pointers();
        EXPECT_EQ(EncodeFrame(*enc, ptrs.data(), small.data(), small.size(), 0, 0, nullptr), 0u) << cap;
    }
    // A capacity of exactly the frame's size is enough, and the four refusals before it do not
    // change the size of the same key frame.
    auto exact = FrameBuffer(*enc, kKey, size);
    auto ptrs = pic.Pointers();
    EXPECT_EQ(EncodeFrame(*enc, ptrs.data(), exact.data(), exact.size(), 0, 0, nullptr), size);
}

// The exported encoder has no capacity argument: the documented worst case must hold
// what the finest quality makes of pure noise, the costliest input there is, for key and
// delta frames alike.
TEST(CodecFrame, NoiseAtTheFinestQualityFitsTheWorstCaseSize)
{
    struct Shape {
        uint16_t w, h, flags;
    };
    const Shape shapes[] = {{176, 144, 4 | k420 | kSwap}, {101, 37, 3 | 0x30 | kSwap}, {90, 50, 2 | kSwap},
                            {202, 50, 2 | 8 | kSwap},     {256, 64, 5 | 8 | k420},     {7, 5, 2 | k420 | kSwap}};
    std::mt19937 rng(777);
    for (const Shape& s : shapes) {
        auto enc = OpenStream(s.w, s.h, s.flags);
        auto dec = OpenStream(s.w, s.h, s.flags);
        ASSERT_TRUE(enc && dec) << s.w << "x" << s.h;
        const uint64_t worst = WorstCaseFrameBytes(*enc);
        // The key goes first, so the second frame has a reference on both sides if it becomes a
        // delta. The cast gives both entries one type, which the braced list needs.
        for (uint16_t frameFlags : {kKey, uint16_t(0)}) {
            Picture pic(*enc);
            for (auto& plane : pic.planes)
                for (auto& b : plane)
                    b = static_cast<uint8_t>(rng());
            // Exactly the worst case: a write past it trips the sanitizer.
            auto frame = FrameBuffer(*enc, frameFlags);
            ASSERT_EQ(frame.size(), worst);
            const uint32_t size = Encode(*enc, pic, frame, 0);
            // Rules out the 0 of a refused frame as well as a frame that is only a header.
            EXPECT_GT(size, kFrameHeaderSize) << s.w << "x" << s.h << " flags " << frameFlags;
            EXPECT_LE(size, worst);
            Picture out(*dec);
            EXPECT_EQ(Decode(*dec, out, frame), dec->ReportedSize(0));
            EXPECT_EQ(dec->lastError, 0) << s.w << "x" << s.h << " flags " << frameFlags;
        }
    }
}

TEST(CodecFrame, HighQualityOffsetsAreCodedAsSixtyThree)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    auto dec = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(0);
    // Alternating 8 x 8 squares of 255 and 0 give coefficients large enough to survive the very
    // coarse quality used below.
    for (uint32_t y = 0; y < 144; ++y)
        for (uint32_t x = 0; x < 176; ++x)
            pic.planes[0][y * pic.geometry[0].stride + x] = ((x / 8 + y / 8) % 2) ? 255 : 0;
    // Quality 2100: the luma head's offset is 2100 >> 5 = 65, below the largest index
    // that the checkerboard of head-sized squares gives it.
    auto frame = FrameBuffer(*enc, kKey);
    ASSERT_GT(Encode(*enc, pic, frame, 2100), 0u);
    // Level chunks follow the three low bands, level by level, plane by plane; a coded
    // one states min(offset, 63) in its 6-bit field (stored as the complement).
    size_t at = 6;
    for (int p = 0; p < 3; ++p)
        at += Word(frame, at) & 0xFFFFFF;
    int capped = 0;
    for (int i = 0; i < 4; ++i)
        for (int p = 0; p < 3; ++p) {
            const uint32_t h = Word(frame, at);
            const int offset = enc->Level(p, i)->qualityOffset;
            // A chunk of one word is empty and has no quality field to read.
            if ((h & 0xFFFFFF) > 1) {
                // An offset of 65 is capped to 63, whose 6-bit complement is 0; inverting the word
                // and masking with 63 gives 63 back.
                EXPECT_EQ(~Word(frame, at + 1) & 63u, unsigned(std::min(offset, 63))) << "plane " << p << " level " << i;
                capped += offset > 63;
            }
            at += h & 0xFFFFFF;
        }
    // At least one coded chunk must have had an offset above 63, or the cap would have gone
    // untested.
    EXPECT_GT(capped, 0);
    Picture out(*dec);
    Decode(*dec, out, frame);
    EXPECT_EQ(dec->lastError, 0);
}

namespace {
// The callback takes no argument, so its count has to live outside it. A test that uses it sets it
// to 0 first.
int g_calls = 0;
void CountCall() { ++g_calls; }
}  // namespace

TEST(CodecFrame, CallbacksRunOncePerFrameAndRepeatFramesToo)
{
    auto enc = OpenStream(96, 64, 3 | k420 | kSwap);
    auto dec = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(2);
    auto frame = FrameBuffer(*enc, kKey | 0x8);  // the caller asks for plane after plane
    auto ptrs = pic.Pointers();
    g_calls = 0;
    // Encode and Decode are called on the handle directly here, because the helpers pass a null
    // callback.
    const uint32_t size = enc->Encode(ptrs.data(), frame.data(), 4, 0, CountCall);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(LoadHalf(frame.data() + 20) & 0x8, 0);  // written interleaved, flag cleared

    Picture out(*dec);
    auto optrs = out.Pointers();
    EXPECT_EQ(dec->Decode(optrs.data(), frame.data(), 0, 0, CountCall), (64u << 16) | 96u);
    std::vector<uint8_t> repeat(24, 0);
    StoreWord(repeat.data() + 4, 24);
    StoreHalf(repeat.data() + 20, 0x10);
    dec->Decode(optrs.data(), repeat.data(), 0, 0, CountCall);
    // One call each for the encode, the decode and the repeat frame.
    EXPECT_EQ(g_calls, 3);
    // A null first plane reads the chunks but writes nothing.
    uint8_t* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(dec->Decode(none, frame.data(), 0, 0, CountCall), (64u << 16) | 96u);
    EXPECT_EQ(g_calls, 4);
}

// A plane-after-plane frame (no writer here makes one; other encoders may) decodes like
// the interleaved frame it was rebuilt from, also under every reduction.
TEST(CodecFrame, PlaneAfterPlaneFramesDecodeEveryPlane)
{
    const uint16_t flags = 3 | 8 | k420 | kSwap;  // N = 3 with the extra split: L = 4
    auto enc = OpenStream(128, 48, flags);
    Picture pic(*enc);
    pic.FillPattern(4);
    auto frame = FrameBuffer(*enc, kKey);
    const uint32_t size = Encode(*enc, pic, frame, 2);
    ASSERT_GT(size, 0u);
    frame.resize(size);
    // Chunks in interleaved order: 3 low bands, 3 x 3 levels, 3 extras.
    std::vector<std::vector<uint32_t>> chunks;
    size_t at = 6;
    for (int c = 0; c < 15; ++c) {
        const uint32_t n = c < 12 ? (Word(frame, at) & 0xFFFFFF) : (Word(frame, at) & 0xFFFFFF);
        chunks.emplace_back();
        for (uint32_t k = 0; k < n; ++k)
            chunks.back().push_back(Word(frame, at + k));
        at += n;
    }
    // The 15 chunks must account for the whole frame, or the rebuilt one would lack words.
    ASSERT_EQ(at * 4, size);
    std::vector<uint8_t> pap(frame.begin(), frame.begin() + 24);
    // The header is reused with only flag 0x8 added: moving whole chunks changes neither the
    // length nor the sum of the words.
    StoreHalf(pap.data() + 20, kKey | 0x8);
    for (int p = 0; p < 3; ++p) {
        // Chunk 3 * k + p belongs to plane p. For plane 1 these are 1, 4, 7, 10 and 13: its low
        // band, three levels and its extra.
        std::vector<int> order = {p, 3 + p, 6 + p, 9 + p, 12 + p};
        for (int c : order)
            for (uint32_t w : chunks[c]) {
                pap.resize(pap.size() + 4);
                StoreWord(pap.data() + pap.size() - 4, w);
            }
    }
    ASSERT_EQ(pap.size(), frame.size());
    // r = 0 decodes everything, and 1 to 4 go through each number of kept levels up to L.
    for (uint32_t r = 0; r <= 4; ++r) {
        auto d1 = OpenStream(128, 48, flags);
        auto d2 = OpenStream(128, 48, flags);
        Picture a(*d1, r), b(*d2, r);
        EXPECT_EQ(Decode(*d1, a, frame, r), Decode(*d2, b, pap, r));
        EXPECT_EQ(d2->lastError, 0);
        EXPECT_EQ(a.planes, b.planes) << "r " << r;
    }
    // Truncation handles only the interleaved order.
    EXPECT_EQ(enc->Truncate(pap.data(), 2, nullptr, nullptr), 0u);
}

TEST(CodecFrame, RawStreamsCopyPlanes)
{
    auto v = OpenStream(7, 3, 0x4000 | k420);
    ASSERT_TRUE(v);
    // The chroma width is 7 / 2 = 3, rounded down, and all 3 rows are kept, so the planes take 21
    // + 9 + 9 = 39 bytes, the size Encode returns below.
    std::vector<uint8_t> y(7 * 3), u(3 * 3), w(3 * 3);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = uint8_t(i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = uint8_t(100 + i);
        w[i] = uint8_t(200 + i);
    }
    uint8_t* planes[3] = {y.data(), u.data(), w.data()};
    std::vector<uint8_t> frame(64, 0xEE);
    EXPECT_EQ(v->Encode(planes, frame.data(), 0, 0, nullptr), 3u * (7 + 2 * 3));
    // A raw frame has no header: the second plane starts right after the 7 x 3 = 21 luma bytes.
    EXPECT_EQ(frame[21], 100);
    std::vector<uint8_t> y2(y.size()), u2(u.size()), w2(w.size());
    uint8_t* out[3] = {y2.data(), u2.data(), w2.data()};
    // A raw decode returns 0 even though it fills the planes, so here 0 is no sign of failure.
    EXPECT_EQ(v->Decode(out, frame.data(), 0, 0, nullptr), 0u);
    EXPECT_EQ(y2, y);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(w2, w);
}

TEST(CodecFrame, BareHandleRefusesToCode)
{
    // Open accepts this header and the handle still gives the plane geometry that Picture needs,
    // but each of the three coding calls below answers 0.
    const auto h = MakeHeader(64, 32, 64, 3 | k420, 0x20, 0x123456);
    VideoPtr v(TVideo::Open(h.data()));
    ASSERT_TRUE(v);
    Picture pic(*v);
    std::vector<uint8_t> frame(4096, 0);
    auto ptrs = pic.Pointers();
    EXPECT_EQ(v->Encode(ptrs.data(), frame.data(), 0, 0, nullptr), 0u);
    EXPECT_EQ(v->Decode(ptrs.data(), frame.data(), 0, 0, nullptr), 0u);
    EXPECT_EQ(v->Truncate(frame.data(), 1, nullptr, nullptr), 0u);
}
