/*
 * Checks that bit fields are packed into 32-bit words and read back with the first field in the
 * lowest bits, and what happens when space or data runs out. The writer tests put fields, flush
 * the last partial word and compare whole words with values worked out by hand; the reader tests
 * take fields from fixed bytes. The last test covers the four-bit sum kept in bits 24 to 27 of a
 * chunk word.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream.h"
#include "frame_format.h"

using namespace kelp;

namespace {

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> w(bytes.size() / 4);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = LoadWord(bytes.data() + 4 * i);
    return w;
}

}  // namespace

TEST(BitWriter, PacksLeastSignificantBitFirstAcrossWords)
{
    // The 0xAA fill proves that Flush writes the last word whole: its upper 30 bits must come back
    // as zeros.
    std::vector<uint8_t> buf(12, 0xAA);
    TBitWriter w(buf.data(), buf.data() + buf.size());
    w.Put(0x5, 3);          // bits 0-2
    w.Put(0x1FF, 9);        // bits 3-11
    w.Put(0xABCDE, 20);     // bits 12-31: fills word 0 exactly
    w.Put(0x3, 2);          // word 1 bits 0-1
    w.Put(0xFFFFFFFF, 32);  // word 1 bits 2-31, word 2 bits 0-1
    w.Flush();
    ASSERT_FALSE(w.Overflow());
    const auto words = Words(buf);
    EXPECT_EQ(words[0], 0xABCDEFFDu);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 0x00000003u);
    EXPECT_EQ(w.Sum(), 0xABCDEFFDu + 0xFFFFFFFFu + 3u);
}

TEST(BitWriter, SixtyFourBitValuesSplitAtTheWordBoundary)
{
    std::vector<uint8_t> buf(12, 0);
    TBitWriter w(buf.data(), buf.data() + buf.size());
    w.Put(0x3, 4);
    // Behind the 4-bit field, word 0 takes the low 28 bits of the value, word 1 the next 32 and
    // word 2 the top 4, which are 0x1.
    w.Put64(0x123456789ABCDEF0ull, 64);
    w.Flush();
    const auto words = Words(buf);
    EXPECT_EQ(words[0], 0xABCDEF03u);
    EXPECT_EQ(words[1], 0x23456789u);
    EXPECT_EQ(words[2], 0x00000001u);
}

TEST(BitWriter, StopsAtTheEndOfItsBuffer)
{
    std::vector<uint8_t> buf(8, 0);
    // The writer gets only the first half of the buffer, so a second word stored regardless would
    // land in the vector, where the test can see it.
    TBitWriter w(buf.data(), buf.data() + 4);
    w.Put(1, 32);
    w.Put(2, 32);
    w.Flush();
    EXPECT_TRUE(w.Overflow());
    EXPECT_EQ(LoadWord(buf.data() + 4), 0u);
    EXPECT_EQ(w.Position(), buf.data() + 4);
}

TEST(BitReader, ReadsWhatTheWriterPacked)
{
    const uint8_t bytes[] = {0xFD, 0xEF, 0xCD, 0xAB, 0x03, 0x00, 0x00, 0x00};
    TBitReader r(bytes, bytes + sizeof(bytes));
    EXPECT_EQ(r.Get(3), 0x5u);
    EXPECT_EQ(r.Get(9), 0x1FFu);
    EXPECT_EQ(r.Get(20), 0xABCDEu);
    EXPECT_EQ(r.Get(2), 0x3u);
    EXPECT_FALSE(r.Overrun());
    // Two words hold 64 bits, of which 3 + 9 + 20 + 2 = 34 are used.
    EXPECT_EQ(r.BitsLeft(), 30u);
}

TEST(BitReader, PeekPastTheEndSeesZerosAndConsumingMarksOverrun)
{
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12};  // the stray fifth byte is no word
    TBitReader r(bytes, bytes + sizeof(bytes));
    r.Skip(28);
    // Four one bits remain and zeros fill the rest. Taking in the stray 0x12 would give 0x2F.
    EXPECT_EQ(r.Peek(8), 0x0Fu);
    EXPECT_FALSE(r.Overrun());
    r.Skip(4);
    // Using up the last bit exactly is not yet an overrun; only the next bit is.
    EXPECT_FALSE(r.Overrun());
    r.Get(1);
    EXPECT_TRUE(r.Overrun());
}

TEST(ChunkWord, CheckNibbleSumsTheSixGroups)
{
    EXPECT_EQ(MakeChunkWord(1), 0x01000001u);
    EXPECT_EQ(MakeChunkWord(0x000003), 0x03000003u);
    EXPECT_EQ(MakeChunkWord(0x123456), 0x05123456u);  // 1+2+3+4+5+6 = 21 -> 5
    EXPECT_EQ(MakeChunkWord(0xFFFFFF), 0x0AFFFFFFu);  // 90 -> 10
    // Bit 31 does not take part in the check, so the nibble 1 matches the sum 1. Below, the nibble
    // is 2 while the sum is still 1.
    EXPECT_TRUE(NibbleValid(0x81000001u));
    EXPECT_FALSE(NibbleValid(0x02000001u));
}
