#pragma once
// TCodec: length-limited canonical prefix codes for the chunk bitstreams, their
// packed description, and the tables that encode and decode them.

#include <cstdint>

#include "bitstream.h"
#include "block_decode.h"

namespace kelp {

constexpr unsigned kCoefSymbols = 129;
constexpr unsigned kRunSymbols = 32;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kDecodeTableSize = 384;

// Description bytes: 0-15 the number of codes of each length 1 to 16, then the
// symbol list in code order.
struct TCodeDescription {
    uint8_t counts[16];
    uint8_t symbols[kCoefSymbols + 3];
};

// Fields of the packed code result.
inline unsigned PackedSymbols(uint32_t p) { return p & 0xFFFFFu; }
inline unsigned PackedLengthMinus1(uint32_t p) { return (p >> 20) & 15u; }
inline unsigned PackedSymbolWidth(uint32_t p) { return (p >> 24) & 15u; }
inline unsigned PackedCountWidth(uint32_t p) { return (p >> 28) & 7u; }
inline bool PackedDelta(uint32_t p) { return (p >> 31) != 0; }

inline unsigned BitLength(uint32_t v)
{
    unsigned n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

enum class TDescriptionStatus { Ok, TooManySymbols, Corrupt };

class TCodec {
public:
    // Builds the code of a histogram of 'count' symbols (129 or 32). Returns the
    // packed result, or -1 when no code can be made.
    int64_t BuildCode(unsigned count, const uint32_t* weights, TCodeDescription& description);

    // Fills the tables that are given from a description; returns the last symbol of
    // the list, or -1 for an empty list.
    static int BuildTables(unsigned lengthMinus1, const TCodeDescription& description,
                           uint32_t* encodeTable, uint16_t* decodeTable);

    static void WriteDescription(TBitWriter& writer, uint32_t packed, const TCodeDescription& description);

    // Reads a description that a chunk carries. maxSymbols is the most a code may
    // declare (128 coefficient symbols, 31 run symbols); symbolLimit bounds every
    // symbol value. Corrupt covers what the format cannot hold: lengths past 15,
    // over-full code spaces, symbols out of range, a description that runs out of data.
    static TDescriptionStatus ReadDescription(TBitReader& reader, unsigned maxSymbols, unsigned symbolLimit,
                                              TCodeDescription& description, unsigned& lengthMinus1);

    static void WriteSymbol(TBitWriter& writer, const uint32_t* encodeTable, unsigned symbol)
    {
        const uint32_t e = encodeTable[symbol];
        writer.Put(e & 0xFFFFFFu, e >> 24);
    }

    static unsigned ReadSymbol(TBitReader& reader, const uint16_t* decodeTable)
    {
        const uint32_t bits = reader.Peek(15);
        uint16_t e = decodeTable[bits & 0xFFu];
        // Only the one free 8-bit prefix (all ones, never a symbol-0 one-bit code)
        // leads on to the long codes.
        if (e == 0 && (bits & 0xFFu) == 0xFFu)
            e = decodeTable[256 + ((bits >> 8) & 0x7Fu)];
        reader.Skip((e >> 12) + 1u);
        return e & 0xFFFu;
    }

    uint32_t m_encodeTable[kCoefSymbols] = {};
    uint16_t m_decodeTables[2][kDecodeTableSize] = {};
    // Unit table of the first decoding table, built per chunk by the band readers.
    TBlockTable m_blockTable;

private:
    void SortLeaves(int first, int last);

    // Work arrays of the builder: leaves and nodes in merge order. The weights are 64-bit:
    // 129 leaves of up to 2^33 cannot make a sum that wraps, so the lightest leaf (the
    // reserved symbol) always ends deepest.
    uint64_t m_weights[2 * (kCoefSymbols + 1)] = {};
    uint16_t m_ids[2 * (kCoefSymbols + 1)] = {};
    uint16_t m_parents[2 * (kCoefSymbols + 1)] = {};
    uint16_t m_leafSymbols[kCoefSymbols + 1] = {};
};

}  // namespace kelp
