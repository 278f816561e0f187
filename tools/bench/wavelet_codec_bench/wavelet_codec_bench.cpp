// wavelet_codec_bench: encode and decode speed of the wavelet codec, in megapixels (luma)
// per second on the calling thread, for key frames, delta frames and every
// reduction level. Times are processor time (std::clock), as ffmpeg -benchmark's utime
// beside them in run_wavelet_codec_bench.sh, so that a busy machine slows neither side's
// figure by the time it spends on other work. Input: raw yuv420p frames of the given
// size. Each timing is the best of a few passes over the clip. With decoded.yuv the key frames are decoded
// once more (untimed) into that file, so an outside tool can measure their PSNR.
//
//   wavelet_codec_bench WxH file.yuv [quality] [threshold] [frames] [decoded.yuv]
//
// With WAVELET_CODEC_BENCH_KEY_ONLY=1 in the environment only key frames are encoded and only their
// whole-size decode is timed, after one encode pass (what the ratio against ffmpeg compares,
// and what a profile of the key-frame decode wants to see nearly alone).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kelplib3_stream.h"

namespace {

// Processor time of the process in seconds.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
using kelplib3::Handle;

int RoundUp4(int v) { return (v + 3) & ~3; }

struct Stream {
    uint8_t header[64] = {};
    int levels = 0;
};

Stream MakeStream(int w, int h)
{
    Stream s;
    const int extra = w / 2 >= h ? 1 : 0;
    // Five levels, 4:2:0.
    const uint16_t flags = static_cast<uint16_t>(5 | (extra ? kelplib3::kExtraSplitFlag : 0) |
                                                 kelplib3::kChroma420Flags | kelplib3::kCodedStreamFlag);
    kelplib3::WriteStreamHeader(s.header, w, h, flags);
    s.levels = 5 + extra;
    return s;
}


}  // namespace

int main(int argc, char** argv)
{
    int w = 0, h = 0;
    if (argc < 3 || std::sscanf(argv[1], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || (w & 1) || (h & 1)) {
        std::fprintf(stderr, "usage: wavelet_codec_bench WxH file.yuv [quality] [threshold] [frames] [decoded.yuv]\n");
        return 2;
    }
    const unsigned quality = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8;
    const uint32_t threshold = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 32;
    const size_t maxFrames = argc > 5 ? static_cast<size_t>(std::atoi(argv[5])) : 50;
    const char* decodedPath = argc > 6 ? argv[6] : nullptr;
    const char* keyOnlyEnv = std::getenv("WAVELET_CODEC_BENCH_KEY_ONLY");
    const bool keyOnly = keyOnlyEnv != nullptr && std::strcmp(keyOnlyEnv, "1") == 0;
    const int kinds = keyOnly ? 1 : 2;
    constexpr int kPasses = 3;
    constexpr int kDecodePasses = 5;  // decoding is what the ratios compare: more passes, less noise
    std::FILE* f = std::fopen(argv[2], "rb");
    if (!f)
        return 1;
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> source;
    std::vector<uint8_t> buf(frameBytes);
    while (source.size() < maxFrames && std::fread(buf.data(), 1, frameBytes, f) == frameBytes)
        source.push_back(buf);
    std::fclose(f);
    if (source.empty())
        return 1;
    const int n = static_cast<int>(source.size());
    const Stream st = MakeStream(w, h);

    // Planes at the strides the encoder reads (with the extra split: 2 x roundup4(pitch / 2)).
    const int extra = st.levels == 6;
    const int ys = extra ? 2 * RoundUp4((w + 1) / 2) : RoundUp4(w);
    const int cw = w / 2, ch = h / 2;
    const int cs = extra ? 2 * RoundUp4((cw + 1) / 2) : RoundUp4(cw);
    std::vector<std::vector<uint8_t>> planes(size_t(n) * 3);
    for (int i = 0; i < n; ++i) {
        planes[3 * i].assign(size_t(ys) * h + 16, 0);
        planes[3 * i + 1].assign(size_t(cs) * ch + 16, 0);
        planes[3 * i + 2].assign(size_t(cs) * ch + 16, 0);
        const uint8_t* src = source[i].data();
        for (int y = 0; y < h; ++y, src += w)
            std::memcpy(planes[3 * i].data() + size_t(y) * ys, src, w);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < ch; ++y, src += cw)
                std::memcpy(planes[3 * i + p].data() + size_t(y) * cs, src, cw);
    }

    const size_t capacity = 24 + 4 * (size_t(w + 4) * (h + 4) + 2 * size_t(cw + 4) * (ch + 4)) + 65536;
    const double mp = double(w) * h * n / 1e6;
    std::printf("wavelet_codec_bench %dx%d 4:2:0, %d frames, quality %u, threshold %u, levels %d\n", w, h, n, quality,
                threshold, st.levels);

    std::vector<std::vector<uint8_t>> coded[2];  // key, delta
    for (int kind = 0; kind < kinds; ++kind) {
        std::vector<uint8_t> frame(capacity);
        size_t bytes = 0;
        double best = 1e30;
        for (int pass = 0; pass < (keyOnly ? 1 : kPasses); ++pass) {
            Handle enc(st.header);
            coded[kind].clear();
            bytes = 0;
            const double t0 = CpuSeconds();
            for (int i = 0; i < n; ++i) {
                std::memset(frame.data(), 0, 24);
                std::memset(frame.data(), 0xFF, 4);
                frame[20] = (kind == 0 || i == 0) ? 1 : 0;
                uint8_t* ptrs[3] = {planes[3 * i].data(), planes[3 * i + 1].data(), planes[3 * i + 2].data()};
                const uint32_t size = DLL_VideoEncode(enc.h, ptrs, frame.data(), quality, threshold);
                if (size == 0)
                    return 1;
                coded[kind].emplace_back(frame.begin(), frame.begin() + size);
                bytes += size;
            }
            best = std::min(best, CpuSeconds() - t0);
        }
        std::printf("encode %-5s  %8.1f MP/s  %7.1f frames/s  %8.0f bytes/frame  %6.3f bpp\n",
                    kind == 0 ? "key" : "delta", mp / best, n / best, double(bytes) / n,
                    8.0 * double(bytes) / (double(w) * h * n));
    }

    std::vector<uint8_t> out[3] = {std::vector<uint8_t>(size_t(ys) * (h + 8) + 64),
                                   std::vector<uint8_t>(size_t(cs) * (ch + 8) + 64),
                                   std::vector<uint8_t>(size_t(cs) * (ch + 8) + 64)};
    uint8_t* outPtrs[3] = {out[0].data(), out[1].data(), out[2].data()};
    for (int kind = 0; kind < kinds; ++kind) {
        for (int r = 0; r <= (keyOnly ? 0 : st.levels); ++r) {
            uint32_t result = 0;
            double best = 1e30;
            for (int pass = 0; pass < kDecodePasses; ++pass) {
                Handle dec(st.header);
                const double t0 = CpuSeconds();
                for (const auto& frame : coded[kind]) {
                    result = DLL_VideoDecode(dec.h, outPtrs, frame.data(), 0, static_cast<uint32_t>(r));
                    if (DLL_VideoLastError(dec.h) != 0)
                        return 1;
                }
                best = std::min(best, CpuSeconds() - t0);
            }
            std::printf("decode %-5s r=%d %4ux%-4u %8.1f MP/s (source pixels)  %7.1f frames/s\n",
                        kind == 0 ? "key" : "delta", r, result & 0xFFFF, result >> 16, mp / best, n / best);
        }
    }

    if (decodedPath) {
        std::FILE* o = std::fopen(decodedPath, "wb");
        if (!o)
            return 1;
        Handle dec(st.header);
        for (const auto& frame : coded[0]) {
            DLL_VideoDecode(dec.h, outPtrs, frame.data(), 0, 0);
            for (int y = 0; y < h; ++y)
                std::fwrite(out[0].data() + size_t(y) * ys, 1, size_t(w), o);
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < ch; ++y)
                    std::fwrite(out[p].data() + size_t(y) * cs, 1, size_t(cw), o);
        }
        std::fclose(o);
    }
    return 0;
}
