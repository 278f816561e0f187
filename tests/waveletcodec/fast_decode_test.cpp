// The decoder's fast paths (unit tables, vector dequantisation and lifting) against the
// plain per-symbol, scalar paths: same pictures, same stores, same errors, for hand-worked
// frames, a table of encoded frames and damaged copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "band_coding.h"
#include "block_decode.h"
#include "codec_test_util.h"

using namespace kelp;
using namespace wavtest;

namespace {

constexpr uint16_t kExtra = 0x08;
constexpr uint16_t k420 = 0x10;
constexpr uint16_t k444 = 0x30;
constexpr uint16_t kSwap = 0x100;
constexpr uint16_t kKey = 1;

struct Stream {
    uint16_t width, height, flags;
};

// Decodes 'frames' in order on a fast and a plain handle and compares every picture,
// store and last error.
void ExpectSameDecodes(const Stream& s, const std::vector<std::vector<uint8_t>>& frames, uint32_t reduce,
                       const std::string& what)
{
    auto fast = OpenStream(s.width, s.height, s.flags);
    auto plain = OpenStream(s.width, s.height, s.flags);
    ASSERT_TRUE(fast && plain);
    plain->plainDecode = true;
    for (size_t k = 0; k < frames.size(); ++k) {
        Picture a(*fast, reduce), b(*plain, reduce);
        a.Fill(1);
        b.Fill(1);
        const uint32_t ra = Decode(*fast, a, frames[k], reduce);
        const uint32_t rb = Decode(*plain, b, frames[k], reduce);
        ASSERT_EQ(ra, rb) << what << " frame " << k;
        ASSERT_EQ(fast->lastError, plain->lastError) << what << " frame " << k;
        for (int p = 0; p < 3; ++p)
            ASSERT_EQ(a.planes[p], b.planes[p]) << what << " frame " << k << " plane " << p << " reduce " << reduce;
        for (int st = 0; st < 2; ++st)
            ASSERT_EQ(0, std::memcmp(fast->Store(st), plain->Store(st), fast->storeBytes))
                << what << " frame " << k << " store " << st;
    }
}

void FillNoisy(Picture& pic, uint32_t seed, int sigma, int t)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (int p = 0; p < 3; ++p) {
        const auto& g = pic.geometry[p];
        for (uint32_t y = 0; y < g.height; ++y)
            for (uint32_t x = 0; x < g.width; ++x) {
                double v = 60 + (x * 97 + y * 31) % 140 + 30 * std::sin(0.05 * x + 0.07 * y + p);
                if (x > g.width / 3 + 2 * t && x < g.width / 2 + 2 * t && y > g.height / 4 && y < g.height / 2)
                    v = 230;  // a moving box
                v += noise(rng);
                pic.planes[p][y * g.stride + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    }
}

std::vector<std::vector<uint8_t>> EncodeClip(const Stream& s, unsigned q, int sigma, int frames, int keyEvery = 4)
{
    auto enc = OpenStream(s.width, s.height, s.flags);
    std::vector<std::vector<uint8_t>> out;
    for (int t = 0; t < frames; ++t) {
        Picture pic(*enc);
        FillNoisy(pic, 100 + t, sigma, t);
        auto frame = FrameBuffer(*enc, t % keyEvery == 0 ? kKey : 0);
        const uint32_t size = Encode(*enc, pic, frame, q, 16);
        EXPECT_GT(size, 24u);
        frame.resize(std::max<size_t>(size, frame.size()));
        out.push_back(frame);
    }
    return out;
}

std::string Name(const Stream& s, unsigned q)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " flags " + std::to_string(s.flags) + " q " +
           std::to_string(q);
}

const Stream kStreams[] = {
    {176, 144, 4 | k420 | kSwap},     {320, 96, 5 | kExtra | k420 | kSwap}, {101, 37, 3 | k444 | kSwap},
    {90, 50, 2 | kSwap},              {202, 50, 2 | kExtra | kSwap},        {256, 130, 5 | k420},
    {64, 9, 2 | kExtra | k444 | kSwap}, {2, 2, 2 | kSwap},
};

}  // namespace

TEST(FastDecode, HandWorkedGreyFrameDecodesTheSame)
{
    const std::vector<uint32_t> words = {
        0xFFFFFFFF, 0x00000058, 0x40000010, 0x00000000, 0x00000000, 0x00000001, 0x13000003, 0x00000000,
        0x00000000, 0x12000002, 0x00000000, 0x12000002, 0x00000000, 0x01000001, 0x01000001, 0x01000001,
        0x01000001, 0x01000001, 0x01000001, 0x01000001, 0x01000001, 0x01000001,
    };
    std::vector<uint8_t> frame(words.size() * 4);
    std::memcpy(frame.data(), words.data(), frame.size());
    const Stream s{64, 32, 3 | k420 | kSwap};
    for (uint32_t r = 0; r <= 3; ++r)
        ExpectSameDecodes(s, {frame}, r, "hand-worked grey");
}

TEST(FastDecode, EncodedClipsDecodeTheSameAtEveryReduction)
{
    for (const Stream& s : kStreams) {
        for (unsigned q : {0u, 8u, 24u, 60u}) {
            const auto frames = EncodeClip(s, q, q == 8 ? 3 : 12, 6);
            auto probe = OpenStream(s.width, s.height, s.flags);
            for (uint32_t r = 0; r <= static_cast<uint32_t>(probe->levels); ++r)
                ExpectSameDecodes(s, frames, r, Name(s, q));
        }
    }
}

// Damaged frames take the same path through both decoders: same bytes up to the same stop.
TEST(FastDecode, DamagedFramesStopAlikeWithTheSamePicture)
{
    std::mt19937 rng(99);
    for (const Stream& s : kStreams) {
        const auto frames = EncodeClip(s, 24, 12, 4);
        for (int k = 0; k < 40; ++k) {
            std::vector<std::vector<uint8_t>> damaged = frames;
            for (auto& f : damaged) {
                const uint32_t size = LoadWord(f.data() + 4) & ~3u;
                for (int flips = 0; flips < 3; ++flips) {
                    const size_t at = 24 + rng() % (size - 24);
                    f[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                }
            }
            ExpectSameDecodes(s, damaged, 0, Name(s, 24) + " damaged " + std::to_string(k));
        }
    }
}

// Pictures large enough for the widest unit table (chunks of more than 32768 units), whole
// and damaged, key and delta frames, with and without the extra split.
TEST(FastDecode, LargeFramesWithTheWidestTableDecodeTheSame)
{
    const Stream large[] = {{720, 408, 5 | k420 | kSwap}, {1344, 272, 4 | kExtra | k420}};
    std::mt19937 rng(41);
    for (const Stream& s : large) {
        for (unsigned q : {8u, 24u}) {
            const auto frames = EncodeClip(s, q, 12, 5);
            ExpectSameDecodes(s, frames, 0, Name(s, q));
            ExpectSameDecodes(s, frames, 2, Name(s, q) + " reduced");
            for (int k = 0; k < 6; ++k) {
                std::vector<std::vector<uint8_t>> damaged = frames;
                for (auto& f : damaged) {
                    const uint32_t size = LoadWord(f.data() + 4) & ~3u;
                    for (int flips = 0; flips < 2; ++flips) {
                        const size_t at = 24 + rng() % (size - 24);
                        f[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    }
                }
                ExpectSameDecodes(s, damaged, 0, Name(s, q) + " damaged " + std::to_string(k));
            }
        }
    }
}

// Planes that go flat and busy again from frame to frame: a flat plane's levels come as
// empty chunks, and bands a frame leaves unwritten are cleared only when an earlier frame
// wrote them into that store. Pictures and both stores as the plain decoder's after each
// frame, key frames only and with delta frames, whole and reduced.
TEST(FastDecode, PlanesTurningFlatAndBusyLeaveTheSameStores)
{
    const Stream streams[] = {{176, 144, 4 | k420 | kSwap}, {320, 96, 5 | kExtra | k420}};
    const bool flat[] = {false, true, true, false, true, false, false, true, true, true, false, true};
    for (const Stream& s : streams) {
        for (int keyEvery : {1, 3}) {
            auto enc = OpenStream(s.width, s.height, s.flags);
            ASSERT_TRUE(enc);
            std::vector<std::vector<uint8_t>> frames;
            for (int t = 0; t < static_cast<int>(std::size(flat)); ++t) {
                Picture pic(*enc);
                FillNoisy(pic, 300 + t, 10, t);
                // The chroma planes (and in every other flat frame the luma too) go flat.
                for (int p = (flat[t] && t % 2 == 0) ? 0 : 1; flat[t] && p < 3; ++p)
                    std::fill(pic.planes[p].begin(), pic.planes[p].end(), 128);
                auto frame = FrameBuffer(*enc, t % keyEvery == 0 ? kKey : 0);
                const uint32_t size = Encode(*enc, pic, frame, 24, 16);
                ASSERT_GT(size, 24u);
                frames.push_back(frame);
            }
            const std::string what = Name(s, 24) + " key every " + std::to_string(keyEvery);
            ExpectSameDecodes(s, frames, 0, what);
            ExpectSameDecodes(s, frames, 2, what + " reduced");
        }
    }
}

// The reduction changing from frame to frame (levels left out in one frame, read in the
// next, key and delta frames alike): the same pictures and stores as the plain decoder.
TEST(FastDecode, ReductionsChangingFromFrameToFrameDecodeTheSame)
{
    const uint32_t cycle[] = {0, 2, 1, 0, 3, 0, 1, 1, 4, 2, 0, 5};
    const Stream streams[] = {{176, 144, 4 | k420 | kSwap}, {320, 96, 5 | kExtra | k420 | kSwap}, {256, 130, 5 | k420}};
    for (const Stream& s : streams) {
        for (int keyEvery : {4, 1}) {  // with delta frames, and key frames only
            const auto frames = EncodeClip(s, 24, 12, 12, keyEvery);
            auto fast = OpenStream(s.width, s.height, s.flags);
            auto plain = OpenStream(s.width, s.height, s.flags);
            ASSERT_TRUE(fast && plain);
            plain->plainDecode = true;
            for (size_t k = 0; k < frames.size(); ++k) {
                const uint32_t r = cycle[k % std::size(cycle)] % (static_cast<uint32_t>(fast->levels) + 1);
                const std::string what = Name(s, 24) + " key every " + std::to_string(keyEvery) + " frame " +
                                         std::to_string(k) + " reduce " + std::to_string(r);
                Picture a(*fast, r), b(*plain, r);
                a.Fill(1);
                b.Fill(1);
                ASSERT_EQ(Decode(*fast, a, frames[k], r), Decode(*plain, b, frames[k], r)) << what;
                ASSERT_EQ(fast->lastError, plain->lastError) << what;
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(a.planes[p], b.planes[p]) << what << " plane " << p;
                for (int st = 0; st < 2; ++st)
                    ASSERT_EQ(0, std::memcmp(fast->Store(st), plain->Store(st), fast->storeBytes))
                        << what << " store " << st;
            }
        }
    }
}

// A handle that encodes (and so writes padding no decode writes) and then decodes a key
// frame holds the picture and store of a handle that only decodes, the plain way.
TEST(FastDecode, DecodingAfterEncodingOnOneHandleLeavesTheSameStores)
{
    for (const Stream& s : {Stream{176, 144, 4 | k420 | kSwap}, Stream{202, 50, 2 | kExtra | kSwap}}) {
        const auto frames = EncodeClip(s, 24, 12, 6);
        auto both = OpenStream(s.width, s.height, s.flags);
        auto plain = OpenStream(s.width, s.height, s.flags);
        ASSERT_TRUE(both && plain);
        plain->plainDecode = true;
        for (size_t k = 0; k < frames.size(); k += 4) {  // the key frames
            // Encode a different picture first on the same handle, into a frame thrown away.
            Picture src(*both);
            src.FillPattern(static_cast<int>(k));
            auto scratch = FrameBuffer(*both, kKey);
            ASSERT_GT(Encode(*both, src, scratch, 8, 16), 24u);
            // Twice: key frames swap the stores, so one of the two decodes lands in the store
            // the encoder wrote last.
            for (int twice = 0; twice < 2; ++twice) {
                Picture a(*both), b(*plain);
                Decode(*both, a, frames[k]);
                Decode(*plain, b, frames[k]);
                ASSERT_EQ(both->lastError, plain->lastError);
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(a.planes[p], b.planes[p]) << Name(s, 24) << " frame " << k << " plane " << p;
                ASSERT_EQ(0, std::memcmp(both->Store(both->shownIndex), plain->Store(plain->shownIndex),
                                         both->storeBytes))
                    << Name(s, 24) << " frame " << k << " decode " << twice;
            }
        }
    }
}

namespace {

// What the decode callback saw: the first picture's bytes as they stood when it ran.
std::vector<uint8_t>* g_seenPlane = nullptr;
const uint8_t* g_watchedPlane = nullptr;
size_t g_watchedBytes = 0;

void RecordPlane()
{
    g_seenPlane->assign(g_watchedPlane, g_watchedPlane + g_watchedBytes);
}

}  // namespace

// A whole key frame rebuilds each plane as soon as its levels are read, unless a callback
// runs between reading and writing the planes. Both ways give the same pictures, stores
// and errors, whole, damaged and grey, and with a callback no plane is written before it.
TEST(FastDecode, KeyFramesDecodeAlikeWithAndWithoutACallback)
{
    const Stream streams[] = {{176, 144, 4 | k420 | kSwap}, {256, 130, 5 | k420}, {90, 50, 2 | kSwap},
                              {101, 37, 3 | k444 | kSwap}};
    std::mt19937 rng(7);
    for (const Stream& s : streams) {
        auto frames = EncodeClip(s, 24, 12, 4, 1);
        for (int k = 0; k < 12; ++k) {  // damaged copies: stops in any level of any plane
            std::vector<uint8_t> f = frames[k % 4];
            const uint32_t size = LoadWord(f.data() + 4) & ~3u;
            f[24 + rng() % (size - 24)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            frames.push_back(f);
        }
        std::vector<uint8_t> grey = frames[0];
        StoreHalf(grey.data() + kFrameFlagsAt, static_cast<uint16_t>(LoadHalf(grey.data() + kFrameFlagsAt) | kFrameGrey));
        frames.push_back(grey);

        auto direct = OpenStream(s.width, s.height, s.flags);
        auto called = OpenStream(s.width, s.height, s.flags);
        ASSERT_TRUE(direct && called);
        for (size_t k = 0; k < frames.size(); ++k) {
            const std::string what = Name(s, 24) + " frame " + std::to_string(k);
            Picture a(*direct), b(*called);
            a.Fill(1);
            b.Fill(1);
            std::vector<uint8_t> seen;
            g_seenPlane = &seen;
            g_watchedPlane = b.planes[0].data();
            g_watchedBytes = b.planes[0].size();
            auto pa = a.Pointers();
            auto pb = b.Pointers();
            const uint32_t ra = direct->Decode(pa.data(), frames[k].data(), 0, 0, nullptr);
            const uint32_t rb = called->Decode(pb.data(), frames[k].data(), 0, 0, RecordPlane);
            ASSERT_EQ(ra, rb) << what;
            ASSERT_EQ(direct->lastError, called->lastError) << what;
            ASSERT_EQ(seen, std::vector<uint8_t>(b.planes[0].size(), 1)) << what;
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(a.planes[p], b.planes[p]) << what << " plane " << p;
            for (int st = 0; st < 2; ++st)
                ASSERT_EQ(0, std::memcmp(direct->Store(st), called->Store(st), direct->storeBytes))
                    << what << " store " << st;
        }
    }
}

// The unit table decides exactly what the symbol-by-symbol reader would, for any bits and
// any code a chunk may describe, complete or not.
TEST(FastDecode, UnitReaderMatchesTheSymbolReaderOnRandomBits)
{
    std::mt19937 rng(7);
    TCodec codec;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> weights(129, 0);
        const unsigned used = 1 + rng() % 128;
        for (unsigned i = 0; i < used; ++i)
            weights[rng() % 129] = 1 + (rng() % 4 == 0 ? rng() % 100000 : rng() % 30);
        TCodeDescription desc;
        const int64_t packed = codec.BuildCode(129, weights.data(), desc);
        ASSERT_GE(packed, 0);
        uint16_t decodeTable[kDecodeTableSize];
        unsigned lengthMinus1 = PackedLengthMinus1(static_cast<uint32_t>(packed));
        if (round % 5 == 4 && lengthMinus1 > 0) {
            // A foreign description: drop some codes, leaving holes in the code space.
            for (unsigned d = 0; d < 16; ++d)
                desc.counts[d] = static_cast<uint8_t>(desc.counts[d] / 2);
        }
        TCodec::BuildTables(lengthMinus1, desc, nullptr, decodeTable);
        const unsigned offset2 = 2 * (rng() % 64);
        TBlockTable table;
        table.Build(decodeTable, offset2, 8 + round % 5);

        std::vector<uint8_t> bits(4096);
        for (auto& b : bits)
            b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
        TBitReader slow(bits.data(), bits.data() + bits.size());
        TBitReader fast = slow;
        for (int u = 0; u < 800; ++u) {
            uint8_t expected[4];
            ReadUnit(slow, decodeTable, offset2, expected);
            const uint32_t got = ReadUnitFast(fast, table.Entries(), table.Mask(), decodeTable, offset2);
            uint32_t want;
            std::memcpy(&want, expected, 4);
            ASSERT_EQ(got, want) << "round " << round << " unit " << u;
            ASSERT_EQ(fast.Consumed(), slow.Consumed()) << "round " << round << " unit " << u;
        }
    }
}

// The bit reader against bits picked out one by one, across the end of its range.
TEST(FastDecode, BitReaderMatchesBitByBitReading)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        const size_t words = rng() % 12;
        std::vector<uint8_t> buf(words * 4 + 3 + 8);
        for (auto& b : buf)
            b = static_cast<uint8_t>(rng());
        const size_t limitBits = words * 32;
        TBitReader r(buf.data(), buf.data() + words * 4 + 3);  // a partial word is not read
        uint64_t pos = 0;
        auto bitAt = [&](uint64_t i) -> uint32_t { return i < limitBits ? (buf[i / 8] >> (i % 8)) & 1u : 0u; };
        for (int step = 0; step < 60; ++step) {
            const unsigned n = rng() % 33;
            uint32_t want = 0;
            for (unsigned k = 0; k < n; ++k)
                want |= bitAt(pos + k) << k;
            if (rng() % 2) {
                ASSERT_EQ(r.Peek(n), want);
                r.Skip(n);
            } else {
                ASSERT_EQ(r.Get(n), want);
            }
            pos += n;
            ASSERT_EQ(r.Overrun(), pos > limitBits) << "round " << round << " step " << step;
            ASSERT_EQ(r.BitsLeft(), pos >= limitBits ? 0 : limitBits - pos);
        }
    }
}
