// Every frame the encoder writes must decode with error 0, whatever the picture size,
// the extra split, the chroma form and the content; and a frame must not be far larger
// than its content needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coef_coder.h"
#include "codec_test_util.h"
#include "tcomn2.h"

using namespace kelp;
using namespace wavtest;

namespace {

constexpr uint16_t kExtra = 0x08;
constexpr uint16_t k420 = 0x10;
constexpr uint16_t k444 = 0x30;
constexpr uint16_t kSwap = 0x100;
constexpr uint16_t kKey = 1;

enum class Content { Grey, Pattern, Noise, GreyOneTexturedRow, NoisePatch };

void FillContent(Picture& pic, Content c, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p) {
        const auto& g = pic.geometry[p];
        for (uint32_t y = 0; y < g.height; ++y)
            for (uint32_t x = 0; x < g.width; ++x) {
                int v = 128;
                switch (c) {
                case Content::Grey:
                    break;
                case Content::Pattern:
                    v = static_cast<int>((x * 5 + y * 3 + seed) % 256);
                    break;
                case Content::Noise:
                    v = static_cast<int>(rng() & 0xFF);
                    break;
                case Content::GreyOneTexturedRow:
                    // Only the last rows carry detail: with the extra split they lie in the
                    // incomplete group of four rows when the height is not a multiple of 4.
                    if (y + 2 == g.height || y + 1 == g.height)
                        v = static_cast<int>(rng() & 0xFF);
                    break;
                case Content::NoisePatch:
                    v = static_cast<int>(y * 4 % 256);
                    if (x >= 8 && x < 12 && y >= 8 && y < 12)
                        v = static_cast<int>(rng() & 0xFF);
                    break;
                }
                pic.planes[p][y * g.stride + x] = static_cast<uint8_t>(v);
            }
    }
}

struct Case {
    uint16_t width, height, flags;
};

std::string Name(const Case& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_flags" + std::to_string(c.flags);
}

// Key and delta frames at several qualities and contents; every one must be a whole frame
// that its own stream's decoder reads to the end.
void CheckEveryFrameDecodes(const Case& c)
{
    auto enc = OpenStream(c.width, c.height, c.flags);
    auto dec = OpenStream(c.width, c.height, c.flags);
    ASSERT_TRUE(enc && dec) << Name(c);
    const Content contents[] = {Content::Grey, Content::Pattern, Content::Noise, Content::GreyOneTexturedRow,
                                Content::NoisePatch};
    const unsigned qualities[] = {0, 8, 20, 40, 100};
    uint32_t seed = 1;
    for (Content content : contents) {
        for (unsigned q : qualities) {
            for (int t = 0; t < 2; ++t) {
                Picture pic(*enc);
                FillContent(pic, content, seed++);
                auto frame = FrameBuffer(*enc, t == 0 ? kKey : 0);
                const uint32_t size = Encode(*enc, pic, frame, q, 4);
                ASSERT_GT(size, 24u) << Name(c) << " content " << int(content) << " q " << q << " t " << t;
                ASSERT_TRUE(FrameLooksValid(frame.data(), size)) << Name(c);
                Picture out(*dec);
                EXPECT_EQ(Decode(*dec, out, frame), (uint32_t(c.height) << 16) | c.width) << Name(c);
                ASSERT_EQ(dec->lastError, 0) << Name(c) << " content " << int(content) << " q " << q << " t " << t;
            }
        }
    }
}

class EncoderFrames : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderFrames, EveryFrameDecodesWithoutError) { CheckEveryFrameDecodes(GetParam()); }

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        {720, 290, 0x11D}, {2, 2, 2 | kExtra | kSwap}, {3, 3, 2 | kExtra | kSwap}, {5, 7, 2 | kExtra | kSwap},
        {24, 3, 2 | kExtra | k420 | kSwap}, {24, 3, 2 | kExtra | kSwap}, {2, 2, 2 | kSwap}, {5, 7, 3 | k444 | kSwap},
    };
    // Heights 1 to 9 (every remainder of 4) with and without the extra split.
    for (uint16_t h = 1; h <= 9; ++h) {
        cases.push_back({48, h, 2 | kExtra | kSwap});
        cases.push_back({48, h, 3 | k444 | kSwap});
        cases.push_back({64, h, 3 | kExtra | k444 | kSwap});
        if (h >= 2) {
            cases.push_back({40, h, 2 | k420 | kSwap});
            cases.push_back({40, h, 2 | kExtra | k420 | kSwap});
        }
    }
    for (uint16_t h = 60; h <= 67; ++h)
        cases.push_back({176, h, 4 | kExtra | k420 | kSwap});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderFrames, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param); });

// A grey picture whose only detail lies in the rows the extra chunk does not code: the
// extra chunk is empty and the frame codes at every quality.
TEST(EncoderFaults, DetailOnlyInUncodedRowsStillCodes)
{
    auto enc = OpenStream(720, 290, 0x11D);
    auto dec = OpenStream(720, 290, 0x11D);
    ASSERT_TRUE(enc && dec);
    for (unsigned q : {0u, 8u, 20u, 24u, 32u}) {
        Picture pic(*enc);
        pic.Fill(128);
        std::mt19937 rng(q);
        for (uint32_t x = 0; x < 720; ++x)
            pic.planes[0][288 * pic.geometry[0].stride + x] = static_cast<uint8_t>(rng());
        auto frame = FrameBuffer(*enc, kKey);
        const uint32_t size = Encode(*enc, pic, frame, q);
        ASSERT_GT(size, 24u) << "quality " << q;
        Picture out(*dec);
        Decode(*dec, out, frame);
        EXPECT_EQ(dec->lastError, 0) << "quality " << q;
        // The statistics of the extra band cover the coded rows only: none with detail.
        const auto* finest = static_cast<const TComN2*>(enc->Level(0, enc->splitLevels - 1));
        EXPECT_EQ(finest->extraStats[kStatSum], 0u) << "quality " << q;
    }
}

// Many small random frames of the size where the wrapped count once gave weights of 2^30:
// none may stop its own decoder.
TEST(EncoderFaults, SmallRandomFramesWithTheExtraSplitAllDecode)
{
    for (uint16_t flags : {uint16_t(2 | kExtra | k420 | kSwap), uint16_t(2 | kExtra | kSwap)}) {
        auto enc = OpenStream(24, 3, flags);
        auto dec = OpenStream(24, 3, flags);
        ASSERT_TRUE(enc && dec);
        std::mt19937 rng(12345 + flags);
        for (int i = 0; i < 3000; ++i) {
            Picture pic(*enc);
            for (auto& pl : pic.planes)
                for (auto& b : pl)
                    b = static_cast<uint8_t>(rng());
            const unsigned q = rng() % 48;
            auto frame = FrameBuffer(*enc, kKey);
            const uint32_t size = Encode(*enc, pic, frame, q);
            ASSERT_GT(size, 24u) << "frame " << i;
            Picture out(*dec);
            Decode(*dec, out, frame);
            ASSERT_EQ(dec->lastError, 0) << "frame " << i << " quality " << q << " flags " << flags;
        }
    }
}

// A vertical gradient with a small noise patch: with the extra split and a height that is not
// a multiple of 4 the frame stays close to the one of the same picture four rows shorter.
TEST(EncoderFaults, IncompleteRowGroupDoesNotInflateTheFrame)
{
    for (int patch : {4, 64}) {
        uint32_t sizes[2] = {};
        const uint16_t heights[2] = {288, 290};
        for (int k = 0; k < 2; ++k) {
            auto enc = OpenStream(720, heights[k], 0x11D);
            ASSERT_TRUE(enc);
            Picture pic(*enc);
            std::mt19937 rng(7);
            for (int p = 0; p < 3; ++p) {
                const auto& g = pic.geometry[p];
                for (uint32_t y = 0; y < g.height; ++y)
                    for (uint32_t x = 0; x < g.width; ++x) {
                        int v = static_cast<int>(y * 200 / g.height);  // rows are flat: no horizontal detail
                        if (p == 0 && x >= 100 && x < 100u + patch && y >= 100 && y < 100u + patch)
                            v = static_cast<int>(rng() & 0xFF);
                        pic.planes[p][y * g.stride + x] = static_cast<uint8_t>(v);
                    }
            }
            auto frame = FrameBuffer(*enc, kKey);
            sizes[k] = Encode(*enc, pic, frame, 8);
            ASSERT_GT(sizes[k], 24u);
        }
        EXPECT_LT(sizes[1], sizes[0] + sizes[0] / 4 + 512) << "patch " << patch << ": " << sizes[0] << " against "
                                                          << sizes[1];
    }
}

// Weights at the histogram's cap: the builder's sums go past 32 bits, yet the reserved
// symbol keeps the deepest code and every real symbol keeps one.
TEST(CodeBuilder, WeightsAtTheCapKeepEverySymbol)
{
    for (unsigned heavy : {2u, 3u, 5u, 17u, 128u}) {
        TCodec codec;
        std::vector<uint32_t> w(129, 0);
        for (unsigned s = 0; s < heavy; ++s)
            w[s] = 1u << 30;
        w[heavy] = 3;  // heavy is at most 128
        TCodeDescription desc;
        const int64_t packed = codec.BuildCode(129, w.data(), desc);
        ASSERT_GE(packed, 0) << heavy;
        const unsigned n = PackedSymbols(static_cast<uint32_t>(packed));
        std::vector<bool> listed(129, false);
        for (unsigned i = 0; i < n; ++i)
            listed[desc.symbols[i]] = true;
        for (unsigned s = 0; s < 129; ++s)
            EXPECT_EQ(listed[s], w[s] != 0) << "heavy " << heavy << " symbol " << s;
        // Every listed symbol encodes and decodes back to itself.
        uint32_t enc[129];
        uint16_t decTable[kDecodeTableSize];
        TCodec::BuildTables(PackedLengthMinus1(static_cast<uint32_t>(packed)), desc, enc, decTable);
        for (unsigned s = 0; s < 129; ++s) {
            if (w[s] == 0)
                continue;
            uint8_t buf[8] = {};
            TBitWriter wr(buf, buf + 8);
            TCodec::WriteSymbol(wr, enc, s);
            wr.Flush();
            TBitReader rd(buf, buf + 8);
            EXPECT_EQ(TCodec::ReadSymbol(rd, decTable), s) << "heavy " << heavy;
        }
    }
}

}  // namespace
