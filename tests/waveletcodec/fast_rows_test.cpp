// The independent-frame row reader, the vector dequantisation and the vector inverse
// line and plane write, each against its plain form: on random bits and random codes for
// the row reader (with and without runs, every table width, rows of one unit upward, run
// values that are not one), on random bytes and values for the rest, for every vector
// form this CPU has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "band_coding.h"
#include "band_quant.h"
#include "block_decode.h"
#include "coef_coder.h"
#include "lift53.h"
#include "lift53_simd.h"
#include "quant_tables.h"

using namespace kelp;

namespace {

// A coefficient code of random weights (every fifth one a foreign description with holes
// in its code space) and a run code, as decoding tables.
struct RandomCodes {
    uint16_t coef[kDecodeTableSize] = {};
    uint16_t run[kDecodeTableSize] = {};
    unsigned offset2 = 0;
};

RandomCodes MakeCodes(std::mt19937& rng, int round)
{
    RandomCodes codes;
    TCodec codec;
    std::vector<uint32_t> weights(kCoefSymbols, 0);
    const unsigned used = 1 + rng() % 40;
    for (unsigned i = 0; i < used; ++i)
        weights[rng() % (round % 3 == 0 ? 129 : 12)] = 1 + (rng() % 4 == 0 ? rng() % 100000 : rng() % 30);
    // Symbol 0 (zero) mostly the commonest, as in real chunks; else symbol 1, so that a run
    // marker's zero bits read as coefficients that are not 0.
    weights[round % 7 != 3 ? 0 : 1] = 200000;
    TCodeDescription desc;
    const int64_t packed = codec.BuildCode(kCoefSymbols, weights.data(), desc);
    EXPECT_GE(packed, 0);
    const unsigned lm1 = PackedLengthMinus1(static_cast<uint32_t>(packed));
    if (round % 13 == 12 && lm1 > 0)
        for (unsigned d = 0; d < 16; ++d)
            desc.counts[d] = static_cast<uint8_t>(desc.counts[d] / 2);
    TCodec::BuildTables(lm1, desc, nullptr, codes.coef);

    std::vector<uint32_t> runWeights(kRunSymbols, 0);
    for (unsigned i = 0; i < 6; ++i)
        runWeights[rng() % (round % 3 == 2 ? kRunSymbols : 5)] = 1 + rng() % 50;  // past 23: not a run
    if (round % 3 == 2)  // a class past 23 (the row stops there), at once or after some runs
        runWeights[24 + rng() % 8] = round % 11 < 5 ? 1000 : 10;
    TCodeDescription runDesc;
    const int64_t runPacked = codec.BuildCode(kRunSymbols, runWeights.data(), runDesc);
    EXPECT_GE(runPacked, 0);
    TCodec::BuildTables(PackedLengthMinus1(static_cast<uint32_t>(runPacked)), runDesc, nullptr, codes.run);
    codes.offset2 = 2 * (rng() % 64);
    return codes;
}

// Bits with long stretches of zeros (zero coefficients and run markers) and of ones
// (long codes and escapes), and plain random bytes.
std::vector<uint8_t> RandomBits(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> bits(n);
    for (auto& b : bits) {
        const unsigned k = rng() % 8;
        b = k < 3 ? 0 : k == 3 ? 0xFF : static_cast<uint8_t>(rng());
    }
    return bits;
}

}  // namespace

// Rows of an independent frame read through ReadUnits (the row reader for aligned rows,
// the unit reader for the others) against ReadUnit / ReadRunUnit: the same bytes, nothing
// written past a row, the same bits taken from both streams, the same run carried on and
// the same stop.
TEST(FastRows, IndependentRowsMatchThePlainUnitLoop)
{
    std::mt19937 rng(11);
    const int counts[] = {1, 2, 3, 5, 8, 9, 17, 40, 120};
    for (int round = 0; round < 1200; ++round) {
        const RandomCodes codes = MakeCodes(rng, round);
        const unsigned bits = 8 + (round / 2) % 4;  // 11: the widest, with a fixed mask
        TBlockTable table;
        table.Build(codes.coef, codes.offset2, bits);
        const bool runs = round % 2 == 0;
        const std::vector<uint8_t> main = RandomBits(rng, 3000);
        const std::vector<uint8_t> sideBits = RandomBits(rng, 400);
        const size_t misalign = round % 5 == 4 ? 1 : 0;

        TBitReader plainMain(main.data(), main.data() + main.size());
        TBitReader plainSide(sideBits.data(), sideBits.data() + sideBits.size());
        TBitReader fastMain = plainMain, fastSide = plainSide;
        TBandCoding plain, fast;
        for (TBandCoding* c : {&plain, &fast}) {
            c->independent = true;
            c->decodeTable = codes.coef;
            c->runTable = codes.run;
            c->offset2 = codes.offset2;
        }
        plain.reader = &plainMain;
        plain.sideReader = &plainSide;
        fast.reader = &fastMain;
        fast.sideReader = &fastSide;
        fast.unitTable = table.Entries();
        fast.unitMask = table.Mask();

        uint32_t plainOwed = 0, fastOwed = 0;
        for (int row = 0; row < 12; ++row) {
            const int count = counts[rng() % std::size(counts)];
            const size_t bytes = 4 * static_cast<size_t>(count);
            // 4-byte aligned rows (misalign 0) take the row reader; canaries after the row.
            std::vector<uint8_t> a(bytes + 64 + 8, 0), b(bytes + 64 + 8, 0);
            uint8_t* pa = a.data() + 8;
            uint8_t* pb = b.data() + 8 + misalign;
            std::memset(pa + bytes, 0xA5, 32);
            std::memset(pb + bytes, 0xA5, 32);
            bool plainOk = true;
            for (int j = 0; j < count && plainOk; ++j) {
                uint8_t* f = pa + 4 * static_cast<size_t>(j);
                if (runs)
                    plainOk = ReadRunUnit(plain, f, plainOwed);
                else
                    ReadUnit(plainMain, codes.coef, codes.offset2, f);
            }
            const bool fastOk = ReadUnits(fast, runs, pb, nullptr, count, [](int) { return true; }, fastOwed);
            const std::string where = "round " + std::to_string(round) + " row " + std::to_string(row) +
                                      " count " + std::to_string(count);
            ASSERT_EQ(fastOk, plainOk) << where;
            ASSERT_EQ(0, std::memcmp(pa, pb, bytes + 32)) << where;
            ASSERT_EQ(fastMain.Consumed(), plainMain.Consumed()) << where;
            ASSERT_EQ(fastSide.Consumed(), plainSide.Consumed()) << where;
            if (!plainOk)
                break;
            ASSERT_EQ(fastOwed, plainOwed) << where;
        }
    }
}

// Every vector dequantisation against the byte lookup, for each quantiser table and for
// counts around the vector widths.
TEST(FastRows, DequantisationFormsMatchTheLookup)
{
    std::mt19937 rng(5);
    const uint16_t* tables[3] = {QuantTable(TQuantKind::Coarse), QuantTable(TQuantKind::Middle),
                                 QuantTable(TQuantKind::Fine)};
    for (int k = 0; k < 3; ++k) {
        TDequantTable t;
        t.Build(tables[k], kTableSizes[k]);
        for (int f = 0; f < 256; ++f)
            ASSERT_EQ(t.values[f], DequantiseByte(static_cast<uint8_t>(f), tables[k], kTableSizes[k]));
        for (int count : {2, 14, 16, 30, 32, 34, 62, 64, 66, 96, 126, 128, 130, 962}) {
            std::vector<uint8_t> src(2 * static_cast<size_t>(count) + 8);
            for (auto& b : src)
                b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 20 : rng());
            std::vector<int16_t> want(count);
            for (int x = 0; x < count; ++x)
                want[x] = t.values[src[2 * x - (x & 1)]];
            for (int level = 0; level < DequantiseLevels(); ++level) {
                std::vector<int16_t> got(count + 1, 0x5555);
                DequantiseBlockRowAt(level, src.data(), count, t, got.data());
                got.pop_back();
                ASSERT_EQ(got, want) << "table " << k << " count " << count << " form " << level;
            }
        }
    }
}

// Both rows of a block row at once against the byte lookup: random bytes, and rows whose
// indices stay below 16 or 32 (or are all 0) for whole vectors, which take shorter ways.
TEST(FastRows, PairDequantisationFormsMatchTheLookup)
{
    std::mt19937 rng(6);
    const uint16_t* tables[3] = {QuantTable(TQuantKind::Coarse), QuantTable(TQuantKind::Middle),
                                 QuantTable(TQuantKind::Fine)};
    for (int k = 0; k < 3; ++k) {
        TDequantTable t;
        t.Build(tables[k], kTableSizes[k]);
        for (int kind = 0; kind < 5; ++kind) {
            for (int count : {2, 14, 16, 18, 30, 32, 34, 62, 64, 66, 96, 130, 962}) {
                std::vector<uint8_t> src(2 * static_cast<size_t>(count) + 8);
                for (size_t b = 0; b < src.size(); ++b) {
                    const uint32_t v = rng();
                    switch (kind) {
                    case 0: src[b] = static_cast<uint8_t>(v); break;
                    case 1: src[b] = static_cast<uint8_t>(v % 32); break;  // indices 0 to 15
                    case 2: src[b] = static_cast<uint8_t>(v % 2); break;   // 0, with either sign
                    case 3: src[b] = static_cast<uint8_t>(v % 64); break;  // indices 0 to 31
                    default:  // mostly small, now and then one large index
                        src[b] = static_cast<uint8_t>(v % 61 == 0 ? v >> 8 : v % 32);
                        break;
                    }
                }
                std::vector<int16_t> wantEven(count), wantOdd(count);
                for (int x = 0; x < count; ++x) {
                    wantEven[x] = t.values[src[2 * x - (x & 1)]];
                    wantOdd[x] = t.values[src[2 * x - (x & 1) + 2]];
                }
                for (int level = 0; level < DequantiseLevels(); ++level) {
                    std::vector<int16_t> even(count + 1, 0x5555), odd(count + 1, 0x3333);
                    DequantiseBlockRowPairAt(level, src.data(), count, t, even.data(), odd.data());
                    ASSERT_EQ(even.back(), 0x5555);
                    ASSERT_EQ(odd.back(), 0x3333);
                    even.pop_back();
                    odd.pop_back();
                    ASSERT_EQ(even, wantEven) << "table " << k << " kind " << kind << " count " << count;
                    ASSERT_EQ(odd, wantOdd) << "table " << k << " kind " << kind << " count " << count;
                    // The one-row forms take the same short way on such rows.
                    std::vector<int16_t> single(count);
                    DequantiseBlockRowAt(level, src.data(), count, t, single.data());
                    ASSERT_EQ(single, wantEven) << "table " << k << " kind " << kind << " count " << count;
                }
            }
        }
    }
}

// The vector inverse lines and plane writes (apart and in one step) against the plain ones,
// on values over the whole 16-bit range (sums wrap) and on small ones, for every length up
// to a few vectors.
TEST(FastRows, InverseLineAndPlaneWriteFormsMatchThePlainLoops)
{
    std::mt19937 rng(8);
    for (int n = 1; n <= 140; ++n) {
        for (int wide = 0; wide < 2; ++wide) {
            const int32_t m = (n + 1) / 2;
            std::vector<int16_t> s(m + 16), d(m + 16);
            for (int i = 0; i < m + 16; ++i) {
                s[i] = static_cast<int16_t>(wide ? rng() : rng() % 300 - 150);
                d[i] = static_cast<int16_t>(wide ? rng() : rng() % 300 - 150);
            }
            std::vector<int16_t> want(n), work(m + 17);
            LiftInverseLine(s.data(), d.data(), n, want.data(), work.data());
            std::vector<uint8_t> wantBytes(n);
            for (int x = 0; x < n; ++x)
                wantBytes[x] = ClampToByte(want[x]);
            for (int level = 0; level < LiftLevels(); ++level) {
                std::vector<int16_t> got(n + 1, 0x2222), work2(m + 17);
                LiftInverseLineAt(level, s.data(), d.data(), n, got.data(), work2.data());
                ASSERT_EQ(got[n], 0x2222) << "n " << n << " form " << level;
                got.pop_back();
                ASSERT_EQ(got, want) << "n " << n << " form " << level;
                std::vector<uint8_t> bytes(n + 1, 0x77);
                ClampRowToBytesAt(level, want.data(), n, bytes.data());
                ASSERT_EQ(bytes[n], 0x77);
                bytes.pop_back();
                ASSERT_EQ(bytes, wantBytes) << "n " << n << " form " << level;
                // The line and the clamp in one step.
                std::vector<uint8_t> direct(n + 1, 0x77);
                std::vector<int16_t> work3(m + 17);
                LiftInverseLineToBytesAt(level, s.data(), d.data(), n, direct.data(), work3.data());
                ASSERT_EQ(direct[n], 0x77) << "n " << n << " form " << level;
                direct.pop_back();
                ASSERT_EQ(direct, wantBytes) << "n " << n << " form " << level;
            }
        }
    }
}

// The two column steps of a row pair in one pass against the plain steps one after the
// other, on values over the whole 16-bit range and on small ones, for every width up to a
// few vectors; nothing is written past the width.
TEST(FastRows, JoinedColumnStepsMatchThePlainSteps)
{
    std::mt19937 rng(9);
    for (int width = 0; width <= 80; ++width) {
        for (int wide = 0; wide < 2; ++wide) {
            auto row = [&] {
                std::vector<int16_t> v(width + 1);
                for (auto& x : v)
                    x = static_cast<int16_t>(wide ? rng() : rng() % 300 - 150);
                return v;
            };
            const std::vector<int16_t> s = row(), d0 = row(), d1 = row(), e0 = row();
            std::vector<int16_t> wantE(width), wantOdd(width);
            LiftUnUpdateRow(wantE.data(), s.data(), d0.data(), d1.data(), width);
            LiftUnPredictRow(wantOdd.data(), d0.data(), e0.data(), wantE.data(), width);
            for (int level = 0; level < LiftLevels(); ++level) {
                std::vector<int16_t> e(width + 1, 0x2222), odd = s;
                odd[width] = 0x3333;
                LiftUnUpdatePredictRowAt(level, e.data(), odd.data(), d0.data(), d1.data(), e0.data(), width);
                ASSERT_EQ(e[width], 0x2222) << "width " << width << " form " << level;
                ASSERT_EQ(odd[width], 0x3333) << "width " << width << " form " << level;
                e.pop_back();
                odd.pop_back();
                ASSERT_EQ(e, wantE) << "width " << width << " form " << level;
                ASSERT_EQ(odd, wantOdd) << "width " << width << " form " << level;
            }
        }
    }
}
