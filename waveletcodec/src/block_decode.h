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

// Entry: bits 0-5 the bits the whole entry takes (so that a shift by the entry itself,
// which reads only those bits, drops them); bits 8-11 how many coefficients it decides;
// five 4-bit fields from bit 12 hold the bits taken after 4, 3, 2, 1 and 0 coefficients
// (the last 0), where a field past the count repeats the bits of the whole entry; bits
// 32-63 the decoded bytes (first coefficient lowest, bytes past the count 0). So the bits
// for "at most k coefficients" are one shift, with no test of the count, and so are the
// bits up to the end of a unit for a step that starts p coefficients into it.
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

// Bits taken by the first min(n, count) coefficients of an entry (0 for n = 0).
inline unsigned EntryBits(uint64_t e, unsigned n) { return static_cast<unsigned>(e >> (28 - 4 * n)) & 15u; }
// Bits up to the end of a unit, for a step that starts p (0 to 3) coefficients into it.
inline unsigned EntryBitsToUnitEnd(uint64_t e, unsigned p) { return static_cast<unsigned>(e >> (12 + 4 * p)) & 15u; }
// Coefficients the entry decides (0: none, the bits need the plain path).
inline unsigned EntryCount(uint64_t e) { return static_cast<unsigned>(e >> 8) & 15u; }
inline unsigned EntryAllBits(uint64_t e) { return static_cast<unsigned>(e) & 63u; }
inline uint32_t EntryBytes(uint64_t e) { return static_cast<uint32_t>(e >> 32); }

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
            byte = static_cast<uint8_t>(EntryBytes(e));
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

// The four bytes of one unit, first coefficient in the lowest byte. 'bits' holds the next
// 26 bits or more (the look-ups read at most 22); the reader itself may hold more (a refill
// issued beside the look-ups) and has at least 22 in hand. Two look-ups without a branch
// cover nearly every unit: the second starts where the first stopped, and its bytes past
// what the unit still needs fall off the top of the 32-bit result.
inline uint32_t ReadUnitInHand(TBitReader& r, uint64_t bits, const uint64_t* table, uint64_t mask,
                               const uint16_t* decodeTable, unsigned offset2)
{
    const uint64_t e1 = table[bits & mask];
    const unsigned n1 = EntryCount(e1);
    const unsigned l1 = EntryAllBits(e1);
    const uint64_t e2 = table[(bits >> l1) & mask];
    const unsigned left = 4 - n1;
    const unsigned l2 = EntryBits(e2, left);
    const uint32_t out = EntryBytes(e1) | static_cast<uint32_t>(static_cast<uint64_t>(EntryBytes(e2)) << (8 * n1));
    if (EntryCount(e2) >= left) [[likely]] {
        r.Drop(l1 + l2);
        return out;
    }
    return FinishUnit(r, table, mask, decodeTable, offset2, out, n1 + EntryCount(e2), l1 + l2);
}

inline uint32_t ReadUnitFast(TBitReader& r, const uint64_t* table, uint64_t mask, const uint16_t* decodeTable,
                             unsigned offset2)
{
    r.Refill();
    return ReadUnitInHand(r, r.Bits(), table, mask, decodeTable, offset2);
}

}  // namespace kelp
