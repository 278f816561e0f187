#pragma once
// The level chunk form shared by the detail-band chunks and the extra chunk:
// header word, 6-bit quality field, coefficient code, bands, and in run form a side
// table of run codes and run values located by the chunk's last word.

#include <algorithm>

#include "band_coding.h"
#include "frame_format.h"
#include "tvideo.h"

namespace kelp {

// The quality field has 6 bits: offsets above 63 are coded as 63, so the stream
// always states the offset it was coded with.
constexpr unsigned kMaxCodedOffset = 63;

// Writes one chunk at the handle's cursor. writeBands(ctx) writes every band through
// ctx. On success moves the cursor past the chunk and returns true with the sum of
// its words; when the frame would not fit, clears the cursor and returns false.
template <class WriteBands>
bool WriteLevelChunk(TVideo& v, const uint32_t* weights, unsigned qualityOffset, uint32_t largest, bool allowRuns,
                     int bandCount, bool checkNibbles, TBandCoding& ctx, WriteBands&& writeBands, uint32_t& sum)
{
    uint8_t* at = v.cursor;
    if (!at || v.dataEnd - at < 4) {
        v.cursor = nullptr;
        return false;
    }
    if (qualityOffset >= largest) {
        const uint32_t empty = checkNibbles ? kEmptyChunk : kEmptyExtraChunk;
        StoreWord(at, empty);
        v.cursor = at + 4;
        sum = empty;
        return true;
    }
    const unsigned q = std::min(qualityOffset, kMaxCodedOffset);

    uint32_t histogram[kCoefSymbols];
    ChunkHistogram(weights, q, histogram);
    TCodeDescription desc;
    const int64_t packed = v.coder->BuildCode(kCoefSymbols, histogram, desc);
    if (packed < 0) {
        v.cursor = nullptr;
        return false;
    }
    const bool runMode = allowRuns && desc.counts[0] == 1 && desc.symbols[0] == 0;

    TBitWriter w(at + 4, v.dataEnd);
    w.Put(~q & 63u, 6);
    TCodec::WriteDescription(w, static_cast<uint32_t>(packed), desc);
    TCodec::BuildTables(PackedLengthMinus1(static_cast<uint32_t>(packed)), desc, v.coder->m_encodeTable, nullptr);

    TRunList runs;
    runs.values = v.scratch;
    runs.capacity = v.scratchWords;
    ctx.writer = &w;
    ctx.encodeTable = v.coder->m_encodeTable;
    ctx.q = q;
    ctx.runs = runMode ? &runs : nullptr;
    writeBands(ctx);
    w.Flush();

    if (runMode) {
        runs.bandStart[bandCount] = runs.count;
        const uint32_t sideOffset = static_cast<uint32_t>((w.Position() - at) / 4);
        uint32_t runTable[kCoefSymbols];
        for (int b = 0; b < bandCount && !runs.overflow; ++b) {
            if (!WriteRunCode(*v.coder, w, runs.histogram[b], runTable)) {
                v.cursor = nullptr;
                return false;
            }
            for (size_t i = runs.bandStart[b]; i < runs.bandStart[b + 1]; ++i)
                PutRun(w, runTable, runs.values[i]);
        }
        w.Flush();
        w.PutWord(checkNibbles ? MakeChunkWord(sideOffset) : sideOffset);
    }

    const uint64_t words = static_cast<uint64_t>(w.Position() - at) / 4;
    if (w.Overflow() || runs.overflow || words > 0xFFFFFFu) {
        v.cursor = nullptr;
        return false;
    }
    const uint32_t len = static_cast<uint32_t>(words);
    const uint32_t header = (checkNibbles ? MakeChunkWord(len) : len) | (runMode ? 0x80000000u : 0u);
    StoreWord(at, header);
    v.cursor = w.Position();
    sum = w.Sum() + header;
    return true;
}

}  // namespace kelp
