#pragma once
// What the chunk writers and readers of every level share: bit writer or readers,
// code tables, the quality offset, run lists, the stores and the change mask.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitstream.h"
#include "block_decode.h"
#include "coef_coder.h"

namespace kelp {

class TVideo;

// Last-error codes of the decoder.
constexpr int32_t kErrBadHeader = -2;
constexpr int32_t kErrBadSideTable = -3;
constexpr int32_t kErrSideOffset = -4;
constexpr int32_t kErrTooManySymbols = -5;
// A chunk whose data runs past its own length or past the frame, a code the format
// cannot hold, or a run past the end of its band.
constexpr int32_t kErrCorruptFrame = -6;

// Longest run value: the run class is at most 23.
constexpr unsigned kMaxRunClass = 23;

// Run values of up to three bands, kept in the handle's scratch buffer.
struct TRunList {
    uint32_t* values = nullptr;
    size_t capacity = 0;
    size_t count = 0;
    size_t bandStart[4] = {};
    uint32_t histogram[3][kRunSymbols] = {};
    bool overflow = false;

    void Add(int band, uint32_t n)
    {
        if (count >= capacity) {
            overflow = true;
            return;
        }
        values[count++] = n;
        ++histogram[band][BitLength(n) - 1];
    }
};

struct TBandCoding {
    uint8_t* current = nullptr;
    const uint8_t* reference = nullptr;
    const uint8_t* mask = nullptr;  // the plane's change mask (head low-band positions)
    int32_t maskStride = 0;
    int32_t maskRows = 0;
    bool independent = true;

    // Encoding.
    TBitWriter* writer = nullptr;
    const uint32_t* encodeTable = nullptr;
    unsigned q = 0;
    TRunList* runs = nullptr;

    // Decoding.
    TBitReader* reader = nullptr;
    TBitReader* sideReader = nullptr;
    const uint16_t* decodeTable = nullptr;
    const uint16_t* runTable = nullptr;
    unsigned offset2 = 0;
    bool corrupt = false;
    // Unit table of the chunk's code (null: units go symbol by symbol).
    const uint64_t* unitTable = nullptr;
    uint64_t unitMask = 0;

    bool MaskSet(int row, int col) const
    {
        if (independent)
            return true;
        if (row >= maskRows)
            row = maskRows - 1;
        if (col >= maskStride)
            col = maskStride - 1;
        return mask[static_cast<size_t>(row) * maskStride + col] != 0;
    }
};

// Symbol of a band byte under quality offset q.
inline unsigned SymbolOf(uint8_t f, unsigned q)
{
    const unsigned index = f >> 1;
    return index > q ? index - q : 0;
}

// Code of one coefficient with its sign bit, as (bits, length).
inline uint32_t CoefficientCode(const uint32_t* table, uint8_t f, unsigned q, unsigned& len)
{
    const unsigned s = SymbolOf(f, q);
    const uint32_t e = table[s];
    len = e >> 24;
    uint32_t code = e & 0xFFFFFFu;
    if (s != 0) {
        code |= static_cast<uint32_t>(f & 1u) << len;
        ++len;
    }
    return code;
}

inline void PutCoefficient(TBitWriter& w, const uint32_t* table, uint8_t f, unsigned q)
{
    unsigned len;
    const uint32_t code = CoefficientCode(table, f, q, len);
    w.Put(code, len);
}

inline uint8_t ReadCoefficient(TBitReader& r, const uint16_t* table, unsigned offset2)
{
    // One look at 16 bits covers the longest code and its sign bit.
    const uint32_t bits = r.Peek(16);
    uint16_t e = table[bits & 0xFFu];
    if (e == 0 && (bits & 0xFFu) == 0xFFu)
        e = table[256 + ((bits >> 8) & 0x7Fu)];
    const unsigned len = (e >> 12) + 1u;
    const unsigned s = e & 0xFFFu;
    if (s == 0) {
        r.Skip(len);
        return 0;
    }
    const unsigned sign = (bits >> len) & 1u;
    r.Skip(len + 1);
    return static_cast<uint8_t>(offset2 + 2 * s + sign);
}

// Four coefficients of one 2 x 2 block or extra-band word, in byte order, gathered
// into one value of at most 64 bits before they reach the writer.
inline void PutUnit(TBitWriter& w, const uint32_t* table, const uint8_t* f, unsigned q)
{
    uint64_t acc = 0;
    unsigned used = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned len;
        const uint32_t code = CoefficientCode(table, f[i], q, len);
        acc |= static_cast<uint64_t>(code) << used;
        used += len;
    }
    w.Put64(acc, used);
}

inline bool UnitZero(const uint8_t* f, unsigned q)
{
    return (f[0] >> 1) <= q && (f[1] >> 1) <= q && (f[2] >> 1) <= q && (f[3] >> 1) <= q;
}

inline void ReadUnit(TBitReader& r, const uint16_t* table, unsigned offset2, uint8_t* f)
{
    for (int i = 0; i < 4; ++i)
        f[i] = ReadCoefficient(r, table, offset2);
}

// Run value n: class l = floor(log2 n) through the run code, then the l low bits.
inline void PutRun(TBitWriter& w, const uint32_t* runTable, uint32_t n)
{
    const unsigned l = BitLength(n) - 1;
    TCodec::WriteSymbol(w, runTable, l);
    w.Put(n - (1u << l), l);
}

// 0 when the class cannot be a run value.
inline uint32_t ReadRun(TBitReader& side, const uint16_t* runTable)
{
    const unsigned l = TCodec::ReadSymbol(side, runTable);
    if (l > kMaxRunClass)
        return 0;
    return (1u << l) + side.Get(l);
}

// Binds the current and reference stores and the plane's change mask of this frame.
void BindPlaneStores(TVideo& v, int plane, TBandCoding& ctx);

// Zero runs of whole units (2 x 2 blocks, extra-band words): an all-zero unit only
// lengthens the pending run z; the next other unit, and the end of the band, write it as
// four 0 bits in the main bitstream and one run value.
inline void EndUnitRun(TBandCoding& c, int band, uint32_t& z)
{
    if (z == 0)
        return;
    c.writer->Put(0, 4);
    c.runs->Add(band, z);
    z = 0;
}

inline void PutRunUnit(TBandCoding& c, int band, const uint8_t* f, uint32_t& z)
{
    if (UnitZero(f, c.q)) {
        ++z;
        return;
    }
    EndUnitRun(c, band, z);
    PutUnit(*c.writer, c.encodeTable, f, c.q);
}

// Reads one coded unit of the run form; 'owed' counts the units still owed to a run.
// False when the run value is not one.
inline bool ReadRunUnit(TBandCoding& c, uint8_t* f, uint32_t& owed)
{
    if (owed > 0) {
        std::memset(f, 0, 4);
        --owed;
        return true;
    }
    if (c.reader->Peek(4) != 0) {
        ReadUnit(*c.reader, c.decodeTable, c.offset2, f);
        return true;
    }
    c.reader->Skip(4);
    const uint32_t n = ReadRun(*c.sideReader, c.runTable);
    if (n == 0)
        return false;
    std::memset(f, 0, 4);
    owed = n - 1;
    return true;
}

// Builds the unit table for a chunk of about 'units' coded units, unless the handle decodes
// the plain way or the chunk is too small to pay for it.
void PrepareUnitTable(TVideo& v, TBandCoding& ctx, uint64_t units);

// Reads 'count' units that lie 4 bytes apart at 'units' (a block row, or a group of the
// extra band), as the plain ReadUnit / ReadRunUnit loop does, with the unit table and
// the reader held in a local. 'owed' carries a run from unit to unit; in a delta frame
// coded(j) says whether unit j is coded (the others come from 'reference'). In an
// independent frame a run is stepped over at once. False on a run value that is not one.
template <class Coded>
inline bool ReadUnits(TBandCoding& c, bool runs, uint8_t* units, const uint8_t* reference, int count, Coded&& coded,
                      uint32_t& owed)
{
    TBitReader r = *c.reader;
    TBitReader side = runs ? *c.sideReader : TBitReader();
    const uint16_t* runTable = c.runTable;
    const uint64_t* table = c.unitTable;
    const uint64_t mask = c.unitMask;
    const uint16_t* decodeTable = c.decodeTable;
    const unsigned offset2 = c.offset2;
    const bool all = c.independent;
    bool ok = true;
    for (int j = 0; j < count;) {
        uint8_t* f = units + 4 * static_cast<size_t>(j);
        if (!all && !coded(j)) {
            std::memcpy(f, reference + 4 * static_cast<size_t>(j), 4);
            ++j;
            continue;
        }
        if (owed > 0) {
            const uint32_t k = all ? (owed < static_cast<uint32_t>(count - j) ? owed : static_cast<uint32_t>(count - j))
                                   : 1u;
            std::memset(f, 0, 4 * static_cast<size_t>(k));
            owed -= k;
            j += static_cast<int>(k);
            continue;
        }
        if (runs && (r.Peek56() & 15u) == 0) {
            r.Drop(4);
            const uint32_t n = ReadRun(side, runTable);
            if (n == 0) {
                ok = false;
                break;
            }
            std::memset(f, 0, 4);
            owed = n - 1;
            ++j;
            continue;
        }
        if (table) {
            const uint32_t u = ReadUnitFast(r, table, mask, decodeTable, offset2);
            std::memcpy(f, &u, 4);
        } else {
            ReadUnit(r, decodeTable, offset2, f);
        }
        ++j;
    }
    *c.reader = r;
    if (runs)
        *c.sideReader = side;
    return ok;
}

// Histogram of a chunk's coefficient code from model weights and quality offset q.
void ChunkHistogram(const uint32_t* weights, unsigned q, uint32_t* histogram);

// Builds, writes and tables the run code of one band. A band without runs carries the
// code of the single symbol 0, so a reader always finds a well-formed description.
bool WriteRunCode(TCodec& codec, TBitWriter& w, const uint32_t* histogram, uint32_t* runTable);

// Reads a coefficient description and builds the first decoding table. Sets the
// last error (-5 or -6) and returns false on failure.
bool ReadCoefficientCode(TVideo& v, TBitReader& r, uint32_t place, const uint8_t* chunk, uint32_t chunkWords,
                         unsigned& offset2);
bool ReadRunCode(TVideo& v, TBitReader& side, uint32_t place, const uint8_t* chunk, uint32_t chunkWords);

void SetDecodeError(TVideo& v, int32_t code, uint32_t place, const uint8_t* word);

// Checks the header word of a level or low-band chunk at the cursor (its nibble, and
// that its length is non-zero and inside the frame); sets the last error on failure.
bool ReadChunkHeader(TVideo& v, uint32_t place, uint32_t& header, uint32_t& words);

}  // namespace kelp
