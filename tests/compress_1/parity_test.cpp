// Pictures decoded through CDecompressor and the host against ffmpeg's own framemd5 of the same
// streams, made by ffmpeg at test time.
#include <cmath>

#include "compress_1/src/decompressor.h"
#include "host_fixture.h"

namespace {

using codectest::HostTest;

// One stream to make and compare. MakeFixture pastes encoder, options, muxer and file into its
// ffmpeg command, while tag goes to TrailerOf and picks the trailer. Rows may share an encoder and
// differ only in tag, as MPEG4 and XVID do, so each needs its own file name.
struct ParityRow {
    const char* tag;       // the trailer name the frames carry
    const char* encoder;   // ffmpeg encoder
    const char* options;   // further encoder options
    const char* muxer;
    const char* file;
};

// Two seconds at 25 pictures a second give the 50 pictures the tests count on. With -bf 0 there
// are no B pictures, so decode order is display order and a caller may pair packets with pictures
// one to one. A failed ffmpeg run is recorded but does not stop the test, and the path is returned
// all the same.
std::string MakeFixture(const std::string& dir, const ParityRow& row) {
    const std::string path = dir + "/" + row.file;
    // -nostdin keeps ffmpeg from reading the test's input and -y from asking before it overwrites;
    // either could hang the run.
    const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 2 -g 25 -bf 0 -c:v ") +
                                row.encoder + " " + row.options + " -f " + row.muxer + " " + path;
    EXPECT_EQ(codectest::Run(command), 0) << command;
    return path;
}

// The md5 column of ffmpeg's framemd5 output (optionally after a filter).
std::vector<std::string> FfmpegMd5(const std::string& dir, const std::string& input, const std::string& filter = "") {
    // The name is fixed, so a second call in the same folder overwrites the first list; the text
    // is read before returning.
    const std::string out = dir + "/framemd5.txt";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + input + (filter.empty() ? "" : " -vf " + filter) +
                                " -f framemd5 " + out;
    EXPECT_EQ(codectest::Run(command), 0) << command;
    std::vector<std::string> md5;
    for (const auto& line : codectest::Lines(codectest::ReadText(out))) {
        // The header lines of framemd5 start with '#'; only picture lines carry a hash.
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last column: "0, 0, 0, 1, 115200, ab12" leaves " ab12" here and "ab12"
        // after the spaces are cut. In a line without a comma, npos + 1 wraps to 0 and the whole
        // line is kept.
        md5.push_back(line.substr(line.find_last_of(',') + 1));
        md5.back().erase(0, md5.back().find_first_not_of(' '));
    }
    return md5;
}

// One decompressor takes all packets in order, because predicted pictures need the ones before
// them. Null answers are skipped, not reported, so the caller must compare the count. Nothing is
// drained at the end, so streams with B pictures need DecodeAndDrain instead.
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
        // Holds only while a picture comes out on the call that brought its own packet; with
        // reordering the sizes would belong to different frames.
        EXPECT_EQ(picture->m_nCompressedSize, frame->m_nDataLen);
        pictures.push_back(picture);
    }
    return pictures;
}

// A matching md5 means the picture is equal to ffmpeg's byte for byte, with the planes in the same
// order and no padding between rows.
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
        // No filter is needed: every row encodes 4:2:0, so ffmpeg hashes the same layout that the
        // decompressor gives.
        const auto expected = FfmpegMd5(m_dir, path);
        const auto pictures = DecodeAll(path, row.tag);
        // This must stop the test, since the loop below indexes expected by picture number.
        ASSERT_EQ(pictures.size(), expected.size()) << row.tag;
        // Two empty lists would also be equal, so the count itself is checked; a failed ffmpeg run
        // cannot pass as a match.
        ASSERT_EQ(expected.size(), 50u) << row.tag;
        for (size_t n = 0; n < pictures.size(); ++n) {
            EXPECT_EQ(pictures[n]->m_nWidth, 320);
            EXPECT_EQ(pictures[n]->m_nFormat, VideoFrame::kFormatYuv420);
            EXPECT_EQ(codectest::Md5Hex(pictures[n]->m_pData, pictures[n]->m_nDataLen), expected[n])
                << row.tag << " frame " << n;
        }
    }
    // Catches a frame error that was logged although the pictures came out right; it covers all
    // rows together.
    EXPECT_EQ(CountLines("Error decompressing frame"), 0);
}

// Peak signal to noise ratio in decibels over n bytes. Equal input, or n of 0, gives 99 instead of
// a division by zero. If every byte is off by 2, the mean square is 4 and the result 10 *
// log10(65025 / 4), about 42.1; off by 3 gives about 38.6.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Going from 4:2:2 to 4:2:0 leaves luma untouched, so its hash must match. Chroma loses half its
// rows, and two converters may round or filter differently, so it is held to a noise limit
// instead.
TEST_F(HostTest, Mjpeg422KeepsLumaExactAndChromaClose) {
    UseHostWith({});
    const ParityRow row{"MJPEG", "mjpeg", "-pix_fmt yuvj422p", "mjpeg", "t422.mjpeg"};
    const std::string path = MakeFixture(m_dir, row);
    // ffmpeg's own 4:2:0 version of every picture, as raw planes.
    const std::string raw = m_dir + "/t422.yuv";
    // Everything below compares against this file, so a failure here ends the test.
    ASSERT_EQ(codectest::Run("ffmpeg -nostdin -v error -y -i " + path + " -vf format=yuvj420p -f rawvideo " + raw), 0);
    const std::string reference = codectest::ReadText(raw);
    const auto pictures = DecodeAll(path, "MJPEG");
    // 320 x 240 gives 76800 luma bytes and 115200 bytes for a whole 4:2:0 picture.
    const size_t luma = 320 * 240;
    const size_t frameSize = luma * 3 / 2;
    // Proves that the raw file holds a full frame for every decoded picture, which the pointer
    // arithmetic in the loop relies on.
    ASSERT_EQ(reference.size(), pictures.size() * frameSize);
    ASSERT_EQ(pictures.size(), 50u);
    for (size_t n = 0; n < pictures.size(); ++n) {
        // The raw file is frames end to end without headers, so picture 2 starts at byte 230400.
        const auto* expected = reinterpret_cast<const uint8_t*>(reference.data()) + n * frameSize;
        // Stops before the hash and the noise measure read a picture that is too short.
        ASSERT_EQ(pictures[n]->m_nDataLen, frameSize);
        EXPECT_EQ(codectest::Md5Hex(pictures[n]->m_pData, luma), codectest::Md5Hex(expected, luma)) << n;
        // luma / 2 is 38400 bytes, both chroma planes of 19200 taken as one run. The limit of 40
        // allows a mean square error of about 6.5.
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
    // The fixed seed makes the same damage on each run over the same streams. The sequence runs on
    // from row to row, so adding or moving a row changes the damage done to the later ones.
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps at 32 bits, and the assignment returns the new value, which is
    // also the next seed.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& row : rows) {
        const std::string path = MakeFixture(m_dir, row);
        codecprobe::Stream stream;
        std::string error;
        ASSERT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
        std::string tag;
        bool flagByte = false;
        ASSERT_TRUE(codecprobe::TrailerOf(row.tag, tag, flagByte));
        // Kept for the whole stream, so later frames are decoded on top of whatever the damaged
        // ones left behind.
        CDecompressor decompressor("");
        int nulls = 0;
        for (size_t n = 0; n < stream.packets.size(); ++n) {
            // Works on a copy, because packet 0 is needed intact for the wrong-trailer check
            // below.
            codecprobe::Packet damaged = stream.packets[n];
            // Of 50 packets 13 are cut, 13 get flipped bits, 12 get noise and 12 pass unchanged;
            // the unchanged ones show how the decoder goes on after damage.
            switch (n % 4) {
                // The + 1 lets the new length run from 0 up to the full size, so an empty frame
                // can occur, and the modulus is never 0.
                case 0: damaged.data.resize(next() % (damaged.data.size() + 1)); break;  // cut short
                case 1:
                    // The check for empty data keeps the modulus below from being 0. A bit drawn
                    // twice is flipped back, so eight is the upper bound.
                    for (int flips = 0; flips < 8 && !damaged.data.empty(); ++flips)
                        damaged.data[next() % damaged.data.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                    break;
                case 2:
                    // Keeps the first third, so headers at the front may still parse before the
                    // noise begins: of 300 bytes, 100 to 299 are replaced.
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
        // Without one refusal the checks above would say nothing about how damage is turned down.
        EXPECT_GT(nulls, 0) << row.tag;
        // A frame whose trailer names another codec is no picture either.
        auto wrong = codecprobe::MakeArchiveFrame(stream.packets[0], "MPG2", true, 0);
        // The packet is undamaged here, so the refusal has to come from the trailer.
        EXPECT_FALSE(decompressor.Decompress(wrong.get(), 0)) << row.tag;
    }
    EXPECT_GT(CountLines("Failed to convert media buffer"), 0);
}

// Both sides are patched to 0xFFF0, which is 65520; a 4:2:0 picture of that size would take about
// 6.4 GB. The test sees the refusal through the null and the logged line.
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
    // Writing i + 8 < size instead of i < size - 8 keeps the last patched byte in range and cannot
    // wrap for a packet shorter than 8 bytes.
    for (size_t i = 0; i + 8 < huge.data.size(); ++i) {
        if (huge.data[i] == 0xFF && huge.data[i + 1] == 0xC0) {
            // JPEG stores these numbers high byte first, so FF F0 is 65520; the height comes
            // first, then the width.
            huge.data[i + 5] = 0xFF;
            huge.data[i + 6] = 0xF0;
            huge.data[i + 7] = 0xFF;
            huge.data[i + 8] = 0xF0;
            patched = true;
            break;
        }
    }
    // Without a header found, an intact frame would go in and the test would fail for a misleading
    // reason.
    ASSERT_TRUE(patched);
    CDecompressor decompressor("");
    EXPECT_FALSE(decompressor.Decompress(codecprobe::MakeArchiveFrame(huge, "JPEG", false, 0).get(), 0));
    // The minus sign at the end of the text requires a negative error code, and the count of 1
    // that the frame is reported once only.
    EXPECT_EQ(CountLines("[VANTRIX][CONVERT3] Converting video from MJPEG to YUV4xx failed. ERROR code: -"), 1);
    // The stream goes on after the damaged frame.
    EXPECT_TRUE(decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[1], "JPEG", false, 1).get(), 0));
}

}  // namespace

namespace {

using codectest::HostTest;

// Decodes every packet, then asks for the held-back pictures with empty units until none is left.
std::vector<VideoFramePtr> DecodeAndDrain(const codecprobe::Stream& stream, const std::string& tagName) {
    std::string tag;
    bool flagByte = false;
    EXPECT_TRUE(codecprobe::TrailerOf(tagName, tag, flagByte));
    CDecompressor decompressor("");
    std::vector<VideoFramePtr> pictures;
    for (size_t n = 0; n < stream.packets.size(); ++n) {
        auto picture =
            decompressor.Decompress(codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n)).get(), 0);
        if (picture) pictures.push_back(picture);
    }
    // The first null ends the drain. The bound of 16 ends it too if the decoder should keep
    // answering, and the surplus pictures then fail the caller's count.
    for (int extra = 0; extra < 16; ++extra) {
        // An empty packet still gets the stream's own trailer, so the request reaches the same
        // codec that holds the pictures.
        auto picture = decompressor.Decompress(codecprobe::MakeArchiveFrame(codecprobe::Packet{}, tag, flagByte, 0).get(), 0);
        if (!picture) break;
        pictures.push_back(picture);
    }
    return pictures;
}

// MPEG-2 with B pictures: the first GOP too comes out whole and in display order; the pictures
// the decoder holds back come out at the end of the stream.
TEST_F(HostTest, Mpeg2WithBPicturesMatchesFfmpegFromTheFirstPicture) {
    UseHostWith({});
    struct Row {
        const char* options;
        const char* file;
    };
    // Two and three B pictures between reference pictures, closed GOPs, and no B pictures as the
    // plain case. The huge threshold keeps scene changes from placing key pictures, which ffmpeg
    // asks for together with closed GOPs.
    const Row rows[] = {
        {"-g 12 -bf 2 -b:v 4M", "m2b.m2v"},
        {"-g 15 -bf 3 -b:v 2M", "m2b3.m2v"},
        {"-g 12 -bf 2 -b:v 4M -flags +cgop -sc_threshold 1000000000", "m2bc.m2v"},
        {"-g 12 -bf 0 -b:v 4M", "m2p.m2v"},
    };
    for (const auto& row : rows) {
        const std::string path = m_dir + "/" + row.file;
        const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=720x576:r=25 "
                                                "-frames:v 50 -c:v mpeg2video ") + row.options + " " + path;
        ASSERT_EQ(codectest::Run(command), 0) << command;
        const auto expected = FfmpegMd5(m_dir, path);
        ASSERT_EQ(expected.size(), 50u);
        codecprobe::Stream stream;
        std::string error;
        ASSERT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
        const auto pictures = DecodeAndDrain(stream, "MPEG2");
        // Pictures lag behind packets here, so the counts agree only after the drain.
        ASSERT_EQ(pictures.size(), expected.size()) << row.options;
        for (size_t n = 0; n < pictures.size(); ++n) {
            ASSERT_EQ(pictures[n]->m_nWidth, 720);
            // framemd5 lists pictures in display order, so a picture put out in decode order fails
            // here even if its content is right.
            EXPECT_EQ(codectest::Md5Hex(pictures[n]->m_pData, pictures[n]->m_nDataLen), expected[n])
                << row.options << " picture " << n;
        }
    }
}

// Pictures beyond 12288 on one side (the area well under the limit) are refused, not handed on.
TEST_F(HostTest, PictureBeyond12288OnEitherSideIsRefused) {
    UseHostWith({});
    struct Row {
        const char* tag;
        const char* size;
        const char* encoder;
        const char* muxer;
    };
    // The first three sizes break the limit on one side while the area stays small: 384 x 16384 is
    // about 6.3 million pixels. The last is the accepted case: 12280 lines fill 768 macroblock
    // rows, 12288 lines as coded, exactly the limit.
    const Row rows[] = {
        {"H264", "384x16384", "libx264 -pix_fmt yuv420p -preset ultrafast", "h264"},
        {"MPEG2", "12384x64", "mpeg2video", "mpeg2video"},
        {"MPEG2", "352x12352", "mpeg2video", "mpeg2video"},
        {"MPEG2", "352x12280", "mpeg2video", "mpeg2video"},
    };
    for (const auto& row : rows) {
        const std::string path = m_dir + "/big_" + row.size + "." + row.muxer;
        const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=") + row.size +
                                    ":r=25 -frames:v 1 -c:v " + row.encoder + " -f " + row.muxer + " " + path;
        ASSERT_EQ(codectest::Run(command), 0) << command;
        codecprobe::Stream stream;
        std::string error;
        ASSERT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
        // With a single picture in the stream, the decoder may give it out only when drained.
        const auto pictures = DecodeAndDrain(stream, row.tag);
        // The accepted row is known by its size text, so another size within the limit needs a
        // change here too.
        const bool allowed = std::string(row.size) == "352x12280";
        EXPECT_EQ(pictures.size(), allowed ? 1u : 0u) << row.size;
        for (const auto& picture : pictures) {
            EXPECT_LE(picture->m_nWidth, 12288);
            EXPECT_LE(picture->m_nHeight, 12288);
        }
    }
}

}  // namespace
