// Wavelet frames from archive files: the decoder (whole and reduced) and the
// truncation walk must survive any bytes. Input: byte 0 picks the stream, byte 1
// the reduction and the levels kept, the rest is the frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode.h"
#include "frame_format.h"
#include "tvideo.h"

using namespace kelp;

namespace {

struct StreamShape {
    uint16_t width, height, flags;
};

// Small streams covering the level kinds: plain 4:2:0, the extra split with 4:2:2,
// odd sizes with full-size chroma, and the shortest chain.
constexpr StreamShape kShapes[] = {
    {64, 48, 3 | 0x10 | 0x100},
    {96, 40, 2 | 8 | 0x00 | 0x100},
    {45, 33, 4 | 0x30 | 0x100},
    {40, 24, 2 | 0x10},
};

TVideo* Open(const StreamShape& s)
{
    uint8_t h[64] = {};
    const uint32_t w0 = 0xCAEC0Du | (0x20u << 24);
    std::memcpy(h, &w0, 4);
    StoreHalf(h + 4, s.flags);
    StoreHalf(h + 6, s.width);
    StoreHalf(h + 8, s.width);
    StoreHalf(h + 10, s.height);
    return TVideo::Open(h);
}

struct Planes {
    std::vector<uint8_t> bytes[3];
    uint8_t* ptr[3];
    explicit Planes(const TVideo& v)
    {
        for (int p = 0; p < 3; ++p) {
            const TPlaneGeometry g = v.InputGeometry(p);
            bytes[p].assign(static_cast<size_t>(g.stride) * (g.height + 4) + 16, 0);
            ptr[p] = bytes[p].data();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + kFrameHeaderSize)
        return 0;
    const StreamShape& shape = kShapes[data[0] % std::size(kShapes)];
    const unsigned choice = data[1];
    std::vector<uint8_t> frame(data + 2, data + size);
    // A reader hands over only frames whose stated size fits what it read.
    if ((LoadWord(frame.data() + 4) & ~3u) > frame.size())
        return 0;

    TVideo* v = Open(shape);
    if (!v)
        return 0;
    // The plain decoder beside it must give the same pictures, stores and error.
    TVideo* plain = Open(shape);
    if (!plain) {
        TVideo::Close(v);
        return 0;
    }
    plain->plainDecode = true;
    Planes out(*v);
    Planes plainOut(*plain);
    // A key frame first, so that delta frames have a reference to copy from.
    for (uint32_t r : {choice & 7u, (choice >> 3) & 7u}) {
        v->Decode(out.ptr, frame.data(), 0, r, nullptr);
        plain->Decode(plainOut.ptr, frame.data(), 0, r, nullptr);
        if (v->lastError != plain->lastError)
            __builtin_trap();
        for (int p = 0; p < 3; ++p)
            if (out.bytes[p] != plainOut.bytes[p])
                __builtin_trap();
        if (std::memcmp(v->Store(0), plain->Store(0), 2 * static_cast<size_t>(v->storeBytes)) != 0)
            __builtin_trap();
    }
    TVideo::Close(plain);
    const int32_t error = v->lastError;
    if (error > 0 || error < -6)
        __builtin_trap();

    std::vector<uint8_t> cut = frame;
    uint32_t sum = 0, errors = 0;
    const uint32_t newSize = v->Truncate(cut.data(), (choice >> 5) & 7, &sum, &errors);
    if (newSize > 0 && errors == 0) {
        if (newSize > frame.size())
            __builtin_trap();
        StoreWord(cut.data() + 4, newSize);
        v->Decode(out.ptr, cut.data(), 0, 0, nullptr);
    }
    TVideo::Close(v);
    return 0;
}

// Seeds: key and delta frames of every stream shape at a few qualities.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds)
{
    for (size_t s = 0; s < std::size(kShapes); ++s) {
        TVideo* v = Open(kShapes[s]);
        if (!v)
            continue;
        Planes in(*v);
        for (int t = 0; t < 3; ++t) {
            for (int p = 0; p < 3; ++p)
                for (size_t i = 0; i < in.bytes[p].size(); ++i)
                    in.bytes[p][i] = static_cast<uint8_t>((i * (3 + p) + t * 11 + (i / 37) * 50) & 0xFF);
            std::vector<uint8_t> frame(static_cast<size_t>(WorstCaseFrameBytes(*v)), 0);
            StoreWord(frame.data(), 0xFFFFFFFFu);
            StoreHalf(frame.data() + 20, t == 0 ? 1 : 0);
            const uint32_t size = EncodeFrame(*v, in.ptr, frame.data(), frame.size(), t * 6u, 16, nullptr);
            if (size == 0)
                continue;
            std::vector<uint8_t> seed = {static_cast<uint8_t>(s), static_cast<uint8_t>(t * 37)};
            seed.insert(seed.end(), frame.begin(), frame.begin() + size);
            seeds.push_back(std::move(seed));
        }
        TVideo::Close(v);
    }
}
