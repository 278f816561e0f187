// On a machine with an NVIDIA GPU: an ffmpeg-made H.264 clip decoded through the plug-in gives
// the same pictures as ffmpeg's own decode (exit 0), differs (exit 1), or there is no GPU (77).
// Usage: nvdec_gpu_check PLUGIN WORK_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace {

// Decodes a 30-frame 640x360 clip through a plug-in loaded by path and compares the bytes with
// ffmpeg's own decode. The plug-in first enumerates its conversions into a counter, and a count of
// zero ends the run as skipped. Otherwise ffmpeg writes the clip and its reference, the stream is
// cut into access units, and each unit goes to Convert, whose pictures are appended plane by plane
// to one vector. Empty buffers then drain what the decoder still holds.
class Offers final : public MCSDK::IConversionCallback {
public:
    void AddConversion(const char*, const char*) override { ++count; }
    int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string work = argv[2];
    std::string error;
    linuxhost::ModuleLoadFailure failure;
    auto plugin = linuxhost::LoadedModule::LoadPlugin(argv[1], failure, error);
    auto get = reinterpret_cast<GetMediaConverterFunc>(plugin.Symbol("GetMediaConverter"));
    if (!get) return 1;
    Offers offers;
    get()->Enumerate(&offers);
    if (offers.count == 0) {
        std::puts("no NVIDIA GPU: skipped");
        return 77;
    }
    const std::string clip = work + "/clip.h264", ref = work + "/ref.yuv";
    // Without B-frames decode order is display order. The inserted delimiters are what the loop
    // below cuts the stream at.
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x360:r=25 -frames:v 30 -c:v libx264 "
                             "-bf 0 -pix_fmt yuv420p -bsf:v h264_metadata=aud=insert -f h264 " + clip +
                             " && ffmpeg -nostdin -v error -y -i " + clip + " -f rawvideo -pix_fmt yuv420p " + ref;
    if (std::system(("mkdir -p " + work + " && " + make).c_str()) != 0) return 1;
    const auto stream = plugintest::ReadFileBytes(clip);
    const auto expected = plugintest::ReadFileBytes(ref);
    // Access units start at their delimiter (00 00 00 01 09).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (!stream[i] && !stream[i + 1] && !stream[i + 2] && stream[i + 3] == 1 && (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    // The end of the stream closes the last unit, so unit u is always the range from starts[u] to
    // starts[u + 1].
    starts.push_back(stream.size());
    plugintest::FakeFrameFactory factory;
    MCSDK::IMediaConverter* converter = get()->CreateMediaConverter("H264", 0, &factory);
    if (!converter) return 1;
    std::vector<uint8_t> decoded;
    auto take = [&](MFF::IMultimediaBuffer* out) {
        if (!out) return;
        // The downcast relies on the converter making its pictures with the FakeFrameFactory it
        // was given.
        auto* p = static_cast<plugintest::FakePlanarBuffer*>(out);
        for (int plane = 0; plane < 3; ++plane) {
            const auto rows = p->Rows(plane, plane ? 320 : 640, plane ? 180 : 360);
            decoded.insert(decoded.end(), rows.begin(), rows.end());
        }
        out->Release();
    };
    for (size_t u = 0; u + 1 < starts.size(); ++u) {
        plugintest::FakeCodecBuffer unit("H264", {stream.begin() + starts[u], stream.begin() + starts[u + 1]}, 40 * u);
        take(converter->Convert(&unit, 0));
    }
    plugintest::FakeCodecBuffer end("H264", {}, 0);
    // Pictures may arrive after the last unit was fed, so this polls up to 200 times with 10 ms
    // pauses, about two seconds. If bytes are still short then, the comparison below fails.
    for (int i = 0; i < 200 && decoded.size() < expected.size(); ++i) {
        take(converter->Convert(&end, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    converter->Release();
    const bool same = decoded == expected;
    std::printf("%s: %zu of %zu bytes\n", same ? "equal" : "DIFFERENT", decoded.size(), expected.size());
    return same ? 0 : 1;
}
