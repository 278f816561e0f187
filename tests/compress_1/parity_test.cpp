// Pictures decoded through CDecompressor and the host against ffmpeg's own framemd5 of the same
// streams, made by ffmpeg at test time.
#include <cmath>

#include "compress_1/src/decompressor.h"
#include "host_fixture.h"

namespace {

using codectest::HostTest;

struct ParityRow {
    const char* tag;       // the trailer name the frames carry
    const char* encoder;   // ffmpeg encoder
    const char* options;   // further encoder options
    const char* muxer;
    const char* file;
};

std::string MakeFixture(const std::string& dir, const ParityRow& row) {
    const std::string path = dir + "/" + row.file;
    const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 2 -g 25 -bf 0 -c:v ") +
                                row.encoder + " " + row.options + " -f " + row.muxer + " " + path;
    EXPECT_EQ(codectest::Run(command), 0) << command;
    return path;
}

// The md5 column of ffmpeg's framemd5 output (optionally after a filter).
std::vector<std::string> FfmpegMd5(const std::string& dir, const std::string& input, const std::string& filter = "") {
    const std::string out = dir + "/framemd5.txt";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + input + (filter.empty() ? "" : " -vf " + filter) +
                                " -f framemd5 " + out;
    EXPECT_EQ(codectest::Run(command), 0) << command;
    std::vector<std::string> md5;
    for (const auto& line : codectest::Lines(codectest::ReadText(out))) {
        if (line.empty() || line[0] == '#') continue;
        md5.push_back(line.substr(line.find_last_of(',') + 1));
        md5.back().erase(0, md5.back().find_first_not_of(' '));
    }
    return md5;
}

std::vector<VideoFramePtr> DecodeAll(const std::string& path, const std::string& tagName) {
    codecprobe::Stream stream;
    std::string error;
    EXPECT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
    std::string tag;
    bool flagByte = false;
    EXPECT_TRUE(codecprobe::TrailerOf(tagName, tag, flagByte));
    CDecompressor decompressor("");
    std::vector<VideoFramePtr> pictures;
    for (size_t n = 0; n < stream.packets.size(); ++n) {
        auto frame = codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n));
        auto picture = decompressor.Decompress(frame.get(), 0);
        if (!picture) continue;
        EXPECT_EQ(picture->m_nCompressedSize, frame->m_nDataLen);
        pictures.push_back(picture);
    }
    return pictures;
}

TEST_F(HostTest, EveryStandardCodecMatchesFfmpegFrameForFrame) {
    UseHostWith({});
    const ParityRow rows[] = {
        {"H264", "libx264", "-pix_fmt yuv420p", "h264", "t.h264"},
        {"H265", "libx265", "-pix_fmt yuv420p -x265-params log-level=none", "hevc", "t.hevc"},
        {"MPEG2", "mpeg2video", "", "mpeg2video", "t.m2v"},
        {"MPEG4", "mpeg4", "", "m4v", "t.m4v"},
        {"XVID", "mpeg4", "", "m4v", "x.m4v"},
        {"MJPEG", "mjpeg", "-pix_fmt yuvj420p", "mjpeg", "t.mjpeg"},
    };
    for (const auto& row : rows) {
        const std::string path = MakeFixture(m_dir, row);
        const auto expected = FfmpegMd5(m_dir, path);
        const auto pictures = DecodeAll(path, row.tag);
        ASSERT_EQ(pictures.size(), expected.size()) << row.tag;
        ASSERT_EQ(expected.size(), 50u) << row.tag;
        for (size_t n = 0; n < pictures.size(); ++n) {
            EXPECT_EQ(pictures[n]->m_nWidth, 320);
            EXPECT_EQ(pictures[n]->m_nFormat, VideoFrame::kFormatYuv420);
            EXPECT_EQ(codectest::Md5Hex(pictures[n]->m_pData, pictures[n]->m_nDataLen), expected[n])
                << row.tag << " frame " << n;
        }
    }
    EXPECT_EQ(CountLines("Error decompressing frame"), 0);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

TEST_F(HostTest, Mjpeg422KeepsLumaExactAndChromaClose) {
    UseHostWith({});
    const ParityRow row{"MJPEG", "mjpeg", "-pix_fmt yuvj422p", "mjpeg", "t422.mjpeg"};
    const std::string path = MakeFixture(m_dir, row);
    // ffmpeg's own 4:2:0 version of every picture, as raw planes.
    const std::string raw = m_dir + "/t422.yuv";
    ASSERT_EQ(codectest::Run("ffmpeg -nostdin -v error -y -i " + path + " -vf format=yuvj420p -f rawvideo " + raw), 0);
    const std::string reference = codectest::ReadText(raw);
    const auto pictures = DecodeAll(path, "MJPEG");
    const size_t luma = 320 * 240;
    const size_t frameSize = luma * 3 / 2;
    ASSERT_EQ(reference.size(), pictures.size() * frameSize);
    ASSERT_EQ(pictures.size(), 50u);
    for (size_t n = 0; n < pictures.size(); ++n) {
        const auto* expected = reinterpret_cast<const uint8_t*>(reference.data()) + n * frameSize;
        ASSERT_EQ(pictures[n]->m_nDataLen, frameSize);
        EXPECT_EQ(codectest::Md5Hex(pictures[n]->m_pData, luma), codectest::Md5Hex(expected, luma)) << n;
        EXPECT_GE(Psnr(pictures[n]->m_pData + luma, expected + luma, luma / 2), 40.0) << n;
    }
}

}  // namespace

namespace {

// Damaged frames of real streams: cut short, bytes flipped, trailers wrong, sizes made huge.
// Every answer is a null or a whole picture of the stream's size; nothing else.
TEST_F(HostTest, DamagedFramesGiveNullsOrWholePictures) {
    UseHostWith({});
    const ParityRow rows[] = {
        {"H264", "libx264", "-pix_fmt yuv420p", "h264", "d.h264"},
        {"MJPEG", "mjpeg", "-pix_fmt yuvj420p", "mjpeg", "d.mjpeg"},
        {"MPEG4", "mpeg4", "", "m4v", "d.m4v"},
    };
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& row : rows) {
        const std::string path = MakeFixture(m_dir, row);
        codecprobe::Stream stream;
        std::string error;
        ASSERT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
        std::string tag;
        bool flagByte = false;
        ASSERT_TRUE(codecprobe::TrailerOf(row.tag, tag, flagByte));
        CDecompressor decompressor("");
        int nulls = 0;
        for (size_t n = 0; n < stream.packets.size(); ++n) {
            codecprobe::Packet damaged = stream.packets[n];
            switch (n % 4) {
                case 0: damaged.data.resize(next() % (damaged.data.size() + 1)); break;  // cut short
                case 1:
                    for (int flips = 0; flips < 8 && !damaged.data.empty(); ++flips)
                        damaged.data[next() % damaged.data.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                    break;
                case 2:
                    for (size_t i = damaged.data.size() / 3; i < damaged.data.size(); ++i)
                        damaged.data[i] = static_cast<uint8_t>(next());
                    break;
                default: break;
            }
            auto frame = codecprobe::MakeArchiveFrame(damaged, tag, flagByte, static_cast<uint32_t>(n));
            auto picture = decompressor.Decompress(frame.get(), 0);
            if (!picture) {
                ++nulls;
                continue;
            }
            EXPECT_EQ(picture->m_nWidth, 320);
            EXPECT_EQ(picture->m_nHeight, 240);
            EXPECT_EQ(picture->m_nDataLen, 320u * 240 * 3 / 2);
        }
        EXPECT_GT(nulls, 0) << row.tag;
        // A frame whose trailer names another codec is no picture either.
        auto wrong = codecprobe::MakeArchiveFrame(stream.packets[0], "MPG2", true, 0);
        EXPECT_FALSE(decompressor.Decompress(wrong.get(), 0)) << row.tag;
    }
    EXPECT_GT(CountLines("Failed to convert media buffer"), 0);
}

TEST_F(HostTest, HugeDeclaredPictureIsRefusedBeforeAnyAllocation) {
    UseHostWith({});
    const ParityRow row{"MJPEG", "mjpeg", "-pix_fmt yuvj420p", "mjpeg", "h.mjpeg"};
    const std::string path = MakeFixture(m_dir, row);
    codecprobe::Stream stream;
    std::string error;
    ASSERT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
    codecprobe::Packet huge = stream.packets[0];
    // Baseline frame header: FF C0, length (2), precision (1), height (2), width (2).
    bool patched = false;
    for (size_t i = 0; i + 8 < huge.data.size(); ++i) {
        if (huge.data[i] == 0xFF && huge.data[i + 1] == 0xC0) {
            huge.data[i + 5] = 0xFF;
            huge.data[i + 6] = 0xF0;
            huge.data[i + 7] = 0xFF;
            huge.data[i + 8] = 0xF0;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    CDecompressor decompressor("");
    EXPECT_FALSE(decompressor.Decompress(codecprobe::MakeArchiveFrame(huge, "JPEG", false, 0).get(), 0));
    EXPECT_EQ(CountLines("[VANTRIX][CONVERT3] Converting video from MJPEG to YUV4xx failed. ERROR code: -"), 1);
    // The stream goes on after the damaged frame.
    EXPECT_TRUE(decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[1], "JPEG", false, 1).get(), 0));
}

}  // namespace
