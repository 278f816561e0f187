/*
 * Defines three constant ladders of reconstruction magnitudes and fills a handle's block with a
 * copy of each, plus a byte lookup that turns a magnitude into its table index. Build clears the
 * block, then copies each table and has Expand derive the lookup from the same entries, so index
 * and magnitude agree. The block starts as zeros, so Build has to run before Lookup or Table is of
 * use.
 */
#include "quant_tables.h"

#include <cstring>

namespace kelp {
namespace {

const uint16_t kCoarse[128] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    16,   17,   18,   19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,
    32,   33,   35,   36,   38,   40,   41,   43,   45,   47,   49,   51,   54,   56,   59,   61,
    64,   67,   70,   73,   77,   79,   83,   87,   91,   95,   99,   103,  108,  112,  117,  123,
    128,  134,  140,  146,  152,  159,  166,  173,  181,  189,  197,  206,  215,  225,  235,  245,
    256,  267,  279,  292,  304,  318,  332,  347,  362,  378,  395,  412,  431,  450,  470,  490,
    512,  535,  558,  583,  609,  636,  664,  693,  724,  756,  790,  825,  861,  899,  939,  981,
    1024, 1069, 1117, 1166, 1218, 1272, 1328, 1387, 1448, 1512, 1579, 1649, 1722, 1798, 1878, 1961};

const uint16_t kMiddle[72] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,   17,
    19,  21,  23,  25,  27,  29,  32,  35,  38,  41,  45,  49,  54,  59,  64,  70,   76,   83,
    91,  99,  108, 117, 128, 140, 152, 166, 181, 197, 215, 235, 256, 279, 304, 332,  362,  395,
    431, 470, 512, 558, 609, 664, 724, 790, 861, 939, 1024, 1117, 1218, 1328, 1448, 1579, 1722, 1878};

const uint16_t kFine[40] = {0,   1,   2,   3,   4,   5,   6,   7,   8,    10,   11,   13,   16,   19,
                            23,  27,  32,  38,  45,  54,  64,  76,  91,   108,  128,  152,  181,  216,
                            256, 304, 362, 431, 512, 609, 724, 861, 1024, 1218, 1448, 1722};

// Magnitudes at or above the rounded-down midpoint of two entries map to the upper one.
void Expand(const uint16_t* q, unsigned n, uint8_t* lookup)
{
    lookup[0] = 0;
    for (unsigned j = 1; j < n; ++j) {
        // Rounding the midpoint down favours the upper entry: between 13 and 16 in kFine it is 14,
        // so 14 already maps to index 12, which is 16.
        const unsigned mid = (q[j - 1] + q[j]) / 2u;
        for (unsigned k = q[j - 1] + 1u; k <= q[j] && k < kLookupSize; ++k)
            lookup[k] = static_cast<uint8_t>(k >= mid ? j : j - 1);
    }
    // Larger magnitudes saturate at the last index; with kCoarse, 1962 to 16383 all give 127.
    for (unsigned k = q[n - 1] + 1u; k < kLookupSize; ++k)
        lookup[k] = static_cast<uint8_t>(n - 1);
}

}  // namespace

const uint16_t* QuantTable(TQuantKind kind)
{
    switch (kind) {
    case TQuantKind::Coarse:
        return kCoarse;
    case TQuantKind::Middle:
        return kMiddle;
    case TQuantKind::Fine:
        break;
    }
    return kFine;
}

void TQuantTables::Build()
{
    std::memset(m_words, 0, sizeof(m_words));
    uint8_t* bytes = Block();
    for (int k = 0; k < 3; ++k) {
        const auto kind = static_cast<TQuantKind>(k);
        // Offsets are in bytes but m_words holds 16-bit words, hence the halving: 49408 becomes
        // word 24704. Space after the shorter tables stays zero.
        std::memcpy(m_words + kTableOffsets[k] / 2, QuantTable(kind), kTableSizes[k] * sizeof(uint16_t));
        Expand(QuantTable(kind), kTableSizes[k], bytes + static_cast<size_t>(k) * kLookupSize);
    }
}

}  // namespace kelp
