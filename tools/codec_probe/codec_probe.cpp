// codec_probe: runs every frame of a video file through the player's decompressor, the way an
// archive frame travels: the packet with the codec trailer appended, into CDecompressor, through
// the codec-pack host. Prints one line per frame, the frame's MD5 in ffmpeg's framemd5 layout,
// or writes each picture as a PNG.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libswscale/swscale.h>
}

#include "compress_1/src/decompressor.h"
#include "tools/codec_probe/packet_reader.h"
#include "tools/codec_probe/via_host.h"
#include "tools/common/tool_cli.h"

namespace {

// Checks the command line, then either hands the whole job to RunViaHost or decodes the file here.
// In the second case PacketReader delivers one packet at a time, MakeArchiveFrame wraps it with
// the trailer found for the tag, and a single CDecompressor decodes it. Pictures go through one
// lambda in main that prints, hashes or saves them and keeps the running picture number. After the
// last packet, empty frames draw out the pictures still held back, so the same decompressor has to
// serve the whole run.
constexpr const char* kTagNames = "MJPEG, JP2K, MPEG4, XVID, H263, H264, I264, H265, MPEG2, S264, T264, BSCH, IHIK";

int PrintHelp() {
    const std::string text =
        "Usage: codec_probe FILE --tag TAG [--framemd5 | --png DIR]\n"
        "       codec_probe FILE --via-host NAME [--tag TAG] [--width N] [--framemd5] [--yuv OUT]\n"
        "Reads FILE (an elementary stream or a container: MP4, Matroska, AVI, ...), appends the codec\n"
        "trailer to each packet and decodes it through CDecompressor and the codec-pack host, the way an\n"
        "archive frame travels.\n"
        "  --tag TAG     the stream's codec, one of " + std::string(kTagNames) + "\n"
        "  --framemd5    one line per picture: 0, n, n, 1, size, md5 of the planes (ffmpeg's framemd5 layout)\n"
        "  --png DIR     also writes DIR/frame-00000.png ... (RGB); DIR must be a writable folder\n"
        "  --via-host NAME  each frame straight to the codec-pack host, preferring the decoder called NAME\n"
        "                (a plug-in's name such as \"Dovetail 3.5\", or \"libavcodec\"). A wavelet file from\n"
        "                wavelet_codec goes as \"VNDR.0.7\" frames; any other file needs --tag, whose name is\n"
        "                the host's type name\n"
        "  --width N     with --via-host: the output width asked for (0, the default: full size)\n"
        "  --yuv OUT     with --via-host: writes every picture's planes to OUT, one after the other\n"
        "  -h, --help    this text\n"
        "Results (one line per frame) go to stdout; the summary and errors to stderr. It fails when the\n"
        "file cannot be read, gives no picture, or a PNG cannot be written.\n";
    return ToolCli::PrintHelp(text, false);
}

int UsageError(const std::string& what) { return ToolCli::UsageError("codec_probe", what); }

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Sixteen digest bytes become 32 hex digits. Each snprintf writes two digits and a terminator that
// the next one overwrites; the last terminator lands at index 32, hence the 33 characters.
std::string Md5Hex(const uint8_t* data, size_t length) {
    uint8_t digest[16];
    av_md5_sum(digest, data, length);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// False with the reason in `error` when the picture could not be written.
bool WritePng(const VideoFrame& picture, const std::string& path, std::string& error) {
    const int w = picture.m_nWidth;
    const int h = picture.m_nHeight;
    // Any format other than kFormatYuv420 is treated as 8-bit grey, and then only the first plane
    // is read.
    const bool colour = picture.m_nFormat == VideoFrame::kFormatYuv420;
    const AVPixelFormat source = colour ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_GRAY8;
    // Source and target have the same size, so this converts colour only and does not scale.
    SwsContext* scaler = sws_getContext(w, h, source, w, h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        error = "no converter to RGB";
        return false;
    }
    // The planes are packed without row padding. For 640x480 the second starts at 307200 and the
    // third at 307200 + 76800 = 384000.
    const uint8_t* planes[3] = {picture.m_pData, picture.m_pData + w * h, picture.m_pData + w * h + w * h / 4};
    const int pitches[3] = {w, w / 2, w / 2};
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    AVFrame* rgb = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool written = false;
    // Set in advance so that every failure before the file is opened has a reason. File errors
    // replace it below. The text also remains after a success, so read it only when the result is
    // false.
    error = "the PNG encoder failed";
    if (context && rgb && packet) {
        context->width = w;
        context->height = h;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        // avcodec_open2 refuses a video encoder without a time base; the rate itself does not
        // matter for a single picture.
        context->time_base = AVRational{1, 25};
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = w;
        rgb->height = h;
        if (avcodec_open2(context, encoder, nullptr) >= 0 && av_frame_get_buffer(rgb, 0) >= 0) {
            sws_scale(scaler, planes, pitches, 0, h, rgb->data, rgb->linesize);
            if (avcodec_send_frame(context, rgb) >= 0 && avcodec_receive_packet(context, packet) >= 0) {
                if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
                    written = std::fwrite(packet->data, 1, packet->size, file) == static_cast<size_t>(packet->size);
                    // Buffered bytes may reach the disk only at fclose, so a full disk can first
                    // show here and must count as a failure.
                    if (std::fclose(file) != 0) written = false;
                    if (!written) error = std::strerror(errno);
                } else {
                    error = std::strerror(errno);
                }
            }
        }
    }
    // These calls accept null pointers, so this one block cleans up after success and after any
    // failure once the scaler exists.
    av_packet_free(&packet);
    av_frame_free(&rgb);
    avcodec_free_context(&context);
    sws_freeContext(scaler);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::string tagName;
    std::string pngFolder;
    bool framemd5 = false;
    std::string viaHost;
    std::string yuvPath;
    std::string widthText;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--tag" || arg == "--png" || arg == "--via-host" || arg == "--yuv" || arg == "--width";
        // Checked before the branches below, so their ++i cannot step past the last argument.
        if (takesValue && i + 1 >= argc) return UsageError(arg + " needs a value");
        if (arg == "--tag") {
            tagName = argv[++i];
        } else if (arg == "--framemd5") {
            framemd5 = true;
        } else if (arg == "--png") {
            pngFolder = argv[++i];
        } else if (arg == "--via-host") {
            viaHost = argv[++i];
        } else if (arg == "--yuv") {
            yuvPath = argv[++i];
        } else if (arg == "--width") {
            widthText = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            return PrintHelp();
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is not an option here; it is taken as the file name.
            return UsageError("unknown option '" + arg + "'");
        } else if (!file.empty()) {
            return UsageError("one FILE only: '" + file + "' and '" + arg + "'");
        } else {
            file = arg;
        }
    }
    if (file.empty()) return UsageError("no FILE given");
    if (viaHost.empty() && (!yuvPath.empty() || !widthText.empty()))
        return UsageError("--yuv and --width go with --via-host");
    // This route ends in RunViaHost and skips the tag check below, so the tag is handed over as
    // typed and may be empty.
    if (!viaHost.empty()) {
        if (!pngFolder.empty()) return UsageError("--png does not go with --via-host");
        codecprobe::ViaHostOptions options;
        options.file = file;
        options.decoder = viaHost;
        options.type = tagName;
        options.framemd5 = framemd5;
        options.yuvPath = yuvPath;
        if (!widthText.empty()) {
            char* end = nullptr;
            const unsigned long width = std::strtoul(widthText.c_str(), &end, 10);
            // strtoul accepts a minus sign and wraps the value, so the sign is tested separately.
            // "12px" fails because end stops at the p, and a number too large for the type comes
            // back as ULONG_MAX, above the limit.
            if (widthText[0] == '-' || !end || *end != '\0' || width > 65535)
                return UsageError("--width takes a number from 0 to 65535, not '" + widthText + "'");
            options.width = static_cast<uint32_t>(width);
        }
        return codecprobe::RunViaHost(options);
    }
    if (tagName.empty()) return UsageError("no --tag given; one of " + std::string(kTagNames));
    std::string tag;
    bool flagByte = false;
    if (!codecprobe::TrailerOf(tagName, tag, flagByte)) {
        std::string unused;
        // The second lookup serves only the message: "mjpeg" is refused, but the user is told to
        // write MJPEG. Both paths return, so the flagByte it may change is not used.
        if (codecprobe::TrailerOf(UpperCase(tagName), unused, flagByte))
            return UsageError("unknown --tag '" + tagName + "': tags are upper case ('" + UpperCase(tagName) + "')");
        return UsageError("unknown --tag '" + tagName + "': one of " + kTagNames);
    }
    if (framemd5 && !pngFolder.empty()) return UsageError("--framemd5 and --png cannot be used together");
    if (!pngFolder.empty()) {
        std::error_code ec;
        // Tested before any decoding, so a wrong folder fails at once. The error_code form reports
        // a failed lookup as false instead of throwing.
        if (!std::filesystem::is_directory(pngFolder, ec)) {
            std::fprintf(stderr, "codec_probe: --png folder %s does not exist or is not a folder\n", pngFolder.c_str());
            return 1;
        }
    }

    codecprobe::PacketReader reader;
    std::string error;
    if (!reader.Open(file, error)) {
        // The reader names the path when it cannot open it; its other reasons do not.
        if (error.find(file) == std::string::npos) error = file + ": " + error;
        std::fprintf(stderr, "codec_probe: %s\n", error.c_str());
        return 1;
    }
    CDecompressor decompressor("");
    int pictures = 0;
    int nulls = 0;
    size_t packets = 0;
    std::string pngError;  // the first PNG that could not be written ends the run
    // Numbers pictures, not packets: a packet without a picture leaves no gap in the MD5 lines or
    // the PNG names. The number rises after the output, so the first picture is 0.
    auto show = [&](const VideoFramePtr& picture, const std::string& what) {
        if (framemd5) {
            std::printf("0, %10d, %10d, %8d, %8u, %s\n", pictures, pictures, 1, picture->m_nDataLen,
                        Md5Hex(picture->m_pData, picture->m_nDataLen).c_str());
        } else {
            std::printf("%s -> %dx%d %s\n", what.c_str(), picture->m_nWidth, picture->m_nHeight,
                        picture->m_nFormat == VideoFrame::kFormatYuv420 ? "YUV420" : "GRAY");
            if (!pngFolder.empty() && pngError.empty()) {
                char name[32];
                // Even a ten-digit number needs only 22 characters with its terminator, so the
                // name fits.
                std::snprintf(name, sizeof(name), "/frame-%05d.png", pictures);
                std::string why;
                if (!WritePng(*picture, pngFolder + name, why))
                    pngError = "cannot write " + pngFolder + name + " in folder " + pngFolder + ": " + why;
            }
        }
        ++pictures;
    };
    // One packet in memory at a time, as the player reads an archive.
    for (codecprobe::Packet packet; pngError.empty() && reader.Next(packet); ++packets) {
        // The packet's index, counted from 0, goes along as the frame number. Packets that give no
        // picture count too.
        VideoFramePtr frame = codecprobe::MakeArchiveFrame(packet, tag, flagByte, static_cast<uint32_t>(packets));
        VideoFramePtr picture = decompressor.Decompress(frame.get(), 0);
        const std::string what = "frame " + std::to_string(packets) + ": " + std::to_string(packet.data.size()) +
                                 " bytes" + (packet.key ? " key" : "");
        // An empty answer is not an error, since a decoder that reorders pictures may give nothing
        // for its first packets and hand them out at the end. With --framemd5 nothing is printed,
        // so stdout holds picture lines only.
        if (!picture || !picture->m_pData) {
            ++nulls;
            if (!framemd5) std::printf("%s -> no picture\n", what.c_str());
            continue;
        }
        show(picture, what);
    }
    // The end of the stream: empty units take out the pictures the decoder still holds.
    for (int held = 0; held < 64 && pngError.empty(); ++held) {
        // Each round sends another empty packet under the same number, the total packet count. The
        // first answer without a picture ends the draining, and the limit of 64 rounds stops a
        // decoder that would keep answering.
        VideoFramePtr end = codecprobe::MakeArchiveFrame(codecprobe::Packet{}, tag, flagByte, static_cast<uint32_t>(packets));
        VideoFramePtr picture = decompressor.Decompress(end.get(), 0);
        if (!picture || !picture->m_pData) break;
        show(picture, "held back");
    }
    // The third count is of packets that gave nothing when sent, so it can be above zero even if
    // the draining later brought out every picture.
    std::fprintf(stderr, "codec_probe: %s (%s %dx%d): %zu packets, %d pictures, %d without picture\n", file.c_str(),
                 reader.Codec().c_str(), reader.Width(), reader.Height(), packets, pictures, nulls);
    // A PNG that could not be written fails the run even when earlier pictures were saved.
    if (!pngError.empty()) {
        std::fprintf(stderr, "codec_probe: %s\n", pngError.c_str());
        return 1;
    }
    if (pictures == 0) {
        std::fprintf(stderr, "codec_probe: %s gave no picture\n", file.c_str());
        return 1;
    }
    return 0;
}
