// Codec trailers and the codec-pack decompressor over outside bytes. The input is a whole
// frame payload, trailer included: the trailer functions read it, the self-contained frame
// builder pairs it with its first half, and one long-lived decompressor decodes it through the
// codec-pack host, so damaged frames of every standard codec reach libavcodec. Seeds are real
// frames made by ffmpeg when it is there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressor.h"
#include "log/halviklogger.h"
#include "tools/codec_probe/packet_reader.h"

namespace {

struct Setup {
    std::string folder;
    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "codec-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        // A settings store of its own and a silent log: the fuzzer writes no files elsewhere.
        ::setenv("HALVIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
        HalvikLog::MainLogger()->SetLevel(0);
    }
    ~Setup() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

Setup& Environment() {
    static Setup setup;
    return setup;
}

// A compressed frame over the input bytes, not owning them.
VideoFramePtr Borrowed(const uint8_t* data, size_t size) {
    VideoFramePtr frame(new VideoFrame("fuzz", 1), false);
    frame->m_pData = const_cast<uint8_t*>(data);
    frame->m_nDataLen = static_cast<uint32_t>(size);
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    return frame;
}

}  // namespace

// Frames of each standard codec with their trailers, as the archive holds them.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    const std::string dir = Environment().folder;
    struct Row {
        const char* tag;
        const char* encoder;
        const char* muxer;
    };
    const Row rows[] = {{"H264", "libx264", "h264"}, {"H265", "libx265 -x265-params log-level=none", "hevc"},
                        {"MPEG2", "mpeg2video", "mpeg2video"}, {"MPEG4", "mpeg4", "m4v"},
                        {"XVID", "mpeg4", "m4v"}, {"MJPEG", "mjpeg -pix_fmt yuvj420p", "mjpeg"}};
    for (const auto& row : rows) {
        const std::string path = dir + "/seed." + row.muxer;
        const std::string command = std::string("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc2=s=96x64:r=25 ") +
                                    "-frames:v 3 -g 25 -bf 0 -c:v " + row.encoder + " -f " + row.muxer + " " + path;
        if (std::system(command.c_str()) != 0) continue;
        codecprobe::Stream stream;
        std::string error;
        std::string tag;
        bool flagByte = false;
        if (!codecprobe::ReadStream(path, stream, error) || !codecprobe::TrailerOf(row.tag, tag, flagByte)) continue;
        for (size_t n = 0; n < stream.packets.size(); ++n) {
            auto frame = codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n));
            seeds.emplace_back(frame->m_pData, frame->m_pData + frame->m_nDataLen);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Environment();
    if (size > (1u << 22)) return 0;
    VideoFramePtr frame = Borrowed(data, size);
    const int code = GetFrameCodecCode(size ? data : nullptr, static_cast<uint32_t>(size));
    (void)GetCodecName(code);
    (void)IsKeyFrame(frame.get());
    (void)HasFlaggedTrailer(frame.get());

    // The first half as the key frame of the whole.
    VideoFramePtr key = Borrowed(data, size / 2);
    VideoFramePtr built = MakeFrameWithStreamHeader(key.get(), frame.get());
    if (built && built->m_nDataLen) (void)IsKeyFrame(built.get());

    static CDecompressor decompressor("");
    VideoFramePtr picture = decompressor.Decompress(frame.get(), 0);
    if (picture && picture->m_pData) {
        // A picture is always whole: every byte the frame says it has can be read.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < picture->m_nDataLen; i += 997) sum = sum + picture->m_pData[i];
        if (picture->m_nWidth <= 0 || picture->m_nWidth > 12288 || picture->m_nHeight <= 0 || picture->m_nHeight > 12288)
            std::abort();
    }
    return 0;
}
