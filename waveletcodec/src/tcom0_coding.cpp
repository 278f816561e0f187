// The coarsest level's chunks: the low band, its raster-order detail bands and
// the truncation walk over the low band.
#include <cstdlib>
#include <cstring>

#include "band_coding.h"
#include "change_mask.h"
#include "frame_format.h"
#include "tcom0.h"
#include "truncate_walk.h"
#include "tvideo.h"

namespace kelp {

// Scans the low band twice: first for the largest magnitude, which fixes one field width for the
// whole chunk, then to write the fields. The header goes in last, once the length is known.
// Failure is signalled by a null cursor together with a return of 0, and a cursor that is already
// null stays so.
uint32_t TCom0::EncodeLowBand()
{
    TVideo& v = *video;
    uint8_t* at = v.cursor;
    if (!at || v.dataEnd - at < 4) {
        v.cursor = nullptr;
        return 0;
    }
    const int w = BandWidth(), h = BandHeight();
    const int16_t* low = Low(v.current);
    int32_t m = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int32_t a = std::abs(static_cast<int32_t>(low[static_cast<size_t>(y) * bandStride + x]));
            if (a > m)
                m = a;
        }
    const unsigned bl = BitLength(static_cast<uint32_t>(m + 1));
    // B counts the magnitude bits plus one sign bit. The cap of 16 lets B - 1 fit the four top
    // bits of the header.
    const unsigned B = bl + 1 > 16 ? 16 : bl + 1;
    const uint32_t magnitudeMask = (1u << (B - 1)) - 1;
    const bool withMask = v.independent == 0 && planeIndex == 0;
    const uint8_t* mask = Mask(v.current);

    TBitWriter wr(at + 4, v.dataEnd);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int32_t value = low[static_cast<size_t>(y) * bandStride + x];
            // The sign sits directly above the magnitude: with B = 4, the value -5 becomes 5 | 8 =
            // 13.
            uint32_t field = (static_cast<uint32_t>(std::abs(value)) & magnitudeMask) | (value < 0 ? 1u << (B - 1) : 0u);
            if (withMask) {
                // Only whether the mask byte is non-zero is kept, as one bit above the sign; the
                // other planes carry no mask bits.
                field |= (mask[static_cast<size_t>(y) * w + x] != 0 ? 1u : 0u) << B;
                wr.Put(field, B + 1);
            } else {
                wr.Put(field, B);
            }
        }
    wr.Flush();
    const uint64_t words = static_cast<uint64_t>(wr.Position() - at) / 4;
    // The length has to fit the 24 bits below the header's upper fields.
    if (wr.Overflow() || words > 0xFFFFFFu) {
        v.cursor = nullptr;
        return 0;
    }
    const uint32_t header = MakeChunkWord(static_cast<uint32_t>(words)) | ((B - 1) << 28);
    StoreWord(at, header);
    v.cursor = wr.Position();
    return (wr.Sum() + header) & 0x7FFFFFFFu;
}

// Reverses EncodeLowBand and returns the chunk's length in words, or 0 on failure. Values go
// straight into the current store, so after an overrun the low band, and the mask if it was coded,
// have already been overwritten.
int TCom0::DecodeLowBand()
{
    TVideo& v = *video;
    const uint32_t place = static_cast<uint32_t>(planeIndex) << 8;
    uint32_t a = 0, n = 0;
    if (!ReadChunkHeader(v, place, a, n))
        return 0;
    uint8_t* at = v.cursor;
    // The top four header bits hold B - 1, so B lies between 1 and 16 whatever the input, and the
    // shifts below stay in range.
    const unsigned B = (a >> 28) + 1;
    const uint32_t magnitudeMask = (1u << (B - 1)) - 1;
    const bool withMask = v.independent == 0 && planeIndex == 0;
    const int w = BandWidth(), h = BandHeight();
    int16_t* low = Low(v.current);
    uint8_t* mask = Mask(v.current);
    // The fields are read only within the chunk's stated length.
    TBitReader r(at + 4, at + 4 * static_cast<size_t>(n));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t field = r.Get(withMask ? B + 1 : B);
            const int32_t magnitude = static_cast<int32_t>(field & magnitudeMask);
            low[static_cast<size_t>(y) * bandStride + x] =
                static_cast<int16_t>((field >> (B - 1)) & 1u ? -magnitude : magnitude);
            if (withMask)
                mask[static_cast<size_t>(y) * w + x] = (field >> B) & 1u ? 0x0F : 0;
        }
    if (r.Overrun()) {
        SetDecodeError(v, kErrCorruptFrame, place, at);
        return 0;
    }
    // Planes other than 0 have no mask bits in their chunk, so their mask is derived here, before
    // the detail bands that depend on it are decoded.
    if (v.independent == 0 && planeIndex != 0)
        DeriveChromaMask(v, planeIndex);
    // The cursor moves by the stated length, not by the bits consumed, so padding at the end of
    // the chunk is passed over.
    v.cursor = at + 4 * static_cast<size_t>(n);
    return static_cast<int>(n);
}

uint32_t TCom0::SkipLowBand(unsigned keep, uint32_t* sum, uint32_t errors)
{
    TVideo& v = *video;
    return WalkAtCursor(v.dataStart, v.cursor, v.dataEnd, sum,
                        [&](TChunkWalk& walk, uint32_t& s) { return walk.SkipLowBand(keep, s, errors); });
}

// Writes the coefficients in raster order and leaves out positions whose mask is clear; DecodeBand
// fills those from the reference store, so both sides must see the same mask.
uint32_t TCom0::EncodeBand(int band, TBandCoding& ctx)
{
    const uint8_t* b = Band(ctx.current, band);
    const int w = BandWidth(), h = BandHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (ctx.MaskSet(y, x))
                PutCoefficient(*ctx.writer, ctx.encodeTable, b[static_cast<size_t>(y) * bandStride + x], ctx.q);
    return 0;
}

// Runs in single coefficients: a zero is not written; the first code bit of the
// next non-zero symbol is inverted to mark the run, and a run at the end of the
// band is marked by one 0 bit.
uint32_t TCom0::EncodeBandRuns(int band, TBandCoding& ctx)
{
    const uint8_t* b = Band(ctx.current, band);
    const int w = BandWidth(), h = BandHeight();
    uint32_t e = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unmasked positions neither end a run nor count towards it.
            if (!ctx.MaskSet(y, x))
                continue;
            const uint8_t f = b[static_cast<size_t>(y) * bandStride + x];
            const unsigned s = SymbolOf(f, ctx.q);
            if (s == 0) {
                ++e;
                continue;
            }
            // A table entry holds the code length in its top 8 bits and the code in the low 24.
            uint32_t code = ctx.encodeTable[s];
            const unsigned len = code >> 24;
            code &= 0xFFFFFFu;
            if (e > 0) {
                ctx.runs->Add(band, e);
                code ^= 1u;
                e = 0;
            }
            // The low bit of the band byte follows the code. With code 101 (binary), length 3, an
            // odd byte and a run before it, the code turns into 100 and the 4 bits written are
            // 1100.
            ctx.writer->Put(code | (static_cast<uint32_t>(f & 1u) << len), len + 1);
        }
    if (e > 0) {
        ctx.runs->Add(band, e);
        ctx.writer->Put(0, 1);
    }
    return 0;
}

namespace {

// Below an even input height the inverse step reads one more band row: HL repeats
// its last row, LH and HH the row before it (the last row when there is only one).
void PadRow(const TCom0& head, uint8_t* b, int band)
{
    // Only an even input height needs the extra row, which is stored at index h, just past the
    // real rows. For height 8, h is 4: band 0 copies row 3 into row 4, the other two copy row 2.
    if (head.inputHeight % 2 != 0)
        return;
    const int h = head.BandHeight();
    const int from = band == 0 || h < 2 ? h - 1 : h - 2;
    std::memcpy(b + static_cast<size_t>(h) * head.bandStride, b + static_cast<size_t>(from) * head.bandStride,
                static_cast<size_t>(head.BandWidth()));
}

}  // namespace

// Each position is either read from the stream or copied from the reference band, so the current
// band is fully rewritten. Errors are reported through ctx.corrupt, not the return value.
int TCom0::DecodeBand(int band, TBandCoding& ctx)
{
    uint8_t* b = Band(ctx.current, band);
    const uint8_t* ref = Band(const_cast<uint8_t*>(ctx.reference), band);
    const int w = BandWidth(), h = BandHeight();
    // The reader in a local, so that its state stays in registers.
    TBitReader r = *ctx.reader;
    const uint16_t* table = ctx.decodeTable;
    const unsigned offset2 = ctx.offset2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * bandStride + x;
            b[at] = ctx.MaskSet(y, x) ? ReadCoefficient(r, table, offset2) : ref[at];
        }
        // Testing once per row keeps the inner loop short and still stops soon after the data runs
        // out.
        if (r.Overrun()) {
            *ctx.reader = r;
            ctx.corrupt = true;
            return 0;
        }
    }
    *ctx.reader = r;
    PadRow(*this, b, band);
    return 0;
}

// Reverses EncodeBandRuns using two streams: the codes come from ctx.reader and the run lengths
// from ctx.sideReader. A mark is noticed without consuming any bits; the zeros are then handed out
// through owed, and the same bits are read again with the first one flipped back.
int TCom0::DecodeBandRuns(int band, TBandCoding& ctx)
{
    uint8_t* b = Band(ctx.current, band);
    const uint8_t* ref = Band(const_cast<uint8_t*>(ctx.reference), band);
    const int w = BandWidth(), h = BandHeight();
    TBitReader& r = *ctx.reader;
    TBitReader& side = *ctx.sideReader;
    uint32_t owed = 0;
    bool invert = false;  // a run was marked by the next code's inverted first bit
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * bandStride + x;
            if (!ctx.MaskSet(y, x)) {
                b[at] = ref[at];
                continue;
            }
            if (owed > 0) {
                b[at] = 0;
                --owed;
                continue;
            }
            const uint32_t bits = r.Peek(15) ^ (invert ? 1u : 0u);
            uint16_t e = ctx.decodeTable[bits & 0xFFu];
            // An empty entry at index 0xFF means the code is longer than 8 bits; the next 7 bits
            // then select from the second part of the table, which is why 15 bits are peeked.
            if (e == 0 && (bits & 0xFFu) == 0xFFu)
                e = ctx.decodeTable[256 + ((bits >> 8) & 0x7Fu)];
            const unsigned s = e & 0xFFFu;
            if (s == 0) {
                const uint32_t n = ReadRun(side, ctx.runTable);
                // A marked run has at least one zero; a length of 0 would also make n - 1 wrap to
                // a huge count.
                if (n == 0) {
                    ctx.corrupt = true;
                    return 0;
                }
                b[at] = 0;
                // This position takes the first zero of the run. With n = 3, the next two masked
                // positions are zeroed without touching either stream.
                owed = n - 1;
                invert = true;
                continue;
            }
            // The top four bits of the entry hold the code length less one, and only now is the
            // code consumed.
            r.Skip((e >> 12) + 1u);
            invert = false;
            b[at] = static_cast<uint8_t>(ctx.offset2 + 2 * s + r.Get(1));
        }
        if (r.Overrun() || side.Overrun()) {
            ctx.corrupt = true;
            return 0;
        }
    }
    // A run that reached the end of the band has no following code to absorb its mark, so the
    // single 0 bit written by the encoder is dropped here, keeping the reader aligned for what
    // follows.
    if (invert)
        r.Skip(1);
    // The skip above can itself pass the end of the data, after the last per-row test.
    if (r.Overrun()) {
        ctx.corrupt = true;
        return 0;
    }
    PadRow(*this, b, band);
    return 0;
}

}  // namespace kelp
