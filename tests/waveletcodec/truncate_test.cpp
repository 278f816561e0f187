#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream.h"
#include "frame_format.h"
#include "truncate_walk.h"
#include "tvideo.h"
#include "wavelet_test_util.h"

using namespace kelp;

namespace {

// Truncates through a handle of the given shape (the picture size does not reach the
// walk); a one-plane frame carries the grey flag.
uint32_t TruncateFrame(uint8_t* frame, unsigned planes, unsigned splitLevels, bool extraLevel, unsigned keep,
                       uint32_t* sum, uint32_t* errors)
{
    const uint16_t flags = static_cast<uint16_t>(splitLevels | (extraLevel ? 8u : 0u) | 0x110u);
    const auto header = wavtest::MakeHeader(256, 128, 256, flags);
    TVideo* v = TVideo::Open(header.data());
    if (!v)
        return 0xDEADu;
    const uint16_t frameFlags = LoadHalf(frame + 20);
    if (planes == 1)
        StoreHalf(frame + 20, static_cast<uint16_t>(frameFlags | 4u));
    const uint32_t size = v->Truncate(frame, keep, sum, errors);
    StoreHalf(frame + 20, frameFlags);
    TVideo::Close(v);
    return size;
}

// A frame assembled from chunk words; the header's size and checksum are filled in.
struct HandFrame {
    std::vector<uint32_t> words;

    HandFrame() : words(6, 0) { words[0] = 0xFFFFFFFFu; }

    // A chunk of n words: header, then n - 1 payload words 0x100 + i.
    void Chunk(uint32_t header, unsigned n)
    {
        words.push_back(header);
        for (unsigned i = 1; i < n; ++i)
            words.push_back(0x100 + static_cast<uint32_t>(words.size()));
    }
    void Level(unsigned n) { Chunk(MakeChunkWord(n), n); }
    void LowBand(unsigned n) { Chunk(MakeChunkWord(n) | 0x10000000u, n); }

    std::vector<uint8_t> Bytes()
    {
        words[1] = static_cast<uint32_t>(words.size() * 4);
        uint32_t sum = 0;
        for (size_t i = 6; i < words.size(); ++i)
            sum += words[i];
        words[2] = sum & 0x7FFFFFFFu;
        std::vector<uint8_t> b(words.size() * 4);
        for (size_t i = 0; i < words.size(); ++i)
            StoreWord(b.data() + 4 * i, words[i]);
        return b;
    }
};

uint32_t Word(const std::vector<uint8_t>& b, size_t i) { return LoadWord(b.data() + 4 * i); }

uint32_t SumWords(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    uint32_t s = 0;
    for (size_t i = from; i < to; ++i)
        s += Word(b, i);
    return s;
}

// Four levels, three planes: low bands of 2 words, level 0 of 3 words, others of 2.
HandFrame FourLevels()
{
    HandFrame f;
    for (int p = 0; p < 3; ++p)
        f.LowBand(2);
    for (int p = 0; p < 3; ++p)
        f.Level(3);
    for (int i = 1; i < 4; ++i)
        for (int p = 0; p < 3; ++p)
            f.Level(2);
    return f;
}

}  // namespace

TEST(Truncate, KeepTwoLeavesLowBandsAndLevelZeroThenEmptyWords)
{
    auto frame = FourLevels().Bytes();
    const auto original = frame;
    uint32_t sum = 0, errors = 1;
    const uint32_t size = TruncateFrame(frame.data(), 3, 4, false, 2, &sum, &errors);
    EXPECT_EQ(errors, 0u);
    const uint32_t kept = 3 * 2 + 3 * 3;
    EXPECT_EQ(size, 24 + 4 * (kept + 9));
    for (size_t i = 6; i < 6 + kept; ++i)
        EXPECT_EQ(Word(frame, i), Word(original, i));
    for (size_t i = 6 + kept; i < 6 + kept + 9; ++i)
        EXPECT_EQ(Word(frame, i), 0x01000001u);
    EXPECT_EQ(sum, (SumWords(original, 6, 6 + kept) + 9u * 0x01000001u) & 0x7FFFFFFFu);
    EXPECT_EQ(Word(frame, 1), Word(original, 1));  // the header is the caller's to update
}

TEST(Truncate, KeepZeroAndKeepAllGiveTheFrameBack)
{
    for (unsigned keep : {0u, 5u}) {
        auto frame = FourLevels().Bytes();
        const auto original = frame;
        uint32_t sum = 0, errors = 0;
        EXPECT_EQ(TruncateFrame(frame.data(), 3, 4, false, keep, &sum, &errors), Word(original, 1));
        EXPECT_EQ(sum, Word(original, 2));
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(frame, original);
    }
}

TEST(Truncate, KeepOneKeepsOnlyTheLowBands)
{
    auto frame = FourLevels().Bytes();
    uint32_t errors = 0;
    EXPECT_EQ(TruncateFrame(frame.data(), 3, 4, false, 1, nullptr, &errors), 24u + 4 * (6 + 12));
    EXPECT_EQ(errors, 0u);
}

TEST(Truncate, BadCheckNibbleDropsThatChunkAndAllLaterOnes)
{
    HandFrame f = FourLevels();
    // First level-1 chunk: after 3 low bands (6 words) and 3 level-0 chunks (9 words).
    f.words[6 + 15] ^= 0x01000000u;
    auto frame = f.Bytes();
    uint32_t errors = 0;
    const uint32_t size = TruncateFrame(frame.data(), 3, 4, false, 0, nullptr, &errors);
    EXPECT_EQ(errors, kTruncBadHeader);
    EXPECT_EQ(size, 24u + 4 * (15 + 9));
    for (size_t i = 6 + 15; i < 6 + 24; ++i)
        EXPECT_EQ(Word(frame, i), 0x01000001u);
}

TEST(Truncate, ChunkRunningPastTheFrameEndEmptiesTheRest)
{
    HandFrame f = FourLevels();
    f.words[6 + 6] = MakeChunkWord(1000);  // first level-0 chunk claims 1000 words
    auto frame = f.Bytes();
    uint32_t errors = 0;
    const uint32_t size = TruncateFrame(frame.data(), 3, 4, false, 0, nullptr, &errors);
    EXPECT_EQ(errors, kTruncOverrun);
    EXPECT_EQ(size, 24u + 4 * (6 + 12));
}

TEST(Truncate, BadSideTableIsReportedButKept)
{
    struct Row {
        uint32_t sideWord;
        uint32_t errors;
    };
    const Row rows[] = {
        {MakeChunkWord(2), 0},                  // offset 2 of a 4-word chunk
        {MakeChunkWord(2) ^ 0x01000000u, kTruncBadSideTable},
        {MakeChunkWord(4), kTruncBadSideTable},  // offset not below the length
    };
    for (const auto& row : rows) {
        HandFrame f;
        f.LowBand(2);
        f.Level(2);
        f.words.push_back(MakeChunkWord(4) | 0x80000000u);  // level 1, run form
        f.words.push_back(0x11);
        f.words.push_back(0x22);
        f.words.push_back(row.sideWord);
        auto frame = f.Bytes();
        const auto original = frame;
        uint32_t errors = 0;
        EXPECT_EQ(TruncateFrame(frame.data(), 1, 2, false, 0, nullptr, &errors), Word(original, 1));
        EXPECT_EQ(errors, row.errors);
        EXPECT_EQ(frame, original);
    }
}

TEST(Truncate, ExtraChunksGoWhenFewerThanAllLevelsAreKept)
{
    HandFrame f;
    for (int p = 0; p < 3; ++p)
        f.LowBand(2);
    for (int i = 0; i < 2; ++i)
        for (int p = 0; p < 3; ++p)
            f.Level(2);
    for (int p = 0; p < 3; ++p)
        f.Chunk(4, 4);  // extra chunks: plain length, no check nibble
    auto frame = f.Bytes();
    uint32_t errors = 0;
    const uint32_t size = TruncateFrame(frame.data(), 3, 2, true, 3, nullptr, &errors);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(size, 24u + 4 * (18 + 3));
    for (size_t i = 6 + 18; i < 6 + 21; ++i)
        EXPECT_EQ(Word(frame, i), 0x01000001u);

    // The emptied extra word reads as a one-word chunk, so the frame truncates again.
    uint32_t sum = 0;
    EXPECT_EQ(TruncateFrame(frame.data(), 3, 2, true, 0, &sum, &errors), size);
    EXPECT_EQ(errors, 0u);
}

TEST(Truncate, StatedSizeBoundsEveryWrite)
{
    // A frame that says it is only its header: no chunk can be read or written.
    std::vector<uint8_t> frame(24, 0);
    StoreWord(frame.data(), 0xFFFFFFFFu);
    StoreWord(frame.data() + 4, 24);
    uint32_t errors = 0;
    EXPECT_EQ(TruncateFrame(frame.data(), 3, 4, false, 2, nullptr, &errors), 24u);
    EXPECT_EQ(errors, kTruncOverrun);
}
