// wavelet_xform: runs raw YUV frames through the wavelet level chains, forward and
// back, and prints the PSNR of the quantised round trip per plane; the same frames
// also go through with the coefficients kept whole, which must give them back exactly.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tcom0.h"
#include "tvideo.h"

namespace {

struct Options {
    std::string path;
    int width = 0;
    int height = 0;
    int levels = 5;
    bool extra = false;
    int chroma = 420;
    double minPsnr = 0;
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: wavelet_xform [--levels N] [--extra] [--chroma 420|422|444] [--min-psnr DB] "
                 "file.yuv width height\n");
}

bool Parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--levels" && hasValue)
            o.levels = std::atoi(argv[++i]);
        else if (a == "--extra")
            o.extra = true;
        else if (a == "--chroma" && hasValue)
            o.chroma = std::atoi(argv[++i]);
        else if (a == "--min-psnr" && hasValue)
            o.minPsnr = std::atof(argv[++i]);
        else if (!a.empty() && a[0] == '-')
            return false;
        else
            positional.push_back(a);
    }
    if (positional.size() != 3)
        return false;
    o.path = positional[0];
    o.width = std::atoi(positional[1].c_str());
    o.height = std::atoi(positional[2].c_str());
    return o.width > 0 && o.height > 0 && o.width < 65536 && o.height < 65536 && o.levels >= 0 && o.levels <= 7 &&
           (o.chroma == 420 || o.chroma == 422 || o.chroma == 444);
}

struct Buffer {
    kelp::TPlaneGeometry g;
    std::vector<uint8_t> bytes;
};

struct VideoCloser {
    void operator()(kelp::TVideo* v) const { kelp::TVideo::Close(v); }
};

std::unique_ptr<kelp::TVideo, VideoCloser> OpenStream(const Options& o)
{
    uint8_t header[64] = {};
    const uint32_t word0 = 0x20CAEC0Du;
    std::memcpy(header, &word0, 4);
    const uint16_t mode = o.chroma == 420 ? 0x10 : (o.chroma == 422 ? 0x00 : 0x30);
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
    w = (o.width + 1) / 2;
    if (o.chroma == 420)
        h = (o.height + 1) / 2;
}

double Psnr(const Buffer& a, const Buffer& b)
{
    double se = 0;
    for (uint32_t y = 0; y < a.g.height; ++y)
        for (uint32_t x = 0; x < a.g.width; ++x) {
            const double d = double(a.bytes[y * a.g.stride + x]) - double(b.bytes[y * b.g.stride + x]);
            se += d * d;
        }
    if (se == 0)
        return INFINITY;
    const double mse = se / (double(a.g.width) * a.g.height);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool Same(const Buffer& a, const Buffer& b)
{
    for (uint32_t y = 0; y < a.g.height; ++y)
        if (std::memcmp(&a.bytes[y * a.g.stride], &b.bytes[y * b.g.stride], a.g.width) != 0)
            return false;
    return true;
}

void RoundTrip(kelp::TVideo& v, std::vector<Buffer> src, std::vector<Buffer>& out)
{
    kelp::TPlanes in;
    kelp::TPlanes dst;
    out.resize(3);
    for (int p = 0; p < 3; ++p) {
        in.plane[p] = src[p].bytes.data();
        out[p].g = v.OutputGeometry(p, 0);
        out[p].bytes.assign(static_cast<size_t>(out[p].g.stride) * out[p].g.height, 0);
        dst.plane[p] = out[p].bytes.data();
    }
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
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    auto v = OpenStream(o);
    if (!v) {
        std::fprintf(stderr, "wavelet_xform: the stream cannot be opened for %dx%d\n", o.width, o.height);
        return 2;
    }
    std::FILE* f = std::fopen(o.path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "wavelet_xform: cannot open %s\n", o.path.c_str());
        return 2;
    }
    bool ok = true;
    int frames = 0;
    for (;; ++frames) {
        std::vector<Buffer> src(3);
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            int fw = 0, fh = 0;
            FilePlaneSize(o, p, fw, fh);
            std::vector<uint8_t> raw(static_cast<size_t>(fw) * fh);
            complete = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
            Buffer& b = src[p];
            b.g = v->InputGeometry(p);
            b.bytes.assign(static_cast<size_t>(b.g.stride) * b.g.height, 0);
            for (uint32_t y = 0; complete && y < b.g.height; ++y)
                std::memcpy(&b.bytes[y * b.g.stride], &raw[y * static_cast<size_t>(fw)], b.g.width);
        }
        if (!complete)
            break;
        std::vector<Buffer> quantised, exact;
        v->KeepCoefficients(false);
        RoundTrip(*v, src, quantised);
        if (!v->KeepCoefficients(true)) {
            std::fprintf(stderr, "wavelet_xform: out of memory\n");
            return 2;
        }
        RoundTrip(*v, src, exact);
        std::printf("frame %d:", frames);
        const char* names[3] = {"Y", "U", "V"};
        for (int p = 0; p < 3; ++p) {
            const double psnr = Psnr(src[p], quantised[p]);
            const bool same = Same(src[p], exact[p]);
            std::printf(" %s %.2f dB%s", names[p], psnr, same ? "" : " (NOT LOSSLESS)");
            ok = ok && same && psnr >= o.minPsnr;
        }
        std::printf("\n");
    }
    std::fclose(f);
    if (frames == 0) {
        std::fprintf(stderr, "wavelet_xform: no whole frame in %s\n", o.path.c_str());
        return 2;
    }
    std::printf("%s\n", ok ? "round trip ok" : "round trip FAILED");
    return ok ? 0 : 1;
}
