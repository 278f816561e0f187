#pragma once
// What the chunk writers and readers of every level share: bit writer or readers,
// code tables, the quality offset, run lists, the stores and the change mask.

#include <algorithm>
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

// ReadRun with the bits in hand: one refill, no test of how many bits are left.
inline uint32_t ReadRunInHand(TBitReader& side, const uint16_t* runTable)
{
    side.Refill();
    const uint64_t bits = side.Bits();
    uint16_t e = runTable[bits & 0xFFu];
    if (e == 0 && (bits & 0xFFu) == 0xFFu) [[unlikely]]
        e = runTable[256 + ((bits >> 8) & 0x7Fu)];
    const unsigned len = (e >> 12) + 1u;
    const unsigned l = e & 0xFFFu;
    if (l > kMaxRunClass) [[unlikely]] {
        side.Drop(len);
        return 0;
    }
    const uint32_t low = static_cast<uint32_t>(bits >> len) & ((1u << l) - 1u);
    side.Drop(len + l);
    return (1u << l) + low;
}

// Zeros k units (4 bytes each) from f.
inline void ZeroUnits(uint8_t* f, uint32_t k)
{
    // Long runs (whole rows of a fine band) go to the library's wide stores.
    if (k >= 32) {
        std::memset(f, 0, 4 * static_cast<size_t>(k));
        return;
    }
    for (; k >= 4; k -= 4, f += 16) {
        const uint64_t z = 0;
        std::memcpy(f, &z, 8);
        std::memcpy(f + 8, &z, 8);
    }
    for (; k > 0; --k, f += 4)
        std::memset(f, 0, 4);
}

// The loop of ReadUnits for one kind of chunk, so that a key frame's loop carries no test
// of the change mask and a chunk without runs none of the run marker.
template <bool kRuns, bool kAll, class Coded>
inline bool ReadUnitsOf(TBandCoding& c, uint8_t* units, const uint8_t* reference, int count, Coded&& coded,
                        uint32_t& owed)
{
    TBitReader r = *c.reader;
    TBitReader side = kRuns ? *c.sideReader : TBitReader();
    const uint16_t* runTable = c.runTable;
    const uint64_t* table = c.unitTable;
    const uint64_t mask = c.unitMask;
    const uint16_t* decodeTable = c.decodeTable;
    const unsigned offset2 = c.offset2;
    bool ok = true;
    r.Refill();
    int j = 0;
    if constexpr (kRuns && kAll) {
        // A run carried over from the row before; in an independent frame a run is
        // stepped over at once, up to the end of the row.
        if (owed > 0) {
            const uint32_t k = std::min(owed, static_cast<uint32_t>(count));
            ZeroUnits(units, k);
            owed -= k;
            j = static_cast<int>(k);
        }
    }
    while (j < count) {
        uint8_t* f = units + 4 * static_cast<size_t>(j);
        if constexpr (!kAll) {
            if (!coded(j)) {
                std::memcpy(f, reference + 4 * static_cast<size_t>(j), 4);
                ++j;
                continue;
            }
            if (kRuns && owed > 0) {
                std::memset(f, 0, 4);
                --owed;
                ++j;
                continue;
            }
        }
        // Every unit refills, and its look-ups read the bits from before the refill (at
        // least 34 of them: the last refill left 56 and a unit takes at most 22), so the
        // refill's load runs beside them instead of ahead of them.
        const uint64_t bits = r.Bits();
        r.Refill();
        if constexpr (kRuns) {
            if ((bits & 15u) == 0) {
                r.Drop(4);
                const uint32_t n = ReadRunInHand(side, runTable);
                if (n == 0) {
                    ok = false;
                    break;
                }
                if constexpr (kAll) {
                    const uint32_t room = static_cast<uint32_t>(count - j);
                    const uint32_t k = std::min(n, room);
                    if (room >= 8) [[likely]] {
                        // Eight units at once: those past the run are read next and
                        // overwritten, and the store is clear where reading stops.
                        const uint64_t z = 0;
                        for (int b = 0; b < 4; ++b)
                            std::memcpy(f + 8 * b, &z, 8);
                        if (k > 8)
                            ZeroUnits(f + 32, k - 8);
                    } else {
                        ZeroUnits(f, k);
                    }
                    owed = n - k;
                    j += static_cast<int>(k);
                } else {
                    std::memset(f, 0, 4);
                    owed = n - 1;
                    ++j;
                }
                continue;
            }
        }
        const uint32_t u = ReadUnitInHand(r, bits, table, mask, decodeTable, offset2);
        std::memcpy(f, &u, 4);
        ++j;
    }
    *c.reader = r;
    if (kRuns)
        *c.sideReader = side;
    return ok;
}

enum class TRowStep { Next, Slow, Marker };

// One step of ReadRowStream at o (o + 4 < the row's end): writes what the look-up decides
// and moves on (Next); or leaves a code longer than the table to the caller (Slow); or,
// when the step reaches its unit's end and a run marker follows, moves to that end (Marker).
// kRefill: refill beside the look-up, which reads the bits from before the refill.
template <bool kRuns, bool kRefill>
[[gnu::always_inline]] inline TRowStep RowStreamStep(TBitReader& r, const uint64_t* table, uint64_t mask, uint8_t*& o)
{
    const uint64_t bits = r.Bits();
    if (kRefill)
        r.Refill();
    const uint64_t e = table[bits & mask];
    const unsigned n = EntryCount(e);
    const uint32_t bytes = EntryBytes(e);
    std::memcpy(o, &bytes, 4);  // bytes past n are 0, and written again by the next step
    if (n == 0) [[unlikely]]
        return TRowStep::Slow;
    if constexpr (kRuns) {
        const unsigned p = static_cast<unsigned>(reinterpret_cast<uintptr_t>(o) & 3);
        const unsigned lk = EntryBitsToUnitEnd(e, p);
        // (n + p) >> 2 is 1 when the step reaches the unit's end; or-ed, not and-ed, so that
        // the compiler keeps one branch, rarely taken.
        const uint64_t notMarker = ((bits >> lk) & 15u) | (((n + p) >> 2) ^ 1u);
        if (notMarker == 0) [[unlikely]] {
            r.Drop(lk);
            o += 4 - p;
            return TRowStep::Marker;
        }
    }
    r.Drop(EntryAllBits(e));  // a shift by e itself: no extraction on the chain
    o += n;
    return TRowStep::Next;
}

// The units of an independent frame lie back to back, so a row of them is one run of
// coefficient bytes: each look-up writes all it decides (up to four, across a unit's end)
// and the next starts where it stopped, one dependent load a step instead of two a unit.
// The only thing the unit grid still decides is where a run marker may stand: at a unit's
// start, which a step that reaches one checks on the bits after it. A row's last unit goes
// look-up by look-up with what it takes cut to what is left, so nothing is written past it.
// kBits: the unit table's width when fixed (its mask a constant), 0 when taken from c.
template <bool kRuns, unsigned kBits>
[[gnu::always_inline]] inline bool ReadRowStream(TBandCoding& c, uint8_t* units, int count, uint32_t& owed)
{
    TBitReader r = *c.reader;
    TBitReader side = kRuns ? *c.sideReader : TBitReader();
    const uint16_t* runTable = c.runTable;
    const uint64_t* table = c.unitTable;
    const uint64_t mask = kBits != 0 ? (uint64_t{1} << kBits) - 1 : c.unitMask;
    const uint16_t* decodeTable = c.decodeTable;
    const unsigned offset2 = c.offset2;
    // Units start 4-byte aligned in the store, so an address's low bits give the place
    // inside its unit.
    uint8_t* o = units;
    uint8_t* const end = units + 4 * static_cast<size_t>(count);
    if (count <= 0)
        return true;
    uint8_t* const lastUnit = end - 4;  // a step starts before it, so o + 4 < end
    bool ok = true;
    if constexpr (kRuns) {
        // A run carried over from the row before.
        if (owed > 0) {
            const uint32_t k = std::min(owed, static_cast<uint32_t>(count));
            ZeroUnits(o, k);
            owed -= k;
            o += 4 * static_cast<size_t>(k);
        }
    }

unitStart:
    // At a unit's start whose marker is not checked yet (or at the row's end).
    r.Refill();
    if (!kRuns || o >= end || (r.Bits() & 15u) != 0)
        goto steps;
runAt:
    __attribute__((unused));  // reached by a step's goto only where there are runs
    // A run marker at o, a unit's start, in hand.
    {
        r.Drop(4);
        const uint32_t n = ReadRunInHand(side, runTable);
        if (n == 0) {
            std::memset(o, 0, 4);  // a step may have written into it
            ok = false;
            goto done;
        }
        const uint32_t room = static_cast<uint32_t>(end - o) / 4;
        const uint32_t k = std::min(n, room);
        if (room >= 8) [[likely]] {
            // Eight units at once: those past the run are read next and overwritten, and
            // the store is clear where reading stops.
            const uint64_t z = 0;
            for (int b = 0; b < 4; ++b)
                std::memcpy(o + 8 * b, &z, 8);
            if (k > 8)
                ZeroUnits(o + 32, k - 8);
        } else {
            ZeroUnits(o, k);
        }
        owed = n - k;
        o += 4 * static_cast<size_t>(k);
        goto unitStart;
    }

    // Two steps a refill: the look-ups read the bits from before it (at least 26: a refill
    // leaves 56, two steps take at most 22, and every other way here refills), so its load
    // runs beside them; a step takes at most 11 bits, and a marker check 4 past them.
steps:
    while (o < lastUnit) {
        TRowStep step = RowStreamStep<kRuns, true>(r, table, mask, o);
        if (step == TRowStep::Next) [[likely]] {
            if (o >= lastUnit)
                break;
            step = RowStreamStep<kRuns, false>(r, table, mask, o);
        }
        if (step == TRowStep::Slow) [[unlikely]]
            goto slow;
        if (step == TRowStep::Marker) [[unlikely]]
            goto runAt;
    }
    goto last;

slow:
    // A code longer than the table: one coefficient the plain way.
    {
        r.Refill();
        unsigned used;
        *o++ = static_cast<uint8_t>(SlowCoefficient(r.Bits(), decodeTable, offset2, used));
        r.Drop(used);
        if ((reinterpret_cast<uintptr_t>(o) & 3) == 0)
            goto unitStart;
        r.Refill();
        if (o < lastUnit)
            goto steps;
    }

last:
    // The row's last unit (or what is left of it): its start was checked above.
    while (o < end) {
        r.Refill();
        const uint64_t bits = r.Bits();
        const uint64_t e = table[bits & mask];
        const unsigned n = EntryCount(e);
        if (n == 0) {
            unsigned used;
            *o++ = static_cast<uint8_t>(SlowCoefficient(bits, decodeTable, offset2, used));
            r.Drop(used);
            continue;
        }
        const unsigned take = std::min(n, static_cast<unsigned>(end - o));
        const uint32_t bytes = EntryBytes(e);
        std::memcpy(o, &bytes, take);
        o += take;
        r.Drop(EntryBits(e, take));
    }
    goto done;

done:
    *c.reader = r;
    if (kRuns)
        *c.sideReader = side;
    return ok;
}

// ReadRowStream for a row of an independent frame (row_stream.cpp), in the form built for
// this CPU: with BMI2 where it has it (shifts by a register other than CL, which the
// step's chain of shifts needs).
bool ReadIndependentRow(TBandCoding& c, bool runs, uint8_t* units, int count, uint32_t& owed);

// Reads 'count' units that lie 4 bytes apart at 'units' (a block row, or a group of the
// extra band), as the plain ReadUnit / ReadRunUnit loop does, with the unit table and
// the reader held in a local. 'owed' carries a run from unit to unit; in a delta frame
// coded(j) says whether unit j is coded (the others come from 'reference'). False on a
// run value that is not one.
template <class Coded>
inline bool ReadUnits(TBandCoding& c, bool runs, uint8_t* units, const uint8_t* reference, int count, Coded&& coded,
                      uint32_t& owed)
{
    if (c.unitTable == nullptr) {
        // Small chunks: symbol by symbol, with the readers held in locals.
        TBitReader r = *c.reader;
        TBitReader side = runs ? *c.sideReader : TBitReader();
        bool ok = true;
        for (int j = 0; j < count; ++j) {
            uint8_t* f = units + 4 * static_cast<size_t>(j);
            if (!c.independent && !coded(j)) {
                std::memcpy(f, reference + 4 * static_cast<size_t>(j), 4);
            } else if (owed > 0) {
                std::memset(f, 0, 4);
                --owed;
            } else if (runs && (r.Peek56() & 15u) == 0) {
                r.Drop(4);
                const uint32_t n = ReadRun(side, c.runTable);
                if (n == 0) {
                    ok = false;
                    break;
                }
                std::memset(f, 0, 4);
                owed = n - 1;
            } else {
                ReadUnit(r, c.decodeTable, c.offset2, f);
            }
        }
        *c.reader = r;
        if (runs)
            *c.sideReader = side;
        return ok;
    }
    if (c.independent && (reinterpret_cast<uintptr_t>(units) & 3) == 0)
        return ReadIndependentRow(c, runs, units, count, owed);
    if (c.independent)
        return runs ? ReadUnitsOf<true, true>(c, units, reference, count, coded, owed)
                    : ReadUnitsOf<false, true>(c, units, reference, count, coded, owed);
    return runs ? ReadUnitsOf<true, false>(c, units, reference, count, coded, owed)
                : ReadUnitsOf<false, false>(c, units, reference, count, coded, owed);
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
