// The extra chunk: the high half of the horizontal split, coded word by word
// (four rows of one column per word) after every level chunk.
#include <algorithm>
#include <cstring>

#include "band_coding.h"
#include "level_chunk.h"
#include "tcom0.h"
#include "tcomn2.h"
#include "truncate_walk.h"
#include "tvideo.h"

namespace kelp {

namespace {

struct TExtraWalk {
    int groups;  // only whole groups of four rows are coded
    int width;
    int rowShift;
    int colShift;
};

// The shifts take a word to the same mask cell as the level's 2 x 2 blocks. A group of four input
// rows is one block row, so the row shift is that of EncodeBlocks; a block spans four input
// columns, so the column shift is two larger. At levelFromTop 2, column 13 gives 13 >> 3 = 1, as
// does its block 3 >> 1.
TExtraWalk ExtraWalk(const TComN2& level)
{
    return {level.CodedGroups(), level.inputWidth, level.levelFromTop - 1, level.levelFromTop + 1};
}

}  // namespace

// Returns the chunk's sum with the top bit cleared, or 0 when writing fails. The callback visits
// the words in the order DecodeExtraChunk reads them, with the same mask test, so both sides must
// change together.
uint32_t TComN2::EncodeExtra()
{
    TVideo& v = *video;
    TBandCoding ctx;
    BindPlaneStores(v, planeIndex, ctx);
    const TExtraWalk walk = ExtraWalk(*this);
    const uint8_t* words = ExtraWords(v.current);
    uint32_t sum = 0;
    const bool ok = WriteLevelChunk(
        v, extraStats, static_cast<unsigned>(extraQualityOffset), extraStats[kStatMax], true, 1, false, ctx,
        [&](TBandCoding& c) {
            // The zero run carries over from group to group and is closed once, after the last
            // word.
            uint32_t z = 0;
            if (c.runs)
                c.runs->bandStart[0] = 0;
            for (int g = 0; g < walk.groups; ++g)
                for (int col = 0; col < walk.width; ++col) {
                    if (!c.MaskSet(g >> walk.rowShift, col >> walk.colShift))
                        continue;
                    const uint8_t* f = words + 4 * (static_cast<size_t>(g) * walk.width + col);
                    if (c.runs)
                        PutRunUnit(c, 0, f, z);
                    else
                        PutUnit(*c.writer, c.encodeTable, f, c.q);
                }
            if (c.runs)
                EndUnitRun(c, 0, z);
        },
        sum);
    return ok ? (sum & 0x7FFFFFFFu) : 0;
}

// Expects lastError to be 0 on entry: the chunk reader sets it on failure but does not reset it,
// and here it tells a failed read from one that returned 0 for another reason.
int TComN2::DecodeExtra()
{
    TVideo& v = *video;
    if (!v.clearAfterRead) {
        const int n = DecodeExtraChunk();
        // A read that stopped on the way may have written some words already, so it marks the
        // store as dirty too.
        if (n > 1 || v.lastError != 0)
            extraDirty[v.currentIndex] = true;
        return n;
    }
    uint8_t* const cursor = v.cursor;
    const int n = DecodeExtraChunk();
    if (v.lastError != 0) {
        // As in DecodeLevel: again over cleared words, to stop with what a cleared store holds.
        std::memset(ExtraWords(v.current), 0, CodedExtraBytes());
        // The second read has to start at the same header and with no error set, so that it
        // reports its own stop.
        v.cursor = cursor;
        v.lastError = 0;
        v.errorPlace = v.errorWord = v.errorOffset = 0;
        const int again = DecodeExtraChunk();
        extraWritten = true;
        return again;
    }
    // Only a chunk of more than one word is read (and only when the reduction keeps it).
    extraWritten = n > 1;
    return n;
}

// Returns the chunk's length in words and moves the cursor past it. On an error or when the
// reduction drops the band it returns 0 and leaves the cursor at the header.
int TComN2::DecodeExtraChunk()
{
    TVideo& v = *video;
    // At levelFromTop 2 a reduction of 1 to 3 skips the chunk before its header is looked at; 0
    // and anything from 4 up read it.
    if (v.reduce != 0 && v.reduce < static_cast<uint32_t>(levelFromTop) + 2)
        return 0;
    // The extra level counts as one level below the finest in the error place.
    const uint32_t place = (static_cast<uint32_t>(planeIndex) << 8) | static_cast<uint32_t>(levelFromTop + 2);
    uint8_t* at = v.cursor;
    if (!at || v.dataEnd - at < 4) {
        SetDecodeError(v, kErrCorruptFrame, place, at);
        return 0;
    }
    const uint32_t h = LoadWord(at);
    const uint32_t n = h & kExtraLengthMask;
    // Unlike the other chunks this one has no check nibble: its length is still held
    // to the frame before anything is read.
    if (static_cast<uint64_t>(v.dataEnd - at) / 4 < n) {
        SetDecodeError(v, kErrCorruptFrame, place, at);
        return 0;
    }
    // Length 1 is a bare header and length 0 does not even move the cursor; neither writes any
    // words.
    if (n <= 1) {
        v.cursor = at + 4 * static_cast<size_t>(n);
        return static_cast<int>(n);
    }
    const bool runMode = (h & 0x80000000u) != 0;
    // Without runs the coefficient bits extend to the chunk's end. With runs the last word gives
    // the word offset of the side stream: for n = 20 and offset 15, words 1 to 14 hold
    // coefficients, 15 to 18 the side stream and 19 the offset.
    uint32_t sideOffset = n;
    if (runMode) {
        const uint8_t* last = at + 4 * (static_cast<size_t>(n) - 1);
        sideOffset = LoadWord(last);
        if (sideOffset >= n) {
            SetDecodeError(v, kErrSideOffset, place, last);
            return 0;
        }
    }

    TBitReader reader(at + 4, at + 4 * static_cast<size_t>(sideOffset));
    TBitReader side;
    TBandCoding ctx;
    BindPlaneStores(v, planeIndex, ctx);
    ctx.reader = &reader;
    ctx.sideReader = &side;
    if (!ReadCoefficientCode(v, reader, place, at, n, ctx.offset2))
        return 0;
    ctx.decodeTable = v.coder->m_decodeTables[0];
    ctx.runTable = v.coder->m_decodeTables[1];
    if (runMode) {
        side = TBitReader(at + 4 * static_cast<size_t>(sideOffset), at + 4 * (static_cast<size_t>(n) - 1));
        if (!ReadRunCode(v, side, place, at, n))
            return 0;
    }

    const TExtraWalk walk = ExtraWalk(*this);
    uint8_t* words = ExtraWords(v.current);
    const uint8_t* ref = ExtraWords(v.referenceStore);
    // Carries what is left of a zero run into the next group, so it must not be reset per row.
    uint32_t owed = 0;
    if (!v.plainDecode) {
        // Has to follow ReadCoefficientCode, as the table is built from the decoding table and
        // offset2 set there. The chunk's size caps the estimate: 20 words give at most 160 units,
        // below the 512 at which a table is built.
        PrepareUnitTable(v, ctx, std::min<uint64_t>(static_cast<uint64_t>(walk.groups) * static_cast<uint64_t>(walk.width),
                                                    8 * static_cast<uint64_t>(n)));
        for (int g = 0; g < walk.groups; ++g) {
            const size_t at4 = 4 * static_cast<size_t>(g) * walk.width;
            const int maskRow = g >> walk.rowShift;
            const bool ok = ReadUnits(ctx, runMode, words + at4, ref + at4, walk.width,
                                      [&](int col) { return ctx.MaskSet(maskRow, col >> walk.colShift); }, owed);
            // Overrun is tested once per group, not per word, so a stop can leave the current
            // group partly written.
            if (!ok || reader.Overrun() || side.Overrun()) {
                SetDecodeError(v, kErrCorruptFrame, place, at);
                return 0;
            }
        }
        v.cursor = at + 4 * static_cast<size_t>(n);
        return static_cast<int>(n);
    }
    // The plain path does the same word by word: unmasked words are copied from the reference
    // store, and the others are read from the streams.
    for (int g = 0; g < walk.groups; ++g) {
        for (int col = 0; col < walk.width; ++col) {
            const size_t at4 = 4 * (static_cast<size_t>(g) * walk.width + col);
            uint8_t* f = words + at4;
            if (!ctx.MaskSet(g >> walk.rowShift, col >> walk.colShift)) {
                std::memcpy(f, ref + at4, 4);
            } else if (!runMode) {
                ReadUnit(reader, ctx.decodeTable, ctx.offset2, f);
            } else if (!ReadRunUnit(ctx, f, owed)) {
                SetDecodeError(v, kErrCorruptFrame, place, at);
                return 0;
            }
        }
        if (reader.Overrun() || side.Overrun()) {
            SetDecodeError(v, kErrCorruptFrame, place, at);
            return 0;
        }
    }
    v.cursor = at + 4 * static_cast<size_t>(n);
    return static_cast<int>(n);
}

// Works on the cursor and data bounds as TCom::SkipLevel does, but passes no level number to the
// walk.
uint32_t TComN2::SkipExtra(unsigned keep, uint32_t* sum, uint32_t errors)
{
    TVideo& v = *video;
    return WalkAtCursor(v.dataStart, v.cursor, v.dataEnd, sum,
                        [&](TChunkWalk& walk, uint32_t& s) { return walk.SkipExtra(true, keep, s, errors); });
}

}  // namespace kelp
