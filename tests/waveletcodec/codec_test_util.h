/*
 * Gives the coding tests an owned stream handle, pictures laid out from its geometry, a prepared
 * frame buffer and short calls to encode and decode. A test opens a handle, builds a Picture from
 * it, fills it and encodes into a FrameBuffer, then decodes into another Picture and compares the
 * two.
 */
#pragma once
// A stream handle with its planes and frame buffer, for the coding tests.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "encode.h"
#include "frame_format.h"
#include "tvideo.h"
#include "wavelet_test_util.h"

namespace wavtest {

struct VideoCloser {
    void operator()(kelp::TVideo* v) const { kelp::TVideo::Close(v); }
};
using VideoPtr = std::unique_ptr<kelp::TVideo, VideoCloser>;

// A pitch of 0 means the width itself. If Open gives null the pointer is empty, so check it before
// use.
inline VideoPtr OpenStream(uint16_t width, uint16_t height, uint16_t flags, uint16_t pitch = 0)
{
    const auto h = MakeHeader(width, height, pitch ? pitch : width, flags);
    return VideoPtr(kelp::TVideo::Open(h.data()));
}

// Three planes laid out as the stream reads and writes them at full size.
struct Picture {
    std::vector<std::vector<uint8_t>> planes;
    std::vector<kelp::TPlaneGeometry> geometry;

    // Only the geometry is taken from v, which is not kept. A nonzero reduce lays the planes out
    // for a decode with that same value. Each plane starts zeroed and has 16 spare bytes after its
    // last row.
    Picture(const kelp::TVideo& v, uint32_t reduce = 0)
    {
        for (int p = 0; p < 3; ++p) {
            const kelp::TPlaneGeometry g = reduce ? v.OutputGeometry(p, reduce) : v.InputGeometry(p);
            geometry.push_back(g);
            planes.emplace_back(static_cast<size_t>(g.stride) * g.height + 16, 0);
        }
    }
    uint8_t* Ptrs(int p) { return planes[p].data(); }
    std::array<uint8_t*, 3> Pointers() { return {planes[0].data(), planes[1].data(), planes[2].data()}; }

    // A moving test pattern: gradients, a box and some texture.
    void FillPattern(int t)
    {
        for (int p = 0; p < 3; ++p) {
            const auto& g = geometry[p];
            for (uint32_t y = 0; y < g.height; ++y)
                for (uint32_t x = 0; x < g.width; ++x) {
                    int v = static_cast<int>((x * 3 + y * 2 + 7 * t) % 256);
                    // The box moves right by one sample per t and is 40, 100 or 160 by plane. For
                    // 176 x 144 at t = 0 it covers x 45 to 87 and y 49 to 71.
                    if (x > g.width / 4 + t && x < g.width / 2 + t && y > g.height / 3 && y < g.height / 2)
                        v = 40 + 60 * p;
                    // The texture adds up to 20 either way, so v can leave 0 to 255 and is
                    // clamped.
                    v += static_cast<int>(20 * std::sin(x * 0.3 + p) * std::cos(y * 0.2));
                    planes[p][y * g.stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
        }
    }
    void Fill(uint8_t value)
    {
        for (auto& pl : planes)
            std::fill(pl.begin(), pl.end(), value);
    }
};

// PSNR over the visible samples of plane p.
inline double Psnr(const Picture& a, const Picture& b, int p)
{
    const auto& g = a.geometry[p];
    double se = 0;
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x) {
            const double d = double(a.planes[p][y * g.stride + x]) - double(b.planes[p][y * g.stride + x]);
            se += d * d;
        }
    // Equal planes would divide by zero, so 99 stands for them. A mean squared error of 1 gives
    // about 48.1 dB.
    if (se == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 * g.width * g.height / se);
}

// A frame buffer with the caller's header already in place.
inline std::vector<uint8_t> FrameBuffer(const kelp::TVideo& v, uint16_t frameFlags, size_t capacity = 0)
{
    std::vector<uint8_t> f(capacity ? capacity : static_cast<size_t>(kelp::WorstCaseFrameBytes(v)), 0);
    kelp::StoreWord(f.data(), 0xFFFFFFFFu);
    // The frame flags sit at byte 20; capacity 0 means the worst-case size for v.
    kelp::StoreHalf(f.data() + 20, frameFlags);
    return f;
}

inline uint32_t Encode(kelp::TVideo& v, Picture& pic, std::vector<uint8_t>& frame, unsigned q,
                       uint32_t threshold = 0)
{
    // No capacity is passed on, so frame must have room for the worst case.
    auto ptrs = pic.Pointers();
    const uint32_t size = v.Encode(ptrs.data(), frame.data(), q, threshold, nullptr);
    return size;
}

inline uint32_t Decode(kelp::TVideo& v, Picture& pic, const std::vector<uint8_t>& frame, uint32_t reduce = 0)
{
    // pic must have been built with the same reduce, as it fixes the layout written.
    auto ptrs = pic.Pointers();
    return v.Decode(ptrs.data(), frame.data(), 0, reduce, nullptr);
}

}  // namespace wavtest
