#pragma once
// Fast reading of coded units (2 x 2 blocks, extra-band words): one look-up in a table
// of up to 12 bits gives as many of the unit's four coefficients as the bits decide
// (usually all four) and the bits they take. Whatever the table cannot decide (long
// codes, the escape to the second table part) goes through the plain per-symbol path,
// so the bytes are those of ReadUnit for any bits at all, valid or not.

#include <cstdint>

#include "bitstream.h"

namespace kelp {

constexpr unsigned kMaxBlockTableBits = 11;

// Entry: bits 0-31 the decoded bytes (first coefficient lowest), bits 32-35 how many,
// then four 4-bit fields with the bits taken after 1, 2, 3 and 4 coefficients.
class TBlockTable {
public:
    // From the first decoding table of a coefficient code and the chunk's 2q. bits: 8 to 12.
    void Build(const uint16_t* decodeTable, unsigned offset2, unsigned bits);
    // Table size for a chunk of about 'units' coded units: large chunks pay for a larger table.
    static unsigned BitsFor(uint64_t units);

    const uint64_t* Entries() const { return m_entries; }
    uint64_t Mask() const { return m_mask; }

private:
    // Tables for every number of known bits w: entry p of width w at m_work[(1 << w) + p];
    // the widest is the one that decoding uses.
    uint64_t m_work[2u << kMaxBlockTableBits] = {};
    const uint64_t* m_entries = m_work;
    uint64_t m_mask = 0;
};

// One coefficient the plain way from the bits in hand; sets 'used' to the bits it takes.
inline uint32_t SlowCoefficient(uint64_t bits, const uint16_t* table, unsigned offset2, unsigned& used)
{
    uint16_t e = table[bits & 0xFFu];
    if (e == 0 && (bits & 0xFFu) == 0xFFu)
        e = table[256 + ((bits >> 8) & 0x7Fu)];
    const unsigned len = (e >> 12) + 1u;
    const unsigned s = e & 0xFFFu;
    if (s == 0) {
        used = len;
        return 0;
    }
    used = len + 1;
    return static_cast<uint8_t>(offset2 + 2 * s + ((bits >> len) & 1u));
}

// Bits taken by the first n coefficients of an entry (n = 0 reads the count field, which
// is 0 exactly when the entry decides nothing).
inline unsigned EntryBits(uint64_t e, unsigned n) { return static_cast<unsigned>(e >> (32 + 4 * n)) & 15u; }
inline unsigned EntryCount(uint64_t e) { return static_cast<unsigned>(e >> 32) & 15u; }

// Completes a unit symbol by symbol from coefficient 'got' on, 'used' bits into the hand.
inline uint32_t FinishUnit(TBitReader& r, const uint64_t* table, uint64_t mask, const uint16_t* decodeTable,
                           unsigned offset2, uint32_t out, unsigned got, unsigned used)
{
    r.Drop(used);
    while (got < 4) {
        const uint64_t bits = r.Peek56();
        const uint64_t e = table[bits & mask];
        unsigned len;
        uint32_t byte;
        if (EntryCount(e) != 0) {
            byte = static_cast<uint8_t>(e);
            len = EntryBits(e, 1);
        } else {
            byte = SlowCoefficient(bits, decodeTable, offset2, len);
        }
        out |= byte << (8 * got);
        r.Drop(len);
        ++got;
    }
    return out;
}

// The four bytes of one unit, first coefficient in the lowest byte. Two look-ups without
// a branch cover nearly every unit: the second starts where the first stopped and keeps
// only what the unit still needs.
inline uint32_t ReadUnitFast(TBitReader& r, const uint64_t* table, uint64_t mask, const uint16_t* decodeTable,
                             unsigned offset2)
{
    const uint64_t bits = r.Peek56();
    const uint64_t e1 = table[bits & mask];
    const unsigned n1 = EntryCount(e1);
    const unsigned l1 = EntryBits(e1, n1);
    const uint64_t e2 = table[(bits >> l1) & mask];
    const unsigned left = 4 - n1;
    const unsigned n2raw = EntryCount(e2);
    const unsigned n2 = n2raw < left ? n2raw : left;
    const unsigned l2 = n2 != 0 ? EntryBits(e2, n2) : 0u;
    const uint64_t keep2 = (uint64_t{1} << (8 * n2)) - 1;  // n2 <= 4
    const uint32_t out = static_cast<uint32_t>(static_cast<uint32_t>(e1) | ((e2 & keep2) << (8 * n1)));
    const unsigned got = n1 + n2;
    if (got == 4) {
        r.Drop(l1 + l2);
        return out;
    }
    return FinishUnit(r, table, mask, decodeTable, offset2, out, got, l1 + l2);
}

}  // namespace kelp
