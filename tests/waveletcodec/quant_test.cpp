// Quantiser tables and their index lookups.

#include <gtest/gtest.h>

#include <memory>

#include "band_quant.h"
#include "quant_tables.h"

using kelp::TQuantKind;

namespace {

// Holds one built set of quantiser tables. The framework makes a new fixture for each test, so no
// test sees a block that another has used.
class QuantTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables = std::make_unique<kelp::TQuantTables>();
        tables->Build();
    }
    std::unique_ptr<kelp::TQuantTables> tables;
};

struct LookupRow {
    TQuantKind kind;
    unsigned magnitude;
    unsigned index;
};

// A magnitude takes the higher index as soon as it reaches the midpoint between two entries: 1960
// is below coarse[127] = 1961 yet already maps to 127. Magnitudes beyond the largest entry stay on
// the last index, as fine 5000 does on 39.
TEST_F(QuantTables, LookupMapsFromTheRoundedDownMidpoint)
{
    const LookupRow rows[] = {
        {TQuantKind::Coarse, 0, 0},     {TQuantKind::Coarse, 33, 33},   {TQuantKind::Coarse, 34, 34},
        {TQuantKind::Coarse, 35, 34},   {TQuantKind::Coarse, 36, 35},   {TQuantKind::Coarse, 52, 44},
        {TQuantKind::Coarse, 1960, 127}, {TQuantKind::Coarse, 1961, 127}, {TQuantKind::Coarse, 16383, 127},
        {TQuantKind::Middle, 17, 17},   {TQuantKind::Middle, 18, 18},   {TQuantKind::Middle, 16383, 71},
        {TQuantKind::Fine, 8, 8},       {TQuantKind::Fine, 9, 9},       {TQuantKind::Fine, 10, 9},
        {TQuantKind::Fine, 11, 10},     {TQuantKind::Fine, 1722, 39},   {TQuantKind::Fine, 5000, 39},
    };
    for (const auto& r : rows)
        EXPECT_EQ(tables->Lookup(r.kind)[r.magnitude], r.index)
            << "table " << static_cast<int>(r.kind) << " magnitude " << r.magnitude;
}

TEST_F(QuantTables, BlockHoldsTablesAtTheirOffsets)
{
    const uint8_t* block = tables->Block();
    // Joins two bytes low byte first, so the check pins the stored byte order whatever the host's
    // own. Entries are two bytes wide, hence the doubled index: coarse[34] is read at 49152 + 68 =
    // 49220.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(block[at] | (block[at + 1] << 8)); };
    EXPECT_EQ(u16(49152 + 2 * 34), 35u);    // coarse[34]
    EXPECT_EQ(u16(49152 + 2 * 127), 1961u); // coarse[127]
    EXPECT_EQ(u16(49408 + 2 * 18), 19u);    // middle[18]
    EXPECT_EQ(u16(49408 + 2 * 71), 1878u);  // middle[71]
    EXPECT_EQ(u16(49664 + 2 * 9), 10u);     // fine[9]
    EXPECT_EQ(u16(49664 + 2 * 39), 1722u);  // fine[39]
    // Lookups: coarse at 0, middle at 16,384, fine at 32,768.
    EXPECT_EQ(block[36], 35u);
    EXPECT_EQ(block[16384 + 20], 19u);  // middle: 20 lies between 19 and 21, midpoint 20
    EXPECT_EQ(block[32768 + 12], 11u);  // fine: 12 lies between 11 and 13, midpoint 12
}

TEST_F(QuantTables, IdentityPartOfEachTable)
{
    // Last index checked per kind, in the order coarse, middle, fine that the cast from k relies
    // on. Up to there entry and index are equal, so small magnitudes survive quantising unchanged.
    const unsigned limits[3] = {31, 15, 7};
    for (int k = 0; k < 3; ++k) {
        const auto kind = static_cast<TQuantKind>(k);
        for (unsigned i = 0; i <= limits[k]; ++i) {
            EXPECT_EQ(tables->Table(kind)[i], i);
            EXPECT_EQ(tables->Lookup(kind)[i], i);
        }
    }
}

// The index sits above bit 0, which is set for negative values: -3 has index 3 and becomes 7.
TEST_F(QuantTables, BandByteCarriesIndexAndSign)
{
    const uint8_t* fine = tables->Lookup(TQuantKind::Fine);
    EXPECT_EQ(kelp::QuantiseValue(0, fine), 0);
    EXPECT_EQ(kelp::QuantiseValue(-3, fine), (3 << 1) | 1);
    EXPECT_EQ(kelp::QuantiseValue(10, fine), 9 << 1);
    // -32768 saturates to 32767, past the lookup: the last index.
    EXPECT_EQ(kelp::QuantiseValue(-32768, fine), (39 << 1) | 1);

    const uint16_t* fineTable = tables->Table(TQuantKind::Fine);
    // Byte 19 splits into index 9 and a set sign bit; fine[9] is 10, giving -10.
    EXPECT_EQ(kelp::DequantiseByte((9 << 1) | 1, fineTable, 40), -10);
    // An index the table does not have reads its last entry.
    EXPECT_EQ(kelp::DequantiseByte(100 << 1, fineTable, 40), 1722);
}

}  // namespace
