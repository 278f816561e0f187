// convert_bench: processor time per frame of the decoder's picture work on raw 4:2:0 frames,
// beside ffmpeg converting the same frames in the same run:
//   - ConvertYuv: the whole picture to 32-bit B,G,R,255 (what samples that keep 32 bits get);
//   - CopyPlanes with decimation 1, 2 and 3 (what planar samples get for smaller tiles);
//   - ffmpeg -threads 1 ... -pix_fmt bgra -f null -, at the full size and, for decimation g, scaled
//     to W/g x H/g (flags=neighbor) on the way, that is the same picture the tile gets.
// Processor time: std::clock for this process (one thread), ffmpeg -benchmark's utime for
// ffmpeg, per frame from a run over every frame (read several times) minus a run over one (start-up).
//
// usage: convert_bench [--frames N] [--rounds R] [--fixtures DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/src/video/convertyuv.h"
#include "tools/bench/common/bench_ffmpeg.h"
#include "render/copyplanes.h"

namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Size {
    int w, h;
};

std::string Name(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// ffmpeg's user time in seconds for `frames` frames of the clip read `loops` times over, or -1.
double FfmpegUtime(const std::string& clip, const Size& size, int frames, int g, int loops = 1) {
    std::string filter;
    if (g > 1) filter = " -vf scale=" + std::to_string(size.w / g) + ":" + std::to_string(size.h / g) + ":flags=neighbor";
    const std::string command = bench::FfmpegBenchmarkCommand(
        "-f rawvideo -pix_fmt yuv420p -s " + Name(size) + " -stream_loop " + std::to_string(loops - 1) + " -i '" + clip +
        "' -frames:v " + std::to_string(frames * loops) + filter + " -pix_fmt bgra -f null -");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    const std::string out = bench::ReadAll(pipe);
    ::pclose(pipe);
    return bench::BenchmarkSeconds(out, "utime=");
}

// The clip is read over and over, so that ffmpeg's user time (counted in clock ticks) covers
// at least a second or so.
double FfmpegMsPerFrame(const std::string& clip, const Size& size, int frames, int g, int rounds) {
    const int loops = std::max(1, static_cast<int>(2.0e8 / (static_cast<double>(size.w) * size.h * frames)));
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const double all = FfmpegUtime(clip, size, frames, g, loops);
        const double one = FfmpegUtime(clip, size, 1, g);
        if (all < 0 || one < 0) return -1;
        best = std::min(best, 1000.0 * (all - one) / (frames * loops - 1));
    }
    return best;
}

template <class F>
double OurMsPerFrame(int frames, int rounds, F&& work) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const double start = CpuSeconds();
        // Enough passes for the clock's resolution.
        int passes = 0;
        do {
            for (int i = 0; i < frames; ++i) work(i);
            ++passes;
        } while (CpuSeconds() - start < 0.5);
        best = std::min(best, 1000.0 * (CpuSeconds() - start) / (passes * frames));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 50;
    int rounds = 3;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) frames = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--fixtures" && i + 1 < argc) folder = argv[++i];
        else {
            std::fprintf(stderr, "usage: convert_bench [--frames N] [--rounds R] [--fixtures DIR]\n");
            return 2;
        }
    }
    const bool removeFolder = folder.empty();
    if (folder.empty()) folder = (std::filesystem::temp_directory_path() / "convert-bench").string();
    std::filesystem::create_directories(folder);

    std::printf("%-10s %3s %12s %12s %12s %8s\n", "size", "g", "ours ms", "ffmpeg ms", "road", "ratio");
    for (const Size size : {Size{704, 576}, Size{1920, 1080}}) {
        const std::string clip = folder + "/" + Name(size) + "-" + std::to_string(frames) + ".yuv";
        if (!std::filesystem::exists(clip)) {
            const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + Name(size) +
                                     ":r=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" +
                                     clip + "'";
            if (std::system(make.c_str()) != 0) {
                std::fprintf(stderr, "convert_bench: cannot make %s\n", clip.c_str());
                return 1;
            }
        }
        const std::size_t frameBytes = static_cast<std::size_t>(size.w) * size.h * 3 / 2;
        std::vector<uint8_t> yuv(frameBytes * frames);
        std::ifstream(clip, std::ios::binary).read(reinterpret_cast<char*>(yuv.data()), yuv.size());
        const int pitch = size.w * 4;
        std::vector<uint8_t> rgb(static_cast<std::size_t>(pitch) * size.h);
        std::vector<uint8_t> planes(frameBytes + 2 * size.w);

        auto planesOf = [&](int i, const uint8_t* p[3], int s[3]) {
            const uint8_t* base = yuv.data() + frameBytes * i;
            p[0] = base;
            p[1] = base + size.w * size.h;
            p[2] = p[1] + (size.w / 2) * (size.h / 2);
            s[0] = size.w;
            s[1] = s[2] = size.w / 2;
        };
        const double convert = OurMsPerFrame(frames, rounds, [&](int i) {
            const uint8_t* p[3];
            int s[3];
            planesOf(i, p, s);
            filters::ConvertYuv(p, s, size.w, size.h, rgb.data(), pitch);
        });
        const double ffFull = FfmpegMsPerFrame(clip, size, frames, 1, rounds);
        std::printf("%-10s %3d %12.3f %12.3f %12s %7.2fx\n", Name(size).c_str(), 1, convert, ffFull, "ConvertYuv",
                    convert / ffFull);
        for (int g = 1; g <= 3; ++g) {
            const QSize target(size.w / g, size.h / g);
            const double copy = OurMsPerFrame(frames, rounds, [&](int i) {
                const uint8_t* p[3];
                int s[3];
                planesOf(i, p, s);
                // The sample's order: Y, Cr, Cb.
                const uint8_t* ordered[3] = {p[0], p[2], p[1]};
                const int strides[3] = {s[0], s[2], s[1]};
                render::CopyPlanes(ordered, strides, QSize(size.w, size.h), planes.data(), target.width(),
                                   target.height(), target);
            });
            const double ff = g == 1 ? ffFull : FfmpegMsPerFrame(clip, size, frames, g, rounds);
            std::printf("%-10s %3d %12.3f %12.3f %12s %7.2fx\n", Name(size).c_str(), g, copy, ff, "CopyPlanes",
                        copy / ff);
        }
    }
    if (removeFolder) std::filesystem::remove_all(folder);
    return 0;
}
