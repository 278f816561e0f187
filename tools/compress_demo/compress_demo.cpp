// compress_demo pattern.yuv --codec mjpeg|mpeg4|png|110|118|123 [-s WxH] [-f yuv420p|yuv422p|gray]
//               [-l level] [-k keyInterval] [-o folder]
// Compresses every picture of a raw planar YUV file with CCompressor and writes one payload
// file per picture (frame_0000.<codec>, trailer included) into the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compress_1/src/compressor/compressor.h"
#include "log/halviklogger.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: compress_demo pattern.yuv --codec mjpeg|mpeg4|png|110|118|123 [-s WxH] "
                 "[-f yuv420p|yuv422p|gray] [-l level] [-k keyInterval] [-o folder]\n");
    return 2;
}

int CodeOf(const std::string& name) {
    if (name == "mjpeg") return 55;
    if (name == "mpeg4") return 56;
    if (name == "png") return 58;
    if (name == "110" || name == "118" || name == "123") return std::atoi(name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, codecName, format = "yuv420p", folder = ".";
    int width = 320, height = 240, level = 2, keyInterval = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--codec" && v) codecName = argv[++i];
        else if (a == "-s" && v) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
        } else if (a == "-f" && v) format = argv[++i];
        else if (a == "-l" && v) level = std::atoi(argv[++i]);
        else if (a == "-k" && v) keyInterval = std::atoi(argv[++i]);
        else if (a == "-o" && v) folder = argv[++i];
        else if (!a.empty() && a[0] != '-' && input.empty()) input = a;
        else return Usage();
    }
    const int code = CodeOf(codecName);
    if (input.empty() || code == 0 || width <= 0 || height <= 0) return Usage();
    const int colour = format == "gray" ? 0 : 1;
    const int layout = format == "yuv420p" ? 1 : 2;
    const size_t area = static_cast<size_t>(width) * height;
    // Planar YUV files round the chroma planes up for odd sizes.
    const size_t chromaWidth = (static_cast<size_t>(width) + 1) / 2;
    const size_t chromaRows = layout == 1 ? (static_cast<size_t>(height) + 1) / 2 : static_cast<size_t>(height);
    const size_t pictureSize = colour == 0 ? area : area + 2 * chromaWidth * chromaRows;
    HalvikLog::MainLogger()->SetLevel(1);

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "compress_demo: cannot read %s\n", input.c_str());
        return 1;
    }
    std::filesystem::create_directories(folder);
    // "Dovetail" with flags 1 lets the key interval decide the 3.5 key frames; the other codes
    // have no name, and their compressor makes every wavelet picture a key frame.
    auto used = code == 110 ? std::make_unique<CCompressor>(1, "Dovetail") : std::make_unique<CCompressor>(code);
    std::vector<uint8_t> picture(pictureSize);
    int count = 0;
    uint64_t total = 0;
    while (in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(pictureSize))) {
        const int key = keyInterval > 0 && count % keyInterval == 0 ? 1 : 0;
        const int n = used->DoCompress(picture.data(), level, width, height, colour, 5, key, layout, 0);
        if (n <= 0) {
            std::fprintf(stderr, "compress_demo: picture %d gave no payload\n", count);
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof(name), "/frame_%04d.%s", count, codecName.c_str());
        std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(used->GetOutputBuffer()), n);
        total += static_cast<uint64_t>(n);
        ++count;
    }
    std::fprintf(stderr, "compress_demo: %d pictures, %llu bytes of payload in %s\n", count,
                 static_cast<unsigned long long>(total), folder.c_str());
    return count > 0 ? 0 : 1;
}
