#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "band_coding.h"
#include "codec_test_util.h"
#include "tcom.h"
#include "tcom0.h"
#include "tcomn2.h"

using namespace kelp;
using namespace wavtest;

namespace {

constexpr uint16_t kFullChroma = 0x30;
constexpr uint16_t kSwap = 0x100;

// A 16 x 16 stream with two levels: the finest level (16 x 16, bands of 8 x 8, four
// block rows of four blocks) and the head (8 x 8, bands of 4 x 4).
VideoPtr SmallStream() { return OpenStream(16, 16, 2 | kFullChroma | kSwap); }

// Binds the handle to a frame buffer and a cleared current store, as the coding paths do.
void StartFrame(TVideo& v, std::vector<uint8_t>& frame)
{
    v.frame = frame.data();
    v.dataStart = v.cursor = frame.data() + 24;
    v.dataEnd = frame.data() + frame.size();
    v.current = v.stores[1];
    v.referenceStore = v.stores[0];
    v.independent = 1;
    v.reduce = 0;
    std::memset(v.current, 0, v.storeBytes);
}

// Model weights 100, 10, 1 for indices 0, 1, 2 (largest index 2) at quality offset 0:
// histogram {11, 10, 1} gives the codes 0 -> "0", 1 -> "10", 2 -> "110" (delta list,
// B = 2), and symbol 0 alone has one bit.
void SetModel(TCom& level)
{
    std::memset(level.stats, 0, sizeof(level.stats));
    level.stats[0] = 100;
    level.stats[1] = 10;
    level.stats[2] = 1;
    level.stats[kStatMax] = 2;
    level.qualityOffset = 0;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& f, size_t from, size_t count)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i < count; ++i)
        w.push_back(LoadWord(f.data() + 4 * (from + i)));
    return w;
}

}  // namespace

// Band 0 holds one non-zero block (the second of the first row: index 2 positive, 0, 0,
// index 1 negative); bands 1 and 2 are zero. In run form:
//   main: 111111 | L-1=2, m=1, counts 1 1 1, B=2, delta, symbols 0 0 0 |
//         band 0: 0000 (run of 1), 110 0, 0, 0, 10 1, 0000 (run of 14) | band 1: 0000 | band 2: 0000
//   side (word 3): band 0 code {0: "0", 3: "10"} plain list, runs 1 -> "0", 14 -> "10" + 110;
//         bands 1 and 2: code {4: "0"}, run 16 -> "0" + 0000
//   side-table word: offset 3 with nibble 3; header: length 7, nibble 7, run flag.
TEST(LevelChunk, RunFormHasTheHandWorkedWords)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    TCom& level = *v->Level(0, 1);
    ASSERT_EQ(level.levelFromTop, 1);
    SetModel(level);
    uint8_t* band0 = level.Band(v->current, 0);
    band0[4] = 2 << 1;
    band0[7] = (1 << 1) | 1;

    const uint32_t sum = level.EncodeLevel();
    const std::vector<uint32_t> expected = {0x87000007, 0x3012E4BF, 0x00000014, 0x90CB0591,
                                            0x10720083, 0x00000000, 0x03000003};
    EXPECT_EQ(Words(frame, 6, expected.size()), expected);
    EXPECT_EQ(v->cursor, frame.data() + 24 + 4 * expected.size());
    uint32_t total = 0;
    for (uint32_t w : expected)
        total += w;
    EXPECT_EQ(sum, total & 0x7FFFFFFFu);

    // Reading it back restores the band bytes and leaves the cursor after the chunk.
    std::vector<uint8_t> coded = frame;
    StartFrame(*v, coded);
    EXPECT_EQ(level.DecodeLevel(), 7);
    EXPECT_EQ(v->lastError, 0);
    const uint8_t* back = level.Band(v->current, 0);
    for (int i = 0; i < 8 * 8; ++i)
        EXPECT_EQ(back[i], i == 4 ? 4 : (i == 7 ? 3 : 0)) << "byte " << i;
}

// The same model on the head: a one-bit symbol 0 never makes the head's chunk a run chunk.
// Its bands are read in raster order, so one coefficient of index 1 at (0, 1):
//   111111 | L-1=2, m=1, 1 1 1, B=2, delta, 0 0 0 | band 0: 0, 10 0, then 14 x 0 | bands 1, 2: 16 x 0.
TEST(LevelChunk, HeadNeverTakesTheRunForm)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    TCom0& head = *v->chains[0];
    SetModel(head);
    head.Band(v->current, 0)[1] = 1 << 1;

    head.EncodeLevel();
    // 24 bits of field and code, then 18 + 16 + 16 coefficient bits: 74 bits in three words.
    const std::vector<uint32_t> expected = {0x04000004, 0x0212E4BF, 0x00000000, 0x00000000};
    EXPECT_EQ(Words(frame, 6, expected.size()), expected);
    EXPECT_EQ(expected[0] & 0x80000000u, 0u);
}

// Runs of 1, 2, 3 and 4 blocks: classes 0, 1, 1, 2 followed by 0, 1, 1 and 2 low bits
// (none, 0, 1, 00). With the 8-bit code of value l for class l, sent first bit first, the
// stream is 00000000 | 00000001 0 | 00000001 1 | 00000010 00: bits 15, 24, 25 and 32.
TEST(LevelChunk, RunValuesAreTheClassThenItsLowBits)
{
    uint32_t table[kCoefSymbols] = {};
    for (unsigned l = 0; l < kRunSymbols; ++l)
        table[l] = (8u << 24) | ReverseBits(l, 8);
    uint8_t buf[8] = {};
    TBitWriter w(buf, buf + sizeof(buf));
    for (uint32_t n = 1; n <= 4; ++n)
        PutRun(w, table, n);
    w.Flush();
    EXPECT_EQ(LoadWord(buf), 0x03008000u);
    EXPECT_EQ(LoadWord(buf + 4), 0x00000001u);

    uint16_t dec[kDecodeTableSize] = {};
    TCodeDescription d{};
    d.counts[7] = 32;
    for (unsigned l = 0; l < 32; ++l)
        d.symbols[l] = static_cast<uint8_t>(l);
    TCodec::BuildTables(7, d, nullptr, dec);
    TBitReader r(buf, buf + sizeof(buf));
    for (uint32_t n = 1; n <= 4; ++n)
        EXPECT_EQ(ReadRun(r, dec), n);
}

// A side-table word's two checks: the offset against the length first (-4), then its
// nibble (-3); offset 0 passes both and the chunk then reads as corrupt.
TEST(LevelChunk, SideTableWordChecksInTheirOrder)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    TCom& level = *v->Level(0, 1);
    SetModel(level);
    level.Band(v->current, 0)[4] = 2 << 1;
    level.EncodeLevel();
    const size_t last = 6 + 6;
    ASSERT_EQ(LoadWord(frame.data() + 4 * last), 0x03000003u);

    struct Row {
        uint32_t sideWord;
        int32_t error;
    };
    const Row rows[] = {
        {MakeChunkWord(7), kErrSideOffset},
        {0x05000007u, kErrSideOffset},         // offset not below the length, bad nibble too
        {0x04000003u, kErrBadSideTable},       // offset 3, wrong nibble
        {0x01000000u, kErrBadSideTable},       // offset 0, wrong nibble
        {MakeChunkWord(0), kErrCorruptFrame},  // offset 0, valid nibble
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> f = frame;
        StoreWord(f.data() + 4 * last, row.sideWord);
        StartFrame(*v, f);
        EXPECT_EQ(level.DecodeLevel(), 0) << std::hex << row.sideWord;
        EXPECT_EQ(v->lastError, row.error) << std::hex << row.sideWord;
        EXPECT_EQ(v->cursor, f.data() + 24) << std::hex << row.sideWord;
        v->lastError = 0;
    }
}

// Low-band chunk of the 8 x 8 head (4 x 4 values): 127 at (0, 0) and -5 at (0, 1), the rest
// 0. The largest magnitude 127 gives B = 9: fields 0x07F and 0x105 (sign in bit 8), 16 x 9
// bits in five words; header length 6 with nibble 6 and B - 1 = 8 on top. In a delta frame
// of plane 0 each field carries the mask bit above: 0x07F and 0x305 when only (0, 1) changed.
TEST(LevelChunk, LowBandFieldsHaveTheHandWorkedWords)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    TCom0& head = *v->chains[0];
    ASSERT_EQ(head.BandWidth(), 4);
    ASSERT_EQ(head.BandHeight(), 4);
    struct Row {
        bool delta;
        std::vector<uint32_t> words;
    };
    const Row rows[] = {
        {false, {0x86000006, 0x00020A7F, 0, 0, 0, 0}},
        {true, {0x86000006, 0x000C147F, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> frame(4096, 0);
        StartFrame(*v, frame);
        v->independent = row.delta ? 0 : 1;
        head.Low(v->current)[0] = 127;
        head.Low(v->current)[1] = -5;
        head.Mask(v->current)[1] = 0x0F;
        head.EncodeLowBand();
        EXPECT_EQ(Words(frame, 6, row.words.size()), row.words) << "delta " << row.delta;

        std::vector<uint8_t> coded = frame;
        StartFrame(*v, coded);
        v->independent = row.delta ? 0 : 1;
        EXPECT_EQ(head.DecodeLowBand(), 6);
        EXPECT_EQ(v->lastError, 0);
        const int16_t* low = head.Low(v->current);
        EXPECT_EQ(low[0], 127);
        EXPECT_EQ(low[1], -5);
        EXPECT_EQ(low[2], 0);
        if (row.delta) {
            EXPECT_EQ(head.Mask(v->current)[0], 0);
            EXPECT_EQ(head.Mask(v->current)[1], 0x0F);
        }
    }
}

// Extra chunk of a 32 x 8 plane (extra band of 16 words per group, two groups) with the
// same model and one non-zero word at group 0, column 3: run form, no check nibbles.
//   main: 111111 | code as above | 0000 (run of 3), 110 0, 0, 0, 10 1, 0000 (run of 28)
//   side (word 3): code {1: "0", 4: "10"}, plain list of 3-bit symbols; 3 -> "0" + 1,
//         28 -> "10" + 0011 (12, low bit first)
//   side word: plain offset 3; header: length 5 with the run flag.
TEST(LevelChunk, ExtraChunkRunFormHasTheHandWorkedWords)
{
    auto v = OpenStream(32, 8, 2 | 8 | kFullChroma | kSwap);
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    auto& finest = static_cast<TComN2&>(*v->Level(0, 1));
    ASSERT_EQ(finest.inputWidth, 16);
    std::memset(finest.extraStats, 0, sizeof(finest.extraStats));
    finest.extraStats[0] = 100;
    finest.extraStats[1] = 10;
    finest.extraStats[2] = 1;
    finest.extraStats[kStatMax] = 2;
    finest.extraQualityOffset = 0;
    uint8_t* word = finest.ExtraWords(v->current) + 4 * 3;
    word[0] = 2 << 1;
    word[3] = (1 << 1) | 1;

    finest.EncodeExtra();
    const std::vector<uint32_t> expected = {0x80000005, 0x3012E4BF, 0x00000014, 0x0C684791, 0x00000003};
    EXPECT_EQ(Words(frame, 6, expected.size()), expected);

    std::vector<uint8_t> coded = frame;
    StartFrame(*v, coded);
    EXPECT_EQ(finest.DecodeExtra(), 5);
    EXPECT_EQ(v->lastError, 0);
    const uint8_t* back = finest.ExtraWords(v->current);
    for (int i = 0; i < 4 * 32; ++i)
        EXPECT_EQ(back[i], i == 12 ? 4 : (i == 15 ? 3 : 0)) << "byte " << i;
}

namespace {

// Codes the level's current bands into a chunk and reads it back into a cleared store
// whose bytes past the coded rows are 0xAA, so that what the readers add shows.
void CodeAndReadBack(TVideo& v, TCom& level)
{
    std::vector<uint8_t> frame(4096, 0);
    std::vector<uint8_t> bands(3 * static_cast<size_t>(level.bandSize));
    std::memcpy(bands.data(), level.Band(v.current, 0), bands.size());
    StartFrame(v, frame);
    std::memcpy(level.Band(v.current, 0), bands.data(), bands.size());
    SetModel(level);
    ASSERT_GT(level.EncodeLevel(), 0u);
    StartFrame(v, frame);
    std::memset(level.Band(v.current, 0), 0xAA, bands.size());
    ASSERT_GT(level.DecodeLevel(), 0);
    ASSERT_EQ(v.lastError, 0);
}

}  // namespace

// Input height 16 (a multiple of 4): one more block row after the four. Band 0 takes the
// lower pair of the block above as its upper pair and 0 below; bands 1 and 2 repeat the row.
// Input height 6 (three band rows): nothing after the two block rows.
TEST(LevelChunk, BlockReadersAddTheBottomRowOnlyBelowAMultipleOfFour)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    TCom& level = *v->Level(0, 1);
    const size_t rowPair = 2 * static_cast<size_t>(level.bandStride);
    for (int k = 0; k < 3; ++k) {
        uint8_t* block = level.Band(v->current, k) + 3 * rowPair + 4;  // block row 3, block 1
        block[0] = 2 << 1;
        block[1] = 1 << 1;
        block[2] = (1 << 1) | 1;
        block[3] = 2 << 1;
    }
    CodeAndReadBack(*v, level);
    const uint8_t* b0 = level.Band(v->current, 0) + 4 * rowPair + 4;
    EXPECT_EQ(b0[0], (1 << 1) | 1);
    EXPECT_EQ(b0[1], 2 << 1);
    EXPECT_EQ(b0[2], 0);
    EXPECT_EQ(b0[3], 0);
    for (int k = 1; k < 3; ++k) {
        const uint8_t* b = level.Band(v->current, k);
        EXPECT_EQ(std::memcmp(b + 4 * rowPair, b + 3 * rowPair, rowPair), 0) << "band " << k;
    }

    auto low = OpenStream(16, 6, 2 | kFullChroma | kSwap);
    ASSERT_TRUE(low);
    StartFrame(*low, frame);
    TCom& finest = *low->Level(0, 1);
    ASSERT_EQ(finest.inputHeight, 6);
    finest.Band(low->current, 0)[0] = 2 << 1;
    CodeAndReadBack(*low, finest);
    const size_t pair = 2 * static_cast<size_t>(finest.bandStride);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(finest.Band(low->current, k)[2 * pair], 0xAA) << "band " << k;
}

// The head (input 8 x 8, bands of 4 x 4 in raster order) reads a pad row 4 below an even
// input height: HL repeats row 3, LH and HH repeat row 2.
TEST(LevelChunk, HeadReadersAddThePadRowBelowAnEvenHeight)
{
    auto v = SmallStream();
    ASSERT_TRUE(v);
    std::vector<uint8_t> frame(4096, 0);
    StartFrame(*v, frame);
    TCom0& head = *v->chains[0];
    const size_t S = static_cast<size_t>(head.bandStride);
    for (int k = 0; k < 3; ++k) {
        uint8_t* b = head.Band(v->current, k);
        b[2 * S + 1] = 1 << 1;
        b[3 * S + 2] = (2 << 1) | 1;
    }
    CodeAndReadBack(*v, head);
    for (int k = 0; k < 3; ++k) {
        const uint8_t* b = head.Band(v->current, k);
        const size_t from = k == 0 ? 3 : 2;
        EXPECT_EQ(std::memcmp(b + 4 * S, b + from * S, 4), 0) << "band " << k;
    }
}
