// wavelet_xform: runs raw YUV frames through the wavelet level chains, forward and
// back, and prints the PSNR of the quantised round trip per plane; the same frames
// also go through with the coefficients kept whole, which must give them back exactly.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tcom0.h"
#include "tvideo.h"
#include "tools/common/tool_cli.h"

namespace {

// The defaults hold for whatever the command line leaves out. Zero width and height never reach
// the stream, since Parse accepts only 1 to 65535 for both.
struct Options {
    std::string path;
    int width = 0;
    int height = 0;
    int levels = 5;
    bool extra = false;
    int chroma = 420;
    double minPsnr = 0;
};

int PrintHelp()
{
    return ToolCli::PrintHelp("Usage: wavelet_xform [--levels N] [--extra] [--chroma 420|422|444] [--min-psnr DB] FILE.yuv WIDTH HEIGHT\n"
               "Runs every frame of a raw planar YUV file through the wavelet level chains, forward and back, and\n"
               "prints the PSNR of the quantised round trip per plane; with the coefficients kept whole the\n"
               "frames must come back exactly.\n"
               "  --levels N       transform levels, 0 to 7 (default 5)\n"
               "  --extra          the extra horizontal split\n"
               "  --chroma C       chroma layout 420 (default), 422 or 444\n"
               "  --min-psnr DB    the round trip fails below this PSNR (default 0)\n"
               "  -h, --help       this text\n"
               "Results go to stdout, errors to stderr. It fails when a frame is not lossless or falls below\n"
               "--min-psnr, or the file cannot be read or holds no whole frame.\n",
               false);
}

int UsageError(const std::string& what)
{
    return ToolCli::UsageError("wavelet_xform", what);
}

// Takes the text only when strtol consumes all of it, so "12x" and an empty string fail. On
// failure value keeps what it held before.
bool WholeNumber(const std::string& text, int& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover error would
    // reject a good number.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX)
        return false;
    value = int(n);
    return true;
}

// Empty when the command line is whole, else what is wrong with it.
std::string Parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--levels" || a == "--chroma" || a == "--min-psnr";
        // Checked before the branches below, which each step to argv[++i] without a bounds test of
        // their own.
        if (takesValue && i + 1 >= argc)
            return a + " needs a value";
        if (a == "--levels") {
            const std::string v = argv[++i];
            // The upper limit of 7 is what fits in the low three bits of the flags word that
            // OpenStream builds; 8 would collide with the bit for --extra.
            if (!WholeNumber(v, o.levels) || o.levels < 0 || o.levels > 7)
                return "--levels takes 0 to 7, not '" + v + "'";
        } else if (a == "--extra") {
            o.extra = true;
        } else if (a == "--chroma") {
            const std::string v = argv[++i];
            if (!WholeNumber(v, o.chroma) || (o.chroma != 420 && o.chroma != 422 && o.chroma != 444))
                return "--chroma takes 420, 422 or 444, not '" + v + "'";
        } else if (a == "--min-psnr") {
            const std::string v = argv[++i];
            char* end = nullptr;
            o.minPsnr = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0')
                return "--min-psnr takes a number of dB, not '" + v + "'";
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3)
        return "FILE.yuv WIDTH HEIGHT are needed; " + std::to_string(positional.size()) + " given";
    o.path = positional[0];
    // OpenStream stores both sizes in 16-bit fields, so 65536 would wrap to 0 there.
    if (!WholeNumber(positional[1], o.width) || !WholeNumber(positional[2], o.height) || o.width <= 0 ||
        o.height <= 0 || o.width >= 65536 || o.height >= 65536)
        return "WIDTH and HEIGHT take 1 to 65535, not '" + positional[1] + "' '" + positional[2] + "'";
    return {};
}

// One plane with its layout. Row y starts at y * g.stride and only its first g.width bytes are
// picture samples, so whole buffers cannot be compared in one go.
struct Buffer {
    kelp::TPlaneGeometry g;
    std::vector<uint8_t> bytes;
};

struct VideoCloser {
    void operator()(kelp::TVideo* v) const { kelp::TVideo::Close(v); }
};

// Builds a stream header in memory instead of reading one, so that TVideo can be opened for sizes
// given on the command line. The result may be null, which main checks; otherwise VideoCloser
// closes the stream on every way out of main.
std::unique_ptr<kelp::TVideo, VideoCloser> OpenStream(const Options& o)
{
    uint8_t header[64] = {};
    const uint32_t word0 = 0x20CAEC0Du;
    std::memcpy(header, &word0, 4);
    const uint16_t mode = o.chroma == 420 ? 0x10 : (o.chroma == 422 ? 0x00 : 0x30);
    // Level count, extra split and chroma layout share one word. With the defaults this is 5 |
    // 0x10 | 0x100 = 0x115, and --extra makes it 0x11D.
    const uint16_t flags = static_cast<uint16_t>(o.levels | (o.extra ? 0x08 : 0) | mode | 0x100);
    const uint16_t fields[4] = {flags, static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.width),
                                static_cast<uint16_t>(o.height)};
    std::memcpy(header + 4, fields, sizeof(fields));
    return std::unique_ptr<kelp::TVideo, VideoCloser>(kelp::TVideo::Open(header));
}

// Plane sizes as a raw file holds them (chroma rounded up, as ffmpeg writes them).
void FilePlaneSize(const Options& o, int p, int& w, int& h)
{
    w = o.width;
    h = o.height;
    if (p == 0 || o.chroma == 444)
        return;
    // Adding 1 before halving rounds up: a 5x3 picture has 3x2 chroma planes at 420 and 3x3 at
    // 422, where only the width is halved.
    w = (o.width + 1) / 2;
    if (o.chroma == 420)
        h = (o.height + 1) / 2;
}

// Averages the squared sample differences over the visible area of a and puts the result on a dB
// scale with 255 as peak. Each buffer is walked with its own stride, and b must be at least as
// large as a.
double Psnr(const Buffer& a, const Buffer& b)
{
    double se = 0;
    for (uint32_t y = 0; y < a.g.height; ++y)
        for (uint32_t x = 0; x < a.g.width; ++x) {
            const double d = double(a.bytes[y * a.g.stride + x]) - double(b.bytes[y * b.g.stride + x]);
            se += d * d;
        }
    // Equal planes would divide by zero below. Infinity passes every finite --min-psnr.
    if (se == 0)
        return INFINITY;
    // When every sample is off by one, the mean is 1 and the result 10 * log10(65025), about 48.13
    // dB.
    const double mse = se / (double(a.g.width) * a.g.height);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Compares row by row over the visible width, so padding between width and stride cannot make
// equal pictures differ.
bool Same(const Buffer& a, const Buffer& b)
{
    for (uint32_t y = 0; y < a.g.height; ++y)
        if (std::memcmp(&a.bytes[y * a.g.stride], &b.bytes[y * b.g.stride], a.g.width) != 0)
            return false;
    return true;
}

// Encodes and then decodes one frame with the coefficient mode the caller last set through
// KeepCoefficients. src is taken by value, so the caller's frame stays intact as the reference for
// Psnr and Same.
void RoundTrip(kelp::TVideo& v, std::vector<Buffer> src, std::vector<Buffer>& out)
{
    kelp::TPlanes in;
    kelp::TPlanes dst;
    out.resize(3);
    for (int p = 0; p < 3; ++p) {
        in.plane[p] = src[p].bytes.data();
        out[p].g = v.OutputGeometry(p, 0);
        // The buffer gets its final size before its address goes into dst; resizing it later would
        // leave dst with a stale pointer.
        out[p].bytes.assign(static_cast<size_t>(out[p].g.stride) * out[p].g.height, 0);
        dst.plane[p] = out[p].bytes.data();
    }
    // The three planes are all encoded before the first is decoded; the coefficients travel
    // between the two loops inside v's chains.
    for (int p = 0; p < 3; ++p) {
        v.chains[p]->BeginEncode(&in);
        v.chains[p]->SetQuality(0);
        v.chains[p]->ForwardPlane();
    }
    v.reduce = 0;
    for (int p = 0; p < 3; ++p) {
        v.chains[p]->BeginDecode(&dst);
        v.chains[p]->OutputPlane();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (ToolCli::WantsHelp(argc, argv))
        return PrintHelp();
    Options o;
    const std::string mistake = Parse(argc, argv, o);
    if (!mistake.empty())
        return UsageError(mistake);
    std::FILE* f = std::fopen(o.path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "wavelet_xform: cannot open %s: %s\n", o.path.c_str(), std::strerror(errno));
        return 1;
    }
    auto v = OpenStream(o);
    if (!v) {
        std::fclose(f);
        std::fprintf(stderr, "wavelet_xform: the stream cannot be opened for %dx%d\n", o.width, o.height);
        return 1;
    }
    // Once false it stays false, but the loop goes on, so later frames are still measured and
    // printed.
    bool ok = true;
    int frames = 0;
    // The counter moves only after a complete frame, so at the break it equals the number of whole
    // frames.
    for (;; ++frames) {
        std::vector<Buffer> src(3);
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            int fw = 0, fh = 0;
            FilePlaneSize(o, p, fw, fh);
            std::vector<uint8_t> raw(static_cast<size_t>(fw) * fh);
            // A short read in any plane ends the run, and a partial frame at the end of the file
            // is dropped. At 4x4 and 420 a frame takes 16 + 4 + 4 = 24 bytes, so a 60-byte file
            // gives two frames.
            complete = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
            Buffer& b = src[p];
            b.g = v->InputGeometry(p);
            b.bytes.assign(static_cast<size_t>(b.g.stride) * b.g.height, 0);
            // File rows are packed at fw bytes, while the buffer's rows lie a stride apart. The
            // copy relies on the input geometry being no wider or taller than the file's plane.
            for (uint32_t y = 0; complete && y < b.g.height; ++y)
                std::memcpy(&b.bytes[y * b.g.stride], &raw[y * static_cast<size_t>(fw)], b.g.width);
        }
        if (!complete)
            break;
        std::vector<Buffer> quantised, exact;
        // Needed for every frame, because the previous pass of the loop left the stream keeping
        // its coefficients.
        v->KeepCoefficients(false);
        RoundTrip(*v, src, quantised);
        if (!v->KeepCoefficients(true)) {
            std::fclose(f);
            std::fprintf(stderr, "wavelet_xform: out of memory\n");
            return 1;
        }
        RoundTrip(*v, src, exact);
        std::printf("frame %d:", frames);
        const char* names[3] = {"Y", "U", "V"};
        for (int p = 0; p < 3; ++p) {
            const double psnr = Psnr(src[p], quantised[p]);
            const bool same = Same(src[p], exact[p]);
            std::printf(" %s %.2f dB%s", names[p], psnr, same ? "" : " (NOT LOSSLESS)");
            // The PSNR limit judges the quantised run and the byte comparison the exact one. The
            // default limit of 0 cannot fail a plane: even an error of 255 in every sample gives 0
            // dB.
            ok = ok && same && psnr >= o.minPsnr;
        }
        std::printf("\n");
    }
    std::fclose(f);
    if (frames == 0) {
        std::fprintf(stderr, "wavelet_xform: no whole %dx%d frame in %s\n", o.width, o.height, o.path.c_str());
        return 1;
    }
    std::printf("%s\n", ok ? "round trip ok" : "round trip FAILED");
    return ok ? 0 : 1;
}
