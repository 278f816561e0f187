// Level chunks of the detail bands: writing, reading and the truncation walk.
#include <algorithm>
#include <cstring>

#include "band_coding.h"
#include "level_chunk.h"
#include "tcom.h"
#include "tcom0.h"
#include "truncate_walk.h"
#include "tvideo.h"

namespace kelp {

void ChunkHistogram(const uint32_t* weights, unsigned q, uint32_t* histogram)
{
    // Weights stay below 2^30 so the builder's doubling cannot overflow.
    auto clamp = [](uint64_t x) { return static_cast<uint32_t>(x > (1u << 30) ? (1u << 30) : x); };
    uint64_t low = 0, high = 0;
    for (unsigned i = 0; i < kCoefSymbols; ++i)
        (i <= q ? low : high) += weights[i];
    histogram[0] = clamp(low < high ? low : high);
    for (unsigned k = 1; k < kCoefSymbols; ++k)
        histogram[k] = q + k < kCoefSymbols ? clamp(weights[q + k]) : 0;
}

bool WriteRunCode(TCodec& codec, TBitWriter& w, const uint32_t* histogram, uint32_t* runTable)
{
    uint32_t h[kRunSymbols];
    bool any = false;
    for (unsigned i = 0; i < kRunSymbols; ++i) {
        h[i] = histogram[i];
        any = any || h[i] != 0;
    }
    if (!any)
        h[0] = 1;
    TCodeDescription desc;
    const int64_t packed = codec.BuildCode(kRunSymbols, h, desc);
    if (packed < 0)
        return false;
    TCodec::WriteDescription(w, static_cast<uint32_t>(packed), desc);
    TCodec::BuildTables(PackedLengthMinus1(static_cast<uint32_t>(packed)), desc, runTable, nullptr);
    return true;
}

void SetDecodeError(TVideo& v, int32_t code, uint32_t place, const uint8_t* word)
{
    v.lastError = code;
    v.errorPlace = place;
    const bool inside = word && word >= v.dataStart && v.dataEnd - word >= 4;
    v.errorWord = inside ? LoadWord(word) : 0;
    v.errorOffset = word && word >= v.dataStart ? static_cast<uint32_t>((word - v.dataStart) / 4) : 0;
}

namespace {

// Reads a code description into decoding table 'table' of the coder; a failure is
// reported with the chunk's last word.
bool ReadCode(TVideo& v, TBitReader& r, unsigned maxSymbols, unsigned symbolLimit, int table, uint32_t place,
              const uint8_t* chunk, uint32_t chunkWords)
{
    TCodeDescription desc;
    unsigned lm1 = 0;
    const TDescriptionStatus st = TCodec::ReadDescription(r, maxSymbols, symbolLimit, desc, lm1);
    if (st != TDescriptionStatus::Ok) {
        SetDecodeError(v, st == TDescriptionStatus::TooManySymbols ? kErrTooManySymbols : kErrCorruptFrame, place,
                       chunk + 4 * (static_cast<size_t>(chunkWords) - 1));
        return false;
    }
    TCodec::BuildTables(lm1, desc, nullptr, v.coder->m_decodeTables[table]);
    return true;
}

}  // namespace

bool ReadCoefficientCode(TVideo& v, TBitReader& r, uint32_t place, const uint8_t* chunk, uint32_t chunkWords,
                         unsigned& offset2)
{
    offset2 = 2u * (~r.Get(6) & 63u);
    return ReadCode(v, r, 128, kCoefSymbols, 0, place, chunk, chunkWords);
}

bool ReadRunCode(TVideo& v, TBitReader& side, uint32_t place, const uint8_t* chunk, uint32_t chunkWords)
{
    return ReadCode(v, side, 31, kRunSymbols, 1, place, chunk, chunkWords);
}

bool ReadChunkHeader(TVideo& v, uint32_t place, uint32_t& header, uint32_t& words)
{
    const uint8_t* at = v.cursor;
    if (!at || v.dataEnd - at < 4) {
        SetDecodeError(v, kErrCorruptFrame, place, at);
        return false;
    }
    header = LoadWord(at);
    if (!NibbleValid(header)) {
        SetDecodeError(v, kErrBadHeader, place, at);
        return false;
    }
    words = header & 0xFFFFFFu;
    if (words == 0 || static_cast<uint64_t>(v.dataEnd - at) / 4 < words) {
        SetDecodeError(v, kErrCorruptFrame, place, at);
        return false;
    }
    return true;
}

void BindPlaneStores(TVideo& v, int plane, TBandCoding& ctx)
{
    const TCom0* head = v.chains[plane];
    ctx.current = v.current;
    ctx.reference = v.referenceStore;
    ctx.mask = head->Mask(v.current);
    ctx.maskStride = head->MaskStride();
    ctx.maskRows = head->BandHeight();
    ctx.independent = v.independent != 0;
}

uint32_t TCom::EncodeLevel()
{
    TVideo& v = *video;
    TBandCoding ctx;
    BindPlaneStores(v, planeIndex, ctx);
    uint32_t sum = 0;
    const bool ok = WriteLevelChunk(v, stats, static_cast<unsigned>(qualityOffset), stats[kStatMax],
                                    levelFromTop > 0, 3, true, ctx,
                                    [this](TBandCoding& c) {
                                        for (int k = 0; k < 3; ++k) {
                                            if (c.runs) {
                                                c.runs->bandStart[k] = c.runs->count;
                                                EncodeBandRuns(k, c);
                                            } else {
                                                EncodeBand(k, c);
                                            }
                                        }
                                    },
                                    sum);
    return ok ? (sum & 0x7FFFFFFFu) : 0;
}

namespace {

// When the level's input height is a multiple of 4 one more block row follows the
// last: bands 1 and 2 repeat it, band 0 moves its lower pair up.
void ExtraBottomBlockRow(const TCom& level, uint8_t* b, int band)
{
    if (level.inputHeight % 4 != 0)
        return;
    const size_t rowBytes = 2 * static_cast<size_t>(level.bandStride);
    const int rows = level.PaddedHeight() / 2;
    uint8_t* dst = b + rowBytes * rows;
    const uint8_t* src = dst - rowBytes;
    if (band != 0) {
        std::memcpy(dst, src, rowBytes);
        return;
    }
    const int cols = level.PaddedWidth() / 2;
    for (int j = 0; j < cols; ++j) {
        dst[4 * j] = src[4 * j + 2];
        dst[4 * j + 1] = src[4 * j + 3];
        dst[4 * j + 2] = 0;
        dst[4 * j + 3] = 0;
    }
}

// Blocks cover whole 2 x 2 groups, so the padding column (or row) of a band of odd
// width (or height) is coded like any other coefficient: the forward pass fills it with
// the mirror copy and the decoder gets exactly that back.
void EncodeBlocks(const TCom& level, int band, TBandCoding& ctx, bool runs)
{
    const uint8_t* b = level.Band(ctx.current, band);
    const int rows = level.PaddedHeight() / 2;
    const int cols = level.PaddedWidth() / 2;
    const int shift = level.levelFromTop - 1;
    uint32_t z = 0;
    for (int i = 0; i < rows; ++i) {
        const uint8_t* row = b + 2 * static_cast<size_t>(level.bandStride) * i;
        for (int j = 0; j < cols; ++j) {
            if (!ctx.MaskSet(i >> shift, j >> shift))
                continue;
            if (runs)
                PutRunUnit(ctx, band, row + 4 * j, z);
            else
                PutUnit(*ctx.writer, ctx.encodeTable, row + 4 * j, ctx.q);
        }
    }
    if (runs)
        EndUnitRun(ctx, band, z);
}

// Blocks left out by the change mask come from the reference store.
void DecodeBlocksPlain(const TCom& level, int band, TBandCoding& ctx, bool runs)
{
    uint8_t* b = level.Band(ctx.current, band);
    const uint8_t* ref = level.Band(const_cast<uint8_t*>(ctx.reference), band);
    const int rows = level.PaddedHeight() / 2;
    const int cols = level.PaddedWidth() / 2;
    const int shift = level.levelFromTop - 1;
    uint32_t owed = 0;  // a run never reaches past the band: what is left of it ends here
    for (int i = 0; i < rows; ++i) {
        const size_t rowAt = 2 * static_cast<size_t>(level.bandStride) * i;
        for (int j = 0; j < cols; ++j) {
            uint8_t* f = b + rowAt + 4 * j;
            if (!ctx.MaskSet(i >> shift, j >> shift)) {
                std::memcpy(f, ref + rowAt + 4 * j, 4);
            } else if (!runs) {
                ReadUnit(*ctx.reader, ctx.decodeTable, ctx.offset2, f);
            } else if (!ReadRunUnit(ctx, f, owed)) {
                ctx.corrupt = true;
                return;
            }
        }
        if (ctx.reader->Overrun() || (runs && ctx.sideReader->Overrun())) {
            ctx.corrupt = true;
            return;
        }
    }
    ExtraBottomBlockRow(level, b, band);
}

// The same bytes as DecodeBlocksPlain, a block row at a time through ReadUnits.
void DecodeBlocks(const TCom& level, int band, TBandCoding& ctx, bool runs)
{
    if (level.video->plainDecode) {
        DecodeBlocksPlain(level, band, ctx, runs);
        return;
    }
    uint8_t* b = level.Band(ctx.current, band);
    const uint8_t* ref = level.Band(const_cast<uint8_t*>(ctx.reference), band);
    const int rows = level.PaddedHeight() / 2;
    const int cols = level.PaddedWidth() / 2;
    const int shift = level.levelFromTop - 1;
    uint32_t owed = 0;
    // With a stride of the padded width the rows of a band lie back to back: a key frame's
    // band is then one stream of units, read in one go with no stop at each row's end (a run
    // across rows is one run). Only data that is not well formed stops on the way; the row
    // loop then reads the band again over cleared rows, to stop where it stops and leave what
    // lies past that clear (as it is whenever such a stop counts: the store is cleared first,
    // or the chunk is read again over cleared bands).
    if (ctx.independent && ctx.unitTable != nullptr && (reinterpret_cast<uintptr_t>(b) & 3) == 0 &&
        2 * static_cast<size_t>(level.bandStride) == 4 * static_cast<size_t>(cols) && rows > 1) {
        const TBitReader reader = *ctx.reader;
        const TBitReader side = runs ? *ctx.sideReader : TBitReader();
        if (ReadIndependentRow(ctx, runs, b, rows * cols, owed) && !ctx.reader->Overrun() &&
            !(runs && ctx.sideReader->Overrun())) {
            ExtraBottomBlockRow(level, b, band);
            return;
        }
        *ctx.reader = reader;
        if (runs)
            *ctx.sideReader = side;
        owed = 0;
        std::memset(b, 0, 4 * static_cast<size_t>(rows) * static_cast<size_t>(cols));
    }
    for (int i = 0; i < rows; ++i) {
        const size_t rowAt = 2 * static_cast<size_t>(level.bandStride) * i;
        const int maskRow = i >> shift;
        const bool ok = ReadUnits(ctx, runs, b + rowAt, ref + rowAt, cols,
                                  [&](int j) { return ctx.MaskSet(maskRow, j >> shift); }, owed);
        if (!ok) {
            ctx.corrupt = true;
            return;
        }
        if (ctx.reader->Overrun() || (runs && ctx.sideReader->Overrun())) {
            ctx.corrupt = true;
            return;
        }
    }
    ExtraBottomBlockRow(level, b, band);
}

}  // namespace

void PrepareUnitTable(TVideo& v, TBandCoding& ctx, uint64_t units)
{
    ctx.unitTable = nullptr;
    ctx.unitMask = 0;
    // Below a few hundred units the table costs more than it saves.
    if (v.plainDecode || units < 512)
        return;
    TBlockTable& t = v.coder->m_blockTable;
    t.Build(v.coder->m_decodeTables[0], ctx.offset2, TBlockTable::BitsFor(units));
    ctx.unitTable = t.Entries();
    ctx.unitMask = t.Mask();
}

uint32_t TCom::EncodeBand(int band, TBandCoding& ctx)
{
    EncodeBlocks(*this, band, ctx, false);
    return 0;
}

uint32_t TCom::EncodeBandRuns(int band, TBandCoding& ctx)
{
    EncodeBlocks(*this, band, ctx, true);
    return 0;
}

int TCom::DecodeBand(int band, TBandCoding& ctx)
{
    DecodeBlocks(*this, band, ctx, false);
    return 0;
}

int TCom::DecodeBandRuns(int band, TBandCoding& ctx)
{
    DecodeBlocks(*this, band, ctx, true);
    return 0;
}

int TCom::DecodeLevel()
{
    TVideo& v = *video;
    // The head's region is cleared before reading in any case.
    if (levelFromTop == 0)
        return DecodeLevelChunk();
    if (!v.clearAfterRead) {
        const int n = DecodeLevelChunk();
        // Read (n > 1), or stopped on the way: the bands hold what it wrote.
        if (n > 1 || v.lastError != 0)
            bandsDirty[v.currentIndex] = true;
        return n;
    }
    uint8_t* const cursor = v.cursor;
    const int n = DecodeLevelChunk();
    if (v.lastError != 0) {
        // Stopped inside the chunk: read it again over cleared bands, so that they hold what
        // it wrote up to the stop and 0 after it, as with a store cleared first.
        std::memset(Band(v.current, 0), 0, BandBytes());
        v.cursor = cursor;
        v.lastError = 0;
        v.errorPlace = v.errorWord = v.errorOffset = 0;
        const int again = DecodeLevelChunk();
        bandsWritten = true;
        return again;
    }
    // An empty chunk (one word) writes nothing.
    bandsWritten = n > 1;
    return n;
}

int TCom::DecodeLevelChunk()
{
    TVideo& v = *video;
    const uint32_t place = (static_cast<uint32_t>(planeIndex) << 8) | static_cast<uint32_t>(levelFromTop + 1);
    uint32_t h = 0, n = 0;
    if (!ReadChunkHeader(v, place, h, n))
        return 0;
    uint8_t* at = v.cursor;
    const bool runMode = (h & 0x80000000u) != 0;
    uint32_t sideOffset = 0;
    if (runMode) {
        const uint8_t* last = at + 4 * (static_cast<size_t>(n) - 1);
        const uint32_t s = LoadWord(last);
        sideOffset = s & 0xFFFFFFu;
        // Offset 0 passes both checks: the bitstream bounds below then find the chunk corrupt.
        if (sideOffset >= n) {
            SetDecodeError(v, kErrSideOffset, place, last);
            return 0;
        }
        if (!NibbleValid(s)) {
            SetDecodeError(v, kErrBadSideTable, place, last);
            return 0;
        }
    }
    if (v.reduce != 0 && v.reduce < static_cast<uint32_t>(levelFromTop) + 2)
        return 0;
    if (n == 1) {
        v.cursor = at + 4;
        return 1;
    }

    TBitReader reader(at + 4, runMode ? at + 4 * static_cast<size_t>(sideOffset) : at + 4 * static_cast<size_t>(n));
    TBitReader side;
    TBandCoding ctx;
    BindPlaneStores(v, planeIndex, ctx);
    ctx.reader = &reader;
    if (!ReadCoefficientCode(v, reader, place, at, n, ctx.offset2))
        return 0;
    ctx.decodeTable = v.coder->m_decodeTables[0];
    // A delta frame codes only the changed units, and a key frame's zero runs take no look-ups:
    // the chunk's size says about how many units the table reads (a coded unit takes some
    // eight bits or more), and a wider table than that pays for is built for nothing.
    PrepareUnitTable(v, ctx, std::min<uint64_t>(3 * static_cast<uint64_t>(PaddedWidth() / 2) *
                                                    static_cast<uint64_t>(PaddedHeight() / 2),
                                                4 * static_cast<uint64_t>(n)));
    if (runMode) {
        side = TBitReader(at + 4 * static_cast<size_t>(sideOffset), at + 4 * (static_cast<size_t>(n) - 1));
        ctx.sideReader = &side;
        ctx.runTable = v.coder->m_decodeTables[1];
    }
    for (int k = 0; k < 3; ++k) {
        if (runMode) {
            if (!ReadRunCode(v, side, place, at, n))
                return 0;
            DecodeBandRuns(k, ctx);
        } else {
            DecodeBand(k, ctx);
        }
        if (ctx.corrupt || reader.Overrun() || side.Overrun()) {
            SetDecodeError(v, kErrCorruptFrame, place, at);
            return 0;
        }
    }
    v.cursor = at + 4 * static_cast<size_t>(n);
    return static_cast<int>(n);
}

uint32_t TCom::SkipLevel(unsigned keep, uint32_t* sum, uint32_t errors)
{
    TVideo& v = *video;
    return WalkAtCursor(v.dataStart, v.cursor, v.dataEnd, sum, [&](TChunkWalk& walk, uint32_t& s) {
        return walk.SkipLevel(static_cast<unsigned>(levelFromTop), keep, s, errors);
    });
}

}  // namespace kelp
