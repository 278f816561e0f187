/*
 * Draws a camera number and local time as large digits into a picture, reads them back from
 * decoded luma, and encodes such pictures to H.264 payloads. Drawing and reading share the glyph
 * table and DigitOrigin, so a change of layout reaches both. EncodeH264Payloads supplies the stamp
 * as the drawing callback of EncodeH264Pictures, which does the encoding and checks that packets
 * and key frames match the request. Encoder settings are chosen for repeatable output with one
 * packet per frame, in input order. Failures come back as an empty result with `error` set.
 */
#include "archive_writer/picture_payloads.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace archive_writer {

namespace {

constexpr int kCell = 4;  // pixels per glyph cell, both ways
// A glyph is 5 cells wide and 7 high, so the pitches of 6 and 9 cells leave one blank column
// between digits and two blank rows between lines.
constexpr int kDigitPitch = 6 * kCell;
constexpr int kRowPitch = 9 * kCell;
constexpr int kMargin = 8;
// The 17 digits of StampDigits split into camera and date (2 + 6) above, and time with
// milliseconds (6 + 3) below.
constexpr int kDigitsPerRow[2] = {8, 9};
// These are black and white of limited-range video luma; ReadStampDigits relies on its threshold
// of 128 lying between them.
constexpr uint8_t kBackground = 16;
constexpr uint8_t kInk = 235;

// 5x7 glyphs, one row of five bits per byte, the high bit on the left.
constexpr uint8_t kGlyphs[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Top-left pixel of digit `index` of the stamp.
void DigitOrigin(int index, int& x, int& y) {
    // Digit 10 falls in the second row at column 2, so its origin is x = 8 + 2 * 24 = 56 and y = 8
    // + 36 = 44.
    const int row = index < kDigitsPerRow[0] ? 0 : 1;
    const int column = row == 0 ? index : index - kDigitsPerRow[0];
    x = kMargin + column * kDigitPitch;
    y = kMargin + row * kRowPitch;
}

// These deleters let unique_ptr release the libav objects on every early return. The free
// functions take a pointer to a pointer and clear it, hence the address of the local parameter.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

struct InputDeleter {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};

}  // namespace

// Camera 3 at local time 2026-09-02 09:05:07.250 gives "03260902090507250". Only the last two
// digits of the camera are kept, so 3 and 103 look alike. The time must not be negative, or the
// remainder would print a minus sign.
std::string StampDigits(int camera, int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d%02d%03d", camera % 100, local.tm_year % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(utcMs % 1000));
    return text;
}

// Returns planar 4:2:0 data: the luma plane, then two chroma planes of a quarter of its size each,
// filled with neutral 128. Pixels are written without a bounds check, so the stamp size must be at
// least 220 by 72, where the last digit ends.
std::vector<uint8_t> StampedPicture(const std::string& digits) {
    const int lumaSize = kStampWidth * kStampHeight;
    std::vector<uint8_t> picture(static_cast<std::size_t>(lumaSize), kBackground);
    picture.resize(static_cast<std::size_t>(lumaSize + lumaSize / 2), 128);
    const int count = std::min<int>(static_cast<int>(digits.size()), kDigitsPerRow[0] + kDigitsPerRow[1]);
    for (int i = 0; i < count; ++i) {
        const int digit = digits[static_cast<std::size_t>(i)] - '0';
        // Another character leaves its place blank, and ReadStampDigits then finds no glyph there
        // and returns an empty string.
        if (digit < 0 || digit > 9) continue;
        int x0 = 0, y0 = 0;
        DigitOrigin(i, x0, y0);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                // Bit 0x10 is the leftmost column; each set bit becomes a block of 4 by 4 pixels.
                if (!(kGlyphs[digit][gy] & (0x10 >> gx))) continue;
                for (int y = 0; y < kCell; ++y)
                    for (int x = 0; x < kCell; ++x)
                        picture[static_cast<std::size_t>((y0 + gy * kCell + y) * kStampWidth + x0 + gx * kCell + x)] = kInk;
            }
    }
    return picture;
}

// Expects the stamp unscaled at the top left; a larger picture is fine. Luma is enough, as the
// digits have no colour. One unreadable digit makes the whole result empty, so a caller does not
// get a partial stamp.
std::string ReadStampDigits(const uint8_t* luma, int stride, int width, int height) {
    if (!luma || width < kStampWidth || height < kStampHeight) return {};
    std::string digits;
    for (int i = 0; i < kDigitsPerRow[0] + kDigitsPerRow[1]; ++i) {
        int x0 = 0, y0 = 0;
        DigitOrigin(i, x0, y0);
        uint8_t rows[7] = {};
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                // The middle 2x2 of the cell.
                int sum = 0;
                // Lossy coding blurs the edges of a cell most, so only pixels 1 and 2 of the 4 in
                // each direction are sampled.
                for (int y = 1; y <= 2; ++y)
                    for (int x = 1; x <= 2; ++x) sum += luma[(y0 + gy * kCell + y) * stride + x0 + gx * kCell + x];
                // The mean decides: 235, 235, 20 and 20 add up to 510, and 510 / 4 = 127 counts as
                // background.
                if (sum / 4 >= 128) rows[gy] |= static_cast<uint8_t>(0x10 >> gx);
            }
        int found = -1;
        for (int d = 0; d < 10 && found < 0; ++d)
            if (std::equal(rows, rows + 7, kGlyphs[d])) found = d;
        if (found < 0) return {};
        digits.push_back(static_cast<char>('0' + found));
    }
    return digits;
}

std::vector<std::vector<uint8_t>> EncodeH264Payloads(const std::vector<StampedFrame>& frames, int camera, int fps,
                                                     std::string& error) {
    auto draw = [&](std::size_t index, uint8_t* const planes[3], const int lineSizes[3]) {
        const std::vector<uint8_t> picture = StampedPicture(StampDigits(camera, frames[index].utcMs));
        const uint8_t* source = picture.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? kStampWidth : kStampWidth / 2;
            const int h = plane == 0 ? kStampHeight : kStampHeight / 2;
            // Rows are copied one at a time because the encoder's line size may be larger than the
            // visible width.
            for (int y = 0; y < h; ++y) std::copy(source + y * w, source + (y + 1) * w, planes[plane] + y * lineSizes[plane]);
            source += w * h;
        }
    };
    return EncodeH264Pictures(frames, kStampWidth, kStampHeight, fps, draw, error);
}

// Encodes one picture per entry of `frames`, calling `draw` with the entry's index to fill the
// planes. The first frame must ask for a key, since an encoder has to start with one and the final
// check would reject the mismatch.
std::vector<std::vector<uint8_t>> EncodeH264Pictures(const std::vector<StampedFrame>& frames, int width, int height,
                                                     int fps, const PictureDrawer& draw, std::string& error) {
    std::vector<std::vector<uint8_t>> payloads;
    // No frames is not a failure: the result is empty and `error` stays as it was, so callers must
    // tell the cases apart by `error`.
    if (frames.empty()) return payloads;
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics lines are noise here
    // Asked for by name because the private options below belong to libx264, and another H.264
    // encoder would not know them.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "libavcodec has no libx264 encoder";
        return {};
    }
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) {
        error = "cannot allocate the encoder";
        return {};
    }
    // Key frames come where the frames ask for them; x264 places none of its own.
    int longestGap = 1;
    for (std::size_t i = 0, last = 0; i < frames.size(); ++i)
        if (frames[i].key) {
            longestGap = std::max<int>(longestGap, static_cast<int>(i - last));
            last = i;
        }
    // The interval is longer than the whole run, 26 for 25 frames, so a periodic key frame cannot
    // fall due.
    const int keyInterval = std::max<int>(longestGap, static_cast<int>(frames.size())) + 1;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Timestamps are frame indexes in units of 1/fps; the real times of the frames appear only in
    // what is drawn. An fps of 0 or less is taken as 1.
    context->time_base = AVRational{1, std::max(fps, 1)};
    context->framerate = AVRational{std::max(fps, 1), 1};
    context->gop_size = keyInterval;
    // B-frames would make packets leave in another order than the frames went in, and payload i
    // must belong to frame i.
    context->max_b_frames = 0;
    context->thread_count = 1;  // one thread: the same bytes on every run
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    av_opt_set_int(context->priv_data, "qp", 18, 0);
    // repeat-headers puts the parameter sets in front of each key frame, so a decoder can begin
    // there without separate headers; scenecut=0 stops key frames at picture changes.
    const std::string params = "repeat-headers=1:scenecut=0:keyint=" + std::to_string(keyInterval) +
                               ":min-keyint=" + std::to_string(keyInterval);
    av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        error = "cannot open libx264";
        return {};
    }
    std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0) {
        error = "cannot allocate a picture";
        return {};
    }
    std::vector<bool> keys;
    // Takes out every packet that is ready. EAGAIN means the encoder wants another frame and
    // AVERROR_EOF that the flush is complete; both end the loop normally.
    auto drain = [&]() -> bool {
        for (;;) {
            const int got = avcodec_receive_packet(context.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            std::vector<uint8_t> payload(packet->data, packet->data + packet->size);
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            keys.push_back(key);
            // The trailer is 5 bytes: 1 for a key frame or 0 otherwise, then the letters H264.
            payload.push_back(key ? 1 : 0);
            payload.insert(payload.end(), {'H', '2', '6', '4'});
            payloads.push_back(std::move(payload));
            av_packet_unref(packet.get());
        }
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The encoder may still hold a reference to the last picture's buffer; this call gives a
        // fresh one in that case, so drawing does not alter a frame already sent.
        if (av_frame_make_writable(picture.get()) < 0) {
            error = "picture not writable";
            return {};
        }
        draw(i, picture->data, picture->linesize);
        picture->pts = static_cast<int64_t>(i);
        // NONE leaves the type to the encoder, which the settings above keep from choosing a key
        // frame after the first picture.
        picture->pict_type = frames[i].key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(context.get(), picture.get()) < 0 || !drain()) {
            error = "libx264 refused a frame";
            return {};
        }
    }
    // A null frame starts the flush, after which the last drain collects what the encoder held
    // back.
    if (avcodec_send_frame(context.get(), nullptr) < 0 || !drain()) {
        error = "libx264 did not flush";
        return {};
    }
    if (payloads.size() != frames.size()) {
        error = "libx264 gave " + std::to_string(payloads.size()) + " packets for " + std::to_string(frames.size()) + " frames";
        return {};
    }
    // Compares the flags of the packets with the request, so a stream with a missing or extra key
    // frame is refused here instead of misleading a test later.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (keys[i] != frames[i].key) {
            error = "key frame " + std::to_string(i) + " not where asked";
            return {};
        }
    return payloads;
}

// Both counts start from zero, so they are zero too when the file cannot be opened.
bool CountH264Packets(const std::string& path, int& packets, int& keyPackets, std::string& error) {
    packets = 0;
    keyPackets = 0;
    // Naming the raw H.264 demuxer skips format probing, as such a stream has no container; the
    // library's parser cuts it into pictures and marks the key ones.
    const AVInputFormat* format = av_find_input_format("h264");
    AVFormatContext* opened = nullptr;
    if (!format || avformat_open_input(&opened, path.c_str(), format, nullptr) < 0) {
        error = "cannot open " + path;
        return false;
    }
    // Ownership is taken only after a successful open, because avformat_open_input leaves nothing
    // to close when it fails.
    std::unique_ptr<AVFormatContext, InputDeleter> input(opened);
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++packets;
        if (packet->flags & AV_PKT_FLAG_KEY) ++keyPackets;
        // The packet is reused, so its data must be released before the next read.
        av_packet_unref(packet.get());
    }
    return true;
}

}  // namespace archive_writer
