// The 3.5 generation end to end: pictures compressed by CCompressor (code 110) through
// libKelplib3_64.so and decoded by CDecompressor; ffmpeg measures the result.
#include <regex>

#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressor.h"
#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/decompresswavelet35.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "wavelet_test_helpers.h"

namespace {

using codectest::CodecTest;
using wavelettest::FrameFromOutput;
using wavelettest::TestPicture;
using wavelettest::WriteFile;

// Fixture that adds a quality measure to CodecTest. Logs and decoded pictures go into m_dir under
// fixed names, so a second size in the same test overwrites the first one's files.
class WaveletRoundTripTest : public CodecTest {
protected:
    // ffmpeg's average PSNR of a decoded picture against its source (yuv420p), or -1.
    double Psnr(const std::string& decoded, const std::string& source, int width, int height) {
        // Raw video has no header, so pixel format and size are stated before each -i. Both files
        // must have this width and height, or ffmpeg would cut the bytes into wrong frames.
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string log = m_dir + "/psnr.txt";
        // ffmpeg prints the psnr filter's summary to stderr, hence the 2> into the log; the null
        // output discards the picture itself.
        const std::string command = "ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + decoded +
                                    " -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + source +
                                    " -lavfi psnr -f null - 2> " + log;
        // -1 lies below both bounds the tests use, so a failed run or a log without a match fails
        // the caller's EXPECT_GT.
        if (codectest::Run(command) != 0) return -1;
        std::smatch match;
        const std::string text = codectest::ReadText(log);
        if (!std::regex_search(text, match, std::regex("average:([0-9.]+|inf)"))) return -1;
        // Identical pictures have infinite PSNR, printed as inf; 100.0 is a finite result that
        // still passes both bounds.
        return match[1] == "inf" ? 100.0 : std::stod(match[1]);
    }
};

// Checks the layout of the compressed bytes first, then the decoded picture's fields, then its
// quality, for two picture sizes.
TEST_F(WaveletRoundTripTest, TestsrcThroughCompressorAndDecompressorKeepsTheCodecsOwnFloor) {
    const std::pair<int, int> sizes[] = {{1920, 1080}, {720, 576}};
    for (const auto& [width, height] : sizes) {
        const auto picture = TestPicture(m_dir, width, height, "yuv420p");
        // 4:2:0 is a full luma plane plus two quarter-size chroma planes: 1920 x 1080 gives
        // 3110400 bytes, 720 x 576 gives 622080. The check also catches the empty vector
        // TestPicture returns when ffmpeg fails.
        ASSERT_EQ(picture.size(), static_cast<size_t>(width) * height * 3 / 2);
        CCompressor compressor(110);
        // The compressor works on a copy, so picture stays the untouched reference for the size
        // check and the PSNR.
        auto input = picture;
        const int length = compressor.DoCompress(input.data(), 1, width, height, 1, 0, 1, 1, 0);
        ASSERT_GT(length, 28);
        const uint8_t* out = compressor.GetOutputBuffer();
        uint32_t frameLength;
        // The field at offset 4 counts everything except the last four bytes, so it must equal
        // length - 4. memcpy reads it without relying on alignment.
        std::memcpy(&frameLength, out + 4, 4);
        EXPECT_EQ(static_cast<uint32_t>(length), frameLength + 4);
        EXPECT_EQ(std::vector<uint8_t>(out + length - 4, out + length), (std::vector<uint8_t>{0x49, 0x2B, 0x76, 0x9E}));
        // The checked range ends at frameLength, just before the four closing bytes compared
        // above.
        EXPECT_EQ(wavelet::CheckCRC(out, frameLength), 1);

        CDecompressor decompressor("");
        // FrameFromOutput copies the output buffer into the frame, so the frame does not depend on
        // what the compressor does with that buffer later.
        auto frame = FrameFromOutput(compressor, length, width, height, true);
        EXPECT_TRUE(IsKeyFrame(frame.get()));
        // A requested width of 0 gives the full-size picture here, as the width and height checks
        // below require.
        VideoFramePtr decoded = decompressor.Decompress(frame.get(), 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->m_nWidth, width);
        EXPECT_EQ(decoded->m_nHeight, height);
        EXPECT_EQ(decoded->m_nFormat, -3);
        EXPECT_TRUE(decoded->m_bColor);
        ASSERT_EQ(decoded->m_nDataLen, picture.size());
        EXPECT_EQ(decoded->m_nCompressedSize, static_cast<uint32_t>(length));
        const std::string src = m_dir + "/src.yuv", dec = m_dir + "/dec.yuv";
        WriteFile(src, picture.data(), picture.size());
        WriteFile(dec, decoded->m_pData, decoded->m_nDataLen);
        const double psnr = Psnr(dec, src, width, height);
        EXPECT_GT(psnr, 42.0) << width << "x" << height;
        std::printf("3.5 round trip %dx%d: %d bytes, PSNR %.2f dB\n", width, height, length, psnr);
    }
}

// Decodes one frame at a quarter of its size, compares it byte for byte with the binding's own
// output, then checks it against an independent scaler.
TEST_F(WaveletRoundTripTest, RequestedWidth480GivesTheReducedPictureWithChromaBehindLuma) {
    const int width = 1920, height = 1080;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    ASSERT_FALSE(picture.empty());
    CCompressor compressor(110);
    const int length = compressor.DoCompress(picture.data(), 1, width, height, 1, 0, 1, 1, 0);
    ASSERT_GT(length, 0);
    auto frame = FrameFromOutput(compressor, length, width, height, true);

    CDecompressor decompressor("");
    // 480 is a quarter of 1920, so the height must be 1080 / 4 = 270 and the packed picture 480 x
    // 270 x 3 / 2 = 194400 bytes.
    VideoFramePtr reduced = decompressor.Decompress(frame.get(), 480);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->m_nWidth, 480);
    EXPECT_EQ(reduced->m_nHeight, 270);
    ASSERT_EQ(reduced->m_nDataLen, 480u * 270u * 3u / 2u);

    // The same frame through the binding alone, planes at their full-size offsets.
    auto codec = wavelet::Wavelet3::Create(width, height, -3, 10);
    ASSERT_TRUE(codec);
    // The buffer has room for the full-size picture although only 480 x 270 is decoded, because
    // the binding leaves each plane at its full-size offset.
    std::vector<uint8_t> full(static_cast<size_t>(width) * height * 3 / 2 + 16);
    // The result packs the height into the upper 16 bits and the width into the lower 16.
    EXPECT_EQ(codec->Decode(frame->m_pData, full.data(), 5), (270 << 16) | 480);
    // In the binding's buffer the chroma planes start at 2073600 and 2592000 (big and big * 5 /
    // 4); in the decompressor's packed picture they start at 129600 and 162000.
    const size_t luma = 480 * 270, chroma = 240 * 135, big = static_cast<size_t>(width) * height;
    EXPECT_EQ(0, std::memcmp(reduced->m_pData, full.data(), luma));
    EXPECT_EQ(0, std::memcmp(reduced->m_pData + luma, full.data() + big, chroma));
    EXPECT_EQ(0, std::memcmp(reduced->m_pData + luma + chroma, full.data() + big * 5 / 4, chroma));

    // And against the source scaled by ffmpeg: misplaced chroma would not come close.
    const std::string scaled = m_dir + "/scaled.yuv";
    const std::string src = m_dir + "/src.yuv";
    WriteFile(src, picture.data(), picture.size());
    // The area filter averages each 4 x 4 block of source pixels, a reference that owes nothing to
    // the codec.
    ASSERT_EQ(codectest::Run("ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " + src +
                             " -vf scale=480:270:flags=area -f rawvideo " + scaled),
              0);
    const std::string dec = m_dir + "/reduced.yuv";
    WriteFile(dec, reduced->m_pData, reduced->m_nDataLen);
    // The bound is far below the 42 dB of the full-size test, since the codec's reduction and
    // ffmpeg's averaging are different filters and need not agree closely.
    EXPECT_GT(Psnr(dec, scaled, 480, 270), 20.0);
}

// Cutting a frame down for a width and then decoding it must give the same bytes as decoding the
// whole frame at that width.
TEST_F(WaveletRoundTripTest, ExtractedFramesDecodeLikeTheReducedWholeFrame) {
    const int width = 1920, height = 1080;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    ASSERT_FALSE(picture.empty());
    CCompressor compressor(110);
    const int length = compressor.DoCompress(picture.data(), 1, width, height, 1, 0, 1, 1, 0);
    ASSERT_GT(length, 0);
    auto frame = FrameFromOutput(compressor, length, width, height, true);

    CDecompressWavelet35 extractor(-3);
    VideoFramePtr extracted = extractor.Extract(frame.get(), 480);
    ASSERT_TRUE(extracted);
    // A different pointer shows that Extract built a new frame instead of handing back its input.
    ASSERT_NE(extracted.get(), frame.get());
    EXPECT_LT(extracted->m_nDataLen, frame->m_nDataLen);
    // The cut frame still states the full width of 1920; the smaller size comes from the width
    // asked for when decoding.
    EXPECT_EQ(extracted->m_nWidth, width);
    EXPECT_EQ(GetVideoFrameCodecCode(extracted.get()), 'n');
    EXPECT_EQ(wavelet::CheckCRC(extracted->m_pData, extracted->m_nDataLen - 4), 1);

    // Separate decoders keep state from the whole frame out of the decoding of the cut one.
    CDecompressWavelet35 whole(-3), cut(-3);
    // Starting at -1 means the 0 expected below has to be written by a decoder. Both calls share
    // the variable, so the check sees the value left after the second.
    int status = -1;
    VideoFramePtr a = whole.Decompress(frame.get(), 480, status);
    VideoFramePtr b = cut.Decompress(extracted.get(), 480, status);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(a->m_nDataLen, b->m_nDataLen);
    EXPECT_EQ(0, std::memcmp(a->m_pData, b->m_pData, a->m_nDataLen));

    // A 704 x 288 picture asked for 300 is cut as for 600 (half-height pictures).
    auto small = TestPicture(m_dir, 704, 288, "yuv420p");
    CCompressor second(110);
    const int n = second.DoCompress(small.data(), 1, 704, 288, 1, 0, 1, 1, 0);
    ASSERT_GT(n, 0);
    auto smallFrame = FrameFromOutput(second, n, 704, 288, true);
    CDecompressWavelet35 e1(-3);
    VideoFramePtr for300 = e1.Extract(smallFrame.get(), 300);
    auto codec = wavelet::Wavelet3::Create(704, 288, -3, 10);
    uint8_t* direct = nullptr;
    // The level is worked out for 600 of 704, not 300, and the bytes cut directly at that level
    // must equal what Extract made for 300.
    const int level = CDecompressWavelet35::ExtractionLevel(600, 704, codec->GetLevels());
    const int directLength = codec->Extract(smallFrame->m_pData, smallFrame->m_nDataLen, direct, level);
    ASSERT_GT(directLength, 0);
    ASSERT_TRUE(for300);
    ASSERT_EQ(for300->m_nDataLen, static_cast<uint32_t>(directLength));
    EXPECT_EQ(0, std::memcmp(for300->m_pData, direct, static_cast<size_t>(directLength)));
    // The binding hands back a raw buffer that no smart pointer owns, so it is released here
    // through the process allocator, after the last comparison.
    codec::ProcessAllocator()->Free(direct);
}

// Joins a key frame and the delta frame after it into one frame, and checks that a new decoder
// gets the same picture from it as one that was fed both in turn.
TEST_F(WaveletRoundTripTest, SelfContainedFrameDecodesAsTheStreamDoes) {
    const int width = 720, height = 576;
    auto first = TestPicture(m_dir, width, height, "yuv420p");
    auto second = TestPicture(m_dir, width, height, "yuv420p", "testsrc2");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    CCompressor compressor(1, "Dovetail");  // flags 1: the key argument counts
    const int n1 = compressor.DoCompress(first.data(), 1, width, height, 1, 0, 1, 1, 0);
    auto key = FrameFromOutput(compressor, n1, width, height, true);
    // The same compressor is used again with the seventh argument 0 instead of 1, which yields a
    // frame that is not a key frame. The key frame had to be copied out first, because
    // GetOutputBuffer gives the last output.
    const int n2 = compressor.DoCompress(second.data(), 1, width, height, 1, 0, 0, 1, 0);
    auto delta = FrameFromOutput(compressor, n2, width, height, true);
    ASSERT_GT(n1, 0);
    ASSERT_GT(n2, 0);
    EXPECT_TRUE(IsKeyFrame(key.get()));
    EXPECT_FALSE(IsKeyFrame(delta.get()));

    CDecompressor stream("");
    // The key frame goes through this decoder first, so that the delta has its predecessor to
    // build on.
    ASSERT_TRUE(stream.Decompress(key.get(), 0));
    VideoFramePtr expected = stream.Decompress(delta.get(), 0);
    ASSERT_TRUE(expected);

    VideoFramePtr alone = MakeFrameWithStreamHeader(key.get(), delta.get());
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->m_nDataLen, static_cast<uint32_t>(n1 + n2));
    // This decoder has seen no earlier frame, so all it needs must come from the joined one.
    CDecompressor fresh("");
    VideoFramePtr decoded = fresh.Decompress(alone.get(), 0);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->m_nDataLen, expected->m_nDataLen);
    EXPECT_EQ(0, std::memcmp(decoded->m_pData, expected->m_pData, decoded->m_nDataLen));

    // Extracting it keeps the pair: both halves cut, each with its trailer.
    CDecompressWavelet35 extractor(-3);
    VideoFramePtr cut = extractor.Extract(alone.get(), 180);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->m_nDataLen, alone->m_nDataLen);
    CDecompressWavelet35 a(-3), b(-3);
    int status = -1;
    VideoFramePtr small1 = a.Decompress(alone.get(), 180, status);
    VideoFramePtr small2 = b.Decompress(cut.get(), 180, status);
    ASSERT_TRUE(small1);
    ASSERT_TRUE(small2);
    ASSERT_EQ(small1->m_nDataLen, small2->m_nDataLen);
    EXPECT_EQ(0, std::memcmp(small1->m_pData, small2->m_pData, small1->m_nDataLen));
}

// Compresses as grey a buffer that still holds colour planes, so neutral chroma in the result
// cannot have come from the source.
TEST_F(WaveletRoundTripTest, GreyFramesGetNeutralChroma) {
    const int width = 352, height = 288;
    auto picture = TestPicture(m_dir, width, height, "yuv420p");
    // The layout is passed as the eighth argument: 1 gives codec code 'n' and a 4:2:0 picture, 2
    // gives 'o' and luma alone.
    for (const int layout : {1, 2}) {
        CCompressor compressor(110);
        const int n = compressor.DoCompress(picture.data(), 2, width, height, 0, 0, 1, layout, 0);
        ASSERT_GT(n, 0);
        auto frame = FrameFromOutput(compressor, n, width, height, false);
        EXPECT_EQ(GetVideoFrameCodecCode(frame.get()), layout == 1 ? 'n' : 'o');
        CDecompressor decompressor("");
        VideoFramePtr decoded = decompressor.Decompress(frame.get(), 0);
        ASSERT_TRUE(decoded);
        const size_t luma = static_cast<size_t>(width) * height;
        if (layout == 1) {
            EXPECT_TRUE(decoded->m_bColor);
            ASSERT_EQ(decoded->m_nDataLen, luma * 3 / 2);
            // 0x80 is the midpoint of 8-bit chroma, meaning no colour. ASSERT stops at the first
            // wrong byte instead of reporting up to 50688 of them.
            for (size_t i = luma; i < decoded->m_nDataLen; ++i) ASSERT_EQ(decoded->m_pData[i], 0x80) << i;
        } else {
            EXPECT_FALSE(decoded->m_bColor);
            EXPECT_EQ(decoded->m_nFormat, 0);
            EXPECT_EQ(decoded->m_nDataLen, luma);
        }
    }
}

}  // namespace
