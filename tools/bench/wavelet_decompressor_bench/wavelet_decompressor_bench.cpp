// wavelet_decompressor_bench: decode frames per second of 1080p wavelet 3.5 frames, at full size and at the
// reductions of requested widths 480 (level 5) and 960 (level 6), through CDecompressor beside
// direct DLL_VideoDecode calls on the same frames. Wall time, best of several passes.
//
//   wavelet_decompressor_bench [frames] [passes]     (pictures come from ffmpeg's testsrc2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress_1/src/compressor/compressor.h"
#include "compress_1/src/decompressor.h"
#include "kelplib3.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "log/halviklogger.h"

namespace {

// Encodes a generated clip once with CCompressor, then times how fast the resulting frames decode
// along two routes, and prints both speeds with the extra cost of CDecompressor. The compressed
// frames stay in memory and serve both routes, so neither encoding nor file reading enters the
// timings. For each picture size and pass, the direct calls run first and CDecompressor second,
// each with a newly made decoder. The exit code is 1 when ffmpeg, the encoder or a decode fails.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Seconds on the steady clock, which setting the system time does not move. Only the difference
// between two calls has a meaning.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 50;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    HalvikLog::MainLogger()->SetLevel(0);
    const std::string clip = (std::filesystem::temp_directory_path() / "wavelet_decompressor_bench_1080p.yuv").string();
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + clip;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    // Two quarter-size colour planes follow the luma, so one picture takes 1920 * 1080 * 3 / 2 =
    // 3110400 bytes.
    const size_t pictureSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    std::ifstream in(clip, std::ios::binary);
    std::vector<VideoFramePtr> compressed;
    CCompressor compressor(1, "Dovetail");
    std::vector<uint8_t> picture(pictureSize);
    uint64_t bytes = 0;
    for (int i = 0; i < frames && in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(pictureSize)); ++i) {
        const int n = compressor.DoCompress(picture.data(), 1, kWidth, kHeight, 1, 0, i % 25 == 0 ? 1 : 0, 1, 0);
        if (n <= 0) return 1;
        VideoFramePtr frame(new VideoFrame("bench", 1), false);
        frame->AllocateData(static_cast<uint32_t>(n));
        // The frame takes its own copy, so it does not depend on what the next DoCompress call
        // leaves in the output buffer.
        std::copy(compressor.GetOutputBuffer(), compressor.GetOutputBuffer() + n, frame->m_pData);
        frame->m_nFormat = VideoFrame::kFormatCompressed;
        frame->m_nWidth = kWidth;
        frame->m_nHeight = kHeight;
        frame->m_bColor = true;
        compressed.push_back(frame);
        bytes += static_cast<uint64_t>(n);
    }
    std::filesystem::remove(clip);
    std::printf("%zu frames of 1920x1080, %.1f KiB each on average\n", compressed.size(),
                static_cast<double>(bytes) / 1024.0 / static_cast<double>(compressed.size()));

    const auto header = wavelet::MakeWavelet3StreamHeader(kWidth, kHeight, -3, 10);
    std::vector<uint8_t> planes(pictureSize + 16);
    // Each row asks for one size in two ways: width goes to CDecompressor and reduction to
    // DLL_VideoDecode. Change them together, or the two routes no longer do the same work.
    const struct {
        const char* name;
        int width;
        unsigned reduction;
    } cases[] = {{"full", 0, 0}, {"level 6 (960)", 960, 6}, {"level 5 (480)", 480, 5}};
    std::printf("%-16s %14s %14s %9s\n", "picture", "direct fps", "player fps", "overhead");
    for (const auto& c : cases) {
        double direct = 1e9, player = 1e9;
        for (int pass = 0; pass < passes; ++pass) {
            {
                void* handle = DLL_VideoOpen(header.bytes);
                const size_t area = static_cast<size_t>(kWidth) * kHeight;
                // The planes lie one after another: luma at 0, the second at 2073600 and the third
                // at 2073600 * 5 / 4 = 2592000.
                uint8_t* p[3] = {planes.data(), planes.data() + area, planes.data() + area * 5 / 4};
                const double start = Now();
                for (const auto& frame : compressed)
                    if (DLL_VideoDecode(handle, p, frame->m_pData, 0, c.reduction) == 0) return 1;
                direct = std::min(direct, Now() - start);
                DLL_VideoClose(handle);
            }
            {
                // Construction stays outside the timing, like DLL_VideoOpen above; work left to
                // the first Decompress call counts.
                CDecompressor decompressor("");
                const double start = Now();
                for (const auto& frame : compressed)
                    if (!decompressor.Decompress(frame.get(), c.width)) return 1;
                player = std::min(player, Now() - start);
            }
        }
        const double n = static_cast<double>(compressed.size());
        // The overhead compares times, not speeds: 0.50 s direct and 0.55 s through CDecompressor
        // give 10.0%.
        std::printf("%-16s %14.1f %14.1f %8.1f%%\n", c.name, n / direct, n / player, (player / direct - 1.0) * 100.0);
    }
    return 0;
}
