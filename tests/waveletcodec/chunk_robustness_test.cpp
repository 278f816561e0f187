/*
 * Drives the decoder with streams an ordinary encode would not give it: run-coded head bands,
 * truncated extra chunks, bytes damaged at random and chunks with one field set wrong. The damage
 * tests encode a small picture, alter the frame behind its header, decode it with another handle
 * and read lastError and, for aimed damage, errorPlace, errorOffset or errorWord from that handle.
 * Chunk lengths and positions are counted in 32-bit words, and the first chunk starts at word 6,
 * after the 24-byte header. The last two tests check coding with null plane pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "band_coding.h"
#include "codec_test_util.h"
#include "tcom0.h"
#include "tcomn2.h"

using namespace kelp;
using namespace wavtest;

namespace {

constexpr uint16_t k420 = 0x10;
constexpr uint16_t kSwap = 0x100;

// i counts words, so Word(f, 6) reads bytes 24 to 27, the first chunk word. The caller must keep 4
// * i + 4 within f.
uint32_t Word(const std::vector<uint8_t>& f, size_t i) { return LoadWord(f.data() + 4 * i); }

}  // namespace

// 64 x 16 with the extra split, two levels, 4:2:0: the luma head sees 16 x 8 (low band
// 8 x 4), the chroma head 8 x 4 (low band 4 x 2); grey codes every level empty and every
// extra chunk as the single word 1.
TEST(ExtraChunk, FlatGreyWithTheExtraSplitHasTheHandWorkedBytes)
{
    auto v = OpenStream(64, 16, 2 | 8 | k420 | kSwap);
    ASSERT_TRUE(v);
    Picture pic(*v);
    pic.Fill(128);
    auto frame = FrameBuffer(*v, 1);
    // 6 header words, 3 + 2 + 2 for the low bands, 6 level chunks and 3 extras of one word each:
    // 22 words, so 88 bytes, or 0x58 in header word 1.
    ASSERT_EQ(Encode(*v, pic, frame, 5), 88u);
    const std::vector<uint32_t> expected = {
        0xFFFFFFFF, 0x00000058, 0x3D000010, 0, 0, 0x00000001,
        0x13000003, 0, 0, 0x12000002, 0, 0x12000002, 0,
        0x01000001, 0x01000001, 0x01000001, 0x01000001, 0x01000001, 0x01000001,
        0x00000001, 0x00000001, 0x00000001,
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Word(frame, i), expected[i]) << "word " << i;

    // Keeping L = 3 levels drops only the extra chunks, each into 0x01000001.
    uint32_t sum = 0, errors = 0;
    // An extra is one word before and after the cut, so the size stays 88.
    EXPECT_EQ(v->Truncate(frame.data(), 3, &sum, &errors), 88u);
    EXPECT_EQ(errors, 0u);
    // The words after the header add up to 0x3D000010 at first, as word 2 shows; turning three
    // words 1 into 0x01000001 adds 3 x 0x01000000 and gives 0x40000010.
    EXPECT_EQ(sum, 0x40000010u);
    for (size_t i = 19; i < 22; ++i)
        EXPECT_EQ(Word(frame, i), 0x01000001u);
    // Truncate hands the new sum back through its argument, and the test puts it into header word
    // 2 before decoding.
    StoreWord(frame.data() + 8, sum);
    auto dv = OpenStream(64, 16, 2 | 8 | k420 | kSwap);
    Picture out(*dv);
    EXPECT_EQ(Decode(*dv, out, frame), (16u << 16) | 64u);
    EXPECT_EQ(dv->lastError, 0);
    EXPECT_EQ(out.planes[0][5], 128);
}

// The head counts zero runs in single coefficients; the encoder never chooses that form,
// but a decoder that meets it reads it back.
TEST(HeadRuns, RunFormOfTheCoarsestBandsReadsBack)
{
    auto v = OpenStream(256, 128, 3 | k420 | kSwap);
    Picture pic(*v);
    pic.FillPattern(0);
    auto frame = FrameBuffer(*v, 1);
    ASSERT_GT(Encode(*v, pic, frame, 0), 0u);
    TCom0& head = *v->chains[0];
    uint8_t* store = v->stores[v->reference.referenceIndex];  // the frame just coded

    // A code in which symbol 0 alone has one bit.
    uint32_t weights[kCoefSymbols] = {};
    // 1000 outweighs the 63 x 3 = 189 of the other symbols together, which earns symbol 0 the
    // one-bit code checked below. Symbols from 64 up keep weight 0, hence the clipping of each
    // band.
    weights[0] = 1000;
    for (unsigned s = 1; s < 64; ++s)
        weights[s] = 3;
    TCodeDescription desc;
    const int64_t packed = v->coder->BuildCode(kCoefSymbols, weights, desc);
    ASSERT_GE(packed, 0);
    ASSERT_EQ(desc.counts[0], 1);
    ASSERT_EQ(desc.symbols[0], 0);
    uint32_t enc[kCoefSymbols];
    uint16_t dec[kDecodeTableSize], runDec[kDecodeTableSize];
    TCodec::BuildTables(PackedLengthMinus1(uint32_t(packed)), desc, enc, dec);

    for (int band = 0; band < 3; ++band) {
        // Clip the band to symbols below 64 so the code covers it.
        uint8_t* b = head.Band(store, band);
        for (int y = 0; y < head.BandHeight(); ++y)
            for (int x = 0; x < head.BandWidth(); ++x) {
                // The symbol sits above a lowest bit that is kept as it is: 201 is symbol 100 with
                // the bit set and becomes 127, symbol 63 with the bit set.
                uint8_t& f = b[y * head.bandStride + x];
                if ((f >> 1) >= 64)
                    f = static_cast<uint8_t>((63 << 1) | (f & 1));
            }
        std::vector<uint8_t> main(8192), side(4096);
        std::vector<uint32_t> runValues(4096);
        TBitWriter w(main.data(), main.data() + main.size());
        TRunList runs;
        runs.values = runValues.data();
        runs.capacity = runValues.size();
        TBandCoding ctx;
        ctx.current = store;
        ctx.independent = true;
        ctx.writer = &w;
        ctx.encodeTable = enc;
        ctx.runs = &runs;
        // Symbols go to the main stream at once, while runs are only collected: their own code is
        // built from the histogram, which is complete only after the whole band.
        head.EncodeBandRuns(band, ctx);
        w.Flush();
        runs.bandStart[1] = runs.count;
        ASSERT_GT(runs.count, 0u);
        TBitWriter sw(side.data(), side.data() + side.size());
        uint32_t runEnc[kCoefSymbols];
        // The side stream opens with the description of the run code, and the runs follow. Reading
        // keeps that order: ReadDescription leaves sr at the first run, where DecodeBandRuns goes
        // on.
        ASSERT_TRUE(WriteRunCode(*v->coder, sw, runs.histogram[band], runEnc));
        for (size_t i = 0; i < runs.count; ++i)
            PutRun(sw, runEnc, runs.values[i]);
        sw.Flush();

        TBitReader sr(side.data(), sw.Position());
        TCodeDescription runDesc;
        unsigned lm1 = 0;
        ASSERT_EQ(TCodec::ReadDescription(sr, 31, kRunSymbols, runDesc, lm1), TDescriptionStatus::Ok);
        TCodec::BuildTables(lm1, runDesc, nullptr, runDec);

        // After the clipping no field exceeds 127, so one that the decoder leaves at 0xAB cannot
        // pass the comparison below.
        std::vector<uint8_t> target(v->storeBytes, 0xAB);
        TBitReader r(main.data(), w.Position());
        TBandCoding dctx;
        dctx.current = target.data();
        dctx.reference = target.data();
        dctx.independent = true;
        dctx.reader = &r;
        dctx.sideReader = &sr;
        dctx.decodeTable = dec;
        dctx.runTable = runDec;
        dctx.offset2 = 0;
        head.DecodeBandRuns(band, dctx);
        EXPECT_FALSE(dctx.corrupt);
        // Less than a full word may remain, which leaves room for padding after the last code.
        EXPECT_EQ(r.BitsLeft() / 32, 0u);
        const uint8_t* got = head.Band(target.data(), band);
        for (int y = 0; y < head.BandHeight(); ++y)
            for (int x = 0; x < head.BandWidth(); ++x)
                ASSERT_EQ(got[y * head.bandStride + x], b[y * head.bandStride + x])
                    << "band " << band << " at " << x << "," << y;
    }
}

// Frames from archive files can hold any bytes: flipped bits, cut tails and words set to
// boundary values must never make the decoder or the truncation walk read or write
// outside the frame (the buffers are exact-size, so the sanitizer would see it), and a
// failure shows as one of the decoder's error codes.
TEST(Robustness, SeededDamageNeverEscapesTheFrame)
{
    struct Shape {
        uint16_t w, h, flags;
    };
    const Shape shapes[] = {{96, 64, 3 | k420 | kSwap}, {128, 48, 3 | 8 | kSwap}, {45, 33, 4 | 0x30 | kSwap}};
    std::mt19937 rng(4242);
    for (const auto& s : shapes) {
        auto enc = OpenStream(s.w, s.h, s.flags);
        std::vector<std::vector<uint8_t>> frames;
        // Frame 0 asks for a key; the other two leave the choice to the encoder, so the set can
        // hold delta frames too.
        for (int t = 0; t < 3; ++t) {
            Picture pic(*enc);
            pic.FillPattern(t);
            auto f = FrameBuffer(*enc, t == 0 ? 1 : 0);
            const uint32_t size = Encode(*enc, pic, f, t * 4, 4);
            ASSERT_GT(size, 0u);
            f.resize(size);
            frames.push_back(f);
        }
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> f = frames[rng() % frames.size()];
            switch (round % 3) {
            case 0:
                // One to five single-bit flips: round 9 makes 1 + 9 % 5 = 5. They start at byte
                // 24, so the header stays intact.
                for (int k = 0; k < 1 + round % 5; ++k)
                    f[24 + rng() % (f.size() - 24)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                // Keeps the header and 0 to n - 1 of the n words behind it; a frame of 88 bytes
                // has n = 16 and is cut to 24 up to 84 bytes. The length at byte 4 must follow,
                // because the decoder gets only a pointer and would otherwise go by the old end.
                f.resize(24 + 4 * (rng() % ((f.size() - 24) / 4)));
                StoreWord(f.data() + 4, static_cast<uint32_t>(f.size()));
                break;
            default:
                // Read as a chunk word, 0x00FFFFFF states the greatest length 24 bits can hold,
                // and 0x8F000005 states run form (bit 31) with a length of 5. The word hit may
                // just as well be payload.
                StoreWord(f.data() + 24 + 4 * (rng() % ((f.size() - 24) / 4)), (rng() & 1) ? 0x00FFFFFFu : 0x8F000005u);
                break;
            }
            // A new decoder in each round keeps the damage of one round out of the next.
            auto dec = OpenStream(s.w, s.h, s.flags);
            for (uint32_t r = 0; r <= 3; ++r) {
                Picture out(*dec, r);
                // The intact key goes first for each r, so that a damaged delta frame has a
                // reference to build on.
                Decode(*dec, out, frames[0], r);
                const uint32_t result = Decode(*dec, out, f, r);
                // The return value is the size for r whatever the damage, so only lastError tells
                // a failed decode from a good one. Its codes are zero or negative, with
                // kErrCorruptFrame the lowest accepted.
                EXPECT_EQ(result, dec->ReportedSize(r));
                EXPECT_LE(dec->lastError, 0);
                EXPECT_GE(dec->lastError, kErrCorruptFrame);
            }
            // Truncate rewrites its buffer in place, so it works on a copy.
            std::vector<uint8_t> cut = f;
            uint32_t errors = 0;
            const uint32_t size = dec->Truncate(cut.data(), 1 + rng() % 3, nullptr, &errors);
            EXPECT_LE(size, f.size());
        }
    }
}

TEST(Robustness, ChunkPastTheFrameEndIsACorruptFrame)
{
    auto enc = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(1);
    auto f = FrameBuffer(*enc, 1);
    const uint32_t size = Encode(*enc, pic, f, 0);
    // Cut the frame inside plane 0's level-0 chunk (after the three low bands).
    size_t at = 6;
    // The low 24 bits of a chunk word give the chunk's length with that word counted in, so adding
    // them steps to the next chunk.
    for (int i = 0; i < 3; ++i)
        at += Word(f, at) & 0xFFFFFF;
    ASSERT_GT(Word(f, at) & 0xFFFFFF, 2u);
    // Leaves the chunk word and one more. As the stated length was just asserted to exceed 2, the
    // chunk must run past the new end.
    f.resize(4 * (at + 2));
    StoreWord(f.data() + 4, static_cast<uint32_t>(f.size()));
    ASSERT_LT(f.size(), size);
    auto dec = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture out(*dec);
    EXPECT_EQ(Decode(*dec, out, f), (64u << 16) | 96u);
    EXPECT_EQ(dec->lastError, kErrCorruptFrame);
    // Place 1 stands for level 0. The offset counts words from the end of the header, hence at -
    // 6.
    EXPECT_EQ(dec->errorPlace, 1u);
    EXPECT_EQ(dec->errorOffset, at - 6);
}

namespace {

// Offsets (in words from the frame start) of every level chunk of an interleaved frame.
std::vector<size_t> LevelChunks(const std::vector<uint8_t>& f, int planes, int levels)
{
    // Steps over one low band per plane, then lists the chunks level by level, so entry i * planes
    // + p is level i of plane p: with 3 planes, entry 7 is level 2 of plane 1. The frame must be
    // intact and hold that many chunks, since the lengths in it are the walk's only guide.
    std::vector<size_t> at;
    size_t w = 6;
    for (int p = 0; p < planes; ++p)
        w += Word(f, w) & 0xFFFFFF;
    for (int i = 0; i < planes * levels; ++i) {
        at.push_back(w);
        w += Word(f, w) & 0xFFFFFF;
    }
    return at;
}

}  // namespace

TEST(Robustness, SideTableAndCodeChecksGiveTheirErrorCodes)
{
    auto enc = OpenStream(176, 144, 4 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(0);
    auto frame = FrameBuffer(*enc, 1);
    ASSERT_GT(Encode(*enc, pic, frame, 12), 0u);
    const auto chunks = LevelChunks(frame, 3, 4);
    size_t run = 0;
    // Bit 31 marks run form. More than 4 words are needed because the third case overwrites words
    // run + 1 to run + 3, and the last word must stay apart from them: with n = 5 it is run + 4.
    for (size_t at : chunks)
        if (at >= 6 + 3 && (Word(frame, at) & 0x80000000u) && (Word(frame, at) & 0xFFFFFF) > 4) {
            run = at;
            break;
        }
    ASSERT_NE(run, 0u) << "no chunk in run form";
    const uint32_t n = Word(frame, run) & 0xFFFFFF;
    // The last word of a chunk in run form holds the offset of its side table and a check nibble.
    const size_t last = run + n - 1;

    struct Row {
        const char* what;
        int32_t error;
        size_t errorAt;
    };
    const Row rows[] = {
        {"side offset equal to the length, valid nibble", kErrSideOffset, last},
        {"side word with a wrong nibble", kErrBadSideTable, last},
        {"code declaring 8 x 127 symbols", kErrTooManySymbols, last},
    };
    for (int k = 0; k < 3; ++k) {
        auto f = frame;
        if (k == 0) {
            // Offset n points just past the chunk's n words, so the nibble passes and the range is
            // what fails.
            StoreWord(f.data() + 4 * last, MakeChunkWord(n));
        } else if (k == 1) {
            // Flips one bit of the top byte and leaves the 24-bit offset as it was.
            StoreWord(f.data() + 4 * last, Word(f, last) ^ 0x01000000u);
        } else {
            // The forged code takes 6 + 4 + 3 + 8 x 7 = 69 bits, so three words are replaced. It
            // declares 8 x 127 = 1016 symbols.
            uint8_t bits[16] = {};
            TBitWriter w(bits, bits + sizeof(bits));
            w.Put(Word(f, run + 1) & 63u, 6);  // keep the quality field
            w.Put(7, 4);                        // L = 8
            w.Put(7, 3);                        // m = 7
            for (int i = 0; i < 8; ++i)
                w.Put(127, 7);
            w.Flush();
            for (int i = 0; i < 3; ++i)
                StoreWord(f.data() + 4 * (run + 1 + i), LoadWord(bits + 4 * i));
        }
        auto dec = OpenStream(176, 144, 4 | k420 | kSwap);
        Picture out(*dec);
        Decode(*dec, out, f);
        EXPECT_EQ(dec->lastError, rows[k].error) << rows[k].what;
        // All three cases are reported at the side word, even the third, where the words changed
        // are at the chunk's start.
        EXPECT_EQ(dec->errorOffset, rows[k].errorAt - 6) << rows[k].what;
        EXPECT_EQ(dec->errorWord, Word(f, rows[k].errorAt)) << rows[k].what;
    }
}

TEST(CodecFrame, GreyFrameReadsOnlyTheFirstPlane)
{
    auto enc = OpenStream(96, 64, 3 | k420 | kSwap);
    auto dec = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(5);
    // With flag 4 only plane 0 is coded, so both sides can pass null for the chroma planes.
    auto frame = FrameBuffer(*enc, 1 | 4);
    uint8_t* only[3] = {pic.Ptrs(0), nullptr, nullptr};
    const uint32_t size = enc->Encode(only, frame.data(), 2, 0, nullptr);
    ASSERT_GT(size, 0u);
    Picture out(*dec);
    uint8_t* outOnly[3] = {out.Ptrs(0), nullptr, nullptr};
    EXPECT_EQ(dec->Decode(outOnly, frame.data(), 0, 0, nullptr), (64u << 16) | 96u);
    EXPECT_EQ(dec->lastError, 0);
    EXPECT_GT(Psnr(pic, out, 0), 40.0);
    // Only plane 0's chunks: one low band and three level chunks.
    EXPECT_EQ(LevelChunks(frame, 1, 3).back() + (Word(frame, LevelChunks(frame, 1, 3).back()) & 0xFFFFFF),
              size / 4);
}

TEST(CodecFrame, MissingChromaPointerLeavesThatPlaneAlone)
{
    auto enc = OpenStream(96, 64, 3 | k420 | kSwap);
    auto dec = OpenStream(96, 64, 3 | k420 | kSwap);
    Picture pic(*enc);
    pic.FillPattern(1);
    auto frame = FrameBuffer(*enc, 1);
    ASSERT_GT(Encode(*enc, pic, frame, 2), 0u);
    Picture out(*dec);
    // Plane 2 follows plane 1 within every level, so a good plane 2 shows that plane 1's chunks
    // are stepped over correctly when its pointer is null.
    uint8_t* ptrs[3] = {out.Ptrs(0), nullptr, out.Ptrs(2)};
    EXPECT_EQ(dec->Decode(ptrs, frame.data(), 0, 0, nullptr), (64u << 16) | 96u);
    EXPECT_GT(Psnr(pic, out, 0), 40.0);
    EXPECT_GT(Psnr(pic, out, 2), 40.0);
}
