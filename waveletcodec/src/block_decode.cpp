#include "block_decode.h"

namespace kelp {

namespace {

constexpr uint64_t kNone = 0;  // no coefficient decided

// One coefficient (its byte, 'used' bits) ahead of entry 'rest': the fields move one place
// (after k coefficients now is 'used' plus rest's after k - 1) and all gain 'used' at once;
// no field passes 15, so no carry crosses into the next.
uint64_t Combine(uint32_t byte, unsigned used, uint64_t rest)
{
    const unsigned restCount = EntryCount(rest);
    const unsigned n = restCount + 1 > 4 ? 4 : restCount + 1;
    const uint32_t bytes = byte | (EntryBytes(rest) << 8);  // a fifth byte falls off
    const uint64_t fields = ((rest >> 4) & 0x0FFFF000u) + used * uint64_t{0x01111000u};
    return (static_cast<uint64_t>(bytes) << 32) | fields | (static_cast<uint64_t>(n) << 8) | ((fields >> 12) & 15u);
}

}  // namespace

unsigned TBlockTable::BitsFor(uint64_t units)
{
    // A table of 2^(b + 1) entries (the narrower ones are built on the way) is built per
    // chunk, while one bit more only spares the occasional extra step of a unit: a wider
    // table pays only past 32 units per entry.
    unsigned bits = 8;
    while (bits < kMaxBlockTableBits && (uint64_t{1} << (bits + 5)) < units)
        ++bits;
    return bits;
}

void TBlockTable::Build(const uint16_t* decodeTable, unsigned offset2, unsigned bits)
{
    if (bits < 8)
        bits = 8;
    if (bits > kMaxBlockTableBits)
        bits = kMaxBlockTableBits;
    // First-part entries as known from the low w bits alone (-1: the bits past w, or the
    // escape to the second part, could change them).
    int32_t known[9][256];
    for (unsigned p = 0; p < 256; ++p) {
        const uint16_t e = decodeTable[p];
        known[8][p] = (e == 0 && p == 0xFF) ? -1 : e;
    }
    for (int w = 7; w >= 1; --w)
        for (unsigned p = 0; p < (1u << w); ++p) {
            const int32_t a = known[w + 1][p];
            const int32_t b = known[w + 1][p | (1u << w)];
            known[w][p] = a == b ? a : -1;
        }

    m_work[1] = kNone;  // width 0
    for (unsigned w = 1; w <= bits; ++w) {
        uint64_t* row = m_work + (size_t{1} << w);
        for (uint32_t p = 0; p < (1u << w); ++p) {
            const int32_t e = w >= 8 ? known[8][p & 0xFF] : known[w][p];
            if (e < 0) {
                row[p] = kNone;
                continue;
            }
            const unsigned len = (static_cast<unsigned>(e) >> 12) + 1u;
            const unsigned s = static_cast<unsigned>(e) & 0xFFFu;
            const unsigned used = len + (s != 0 ? 1u : 0u);
            if (used > w) {
                row[p] = kNone;
                continue;
            }
            const uint32_t byte = s == 0 ? 0u : static_cast<uint8_t>(offset2 + 2 * s + ((p >> len) & 1u));
            row[p] = Combine(byte, used, m_work[(size_t{1} << (w - used)) + (p >> used)]);
        }
    }
    m_entries = m_work + (size_t{1} << bits);
    m_mask = (uint64_t{1} << bits) - 1;
}

}  // namespace kelp
