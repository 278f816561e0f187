// wavelet_plugin_bench: decode speed of 1080p wavelet frames through the codec-pack host and the
// wavelet plug-in (the player's bridge, frame factory and buffers), beside direct DLL_VideoDecode
// calls on the same frames, in the same run: full size and level 5 (requested width 480). The
// direct road runs twice: into one set of planes, and into a new picture from the same factory
// per frame, as every decoder of the player must hand out. Wall time, the best of several passes;
// the overhead is the host road's time over each direct one.
//
//   wavelet_plugin_bench [frames] [passes]     (pictures come from ffmpeg's testsrc2)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress_1/src/halvikvantrix.h"
#include "compress_1/src/multimediabuffers.h"
#include "compress_1/src/processallocator.h"
#include "log/halviklogger.h"
#include "tools/bench/common/bench_timing.h"
#include "wavelet_frames.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct BufferRelease {
    void operator()(MFF::IMultimediaBuffer* buffer) const {
        if (buffer) buffer->Release();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 50;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    HalvikLog::MainLogger()->SetLevel(0);
    const std::string clip = (std::filesystem::temp_directory_path() / "wavelet_plugin_bench_1080p.yuv").string();
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + clip;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const size_t luma = size_t(kWidth) * kHeight;
    std::ifstream in(clip, std::ios::binary);
    std::vector<std::vector<uint8_t>> coded;
    {
        plugintest::WaveletEncoder encoder(kWidth, kHeight, true);
        std::vector<uint8_t> raw(luma * 3 / 2);
        plugintest::Picture picture;
        picture.width = kWidth;
        picture.height = kHeight;
        for (int i = 0; i < frames && in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())); ++i) {
            picture.planes[0].assign(raw.begin(), raw.begin() + luma);
            picture.planes[1].assign(raw.begin() + luma, raw.begin() + luma * 5 / 4);
            picture.planes[2].assign(raw.begin() + luma * 5 / 4, raw.end());
            coded.push_back(encoder.Encode(picture, i % 25 == 0, 8));
            if (coded.back().empty()) return 1;
        }
    }
    std::filesystem::remove(clip);
    uint64_t bytes = 0;
    for (const auto& frame : coded) bytes += frame.size();
    std::printf("%zu frames of %dx%d, %.1f KiB each\n", coded.size(), kWidth, kHeight,
                double(bytes) / 1024.0 / double(coded.size()));

    MFF::MultimediaFrameFactory factory(codec::ProcessAllocator());
    std::vector<std::unique_ptr<MFF::IMultimediaBuffer, BufferRelease>> inputs;
    for (size_t i = 0; i < coded.size(); ++i) {
        inputs.emplace_back(factory.CreateCompressedGeoCSBuffer("VNDR.0.7", uint32_t(coded[i].size()), i, 1, kWidth,
                                                                kHeight, 0));
        auto* bytesOut = static_cast<MFF::ICompressedBuffer*>(inputs.back()->QueryContract(MFF::kContractCompressed));
        std::memcpy(bytesOut->GetData(), coded[i].data(), coded[i].size());
    }
    // Both roads read the very same bytes: the frames in the player's compressed buffers.
    std::vector<const uint8_t*> frameBytes;
    for (auto& input : inputs)
        frameBytes.push_back(static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed))->GetData());
    const auto header = plugintest::PluginStreamHeader(kWidth, kHeight, true);
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(luma + 65536), std::vector<uint8_t>(luma / 4 + 65536),
                                      std::vector<uint8_t>(luma / 4 + 65536)};

    struct Road {
        const char* name;
        uint32_t requested;
        uint32_t reduction;
    };
    const Road roads[] = {{"full size", 0, 0}, {"level 5 (480)", 480, 5}};
    HalvikVantrix keepHost("");  // the host stays loaded between passes, as in the player
    int status = 0;
    for (const auto& road : roads) {
        double direct = 1e30;
        double directPicture = 1e30;
        double host = 1e30;
        int pictures = 0;
        for (int pass = 0; pass < passes; ++pass) {
            // Direct: one stream, the same planes every time. Each road opens its stream inside its
            // timing, as the plug-in opens one at its first frame.
            const auto start = bench::Clock::now();
            void* handle = DLL_VideoOpen(header.data());
            for (const uint8_t* frame : frameBytes) {
                uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
                if (DLL_VideoDecode(handle, ptrs, frame, 0, road.reduction) == 0) status = 1;
            }
            DLL_VideoClose(handle);
            direct = std::min(direct, bench::Seconds(bench::Clock::now() - start));

            // Direct, each picture in a new buffer of the factory.
            const uint32_t w = road.reduction ? kWidth >> (6 - road.reduction + 1) : kWidth;
            const uint32_t h = road.reduction ? kHeight >> (6 - road.reduction + 1) : kHeight;
            const auto pictureStart = bench::Clock::now();
            handle = DLL_VideoOpen(header.data());
            for (const uint8_t* frame : frameBytes) {
                std::unique_ptr<MFF::IMultimediaBuffer, BufferRelease> out(factory.CreatePlanarBuffer(
                    "YUV420", (h + 2) * (w + 8), (h / 2 + 2) * (w / 2 + 8), (h / 2 + 2) * (w / 2 + 8), w, w / 2, w / 2,
                    0, int(w), int(h)));
                auto* planar = static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar));
                uint8_t* ptrs[3] = {planar->GetPlane0(), planar->GetPlane1(), planar->GetPlane2()};
                if (DLL_VideoDecode(handle, ptrs, frame, 0, road.reduction) == 0) status = 1;
            }
            DLL_VideoClose(handle);
            directPicture = std::min(directPicture, bench::Seconds(bench::Clock::now() - pictureStart));

            // Through the host: the player's bridge (the host stays loaded), a new picture from its
            // factory per frame; the converter and its stream are made at the first frame and
            // released at the end, both inside the timing.
            HalvikVantrix bridge("Dovetail 3.5");
            pictures = 0;
            const auto hostStart = bench::Clock::now();
            for (auto& input : inputs) {
                std::unique_ptr<MFF::IMultimediaBuffer, BufferRelease> out(
                    bridge.Convert(input.get(), "YUV4xx", &factory, road.requested));
                pictures += out != nullptr;
            }
            bridge.DropConverter();
            host = std::min(host, bench::Seconds(bench::Clock::now() - hostStart));
        }
        if (pictures != int(coded.size())) {
            std::fprintf(stderr, "%s: %d of %zu pictures through the host\n", road.name, pictures, coded.size());
            status = 1;
        }
        const double n = double(coded.size());
        std::printf("%-14s direct %7.1f fps (%6.3f ms)  direct+picture %7.1f fps (%6.3f ms)  host+plug-in %7.1f fps "
                    "(%6.3f ms)  overhead %+5.1f%% / %+5.1f%%\n",
                    road.name, n / direct, 1000 * direct / n, n / directPicture, 1000 * directPicture / n, n / host,
                    1000 * host / n, 100.0 * (host / direct - 1.0), 100.0 * (host / directPicture - 1.0));
    }
    return status;
}
