// compress_demo: compresses every picture of a raw planar YUV file with CCompressor and writes one payload
// file per picture (frame_0000.<codec>, trailer included) into the folder.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compress_1/src/compressor/compressor.h"
#include "log/halviklogger.h"
#include "tools/common/tool_cli.h"

namespace {

// The final false leaves out the section on time formats, since no option here takes a time.
int PrintHelp() {
    return ToolCli::PrintHelp(
        "Usage: compress_demo INPUT.yuv --codec mjpeg|mpeg4|png|110|118|123 [-s WxH] [-f yuv420p|yuv422p|gray]\n"
        "                     [-l level] [-k keyInterval] [-o folder]\n"
        "Compresses every picture of a raw planar YUV file with the frame compressor and writes one payload\n"
        "file per picture (frame_0000.<codec>, codec trailer included) into the folder.\n"
        "  --codec NAME   mjpeg, mpeg4, png, or the wavelet codes 110, 118, 123\n"
        "  -s WxH         picture size (default 320x240)\n"
        "  -f FORMAT      yuv420p (default), yuv422p or gray\n"
        "  -l LEVEL       compression level (default 2)\n"
        "  -k INTERVAL    pictures from one key frame to the next (default 25)\n"
        "  -o FOLDER      where the payload files go (default: the current folder; made when missing)\n"
        "  -h, --help     this text\n"
        "The summary and errors go to stderr. It fails when the input cannot be read or holds no whole\n"
        "picture, or a payload cannot be made or written.\n",
        false);
}

int UsageError(const std::string& what) { return ToolCli::UsageError("compress_demo", what); }

// A whole number, or false.
bool ParseInt(const char* text, int& value) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // Refuses text without digits, trailing characters as in "25x", and values beyond 32 bits
    // where long is wider. On failure value keeps what it had.
    if (end == text || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

// Returns 0 for an unknown name, which main takes as a usage error. The numeric names are compared
// first, so atoi sees nothing but the three accepted strings.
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
        // Help wins as soon as it is reached, but a mistake further left has already ended the
        // program.
        if (a == "--help" || a == "-h") return PrintHelp();
        const bool takesValue = a == "--codec" || a == "-s" || a == "-f" || a == "-l" || a == "-k" || a == "-o";
        // Has to come before argv[++i], which would otherwise step past the last argument. The
        // value itself may start with a dash: "-l -1" sets level to -1.
        if (takesValue && i + 1 >= argc) return UsageError(a + " needs a value");
        if (takesValue) {
            const std::string v = argv[++i];
            if (a == "--codec") {
                codecName = v;
            } else if (a == "-s") {
                char rest = 0;
                // The extra %c catches trailing text. "320x240" converts two items and passes,
                // "320x240p" converts three and "320" one, so both are refused.
                if (std::sscanf(v.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width <= 0 || height <= 0)
                    return UsageError("-s takes WIDTHxHEIGHT, not '" + v + "'");
            } else if (a == "-f") {
                if (v != "yuv420p" && v != "yuv422p" && v != "gray")
                    return UsageError("-f takes yuv420p, yuv422p or gray, not '" + v + "'");
                format = v;
            } else if (a == "-l") {
                if (!ParseInt(v.c_str(), level)) return UsageError("-l takes a whole number, not '" + v + "'");
            } else if (a == "-k") {
                if (!ParseInt(v.c_str(), keyInterval)) return UsageError("-k takes a whole number, not '" + v + "'");
            } else {
                folder = v;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else if (!input.empty()) {
            return UsageError("one INPUT only: '" + input + "' and '" + a + "'");
        } else {
            input = a;
        }
    }
    if (input.empty()) return UsageError("no INPUT file given");
    if (codecName.empty()) return UsageError("no --codec given");
    const int code = CodeOf(codecName);
    if (code == 0) return UsageError("unknown --codec '" + codecName + "': one of mjpeg, mpeg4, png, 110, 118, 123");
    // Gray also ends up with layout 2, but its picture size is the luma area alone, whatever the
    // chroma values below come to.
    const int colour = format == "gray" ? 0 : 1;
    const int layout = format == "yuv420p" ? 1 : 2;
    // Widened before the multiplication, so that large sizes do not overflow int.
    const size_t area = static_cast<size_t>(width) * height;
    // Planar YUV files round the chroma planes up for odd sizes.
    const size_t chromaWidth = (static_cast<size_t>(width) + 1) / 2;
    const size_t chromaRows = layout == 1 ? (static_cast<size_t>(height) + 1) / 2 : static_cast<size_t>(height);
    // For 321x241 in yuv420p the luma takes 77361 bytes and each chroma plane 161 x 121 = 19481,
    // together 116323. In yuv422p the chroma planes keep all 241 rows.
    const size_t pictureSize = colour == 0 ? area : area + 2 * chromaWidth * chromaRows;
    // Opened before the folder is made, so an unreadable input leaves no new folder behind.
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "compress_demo: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    HalvikLog::MainLogger()->SetLevel(1);
    std::error_code made;
    // An existing folder is not an error here; missing parent folders are made as well.
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "compress_demo: cannot make the folder %s: %s\n", folder.c_str(), made.message().c_str());
        return 1;
    }
    // "Dovetail" with flags 1 lets the key interval decide the 3.5 key frames; the other codes
    // have no name, and their compressor makes every wavelet picture a key frame.
    auto used = code == 110 ? std::make_unique<CCompressor>(1, "Dovetail") : std::make_unique<CCompressor>(code);
    // One buffer serves all pictures, each read overwriting the one before.
    std::vector<uint8_t> picture(pictureSize);
    int count = 0;
    uint64_t total = 0;
    // A read that comes up short fails, so an incomplete picture at the end of the file is dropped
    // without a message.
    while (in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(pictureSize))) {
        // With interval 25, pictures 0, 25 and 50 ask for a key frame. An interval of zero or less
        // requests none, and testing it first also avoids a modulo by zero.
        const int key = keyInterval > 0 && count % keyInterval == 0 ? 1 : 0;
        const int n = used->DoCompress(picture.data(), level, width, height, colour, 5, key, layout, 0);
        // Stops the whole run; payload files written so far stay in the folder.
        if (n <= 0) {
            std::fprintf(stderr, "compress_demo: picture %d gave no payload\n", count);
            return 1;
        }
        char name[64];
        // The name carries its own leading slash because it is joined to folder as plain text.
        // Four digits are a minimum, so picture 10000 becomes frame_10000.
        std::snprintf(name, sizeof(name), "/frame_%04d.%s", count, codecName.c_str());
        std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(used->GetOutputBuffer()), n);
        // Closing flushes the stream, so the test below also catches errors that arise when the
        // last bytes are written.
        out.close();
        if (!out) {
            std::fprintf(stderr, "compress_demo: cannot write %s%s in folder %s\n", folder.c_str(), name, folder.c_str());
            return 1;
        }
        total += static_cast<uint64_t>(n);
        ++count;
    }
    std::fprintf(stderr, "compress_demo: %d pictures, %llu bytes of payload in %s\n", count,
                 static_cast<unsigned long long>(total), folder.c_str());
    // Reached with zero when the input is smaller than one picture of the given size and format,
    // often a sign that -s or -f does not match the file.
    if (count == 0) {
        std::fprintf(stderr, "compress_demo: %s holds no whole %dx%d %s picture\n", input.c_str(), width, height,
                     format.c_str());
        return 1;
    }
    return 0;
}
