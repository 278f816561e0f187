// nvdec_copy_bench: wall time per frame of the NVDEC plug-in's system-memory copies beside
// swscale on the same frame in the same run (one thread each, best of several rounds):
//   - NV12 to planar 4:2:0 at 1920x1080 and 3840x2160 (sws_scale NV12 -> YUV420P);
//   - 4:4:4 to 4:2:0 at 1920x1080 (sws_scale YUV444P -> YUV420P, bilinear).
// usage: nvdec_copy_bench [--frames N] [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "plugin_harness.h"
#include "plugins/nvdec/nvencdecoder.h"

namespace {

// Compares the decoder's copy to planar 4:2:0 with sws_scale on the same synthetic frame. main
// runs Measure for each case, prints both times and their ratio, and returns 1 if a ratio exceeds
// 1.5. Measure lets both converters read one source and write into the same destination planes.
// BestMsPerFrame keeps the fastest round, which reduces the effect of interruptions by other work
// on the machine.
double BestMsPerFrame(int frames, int rounds, const std::function<void()>& work) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) work();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms / frames);
    }
    return best;
}

struct Result {
    double ours, sws;
};

Result Measure(int w, int h, bool full, int frames, int rounds) {
    // 4:4:4 has two chroma planes as large as luma, while NV12 has one interleaved plane of half
    // the luma size. At 1920x1080 luma takes 2,073,600 bytes and chroma 4,147,200 or 1,036,800.
    const size_t chroma = full ? size_t(2) * w * h : size_t(w) * h / 2;
    std::vector<uint8_t> frame(size_t(w) * h + chroma);
    // The pattern varies from byte to byte but is the same on every run, so results stay
    // comparable.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    int live = 0;
    // The output is 4:2:0 in every case: at 1920x1080 each chroma plane holds 960 * 540 = 518,400
    // bytes.
    const uint32_t sizes[3] = {uint32_t(w * h), uint32_t(w * h / 4), uint32_t(w * h / 4)};
    const uint32_t pitches[3] = {uint32_t(w), uint32_t(w / 2), uint32_t(w / 2)};
    // The picture must outlive both measurements, since the sws_scale targets point into its
    // planes. Release at the end gives it up.
    auto* picture = new plugintest::FakePlanarBuffer("YUV420", sizes, pitches, 0, w, h, &live);
    nvdec::FrameShape shape;
    shape.width = shape.evenWidth = w;
    shape.lumaHeight = h;
    // Chroma rows are counted per plane: 1080 in each of two planes for 4:4:4, or 540 in the
    // single NV12 plane at that size.
    shape.chromaHeight = full ? h : h / 2;
    shape.chromaPlanes = full ? 2 : 1;
    shape.outputFormat = full ? 2 : 0;
    Result result{};
    result.ours = BestMsPerFrame(frames, rounds, [&] { nvdec::NvencDecoder::CopyToPlanar(*picture, frame.data(), shape); });

    SwsContext* sws = sws_getContext(w, h, full ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    // NV12 has only two planes, so its third pointer is null. For 4:4:4 the third plane starts
    // after luma and the first chroma plane, at 2 * w * h.
    const uint8_t* source[3] = {frame.data(), frame.data() + size_t(w) * h,
                                full ? frame.data() + size_t(2) * w * h : nullptr};
    // An NV12 chroma row is also w bytes wide, because it holds w / 2 interleaved pairs.
    const int sourcePitch[3] = {w, w, full ? w : 0};
    uint8_t* target[3] = {picture->GetPlane0(), picture->GetPlane1(), picture->GetPlane2()};
    const int targetPitch[3] = {w, w / 2, w / 2};
    result.sws = BestMsPerFrame(frames, rounds, [&] { sws_scale(sws, source, sourcePitch, 0, h, target, targetPitch); });
    sws_freeContext(sws);
    picture->Release();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 50, rounds = 5;
    // Options come in name and value pairs; the bound i + 1 < argc guarantees a value to read, and
    // an unknown name is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    }
    struct Case {
        const char* name;
        int w, h;
        bool full;
    } cases[] = {{"NV12 -> 4:2:0 1920x1080", 1920, 1080, false},
                 {"NV12 -> 4:2:0 3840x2160", 3840, 2160, false},
                 {"4:4:4 -> 4:2:0 1920x1080", 1920, 1080, true}};
    std::printf("%-26s %10s %10s %7s\n", "conversion", "ours ms", "sws ms", "ratio");
    int failed = 0;
    for (const Case& c : cases) {
        const Result r = Measure(c.w, c.h, c.full, frames, rounds);
        const double ratio = r.ours / r.sws;
        std::printf("%-26s %10.3f %10.3f %7.2f %s\n", c.name, r.ours, r.sws, ratio, ratio <= 1.5 ? "ok" : "SLOW");
        // The comparison adds 0 or 1: 0.9 ms against 0.5 ms is a ratio of 1.8 and counts as a
        // failure, while exactly 1.5 passes.
        failed += ratio > 1.5;
    }
    return failed ? 1 : 0;
}
