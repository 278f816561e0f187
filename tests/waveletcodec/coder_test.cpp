#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream.h"
#include "band_coding.h"
#include "coef_coder.h"

using namespace kelp;

namespace {

struct Built {
    int64_t packed;
    TCodeDescription desc;
};

Built Build(TCodec& codec, unsigned count, const std::vector<uint32_t>& weights)
{
    Built b{};
    b.packed = codec.BuildCode(count, weights.data(), b.desc);
    return b;
}

// Code space used by a description, in units of 2^-15.
uint32_t CodeSpace(const TCodeDescription& d)
{
    uint32_t s = 0;
    for (unsigned len = 1; len <= 15; ++len)
        s += uint32_t(d.counts[len - 1]) << (15 - len);
    return s;
}

}  // namespace

TEST(CodeBuilder, OneSymbolGetsTheOneBitCodeZero)
{
    TCodec codec;
    std::vector<uint32_t> w(129, 0);
    w[5] = 100;
    const Built b = Build(codec, 129, w);
    ASSERT_GE(b.packed, 0);
    EXPECT_EQ(PackedSymbols(uint32_t(b.packed)), 1u);
    EXPECT_EQ(PackedLengthMinus1(uint32_t(b.packed)), 0u);
    EXPECT_EQ(b.desc.counts[0], 1);
    EXPECT_EQ(b.desc.symbols[0], 5);
    uint32_t enc[129];
    EXPECT_EQ(TCodec::BuildTables(0, b.desc, enc, nullptr), 5);
    EXPECT_EQ(enc[5], 0x01000000u);
}

TEST(CodeBuilder, TwoEqualSymbolsGiveLengthsOneAndTwo)
{
    TCodec codec;
    std::vector<uint32_t> w(129, 0);
    w[0] = 7;
    w[1] = 7;
    const Built b = Build(codec, 129, w);
    ASSERT_GE(b.packed, 0);
    EXPECT_EQ(PackedLengthMinus1(uint32_t(b.packed)), 1u);
    EXPECT_EQ(b.desc.counts[0], 1);
    EXPECT_EQ(b.desc.counts[1], 1);
    EXPECT_EQ(b.desc.counts[2], 0);
}

// Weights 6:2 plus the reserved leaf give lengths 1 and 2; the description is
// 4 bits L-1=1, 3 bits m=1, counts 1,1, 4 bits B=1, plain list, symbols 0,1.
TEST(CodeBuilder, DescriptionOfASmallCodeHasTheHandPackedBits)
{
    TCodec codec;
    std::vector<uint32_t> w(129, 0);
    w[0] = 3;
    w[1] = 1;
    const Built b = Build(codec, 129, w);
    ASSERT_EQ(b.packed, 0x11100002);
    uint8_t buf[4] = {};
    TBitWriter writer(buf, buf + 4);
    TCodec::WriteDescription(writer, uint32_t(b.packed), b.desc);
    writer.Flush();
    EXPECT_EQ(LoadWord(buf), 0x00008391u);

    uint32_t enc[129];
    TCodec::BuildTables(1, b.desc, enc, nullptr);
    EXPECT_EQ(enc[0], 0x01000000u);
    EXPECT_EQ(enc[1], 0x02000001u);  // code "10" sent first bit first
    EXPECT_EQ(enc[77], enc[1]);      // unused symbols take the last symbol's entry
}

struct DeltaCase {
    std::vector<uint32_t> weights;
    bool delta;
};

TEST(CodeBuilder, ChoosesTheShorterSymbolList)
{
    const DeltaCase cases[] = {
        // 0..9 in list order: 10 one-bit entries against 40 bits plain.
        {{512, 256, 128, 64, 32, 16, 8, 4, 2, 1}, true},
        // 0, 1 with B = 1: 2 bits either way, plain wins the tie.
        {{5, 1}, false},
    };
    for (const auto& c : cases) {
        TCodec codec;
        std::vector<uint32_t> w(129, 0);
        std::copy(c.weights.begin(), c.weights.end(), w.begin());
        const Built b = Build(codec, 129, w);
        ASSERT_GE(b.packed, 0);
        EXPECT_EQ(PackedDelta(uint32_t(b.packed)), c.delta);
    }
}

TEST(CodeBuilder, SteepHistogramIsLimitedAndShortCodesFillAllButOnePrefix)
{
    TCodec codec;
    std::vector<uint32_t> w(129);
    for (unsigned i = 0; i < 129; ++i)
        w[i] = i < 30 ? (1u << (29 - i)) : 1u;
    const Built b = Build(codec, 129, w);
    ASSERT_GE(b.packed, 0);
    const unsigned L = PackedLengthMinus1(uint32_t(b.packed)) + 1;
    EXPECT_EQ(L, 15u);
    unsigned shortSpace = 0;
    for (unsigned len = 1; len <= 8; ++len)
        shortSpace += unsigned(b.desc.counts[len - 1]) << (8 - len);
    EXPECT_EQ(shortSpace, 255u);
    EXPECT_LE(CodeSpace(b.desc), 1u << 15);
    EXPECT_EQ(PackedSymbols(uint32_t(b.packed)), 129u);
}

// Random histograms: the code is a prefix code and a stream of symbols survives the
// trip through the description, the tables and the bit packer.
TEST(CodeBuilder, RandomHistogramsRoundTrip)
{
    std::mt19937 rng(1234);
    TCodec codec;
    for (int round = 0; round < 200; ++round) {
        const unsigned count = (round & 1) ? 32 : 129;
        std::vector<uint32_t> w(count, 0);
        const unsigned used = 1 + rng() % count;
        for (unsigned i = 0; i < used; ++i)
            w[rng() % count] = (round % 3 == 0) ? (1u << (rng() % 28)) : 1 + rng() % 1000;
        const Built b = Build(codec, count, w);
        ASSERT_GE(b.packed, 0);
        const uint32_t packed = uint32_t(b.packed);
        ASSERT_LE(CodeSpace(b.desc), 1u << 15);
        if (PackedLengthMinus1(packed) + 1 > 8) {
            unsigned shortSpace = 0;
            for (unsigned len = 1; len <= 8; ++len)
                shortSpace += unsigned(b.desc.counts[len - 1]) << (8 - len);
            ASSERT_EQ(shortSpace, 255u);
        }

        std::vector<unsigned> symbols;
        for (unsigned s = 0; s < count; ++s)
            if (w[s])
                for (int k = 0; k < 3; ++k)
                    symbols.push_back(s);
        std::shuffle(symbols.begin(), symbols.end(), rng);

        std::vector<uint8_t> buf(8192);
        TBitWriter writer(buf.data(), buf.data() + buf.size());
        TCodec::WriteDescription(writer, packed, b.desc);
        uint32_t enc[129];
        TCodec::BuildTables(PackedLengthMinus1(packed), b.desc, enc, nullptr);
        for (unsigned s : symbols)
            TCodec::WriteSymbol(writer, enc, s);
        writer.Flush();
        ASSERT_FALSE(writer.Overflow());

        TBitReader reader(buf.data(), writer.Position());
        TCodeDescription read{};
        unsigned lm1 = 0;
        ASSERT_EQ(TCodec::ReadDescription(reader, count == 129 ? 129 : 32, count, read, lm1),
                  TDescriptionStatus::Ok);
        EXPECT_EQ(lm1, PackedLengthMinus1(packed));
        uint16_t dec[kDecodeTableSize];
        TCodec::BuildTables(lm1, read, nullptr, dec);
        for (unsigned s : symbols)
            ASSERT_EQ(TCodec::ReadSymbol(reader, dec), s) << "round " << round;
        EXPECT_FALSE(reader.Overrun());
    }
}

TEST(CodeDescription, RejectsTooManySymbolsAndOverfullSpaces)
{
    struct Row {
        std::vector<std::pair<uint32_t, unsigned>> fields;
        TDescriptionStatus status;
    };
    const Row rows[] = {
        // L = 8, m = 7, 127 codes of length 7 and 127 of length 8: more than 128 symbols.
        {{{7, 4}, {7, 3}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {127, 7}, {127, 7}},
         TDescriptionStatus::TooManySymbols},
        // L = 1 with three codes of length 1: more than the code space.
        {{{0, 4}, {2, 3}, {3, 2}, {1, 4}, {0, 1}, {0, 1}, {1, 1}, {0, 1}}, TDescriptionStatus::Corrupt},
        // L = 16 (past the longest length) with 127 + 127 codes: the count decides first.
        {{{15, 4}, {7, 3}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7},
          {0, 7}, {0, 7}, {0, 7}, {0, 7}, {127, 7}, {127, 7}},
         TDescriptionStatus::TooManySymbols},
        // L = 16 with one code of length 16: a length the format cannot hold.
        {{{15, 4}, {1, 3}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
          {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}},
         TDescriptionStatus::Corrupt},
        // A symbol beyond the alphabet of the run code.
        {{{0, 4}, {1, 3}, {1, 1}, {6, 4}, {0, 1}, {40, 6}}, TDescriptionStatus::Corrupt},
    };
    for (const auto& row : rows) {
        uint8_t buf[64] = {};
        TBitWriter w(buf, buf + sizeof(buf));
        for (auto [v, n] : row.fields)
            w.Put(v, n);
        w.Flush();
        TBitReader r(buf, buf + sizeof(buf));
        TCodeDescription d{};
        unsigned lm1 = 0;
        EXPECT_EQ(TCodec::ReadDescription(r, 128, 32, d, lm1), row.status);
    }
}

TEST(CodeDescription, TruncatedDescriptionIsCorrupt)
{
    uint8_t buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TBitReader r(buf, buf + 4);
    TCodeDescription d{};
    unsigned lm1 = 0;
    EXPECT_NE(TCodec::ReadDescription(r, 128, 129, d, lm1), TDescriptionStatus::Ok);
}

// A band without runs still carries a run code: the one-symbol code {0}, that is
// L-1 = 0, m = 1, one code of length 1, B = 1, plain list, symbol 0 (14 bits).
TEST(RunCode, BandWithoutRunsCarriesTheCodeOfSymbolZero)
{
    TCodec codec;
    const uint32_t none[kRunSymbols] = {};
    uint8_t buf[4] = {};
    TBitWriter w(buf, buf + 4);
    uint32_t table[kCoefSymbols];
    ASSERT_TRUE(WriteRunCode(codec, w, none, table));
    w.Flush();
    EXPECT_EQ(LoadWord(buf), 0x00000190u);
    EXPECT_EQ(table[0], 0x01000000u);
}
