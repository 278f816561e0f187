// CCompressor's MJPEG, PNG and MPEG-4 output, checked by djpeg, pngcheck, ffprobe and ffmpeg.
#include <filesystem>
#include <random>
#include <regex>

#include <sys/wait.h>

#include "compress_1/src/compressor/compressor.h"
#include "compress_1/src/compressor/jpegcompressor.h"
#include "wavelet_test_helpers.h"

namespace {

using codectest::CodecTest;
using wavelettest::TestPicture;
using wavelettest::WriteFile;

// Adds two shell helpers to the codec fixture, so that encoder output can be judged by outside
// programs.
class CompressorTest : public CodecTest {
protected:
    // Returns what the command printed on both streams, since ffmpeg writes its report to the
    // error stream. The exit status is dropped, so callers must judge by the text. Each call
    // overwrites the same file.
    std::string Capture(const std::string& command) {
        const std::string out = m_dir + "/capture.txt";
        codectest::Run(command + " > " + out + " 2>&1");
        return codectest::ReadText(out);
    }
    bool HasTool(const char* tool) { return codectest::Run(std::string("command -v ") + tool + " > /dev/null 2>&1") == 0; }
};

TEST_F(CompressorTest, CodesFromNamesAndSettings) {
    EXPECT_EQ(CCompressor(0, "Dovetail").GetCode(), 110);
    EXPECT_EQ(CCompressor(0, "Dovetail 3.5").GetCode(), 110);
    EXPECT_EQ(CCompressor(0, "MJPEG").GetCode(), 55);
    EXPECT_EQ(CCompressor(0, "MPEG4").GetCode(), 56);
    EXPECT_EQ(CCompressor(0, "mjpeg").GetCode(), 110);  // no such name: the setting's default
    // Changing the stored version shows which values are taken up: 124 still ends in 110, while
    // 123 is used as it stands.
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video", "CompressorVersion", "124");
    EXPECT_EQ(CCompressor(0, "").GetCode(), 110);
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video", "CompressorVersion", "123");
    EXPECT_EQ(CCompressor(0, "mjpeg").GetCode(), 123);
    // A code passed directly is checked as well: 122 falls back to 110.
    EXPECT_EQ(CCompressor(122).GetCode(), 110);
    EXPECT_EQ(CountLines("Creating compressor ver 123..."), 1);
}

TEST_F(CompressorTest, MjpegQualityTableAndClamp) {
    EXPECT_EQ(CCompressor::MjpegQuality(1), 100);
    // Levels outside the table use its nearest end: 9 gives the 20 of quality_5, and -2 gives the
    // 120 of quality_0.
    EXPECT_EQ(CCompressor::MjpegQuality(9), 20);
    EXPECT_EQ(CCompressor::MjpegQuality(-2), 120);
    properties::ReadOnlyConfig key("SOFTWARE\\Halvik\\Sentara\\Video\\MJPEG");
    // The fallback of -1 would show through if the entry were absent from the configuration.
    EXPECT_EQ(key.GetInt("quality_0", -1), 120);
    EXPECT_EQ(key.GetInt("quality_5", -1), 20);
    // The table may hold 120, but the encoder is given 1 to 100, so 120 becomes 100 and 0 becomes
    // 1.
    EXPECT_EQ(JpegCompressorIpp::ClampQuality(120), 100);
    EXPECT_EQ(JpegCompressorIpp::ClampQuality(0), 1);
    EXPECT_EQ(JpegCompressorIpp::ClampQuality(55), 55);
}

TEST_F(CompressorTest, MjpegDecodesWithDjpegAtTheRightSizeAndKind) {
    if (!HasTool("djpeg")) GTEST_SKIP() << "djpeg missing";
    const int width = 320, height = 240;
    struct Kind {
        const char* format;
        int colour;
        int layout;
        const char* pnm;
    };
    // A grey picture must come out as a P5 file, which has one channel, and the colour ones as P6,
    // which has three.
    const Kind kinds[] = {{"gray", 0, 0, "P5"}, {"yuv420p", 1, 1, "P6"}, {"yuv422p", 1, 2, "P6"}};
    for (const auto& kind : kinds) {
        auto picture = TestPicture(m_dir, width, height, kind.format);
        ASSERT_FALSE(picture.empty());
        int previous = 0;
        for (int level = 0; level <= 5; ++level) {
            // A new compressor for each level, so no encoder state carries over into the size
            // comparison.
            CCompressor compressor(55);
            const int n = compressor.DoCompress(picture.data(), level, width, height, kind.colour, 5, 1, kind.layout, 0);
            // The returned length counts the four-byte JPEG trailer, so a result of 4 or less
            // would hold no picture.
            ASSERT_GT(n, 4) << kind.format << " level " << level;
            const uint8_t* out = compressor.GetOutputBuffer();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + n - 4, 4), "JPEG");
            const std::string jpg = m_dir + "/l" + std::to_string(level) + ".jpg";
            // The trailer is not part of the image and is cut off before djpeg sees the file.
            WriteFile(jpg, out, static_cast<size_t>(n - 4));
            const std::string pnm = m_dir + "/l.pnm";
            ASSERT_EQ(codectest::Run("djpeg -pnm -outfile " + pnm + " " + jpg), 0) << kind.format;
            const std::string header = codectest::ReadText(pnm).substr(0, 14);
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test.
            EXPECT_EQ(header.rfind(std::string(kind.pnm) + "\n320 240\n", 0), 0u) << kind.format << ": " << header;
            if (level >= 2) {
                // From level 2 on, each step lowers the quality and must give a smaller payload
                // than the level before it.
                EXPECT_LT(n, previous) << kind.format << " level " << level;
            }
            if (level == 1) {
                EXPECT_EQ(n, previous);  // quality 120 and 100 both encode at 100
            }
            previous = n;
        }
    }
}

// The planes go into the JPEG as they are: both sides are compared as full-range samples.
TEST_F(CompressorTest, MjpegLevelOneReaches38Decibels) {
    const int width = 320, height = 240;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    CCompressor compressor(55);
    const int n = compressor.DoCompress(picture.data(), 1, width, height, 1, 5, 1, 1, 0);
    ASSERT_GT(n, 4);
    WriteFile(m_dir + "/p.jpg", compressor.GetOutputBuffer(), static_cast<size_t>(n - 4));
    WriteFile(m_dir + "/src.yuv", picture.data(), picture.size());
    // The raw file has no header, so its size and pixel format are spelled out. The format is
    // yuvj420p because plain yuv420p would be taken as limited range and shift the comparison.
    const std::string text = Capture("ffmpeg -hide_banner -i " + m_dir + "/p.jpg -f rawvideo -pix_fmt yuvj420p -s 320x240 -i " +
                                     m_dir + "/src.yuv -lavfi psnr -f null -");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("average:([0-9.]+)"))) << text;
    EXPECT_GE(std::stod(match[1]), 38.0);
}

TEST_F(CompressorTest, MjpegThatDoesNotFitGivesZero) {
    std::vector<uint8_t> noise(16 * 16);
    // The fixed seed gives the same noise on each run, so the outcome doesn't vary.
    std::mt19937 random(7);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    CCompressor compressor(55);
    // Noise hardly compresses, and level 0 encodes at quality 100, so 256 samples plus the JPEG
    // headers outgrow the room for them. The result is 0 and one logged error, not a cut-off
    // image.
    EXPECT_EQ(compressor.DoCompress(noise.data(), 0, 16, 16, 0, 5, 1, 0, 0), 0);
    EXPECT_EQ(CountLines("Error when encoding JPEG data2"), 1);
}

TEST_F(CompressorTest, PngIsEightBitGreyAndKeepsTheLuma) {
    if (!HasTool("pngcheck")) GTEST_SKIP() << "pngcheck missing";
    const int width = 320, height = 240;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    CCompressor compressor(58);
    // The input has chroma planes, yet the image is expected to be plain grey.
    const int n = compressor.DoCompress(picture.data(), 2, width, height, 1, 5, 1, 1, 0);
    ASSERT_GT(n, 3);
    const uint8_t* out = compressor.GetOutputBuffer();
    // This trailer is three bytes long, against four for JPEG and MPG4, hence n - 3 below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + n - 3, 3), "PNG");
    const std::string png = m_dir + "/p.png";
    WriteFile(png, out, static_cast<size_t>(n - 3));
    const std::string check = Capture("pngcheck -v " + png);
    EXPECT_NE(check.find("320 x 240 image, 8-bit grayscale, non-interlaced"), std::string::npos) << check;
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    const std::string gray = m_dir + "/p.gray";
    ASSERT_EQ(codectest::Run("ffmpeg -loglevel error -y -i " + png + " -f rawvideo -pix_fmt gray " + gray), 0);
    const std::string decoded = codectest::ReadText(gray);
    // Covers the first 320 x 240 = 76800 bytes of the source, its luma plane; PNG is lossless, so
    // the hashes must be equal.
    EXPECT_EQ(codectest::Md5Hex(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size()),
              codectest::Md5Hex(picture.data(), static_cast<size_t>(width) * height));
}

TEST_F(CompressorTest, Mpeg4KeyFramesAndFrameCount) {
    const int width = 320, height = 240, count = 50;
    const std::string clip = m_dir + "/clip.yuv";
    ASSERT_EQ(codectest::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 "
                             "-pix_fmt yuv420p -f rawvideo " + clip),
              0);
    const std::string all = codectest::ReadText(clip);
    // 115200 bytes a picture, 5760000 for the whole clip.
    const size_t frameSize = static_cast<size_t>(width) * height * 3 / 2;
    ASSERT_EQ(all.size(), frameSize * count);
    // One compressor serves all 50 pictures, because key-frame spacing depends on what it has
    // encoded before.
    CCompressor compressor(56);
    std::string stream;
    std::vector<int> keyBytes;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> picture(all.begin() + static_cast<long>(i * frameSize),
                                     all.begin() + static_cast<long>((i + 1) * frameSize));
        const int level = i < 30 ? 2 : 3;  // the change of level at 30 starts a new encoder
        const int n = compressor.DoCompress(picture.data(), level, width, height, 1, 5, 0, 1, 0);
        ASSERT_GT(n, 5) << i;
        const uint8_t* out = compressor.GetOutputBuffer();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + n - 4, 4), "MPG4");
        // The byte in front of the tag says whether the picture is a key frame. It is kept for the
        // check below and, like the tag, left out of the stream.
        keyBytes.push_back(out[n - 5]);
        stream.append(reinterpret_cast<const char*>(out), static_cast<size_t>(n - 5));
    }
    const std::string m4v = m_dir + "/x.m4v";
    WriteFile(m4v, reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    const std::string frames = Capture("ffprobe -v error -show_frames -show_entries frame=key_frame -of csv=p=0 " + m4v);
    const auto lines = codectest::Lines(frames);
    ASSERT_EQ(lines.size(), static_cast<size_t>(count)) << frames;
    std::vector<int> keys;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("1", 0) == 0) keys.push_back(static_cast<int>(i));
    // Key frames come 25 pictures apart, and the new encoder at 30 starts the count again, so the
    // next would fall at 55, past the end.
    EXPECT_EQ(keys, (std::vector<int>{0, 25, 30}));
    // The flag byte must agree with what ffprobe found in the stream itself.
    for (int i = 0; i < count; ++i) EXPECT_EQ(keyBytes[i], (i == 0 || i == 25 || i == 30) ? 1 : 0) << i;
    const std::string md5 = Capture("ffmpeg -v error -f m4v -i " + m4v + " -f framemd5 -");
    int decoded = 0;
    for (const auto& line : codectest::Lines(md5))
        if (!line.empty() && line[0] != '#') ++decoded;
    EXPECT_EQ(decoded, count);
}

// Bytes of a planar picture of any size: luma, then the chroma planes rounded up for odd sizes.
std::vector<uint8_t> OddPicture(int width, int height, int layout, uint8_t seed) {
    // Rounding up keeps the last odd column and row: a 3 x 3 picture has 2 x 2 chroma planes in
    // layout 1, 9 + 8 = 17 bytes, and 2 x 3 planes otherwise, 21 bytes.
    const size_t cw = (static_cast<size_t>(width) + 1) / 2;
    const size_t rows = layout == 1 ? (static_cast<size_t>(height) + 1) / 2 : static_cast<size_t>(height);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height + 2 * cw * rows);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13 + seed);
    return picture;
}

// Odd and extreme sizes: every picture gives a packet with its trailer or a refusal (0), never
// an abort inside FFmpeg.
TEST_F(CompressorTest, Mpeg4OfEverySmallAndThinSizeGivesAPayloadOrARefusal) {
    std::vector<std::pair<int, int>> sizes;
    for (int w = 1; w <= 19; ++w)
        for (int h = 1; h <= 19; ++h) sizes.emplace_back(w, h);
    // Very long, thin pictures: 12288 is the largest side used here, and the odd neighbours
    // exercise the rounding at that scale.
    for (const auto& size : {std::pair{12288, 1}, {1, 12288}, {12287, 3}, {3, 12287}, {8191, 2}, {8193, 5}})
        sizes.push_back(size);
    for (const int layout : {1, 2}) {
        for (const int colour : {1, 0}) {
            // Grey is run with one layout only.
            if (colour == 0 && layout == 2) continue;
            for (const auto& [w, h] : sizes) {
                CCompressor compressor(56);
                auto picture = OddPicture(w, h, layout, 7);
                // The second picture goes through a compressor that has already encoded or refused
                // one, so the state left behind is covered too.
                for (int i = 0; i < 2; ++i) {
                    const int n = compressor.DoCompress(picture.data(), 2, w, h, colour, 5, 1, layout, 0);
                    ASSERT_GE(n, 0) << w << "x" << h;
                    if (n == 0) continue;
                    // Four bytes of tag and one flag byte must be preceded by at least one byte of
                    // video.
                    ASSERT_GT(n, 5) << w << "x" << h;
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(compressor.GetOutputBuffer()) + n - 4, 4), "MPG4");
                }
            }
        }
    }
}

// compress_demo over planar files that ffmpeg writes for odd sizes: a picture too small for its
// own packet is refused (the packet must fit the output buffer); every other one gives a
// payload that ffmpeg decodes back at the same size.
TEST_F(CompressorTest, CompressDemoMpeg4OfOddSizesDecodesWithFfmpeg) {
    struct Row {
        int w, h;
        const char* format;
        bool mayRefuse;
    };
    const Row rows[] = {{3, 3, "yuv420p", true},    {1, 1, "yuv420p", true},   {17, 9, "yuv420p", false},
                        {33, 17, "yuv420p", false}, {9, 17, "yuv422p", false}, {31, 15, "gray", false}};
    for (const auto& row : rows) {
        const std::string size = std::to_string(row.w) + "x" + std::to_string(row.h);
        const std::string in = m_dir + "/in_" + size + row.format + ".yuv";
        ASSERT_EQ(codectest::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=25 -frames:v 3 -vf scale=" +
                                 std::to_string(row.w) + ":" + std::to_string(row.h) + " -pix_fmt " + row.format +
                                 " -f rawvideo " + in),
                  0);
        const std::string out = m_dir + "/out_" + size + row.format;
        const int status = codectest::Run(codectest::BinDir() + "/compress_demo " + in + " --codec mpeg4 -s " + size +
                                          " -f " + row.format + " -o " + out + " > " + m_dir + "/demo.txt 2>&1");
        const std::string said = codectest::ReadText(m_dir + "/demo.txt");
        // The status is in wait format and has to be unpacked first; on Linux an exit code of 1 is
        // 256 in raw form.
        ASSERT_TRUE(WIFEXITED(status)) << size << " " << row.format << ": " << said;
        // Refusal is allowed, not required: a small picture that does get encoded goes on through
        // the full check.
        if (row.mayRefuse && WEXITSTATUS(status) == 1) {
            EXPECT_NE(said.find("picture 0 gave no payload"), std::string::npos) << said;
            continue;
        }
        ASSERT_EQ(WEXITSTATUS(status), 0) << size << " " << row.format << ": " << said;
        std::string stream;
        for (int i = 0; i < 3; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "/frame_%04d.mpeg4", i);
            const std::string payload = codectest::ReadText(out + name);
            ASSERT_GT(payload.size(), 5u) << size;
            EXPECT_EQ(payload.substr(payload.size() - 4), "MPG4");
            // Drops the flag byte and the MPG4 tag, so the joined payloads form a bare MPEG-4
            // stream.
            stream += payload.substr(0, payload.size() - 5);
        }
        const std::string m4v = out + "/all.m4v";
        WriteFile(m4v, reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        // Counting frames makes ffprobe read through the stream. Capture also keeps error output,
        // so a single complaint would break the exact match with, for example, 17,9,3.
        const std::string probe = Capture("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames "
                                          "-of csv=p=0 " + m4v);
        EXPECT_EQ(probe, std::to_string(row.w) + "," + std::to_string(row.h) + ",3\n") << size;
    }
}

TEST_F(CompressorTest, OversizedPictureGivesZeroWithoutALine) {
    std::vector<uint8_t> picture(16);
    CCompressor compressor(55);
    // Cleared after construction, which may log a line of its own.
    ClearLog();
    // One past the 12288 used above. The buffer holds 16 bytes, so the refusal has to come before
    // the picture is read.
    EXPECT_EQ(compressor.DoCompress(picture.data(), 1, 12289, 1, 0, 5, 1, 0, 0), 0);
    EXPECT_EQ(compressor.DoCompress(nullptr, 1, 16, 16, 0, 5, 1, 0, 0), 0);
    EXPECT_EQ(LogLines().size(), 0u);
}

TEST_F(CompressorTest, DumpYuvWritesThePictureFirst) {
    // Set before the compressor is constructed, so that it is in force whenever the setting is
    // read.
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Debug", "DumpYUV", "1");
    const auto previous = std::filesystem::current_path();
    // The dump goes to the working directory, so the test moves there for the call and back
    // afterwards.
    std::filesystem::current_path(m_dir);
    auto picture = TestPicture(m_dir, 64, 48, "yuv420p");
    {
        CCompressor compressor(55);
        // EXPECT rather than ASSERT: a failure must not leave the test before the working
        // directory is restored.
        EXPECT_GT(compressor.DoCompress(picture.data(), 1, 64, 48, 1, 5, 1, 1, 0), 0);
    }
    std::filesystem::current_path(previous);
    // The name gives the size and 22 for 4:2:0. The file must hold the input planes themselves, 64
    // x 48 x 3 / 2 = 4608 bytes, untouched by the encoding.
    const std::string dumped = codectest::ReadText(m_dir + "/64x48_22_chunk-0.yuv");
    ASSERT_EQ(dumped.size(), picture.size());
    EXPECT_EQ(0, std::memcmp(dumped.data(), picture.data(), picture.size()));
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Debug", "DumpYUV", "0");
    CCompressor off(55);
}

}  // namespace
