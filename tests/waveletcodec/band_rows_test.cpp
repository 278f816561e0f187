// The vector quantiser of band row pairs against the portable one.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "band_rows.h"
#include "quant_tables.h"

namespace {

// What one quantiser call leaves behind: its two byte outputs and the statistics, kept together so
// that two implementations can be compared field by field.
struct Result {
    std::vector<uint8_t> u, l;
    kelp::TRowPairStats st;
};

Result Quantise(bool vector, const std::vector<int16_t>& r0, const std::vector<int16_t>& r1, const uint8_t* lut,
           uint32_t limit, bool blocks)
{
    const int32_t w = static_cast<int32_t>(r0.size());
    Result res;
    // u has room for 2 * w bytes because with blocks set both rows go into it. The eight spare
    // bytes keep the 0xEE fill, and since the comparison covers the whole vectors, a stray write
    // into them by just one implementation shows up.
    res.u.assign(2 * w + 8, 0xEE);
    res.l.assign(w + 8, 0xEE);
    if (vector)
        kelp::QuantiseRowPairSse2(r0.data(), r1.data(), w, lut, limit, blocks, res.u.data(), res.l.data(), res.st);
    else
        kelp::QuantiseRowPairScalar(r0.data(), r1.data(), w, lut, limit, blocks, res.u.data(), res.l.data(), res.st);
    return res;
}

TEST(BandRows, VectorAndPortableAgree)
{
    kelp::TQuantTables tables;
    tables.Build();
    // The fixed seed repeats the same rows on every run, so a mismatch can be reproduced.
    std::mt19937 rng(5);
    // Edge values: the int16_t extremes, where -32768 has no positive counterpart, and neighbours
    // such as 7 and 8 or 31 and 32.
    const int16_t specials[] = {-32768, 32767, -1, 0, 1, 7, 8, -8, 15, 16, 31, 32, -31, 16383, 16384};
    for (int kind = 0; kind < 3; ++kind) {
        const auto k = static_cast<kelp::TQuantKind>(kind);
        const uint32_t limit = kelp::kIdentityLimits[kind];
        // An SSE2 register holds eight int16_t: 2 and 6 do not fill one, 8, 16 and 64 divide
        // evenly, and 10, 18 and 46 leave a remainder.
        for (int32_t w : {2, 6, 8, 10, 16, 18, 46, 64}) {
            for (int spread : {1, 4, 40, 40000}) {  // small values take the vector path, large ones the lookup
                std::vector<int16_t> r0(w), r1(w);
                for (int32_t x = 0; x < w; ++x) {
                    // The inner cast comes before the subtraction so that negative values form in
                    // signed arithmetic. With spread 40000 the outer cast wraps, for example 40000
                    // to -25536.
                    r0[x] = static_cast<int16_t>(static_cast<int32_t>(rng() % (2 * spread + 1)) - spread);
                    // About one value in nine is an edge value and the others lie in -3 to 3, so
                    // large values turn up in the middle of small ones.
                    r1[x] = (rng() % 9 == 0) ? specials[rng() % std::size(specials)]
                                             : static_cast<int16_t>(static_cast<int32_t>(rng() % 7) - 3);
                }
                for (bool blocks : {false, true}) {
                    const Result a = Quantise(false, r0, r1, tables.Lookup(k), limit, blocks);
                    const Result b = Quantise(true, r0, r1, tables.Lookup(k), limit, blocks);
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " width " << w << " spread " << spread
                                                    << " blocks " << blocks);
                    EXPECT_EQ(a.u, b.u);
                    EXPECT_EQ(a.l, b.l);
                    EXPECT_EQ(a.st.zeros, b.st.zeros);
                    EXPECT_EQ(a.st.ones, b.st.ones);
                    EXPECT_EQ(a.st.sum, b.st.sum);
                    EXPECT_EQ(a.st.seen[0], b.st.seen[0]);
                    EXPECT_EQ(a.st.seen[1], b.st.seen[1]);
                    for (int i = 0; i < 4; ++i)
                        EXPECT_EQ(a.st.laneMax[i], b.st.laneMax[i]) << "lane " << i;
                }
            }
        }
    }
}

TEST(BandRows, BlocksInterleaveTheTwoRows)
{
    kelp::TQuantTables tables;
    tables.Build();
    // Eight columns, all within the identity part: the vector path.
    const std::vector<int16_t> r0{1, -2, 3, 0, 0, 0, 5, -7};
    const std::vector<int16_t> r1{0, 4, -1, 0, 0, 0, 6, 2};
    for (bool vector : {false, true}) {
        const Result res = Quantise(vector, r0, r1, tables.Lookup(kelp::TQuantKind::Fine), 7, true);
        // Each 2 x 2 block gives two bytes from r0, then two from r1. A positive v is stored as 2v
        // and a negative one as 2|v| + 1, so 1, -2 above 0, 4 becomes 2, 5, 0, 8.
        const uint8_t expected[16] = {2, 5, 0, 8, 6, 0, 3, 0, 0, 0, 0, 0, 10, 15, 12, 4};
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(res.u[i], expected[i]) << "byte " << i << (vector ? " vector" : " portable");
        EXPECT_EQ(res.st.zeros, 7u);
        EXPECT_EQ(res.st.ones, 2u);
        EXPECT_EQ(res.st.sum, 1u + 2 + 3 + 5 + 7 + 4 + 1 + 6 + 2);
        // Bit m of seen is set when magnitude m occurs in that row, whatever its sign: -7 sets bit
        // 7 here.
        EXPECT_EQ(res.st.seen[0], (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7));
        EXPECT_EQ(res.st.seen[1], (1u << 0) | (1u << 4) | (1u << 1) | (1u << 6) | (1u << 2));
        EXPECT_EQ(res.st.laneMax[0], 5u);  // upper row, even columns: 1, 3, 0, 5
        // Lane 1 is the upper row's odd columns, with magnitudes 2, 0, 0, 7. Lanes 2 and 3 split
        // the lower row in the same way.
        EXPECT_EQ(res.st.laneMax[1], 7u);
        EXPECT_EQ(res.st.laneMax[2], 6u);
        EXPECT_EQ(res.st.laneMax[3], 4u);
    }
}

}  // namespace
