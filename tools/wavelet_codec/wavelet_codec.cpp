// wavelet_codec: encodes raw YUV into a file of wavelet frames, decodes such a file
// back to raw YUV (whole or reduced by levels) and truncates its frames.
//
// File layout: the 64-byte stream header, then every frame as a 32-bit little-endian
// byte count followed by the frame.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelplib3_stream.h"
#include "tools/common/tool_cli.h"

namespace {

using kelplib3::Handle;
constexpr uint32_t kMagic = kelplib3::kStreamMagic;

struct Options {
    std::string mode, in, out;
    int width = 0, height = 0;
    int levels = 5;
    // Zero and one are both valid choices, so -1 marks that none was made; Encode settles it once
    // the size is known.
    int extra = -1;  // -1: when the picture is at least twice as wide as high
    int chroma = 420;
    unsigned quality = 8;
    uint32_t threshold = 32;
    int keyInterval = 25;
    unsigned reduce = 0;
    unsigned keep = 0;
};

int PrintHelp()
{
    return ToolCli::PrintHelp("Usage:\n"
               "  wavelet_codec encode -s WxH [-l levels] [-x 0|1] [-c 420|422|444] [-q quality]\n"
               "                       [-t threshold] [-k key-interval] IN.yuv OUT.wlt\n"
               "  wavelet_codec decode [-r reduction] IN.wlt OUT.yuv\n"
               "  wavelet_codec truncate -n levels-kept IN.wlt OUT.wlt\n"
               "  wavelet_codec -h | --help\n"
               "Commands:\n"
               "  encode    raw planar YUV into a file of wavelet frames\n"
               "  decode    a file of wavelet frames back to raw YUV, whole or reduced by levels\n"
               "  truncate  keeps the first levels of every frame\n"
               "Options:\n"
               "  -s WxH    picture size (encode; required)\n"
               "  -l N      transform levels (default 5)\n"
               "  -x 0|1    extra horizontal split (default: when the picture is at least twice as wide as high)\n"
               "  -c C      chroma layout 420 (default), 422 or 444\n"
               "  -q Q      quality (default 8)\n"
               "  -t T      threshold (default 32)\n"
               "  -k N      frames from one key frame to the next (default 25)\n"
               "  -r R      decode reduced by R levels (default 0: whole)\n"
               "  -n N      levels kept by truncate\n"
               "Progress and errors go to stderr. It fails when a file cannot be read or written, or is not a\n"
               "wavelet stream.\n",
               false);
}

int UsageError(const std::string& what)
{
    return ToolCli::UsageError("wavelet_codec", what);
}

// A whole number, or false.
bool ParseNumber(const char* text, long& value)
{
    char* end = nullptr;
    // strtol reports a value out of range only through errno and never clears it, so an old error
    // has to be wiped first.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // Refuses text without digits, since end has not moved, a tail as in "12x", and a value too
    // large for long.
    return end != text && *end == '\0' && errno == 0;
}

// Empty when the command line is whole, else what is wrong with it.
std::string Parse(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return "no command given: encode, decode or truncate";
    o.mode = argv[1];
    if (o.mode != "encode" && o.mode != "decode" && o.mode != "truncate")
        return o.mode[0] == '-' ? "unknown option '" + o.mode + "'; the command comes first: encode, decode or truncate"
                                : "unknown command '" + o.mode + "': encode, decode or truncate";
    // The options that take a value, which is all of them. A new letter belongs both here and in
    // the chain below, whose last branch takes whatever is left as -n.
    static const std::string kValued = "slxcqtkrn";
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // A single "-" counts as a file name. Files and options may come in any order after the
        // command.
        if (a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a.size() != 2 || kValued.find(a[1]) == std::string::npos)
            return "unknown option '" + a + "'";
        if (i + 1 >= argc)
            return a + " needs a value";
        const std::string v = argv[++i];
        long n = 0;
        if (a == "-s") {
            char rest = 0;
            // The extra character catches a tail: "640x480" fills two fields and passes,
            // "640x480p" fills three and is refused.
            if (std::sscanf(v.c_str(), "%dx%d%c", &o.width, &o.height, &rest) != 2)
                return "-s takes WIDTHxHEIGHT, not '" + v + "'";
            continue;
        }
        // The value is taken before it is looked at, so "-q -5" arrives here as -5 and is refused
        // as negative instead of being read as another option.
        if (!ParseNumber(v.c_str(), n) || n < 0)
            return a + " takes a whole number, not '" + v + "'";
        if (a == "-l")
            o.levels = int(n);
        else if (a == "-x")
            o.extra = int(n);
        else if (a == "-c")
            o.chroma = int(n);
        else if (a == "-q")
            o.quality = unsigned(n);
        else if (a == "-t")
            o.threshold = uint32_t(n);
        else if (a == "-k")
            o.keyInterval = int(n);
        else if (a == "-r")
            o.reduce = unsigned(n);
        else
            o.keep = unsigned(n);
    }
    if (files.size() != 2)
        return "two files are needed, IN and OUT; " + std::to_string(files.size()) + " given";
    o.in = files[0];
    o.out = files[1];
    // The stream header stores each size in 16 bits, hence the limit of 65535. The other commands
    // read the size from the file and do not need -s.
    if (o.mode == "encode" && (o.width <= 0 || o.height <= 0 || o.width > 65535 || o.height > 65535))
        return "encode needs -s WxH with sizes from 1 to 65535";
    return {};
}

// Owns one open file and closes it on every return path. Copying is disabled, because two owners
// would close the same file twice.
struct File {
    std::FILE* f = nullptr;
    int error = 0;  // errno of a failed open
    // Members are initialised in the order they are declared, so f must stay above error: errno is
    // read right after fopen, and only when it failed.
    File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)), error(f ? 0 : errno) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

struct Stream {
    uint8_t header[64] = {};
    int width = 0, height = 0, pitch = 0;
    int N = 0, extra = 0, cx = 0, cy = 0;

    // Fills the fields from the 64 header bytes; false means a wrong magic or a zero size. Flags,
    // pitch, width and height are 16-bit little-endian values at bytes 4, 6, 8 and 10.
    bool Parse()
    {
        uint32_t w0;
        std::memcpy(&w0, header, 4);
        // Only the low three bytes carry the magic; the fourth is ignored.
        if ((w0 & 0xFFFFFF) != kMagic)
            return false;
        const uint16_t flags = static_cast<uint16_t>(header[4] | header[5] << 8);
        pitch = header[6] | header[7] << 8;
        width = header[8] | header[9] << 8;
        height = header[10] | header[11] << 8;
        // The low three bits hold the level count, with 2 as the least: 5 stays 5, while 0 and 1
        // become 2. PlaneOutput relies on this for its indexes.
        N = (flags & 7) < 2 ? 2 : (flags & 7);
        extra = (flags >> 3) & 1;
        const int mode = flags & 0x70;
        // cx and cy are shifts for the chroma size: both 1 halve width and height (420), cx alone
        // halves the width (422), and both 0 keep the full size (444).
        cx = mode == 0x00 || mode == 0x10 || mode == 0x50 ? 1 : 0;
        cy = mode == 0x10 || mode == 0x50 ? 1 : 0;
        return width > 0 && height > 0;
    }
    int Levels() const { return N + extra; }
};

// The input is opened first, so a missing input leaves no empty output behind.
bool Opened(const File& file, const std::string& path, const char* what)
{
    if (file.f)
        return true;
    std::fprintf(stderr, "wavelet_codec: cannot open the %s %s: %s\n", what, path.c_str(), std::strerror(file.error));
    return false;
}

// Adds up to three and clears the low two bits: 641 becomes 644, and 640 stays.
int RoundUp4(int v) { return (v + 3) & ~3; }
int CeilHalf(int v) { return (v + 1) / 2; }

// Size and row stride of what the decoder writes into a plane of w x h at pitch s.
struct Out {
    int width, height, stride;
};

// Rebuilds the level sizes the codec works with and picks the one reduction r ends at. Encode uses
// it with r = 0 for its row strides, Decode with the user's r for its buffers, so a wrong stride
// here shears the picture or overruns a plane.
Out PlaneOutput(const Stream& st, int w, int h, int s, unsigned r)
{
    // Sizes and strides of the level chain, finest first.
    std::vector<Out> chain;
    // With the extra split the first level is already half as wide at full height, so the chain
    // starts from there.
    Out level = st.extra ? Out{CeilHalf(w), h, RoundUp4(CeilHalf(s))} : Out{w, h, RoundUp4(s)};
    chain.push_back(level);
    for (int j = 1; j < st.N; ++j) {
        level = Out{CeilHalf(level.width), CeilHalf(level.height), RoundUp4(CeilHalf(level.stride))};
        chain.push_back(level);
    }
    // Whole size. With the extra split the stride is twice that of the half-wide level: a pitch of
    // 1922 gives 961, rounded up to 964, and so 1928 rather than 1924.
    if (r == 0)
        return st.extra ? Out{w, h, 2 * chain[0].stride} : chain[0];
    // One step below the coarsest level. For 640x480 with five levels and no extra split the chain
    // ends at 40x30, so r = 1 gives 20x15 at stride 20.
    if (r == 1) {
        const Out& head = chain.back();
        return Out{CeilHalf(head.width), CeilHalf(head.height), head.stride / 2};
    }
    // From 2 on, a larger r means a larger picture: with the same five levels r = 2 gives 40x30
    // and r = 5 gives 320x240. Decode keeps r within Levels(), so the index stays inside the
    // chain; the greatest r, N + 1 with the extra split, gives index 0.
    return chain[st.N - 1 - (r - 2)];  // the level with levelFromTop r - 2
}

// Builds the stream header, then turns each raw picture into one record: its size, then the frame.
int Encode(const Options& o)
{
    // A choice by -x wins. Otherwise 704x288 is split, as 352 is at least 288, and 1920x1080 is
    // not, as 960 is less than 1080.
    const int extra = o.extra >= 0 ? o.extra : (o.width / 2 >= o.height ? 1 : 0);
    const uint16_t chromaBits = o.chroma == 420   ? kelplib3::kChroma420Flags
                                : o.chroma == 422 ? kelplib3::kChroma422Flags
                                                  : kelplib3::kChroma444Flags;
    const uint16_t flags = static_cast<uint16_t>((o.levels & 7) | (extra ? kelplib3::kExtraSplitFlag : 0) |
                                                 chromaBits | kelplib3::kCodedStreamFlag);
    Stream st;
    kelplib3::WriteStreamHeader(st.header, o.width, o.height, flags);
    // Reads back the header just written, so that the level count and chroma shifts used here are
    // the ones a decoder will derive from the file.
    st.Parse();

    Handle video(st.header);
    if (!video.h) {
        std::fprintf(stderr, "wavelet_codec: the stream header for %dx%d was refused\n", o.width, o.height);
        return 1;
    }
    File in(o.in, "rb");
    if (!Opened(in, o.in, "input"))
        return 1;
    File out(o.out, "wb");
    if (!Opened(out, o.out, "output"))
        return 1;
    std::fwrite(st.header, 1, 64, out.f);

    const int cw = o.width >> st.cx, ch = o.height >> st.cy;
    const size_t ySize = size_t(o.width) * o.height, cSize = size_t(cw) * ch;
    // One picture as it lies in the file: luma, then the two chroma planes, with no padding
    // between rows.
    std::vector<uint8_t> picture(ySize + 2 * cSize);
    // Planes with room for the up to three bytes the encoder reads past a row.
    std::vector<uint8_t> planes[3];
    // The encoder reads rows at the stride of the level that takes the plane.
    const int strides[3] = {PlaneOutput(st, o.width, o.height, o.width, 0).stride,
                            PlaneOutput(st, cw, ch, cw, 0).stride, PlaneOutput(st, cw, ch, cw, 0).stride};
    const int rows[3] = {o.height, ch, ch};
    for (int p = 0; p < 3; ++p)
        planes[p].assign(size_t(strides[p]) * rows[p] + 16, 0);
    // Capacity from the library's documented worst case.
    const size_t capacity = 24 + 4 * (size_t(o.width + 4) * (o.height + 4) + 2 * size_t(cw + 4) * (ch + 4)) + 65536;
    std::vector<uint8_t> frame(capacity);
    int index = 0;
    // Takes whole pictures only: an incomplete one at the end of the input is not encoded.
    while (std::fread(picture.data(), 1, picture.size(), in.f) == picture.size()) {
        const uint8_t* src = picture.data();
        const int widths[3] = {o.width, cw, cw};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < rows[p]; ++y) {
                // The file's rows are packed while the encoder's rows are a stride apart, so each
                // is copied on its own.
                std::memcpy(planes[p].data() + size_t(y) * strides[p], src, widths[p]);
                src += widths[p];
            }
        std::memset(frame.data(), 0, 24);
        // The frame buffer is used again for each picture, so its 24-byte header is cleared and
        // the first word set to the guard value that FrameIntact looks for.
        std::memset(frame.data(), 0xFF, 4);
        // With an interval of 25 the key frames are 0, 25, 50 and so on. The first test makes
        // every frame a key frame for 0 and 1 and keeps 0 away from the modulo.
        const bool key = o.keyInterval <= 1 || index % o.keyInterval == 0;
        frame[20] = key ? 1 : 0;
        uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        const uint32_t size = DLL_VideoEncode(video.h, ptrs, frame.data(), o.quality, o.threshold);
        if (size == 0) {
            std::fprintf(stderr, "wavelet_codec: frame %d could not be encoded\n", index);
            return 1;
        }
        // The record starts with the size the encoder returned; ReadFrame uses it to find where
        // the frame ends.
        std::fwrite(&size, 4, 1, out.f);
        std::fwrite(frame.data(), 1, size, out.f);
        ++index;
    }
    std::fprintf(stderr, "%d frames\n", index);
    return 0;
}

// Reads one record. The end of the file, a size outside its limits and a frame cut short all
// return false, so the loops of the callers end alike on each.
bool ReadFrame(std::FILE* f, std::vector<uint8_t>& frame)
{
    uint32_t size = 0;
    if (std::fread(&size, 4, 1, f) != 1)
        return false;
    // At least the 24-byte header, which SizeMatches and FrameIntact read without checks of their
    // own, and at most 64 MiB, so that a corrupt size does not lead to a huge allocation.
    if (size < 24 || size > (64u << 20))
        return false;
    frame.assign(size, 0);
    return std::fread(frame.data(), 1, size, f) == size;
}

// Frames whose stated size disagrees with the record are refused before the codec sees them.
bool SizeMatches(const std::vector<uint8_t>& frame)
{
    uint32_t stated;
    std::memcpy(&stated, frame.data() + 4, 4);
    return stated == frame.size();
}

// The reader's checks: guard word, and the checksum of the frame data.
bool FrameIntact(const std::vector<uint8_t>& frame)
{
    uint32_t guard, checksum, sum = 0;
    std::memcpy(&guard, frame.data(), 4);
    std::memcpy(&checksum, frame.data() + 8, 4);
    // Adds up the 32-bit words after the header, wrapping on overflow. One to three bytes left at
    // the end are not included.
    for (size_t i = 24; i + 4 <= frame.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, frame.data() + i, 4);
        sum += w;
    }
    // The stored checksum has 31 bits, so the top bit of the sum is masked off before they are
    // compared.
    return guard == 0xFFFFFFFFu && (sum & 0x7FFFFFFFu) == checksum;
}

int Decode(const Options& o)
{
    File in(o.in, "rb");
    if (!Opened(in, o.in, "input"))
        return 1;
    File out(o.out, "wb");
    if (!Opened(out, o.out, "output"))
        return 1;
    Stream st;
    if (std::fread(st.header, 1, 64, in.f) != 64 || !st.Parse()) {
        std::fprintf(stderr, "wavelet_codec: %s is not a wavelet stream\n", o.in.c_str());
        return 1;
    }
    Handle video(st.header);
    if (!video.h) {
        std::fprintf(stderr, "wavelet_codec: the stream header of %s was refused\n", o.in.c_str());
        return 1;
    }
    // A reduction beyond the stream's levels falls back to the whole picture, which also keeps
    // PlaneOutput within its chain.
    const unsigned r = o.reduce > unsigned(st.Levels()) ? 0 : o.reduce;
    const int dims[3][3] = {{st.width, st.height, st.pitch},
                            {st.width >> st.cx, st.height >> st.cy, st.pitch >> st.cx},
                            {st.width >> st.cx, st.height >> st.cy, st.pitch >> st.cx}};
    Out geometry[3];
    std::vector<uint8_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        geometry[p] = PlaneOutput(st, dims[p][0], dims[p][1], dims[p][2], r);
        // Four rows and 16 bytes more than the picture needs. The planes live outside the frame
        // loop, because a damaged frame is answered by writing their old content again.
        planes[p].assign(size_t(geometry[p].stride) * (geometry[p].height + 4) + 16, 0);
    }
    std::vector<uint8_t> frame;
    int index = 0, damaged = 0;
    uint32_t lastResult = 0;
    while (ReadFrame(in.f, frame)) {
        if (!SizeMatches(frame)) {
            // Such a frame takes a number but writes no picture, so the output has one picture
            // fewer.
            std::fprintf(stderr, "frame %d: size mismatch, skipped\n", index++);
            continue;
        }
        uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        // A damaged frame is not decoded: the previous picture is written again.
        uint32_t result = lastResult;
        if (FrameIntact(frame)) {
            result = DLL_VideoDecode(video.h, ptrs, frame.data(), 0, r);
            if (DLL_VideoLastError(video.h) != 0)
                ++damaged;
        } else {
            ++damaged;
        }
        // The decoder packs the picture size into one number, width in the low half and height in
        // the high half: 0x01E00280 is 640x480.
        const int w = int(result & 0xFFFF), h = int(result >> 16);
        if (result == 0) {
            std::fprintf(stderr, "wavelet_codec: frame %d of %s could not be decoded\n", index, o.in.c_str());
            return 1;
        }
        lastResult = result;
        // Luma at the reported size; chroma at the matching subsampled size.
        const int sizes[3][2] = {{w, h}, {(w + st.cx) >> st.cx, (h + st.cy) >> st.cy}, {(w + st.cx) >> st.cx, (h + st.cy) >> st.cy}};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < sizes[p][1]; ++y)
                std::fwrite(planes[p].data() + size_t(y) * geometry[p].stride, 1, size_t(sizes[p][0]), out.f);
        if (index == 0)
            std::fprintf(stderr, "picture %dx%d\n", w, h);
        ++index;
    }
    std::fprintf(stderr, "%d frames, %d damaged\n", index, damaged);
    return 0;
}

// Shortens each frame in place without decoding it. Unlike Decode, it stops at the first frame
// with a wrong size or a codec error, and the frames before it are already in the output by then.
int Truncate(const Options& o)
{
    File in(o.in, "rb");
    if (!Opened(in, o.in, "input"))
        return 1;
    Stream st;
    if (std::fread(st.header, 1, 64, in.f) != 64 || !st.Parse()) {
        std::fprintf(stderr, "wavelet_codec: %s is not a wavelet stream\n", o.in.c_str());
        return 1;
    }
    Handle video(st.header);
    if (!video.h) {
        std::fprintf(stderr, "wavelet_codec: the stream header of %s was refused\n", o.in.c_str());
        return 1;
    }
    // Opened only after the header has been accepted, so an input that is not a wavelet stream
    // does not wipe an existing output.
    File out(o.out, "wb");
    if (!Opened(out, o.out, "output"))
        return 1;
    std::fwrite(st.header, 1, 64, out.f);
    std::vector<uint8_t> frame;
    int index = 0;
    while (ReadFrame(in.f, frame)) {
        if (!SizeMatches(frame)) {
            std::fprintf(stderr, "wavelet_codec: frame %d of %s: size mismatch\n", index, o.in.c_str());
            return 1;
        }
        uint32_t sum = 0, errors = 0;
        const uint32_t size = DLL_VideoTruncate(video.h, frame.data(), o.keep, &sum, &errors);
        if (size == 0 || errors != 0) {
            std::fprintf(stderr, "wavelet_codec: frame %d: truncation failed (errors %08x)\n", index, errors);
            return 1;
        }
        // The new size and sum go to the places SizeMatches and FrameIntact read, because the old
        // values describe the longer frame.
        std::memcpy(frame.data() + 4, &size, 4);
        std::memcpy(frame.data() + 8, &sum, 4);
        std::fwrite(&size, 4, 1, out.f);
        // The buffer keeps its old length; only the first size bytes, the part that is kept, are
        // written.
        std::fwrite(frame.data(), 1, size, out.f);
        ++index;
    }
    std::fprintf(stderr, "%d frames\n", index);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (ToolCli::WantsHelp(argc, argv))
        return PrintHelp();
    Options o;
    // Parse lets through only the three known commands, so what is neither encode nor decode below
    // is truncate.
    const std::string mistake = Parse(argc, argv, o);
    if (!mistake.empty())
        return UsageError(mistake);
    if (o.mode == "encode")
        return Encode(o);
    if (o.mode == "decode")
        return Decode(o);
    return Truncate(o);
}
