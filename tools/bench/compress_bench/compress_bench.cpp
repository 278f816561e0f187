// compress_bench: milliseconds per 1920x1080 YUV 4:2:0 picture for MJPEG, MPEG-4 and PNG through
// CCompressor, beside direct libjpeg-turbo, libavcodec and libpng calls with the same settings.
// Wall time, best of several passes over the clip.
//
//   compress_bench [frames] [passes] [level]     (pictures come from ffmpeg's testsrc2)
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
}
#include <png.h>

#include "compress_1/src/compressor/compressor.h"
#include "log/halviklogger.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// 2,073,600 luma bytes. Each chroma plane has a quarter of that, 518,400, so a whole picture takes
// 3,110,400 bytes, with the planes one after another and no padding between rows.
constexpr size_t kArea = static_cast<size_t>(kWidth) * kHeight;

// Seconds from an arbitrary starting point; only the difference of two calls has a meaning.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Direct libjpeg-turbo: raw 4:2:0 planes read in place, into a reused memory buffer.
size_t DirectJpeg(const uint8_t* picture, int quality, unsigned char*& out, unsigned long& room) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Must be in place before jpeg_create_compress, which may already report errors. The standard
    // handler ends the process on a fatal error, so no failure comes back to the caller.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Goes in as the buffer's capacity and comes back as the length of the JPEG, which is why
    // `room` is kept apart. With a null `out` and a `room` of 0 the library allocates the first
    // buffer itself.
    unsigned long size = room;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    // Picks its defaults from in_color_space, so that is set before it. Quality, raw input and
    // sampling factors come after it, because it would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.raw_data_in = TRUE;
    // With raw input the library neither converts colours nor scales chroma down, so the factors
    // must describe the planes as they are: luma 2x2 against chroma 1x1.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[3][16];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    const uint8_t* cb = picture + kArea;
    const uint8_t* cr = cb + kArea / 4;
    while (info.next_scanline < info.image_height) {
        const int top = static_cast<int>(info.next_scanline);
        for (int i = 0; i < 16; ++i) rows[0][i] = const_cast<JSAMPROW>(picture + static_cast<size_t>(std::min(top + i, kHeight - 1)) * kWidth);
        for (int i = 0; i < 8; ++i) {
            const size_t y = static_cast<size_t>(std::min(top / 2 + i, kHeight / 2 - 1));
            rows[1][i] = const_cast<JSAMPROW>(cb + y * kWidth / 2);
            rows[2][i] = const_cast<JSAMPROW>(cr + y * kWidth / 2);
        }
        // Moves next_scanline on by 16, so the loop ends after 68 rounds, at 1088.
        jpeg_write_raw_data(&info, planes, 16);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Keeps the largest length known to fit: after pictures of 300,000 and 280,000 bytes it is
    // still 300,000. The length is read after jpeg_finish_compress, which sets it.
    room = std::max(room, size);
    return size;
}

// libpng hands over its output in pieces; they are appended to the vector registered with
// png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing is held back, so there is nothing to flush. It is passed all the same, because with a
// null pointer libpng would use its own flush, which takes the registered pointer for a FILE.
void PngFlush(png_structp) {}

// Encodes the luma plane alone, as an 8-bit grey picture. Gives the length, or 0 after a libpng
// error.
size_t DirectPng(const uint8_t* luma, std::vector<uint8_t>& out) {
    // Keeps the capacity, so later pictures mostly append without new allocations.
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error in the calls below, so this must stand before them. Both
    // structures are released, and the 0 makes Best print a failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(luma + static_cast<size_t>(y) * kWidth));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// One encoder and its stream. Pictures depend on earlier ones, so a new object is needed to start
// the clip again under equal conditions.
struct DirectMpeg4 {
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Counts in units of time_base, 1/25 s, and must rise with each picture, as the encoder
    // refuses a time that does not.
    int64_t pts = 0;
    explicit DirectMpeg4(int level) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        context = avcodec_alloc_context3(codec);
        // Bits per second: level 2 gives 4,147,200.
        context->bit_rate = static_cast<int64_t>(kArea) * level;
        context->width = kWidth;
        context->height = kHeight;
        context->time_base = AVRational{1, 25};
        context->framerate = AVRational{25, 1};
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->gop_size = 25;
        // Without B-frames no picture waits for a later one, so Encode can expect one packet
        // straight after each frame.
        context->max_b_frames = 0;
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        // Format and size must agree with those of the context for the frame to be accepted.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
    }
    ~DirectMpeg4() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    size_t Encode(const uint8_t* picture, std::vector<uint8_t>& out) {
        // The frame points into the caller's picture and owns no buffer. libavcodec therefore
        // makes its own copy when the frame is sent, and that copy is part of the direct time.
        frame->data[0] = const_cast<uint8_t*>(picture);
        frame->data[1] = const_cast<uint8_t*>(picture) + kArea;
        // The third plane follows luma and one chroma plane: 2,073,600 + 518,400 = 2,592,000 bytes
        // in.
        frame->data[2] = const_cast<uint8_t*>(picture) + kArea * 5 / 4;
        frame->linesize[0] = kWidth;
        frame->linesize[1] = frame->linesize[2] = kWidth / 2;
        frame->pts = pts++;
        if (avcodec_send_frame(context, frame) < 0 || avcodec_receive_packet(context, packet) < 0) return 0;
        // Bytes and size are taken before av_packet_unref, which releases the data and clears the
        // size.
        out.assign(packet->data, packet->data + packet->size);
        const size_t n = static_cast<size_t>(packet->size);
        av_packet_unref(packet);
        return n;
    }
};

// Best wall time of `passes` runs of `body` over every picture, in ms per picture.
double Best(int passes, const std::vector<std::vector<uint8_t>>& pictures, const std::function<void()>& reset,
            const std::function<size_t(const std::vector<uint8_t>&)>& body) {
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        // Outside the timed part, so building a new encoder does not count.
        reset();
        const double start = Now();
        for (const auto& picture : pictures)
            if (body(picture) == 0) std::fprintf(stderr, "an encode failed\n");
        // The fastest pass counts, which leaves out passes slowed by other work or by buffers
        // still growing. `passes` must be at least 1, or the starting value of 1e9 is left.
        best = std::min(best, Now() - start);
    }
    // Needs at least one picture: 0.05 s over 25 pictures is 2 ms each.
    return best * 1000.0 / static_cast<double>(pictures.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 25;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    const int level = argc > 3 ? std::atoi(argv[3]) : 2;
    HalvikLog::MainLogger()->SetLevel(0);
    const std::string clip = (std::filesystem::temp_directory_path() / "compress_bench_1080p.yuv").string();
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + clip;
    if (std::system(command.c_str()) != 0) return 1;
    std::vector<std::vector<uint8_t>> pictures;
    std::ifstream in(clip, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> picture(kArea * 3 / 2);
        // A short read ends the loop, so just whole pictures are kept and the printed count is
        // what was really read.
        if (!in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size()))) break;
        pictures.push_back(std::move(picture));
    }
    // The clip is fully in memory by now, so no pass reads the disk.
    std::filesystem::remove(clip);
    std::printf("%zu pictures of 1920x1080 4:2:0, level %d (MJPEG quality %d), best of %d passes\n", pictures.size(),
                level, CCompressor::MjpegQuality(level), passes);
    std::printf("%-8s %12s %12s %9s\n", "codec", "direct ms", "player ms", "overhead");

    const auto report = [](const char* name, double direct, double player) {
        // 10 ms direct against 10.5 ms gives 5.0%; the figure is negative when CCompressor is the
        // faster one.
        std::printf("%-8s %12.2f %12.2f %8.1f%%\n", name, direct, player, (player / direct - 1.0) * 100.0);
    };
    std::vector<uint8_t> scratch;
    {
        // Buffer and capacity outlive the single call, so later pictures and passes reuse what the
        // earlier ones allocated.
        unsigned char* out = nullptr;
        unsigned long room = 0;
        const int quality = std::min(100, CCompressor::MjpegQuality(level));
        const double direct = Best(passes, pictures, [] {}, [&](const std::vector<uint8_t>& p) {
            return DirectJpeg(p.data(), quality, out, room);
        });
        // libjpeg allocates with malloc, so the buffer goes back through free and not delete.
        std::free(out);
        CCompressor compressor(55);
        const double player = Best(passes, pictures, [] {}, [&](const std::vector<uint8_t>& p) {
            return static_cast<size_t>(compressor.DoCompress(const_cast<uint8_t*>(p.data()), level, kWidth, kHeight, 1, 5, 1, 1, 0));
        });
        report("MJPEG", direct, player);
    }
    {
        std::unique_ptr<DirectMpeg4> encoder;
        // A new encoder per pass starts again with a key frame and time 0, so the passes do the
        // same work. The previous one is destroyed here as well, outside the timing.
        const double direct = Best(passes, pictures, [&] { encoder = std::make_unique<DirectMpeg4>(level); },
                                   [&](const std::vector<uint8_t>& p) { return encoder->Encode(p.data(), scratch); });
        std::unique_ptr<CCompressor> compressor;
        // Rebuilt for each pass like the direct encoder, so both sides start the clip from a new
        // object.
        const double player = Best(passes, pictures, [&] { compressor = std::make_unique<CCompressor>(56); },
                                   [&](const std::vector<uint8_t>& p) {
                                       return static_cast<size_t>(compressor->DoCompress(const_cast<uint8_t*>(p.data()), level, kWidth,
                                                                                         kHeight, 1, 5, 1, 1, 0));
                                   });
        report("MPEG-4", direct, player);
    }
    {
        // Luma comes first in the picture, so passing its start is enough for DirectPng.
        const double direct = Best(passes, pictures, [] {}, [&](const std::vector<uint8_t>& p) { return DirectPng(p.data(), scratch); });
        CCompressor compressor(58);
        const double player = Best(passes, pictures, [] {}, [&](const std::vector<uint8_t>& p) {
            return static_cast<size_t>(compressor.DoCompress(const_cast<uint8_t*>(p.data()), level, kWidth, kHeight, 1, 5, 1, 1, 0));
        });
        report("PNG", direct, player);
    }
    return 0;
}
