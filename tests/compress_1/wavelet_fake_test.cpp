// The 6.5 and 7.1 generations through the test-only libraries in their own folder (they keep
// pictures uncompressed and record their calls), and without them.
#include <filesystem>
#include <thread>

#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressor.h"
#include "compress_1/src/wavelet/decompressordovetail65.h"
#include "compress_1/src/wavelet/decompressordovetail71.h"
#include "compress_1/src/wavelet/wavelet71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "wavelet_test_helpers.h"

namespace {

using codectest::CodecTest;
using wavelettest::FakeLibrary;
using wavelettest::FrameFromOutput;
using wavelettest::TestPicture;

// Reads through memcpy because the offset need not be aligned; the value is in the machine's byte
// order.
uint32_t WordAt(const uint8_t* p, size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Every second pixel of every second row of each plane, as a halved picture.
std::vector<uint8_t> Halved(const std::vector<uint8_t>& picture, int width, int height, bool chroma420) {
    // Gives what the fakes should return for one halving, as they keep plain pixels. A 352 x 288
    // picture shrinks to 25344 luma bytes plus two chroma planes of 6336 for 4:2:0, 38016 in all,
    // or of 12672 for 4:2:2, 50688 in all.
    std::vector<uint8_t> out;
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) out.push_back(picture[static_cast<size_t>(y) * width + x]);
    const int cw = width / 2, ch = chroma420 ? height / 2 : height;
    for (int c = 0; c < 2; ++c) {
        // The first chroma plane follows the luma, and the second starts one plane of cw * ch
        // bytes later.
        const size_t base = static_cast<size_t>(width) * height + static_cast<size_t>(c) * cw * ch;
        // x + 1 < cw drops the last column of an odd width: 5 columns give pixels 0 and 2, so the
        // row has cw / 2 entries.
        for (int y = 0; y < ch; y += 2)
            for (int x = 0; x + 1 < cw; x += 2) out.push_back(picture[base + static_cast<size_t>(y) * cw + x]);
    }
    return out;
}

class WaveletFakeTest : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        wavelet::SetLibraryFolder(wavelettest::FakeKelplibFolder());
        // Comes after the folder change, so the 7.1 state of an earlier test is not carried into
        // the new folder.
        wavelet::Kelplib71::ResetForTesting();
    }
    // Undoes SetUp before the base class cleans up, so later tests do not find the fakes.
    void TearDown() override {
        wavelet::SetLibraryFolder("");
        wavelet::Kelplib71::ResetForTesting();
        CodecTest::TearDown();
    }
};

// Ties a fake library to the compressor code that uses it and to the last trailer byte expected
// for each chroma layout.
struct Generation {
    const char* library;
    int code;            // compressor code
    uint8_t version420;  // trailer bytes
    uint8_t version422;
};
const Generation kGenerations[] = {{"Kelplib7_64.so", 118, 0xA6, 0xA7}, {"Kelplib3S140321.so", 123, 0xAA, 0xAB}};

// The fakes store pixels unchanged, so a difference in the result comes from the code around them:
// header, trailer, plane layout or the size asked for.
TEST_F(WaveletFakeTest, LosslessRoundTripAtFullAndHalfSize) {
    const int width = 352, height = 288;
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        ASSERT_TRUE(fake.Loaded()) << generation.library;
        // Layout 1 is 4:2:0 and layout 2 is 4:2:2.
        for (const int layout : {1, 2}) {
            const bool is420 = layout == 1;
            if (generation.code == 123 && !is420) continue;  // the fake keeps 4:2:2 raw only where it fits
            auto picture = TestPicture(m_dir, width, height, is420 ? "yuv420p" : "yuv422p");
            ASSERT_FALSE(picture.empty());
            CCompressor compressor(generation.code);
            // DoCompress takes a writable buffer, so it gets a copy and picture stays intact for
            // the comparison below.
            auto input = picture;
            const int n = compressor.DoCompress(input.data(), 2, width, height, 1, 5, 1, layout, 0);
            // Header, raw picture and trailer: 36 + 152064 + 4 = 152104 for 4:2:0, and 202792 for
            // 4:2:2.
            ASSERT_EQ(n, static_cast<int>(36 + picture.size() + 4)) << generation.library << " layout " << layout;
            const uint8_t* out = compressor.GetOutputBuffer();
            EXPECT_EQ(out[n - 1], is420 ? generation.version420 : generation.version422);
            // Width and height are left at 0, so the decoder has to find them in the frame itself
            // and write them back to the record.
            auto frame = FrameFromOutput(compressor, n, 0, 0, true);

            CDecompressor decompressor("");
            VideoFramePtr decoded = decompressor.Decompress(frame.get(), 0);
            ASSERT_TRUE(decoded) << generation.library;
            EXPECT_EQ(frame->m_nWidth, width);  // taken from the frame header
            EXPECT_EQ(decoded->m_nWidth, width);
            EXPECT_EQ(decoded->m_nFormat, is420 ? -3 : 0);
            ASSERT_EQ(decoded->m_nDataLen, picture.size());
            EXPECT_EQ(codectest::Md5Hex(decoded->m_pData, decoded->m_nDataLen),
                      codectest::Md5Hex(picture.data(), picture.size()));

            // Asks the same decompressor for a width of 176, half of 352, so it must switch from
            // full to reduced size between two calls.
            VideoFramePtr half = decompressor.Decompress(frame.get(), 176);
            ASSERT_TRUE(half);
            EXPECT_EQ(half->m_nWidth, 176);
            EXPECT_EQ(half->m_nHeight, 144);
            const auto expected = Halved(picture, width, height, is420);
            ASSERT_EQ(half->m_nDataLen, expected.size());
            EXPECT_EQ(0, std::memcmp(half->m_pData, expected.data(), expected.size()));
            // The fake recorded a scale of 1, which shows that the halving was asked of the
            // library and not done afterwards.
            EXPECT_EQ(fake.Query("last_scale"), 1);
        }
    }
}

TEST_F(WaveletFakeTest, CounterKeyBitsAndRates) {
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        ASSERT_TRUE(fake.Loaded());
        // The compressor below is not given a code; it reads it from this setting, as the check of
        // GetCode confirms. The setting must be written before the constructor runs.
        codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video", "CompressorVersion", std::to_string(generation.code));
        CCompressor compressor(1, "");  // flags 1: the key argument counts after the first picture
        ASSERT_EQ(compressor.GetCode(), generation.code);
        const int keys[] = {1, 0, 0, 1, 0};
        // The counter restarts at 0 on a key frame and grows by one for each delta frame: keys 1 0
        // 0 1 0 give 0 1 2 0 1.
        const int counters[] = {0, 1, 2, 0, 1};
        for (int i = 0; i < 5; ++i) {
            auto input = picture;
            const int n = compressor.DoCompress(input.data(), 2, width, height, 1, 5, keys[i], 1, 0);
            ASSERT_GT(n, 0);
            const uint8_t* out = compressor.GetOutputBuffer();
            // The counter is checked twice, in the header word at byte 20 and as the library
            // received it, so the two cannot drift apart.
            EXPECT_EQ(WordAt(out, 20), static_cast<uint32_t>(counters[i])) << generation.library << " frame " << i;
            // The two low bits of the top flags byte are 1 for a key frame and 0 for a delta
            // frame; both set would mean a pair.
            EXPECT_EQ((WordAt(out, 24) >> 24) & 3, keys[i] ? 1u : 0u);
            EXPECT_EQ(fake.Query("last_counter"), counters[i]);
            // 352 x 288, level 2: the "Standard" row, 3 by default in both tables; 7.1 codes
            // delta frames at four times the rate.
            const int rate = generation.code == 123 && !keys[i] ? 12 : 3;
            EXPECT_EQ(fake.Query("last_rate"), rate) << generation.library << " frame " << i;
            // 6.5 receives the same value 5 that was passed to DoCompress, while 7.1 receives 3.
            EXPECT_EQ(fake.Query("last_extra"), generation.code == 123 ? 3 : 5);
            auto frame = FrameFromOutput(compressor, n, width, height, true);
            // IsKeyFrame has to reach the same answer from the finished archive frame alone.
            EXPECT_EQ(IsKeyFrame(frame.get()), keys[i] != 0);
        }
    }
}

// Extract gives a smaller frame that is still compressed. 704 x 576 asked at 352 is one halving,
// so decoding the result in full must equal the halved original.
TEST_F(WaveletFakeTest, ExtractTakesTheReducedSizeFromTheDownscaledHeader) {
    const int width = 704, height = 576;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        CCompressor compressor(generation.code);
        auto input = picture;
        const int n = compressor.DoCompress(input.data(), 2, width, height, 1, 0, 1, 1, 0);
        ASSERT_GT(n, 0);
        auto frame = FrameFromOutput(compressor, n, width, height, true);
        std::unique_ptr<DecompressFormat> format;
        if (generation.code == 118) format = std::make_unique<CDecompressorDovetail65>(-3);
        else format = std::make_unique<CDecompressorDovetail71>(-3);
        VideoFramePtr extracted = format->Extract(frame.get(), 352);
        ASSERT_TRUE(extracted);
        // A reduction must give a new frame and leave the one passed in alone.
        ASSERT_NE(extracted.get(), frame.get()) << generation.library;
        EXPECT_EQ(extracted->m_nWidth, 352);
        EXPECT_EQ(extracted->m_nHeight, 288);
        // The extracted frame keeps the codec code of its generation, so a decompressor can pick
        // the right decoder for it.
        EXPECT_EQ(GetVideoFrameCodecCode(extracted.get()), generation.code == 118 ? 'v' : 'z');
        CDecompressor decompressor("");
        VideoFramePtr decoded = decompressor.Decompress(extracted.get(), 0);
        ASSERT_TRUE(decoded);
        const auto expected = Halved(picture, width, height, true);
        ASSERT_EQ(decoded->m_nDataLen, expected.size());
        EXPECT_EQ(0, std::memcmp(decoded->m_pData, expected.data(), expected.size()));
        // No reduction asked: the very frame comes back.
        VideoFramePtr same = format->Extract(frame.get(), 0);
        // Compares pointers, not contents: a request of 0 must not cost a copy.
        EXPECT_EQ(same.get(), frame.get());
    }
}

TEST_F(WaveletFakeTest, GreyPicturesGetNeutralChroma) {
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    const size_t luma = static_cast<size_t>(width) * height;
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        for (const int layout : {1, 2}) {
            CCompressor compressor(generation.code);
            auto input = picture;
            const int n = compressor.DoCompress(input.data(), 2, width, height, 0, 0, 1, layout, 0);
            // With the colour argument at 0 only luma is stored, in either layout: 36 + 101376 + 4
            // = 101416 bytes.
            ASSERT_EQ(n, static_cast<int>(36 + luma + 4));
            auto frame = FrameFromOutput(compressor, n, 0, 0, false);
            CDecompressor decompressor("");
            VideoFramePtr decoded = decompressor.Decompress(frame.get(), 0);
            ASSERT_TRUE(decoded) << generation.library << " layout " << layout;
            EXPECT_EQ(0, std::memcmp(decoded->m_pData, picture.data(), luma));
            // 6.5: 4:2:0 gives 1.5 bytes a pixel, 4:2:2 with a grey record 1. A grey 7.1 stream
            // is never 4:2:0 (its trailer says 4:2:2), so 2.
            const size_t expected = generation.code == 123 ? luma * 2 : (layout == 1 ? luma * 3 / 2 : luma);
            ASSERT_EQ(decoded->m_nDataLen, expected);
            // 0x80 is the middle of the chroma range and shows as no colour. ASSERT stops at the
            // first wrong byte instead of reporting thousands.
            for (size_t i = luma; i < expected; ++i) ASSERT_EQ(decoded->m_pData[i], 0x80) << i;
        }
    }
}

// A colour 4:2:0 key frame of the generation's compressor under a record of the given colour
// flag; null when the compressor gave nothing.
VideoFramePtr ColourKeyFrame(int code, std::vector<uint8_t> picture, int width, int height, bool recordColour) {
    // picture is a parameter by value, so DoCompress may write to it without touching the caller's
    // copy.
    CCompressor compressor(code);
    const int length = compressor.DoCompress(picture.data(), 2, width, height, 1, 0, 1, 1, 0);
    return length > 0 ? FrameFromOutput(compressor, length, 0, 0, recordColour) : nullptr;
}

// A colour 4:2:0 frame under a grey record, at full and half size: 6.5 shows it grey (neutral
// chroma, as 3.5 does); 7.1 keeps the chroma it decoded, since its grey streams are 4:2:2 only.
TEST_F(WaveletFakeTest, GreyRecordOfAColourFrameByGeneration) {
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        auto frame = ColourKeyFrame(generation.code, picture, width, height, false);
        ASSERT_TRUE(frame) << generation.library;
        for (const int requested : {0, 176}) {
            // A new decompressor for each size keeps the full-size decode from influencing the
            // reduced one.
            CDecompressor decompressor("");
            VideoFramePtr decoded = decompressor.Decompress(frame.get(), requested);
            ASSERT_TRUE(decoded) << generation.library << " " << requested;
            const auto expected = requested == 0 ? picture : Halved(picture, width, height, true);
            // Taken from the decoded size, so one split serves both requests: 101376 luma bytes at
            // full size and 25344 at half.
            const size_t luma = static_cast<size_t>(decoded->m_nWidth) * decoded->m_nHeight;
            ASSERT_EQ(decoded->m_nDataLen, expected.size());
            EXPECT_EQ(0, std::memcmp(decoded->m_pData, expected.data(), luma));
            std::vector<uint8_t> chroma(decoded->m_pData + luma, decoded->m_pData + decoded->m_nDataLen);
            if (generation.code == 118)
                EXPECT_EQ(chroma, std::vector<uint8_t>(chroma.size(), 0x80)) << requested;
            else
                EXPECT_EQ(chroma, std::vector<uint8_t>(expected.begin() + luma, expected.end())) << requested;
        }
    }
}

TEST_F(WaveletFakeTest, SevenOneOpensAreSerialised) {
    FakeLibrary fake("Kelplib3S140321.so");
    ASSERT_TRUE(fake.Loaded());
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    CCompressor compressor(123);
    const int n = compressor.DoCompress(picture.data(), 2, width, height, 1, 0, 1, 1, 0);
    ASSERT_GT(n, 0);
    auto frame = FrameFromOutput(compressor, n, width, height, true);
    // Each open now takes 20 ms, so six threads would almost surely overlap if nothing kept the
    // opens apart.
    fake.Set("open_delay_ms", 20);
    // Taken after compressing, so opens made so far are not counted with those of the threads.
    const int before = fake.Query("opens");
    std::vector<std::thread> threads;
    std::atomic<int> decoded{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            // Every thread has its own format object and its own copy of the frame, which leaves
            // the library as what they share.
            CDecompressorDovetail71 format(-3);
            VideoFrame copy(*frame, true);
            int status = -1;
            if (format.Decompress(&copy, 0, status)) ++decoded;
        });
    for (auto& thread : threads) thread.join();
    fake.Set("open_delay_ms", 0);
    EXPECT_EQ(decoded.load(), 6);
    // One open per thread shows that each decode really went through the guarded step; without it,
    // zero overlaps would prove little.
    EXPECT_EQ(fake.Query("opens") - before, 6);
    EXPECT_EQ(fake.Query("overlaps"), 0);
}

TEST_F(WaveletFakeTest, FailedLibraryDecodesDropTheFrame) {
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    for (const auto& generation : kGenerations) {
        FakeLibrary fake(generation.library);
        CCompressor compressor(generation.code);
        const int n = compressor.DoCompress(picture.data(), 2, width, height, 1, 0, 1, 1, 0);
        ASSERT_GT(n, 0);
        auto frame = FrameFromOutput(compressor, n, width, height, true);
        // Makes the fake report a failed decode although the frame is good.
        fake.Set("fail_decode", 1);
        CDecompressor decompressor("");
        EXPECT_FALSE(decompressor.Decompress(frame.get(), 0)) << generation.library;
        fake.Set("fail_decode", 0);
        // The same decompressor must decode the same frame once the library works again, so a
        // failure may not leave it unusable.
        EXPECT_TRUE(decompressor.Decompress(frame.get(), 0)) << generation.library;
    }
}

// A frame of the 6.5/7.1 layout built by hand: header, luma, trailer.
std::vector<uint8_t> HandFrame(uint8_t version, uint32_t flags, int width, int height) {
    std::vector<uint8_t> bytes(36 + static_cast<size_t>(width) * height, 0x40);
    // Read before the trailer is added, so the stored length is 36 + width * height, 3108 for 64 x
    // 48.
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    std::memset(bytes.data(), 0, 36);
    std::memset(bytes.data(), 0xFF, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    bytes[12] = 0x24;
    std::memcpy(bytes.data() + 24, &flags, 4);
    // The size is written byte by byte, low byte first: 352 is 0x0160 and becomes 60 01.
    bytes[28] = static_cast<uint8_t>(width);
    bytes[29] = static_cast<uint8_t>(width >> 8);
    bytes[30] = static_cast<uint8_t>(height);
    bytes[31] = static_cast<uint8_t>(height >> 8);
    bytes.insert(bytes.end(), {'I', '+', 'v', version});
    return bytes;
}

TEST_F(WaveletFakeTest, WithoutTheLibrariesFramesGiveNullAndCompressorsZero) {
    // The folder exists but is empty, so the failure comes from the missing libraries and not from
    // a missing path.
    const std::string empty = m_dir + "/nolibs";
    std::filesystem::create_directories(empty);
    wavelet::SetLibraryFolder(empty);
    // SetUp has already pointed at the fakes, so the 7.1 state is reset once more after the folder
    // changes.
    wavelet::Kelplib71::ResetForTesting();
    struct Row {
        uint8_t version;
        uint32_t flags;
        const char* line;
    };
    // All four trailers are tried, with flags to match each layout. The 6.5 lines carry a [WXWL]
    // mark, and the 7.1 rows match the bare text.
    const Row rows[] = {{0xA6, 0x01000014 | 0x04000000, "[WXWL] DLL loading failed"},
                        {0xA7, 0x01000004 | 0x04000000, "[WXWL] DLL loading failed"},
                        {0xAA, 0x01000834, "DLL loading failed"},
                        {0xAB, 0x01000824, "DLL loading failed"}};
    for (const auto& row : rows) {
        ClearLog();
        CDecompressor decompressor("");
        auto frame = codectest::CompressedFrame(HandFrame(row.version, row.flags, 64, 48));
        EXPECT_FALSE(decompressor.Decompress(frame.get(), 0)) << std::hex << int(row.version);
        EXPECT_GE(CountLines(row.line), 1) << std::hex << int(row.version);
    }
    auto picture = TestPicture(m_dir, 64, 48, "yuv420p");
    for (const int code : {118, 123}) {
        CCompressor compressor(code);
        // A compressor without its library reports a length of 0, which callers such as
        // ColourKeyFrame take as no frame.
        EXPECT_EQ(compressor.DoCompress(picture.data(), 2, 64, 48, 1, 0, 1, 1, 0), 0) << code;
    }
}

// The stand-ins never lie in the program folder: a program run from the build tree finds no
// 6.5 or 7.1 library there, as on a machine without the outside libraries.
TEST_F(WaveletFakeTest, StandInsStayOutOfTheProgramFolder) {
    // Both halves matter: the fakes must be absent from the program folder and present in their
    // own, or a build that made none would pass.
    for (const char* file : {"Kelplib7_64.so", "Kelplib3S140321.so"}) {
        EXPECT_FALSE(std::filesystem::exists(codectest::BinDir() + "/" + file)) << file;
        EXPECT_TRUE(std::filesystem::exists(wavelettest::FakeKelplibFolder() + "/" + file)) << file;
    }
    // Drops the folder chosen in SetUp, so the decodes below search as a program would that never
    // set one.
    wavelet::SetLibraryFolder("");
    wavelet::Kelplib71::ResetForTesting();
    const std::pair<uint8_t, uint32_t> rows[] = {{0xA7, 0x01000004 | 0x04000000}, {0xAB, 0x01000824}};
    for (const auto& [version, flags] : rows) {
        ClearLog();
        CDecompressor decompressor("");
        auto frame = codectest::CompressedFrame(HandFrame(version, flags, 64, 48));
        // The frames are well formed, so the null has to come with the loading line checked next.
        EXPECT_FALSE(decompressor.Decompress(frame.get(), 0)) << std::hex << int(version);
        EXPECT_GE(CountLines("DLL loading failed"), 1) << std::hex << int(version);
    }
}

}  // namespace
