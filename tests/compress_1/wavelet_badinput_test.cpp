// Damaged and crafted frames of the three generations: null and the decoders' own lines, never
// a crash or a picture of stale memory (run under ASan in CI).
#include "compress_1/src/decompressor.h"
#include "compress_1/src/wavelet/decompresswavelet35.h"
#include "compress_1/src/wavelet/decompressordovetail65.h"
#include "compress_1/src/wavelet/decompressordovetail71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "wavelet_test_helpers.h"

namespace {

using codectest::CodecTest;

// Copies in the machine's own byte order, which is low byte first on x86, and works at unaligned
// offsets. The caller must keep at + 4 within the vector.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Builds good frames of the three generations; the tests copy one, change a single thing and pass
// it to ExpectRejected, so a refusal can be traced to that change.
class WaveletBadInputTest : public CodecTest {
protected:
    // A real 3.5 frame of a 352 x 288 picture, trailer included.
    std::vector<uint8_t> Frame35() {
        auto picture = wavelettest::TestPicture(m_dir, 352, 288, "yuv420p");
        CCompressor compressor(110);
        const int n = compressor.DoCompress(picture.data(), 2, 352, 288, 1, 0, 1, 1, 0);
        // The compressor is local, so the bytes are copied out before its buffer goes away.
        return std::vector<uint8_t>(compressor.GetOutputBuffer(), compressor.GetOutputBuffer() + n);
    }
    // A frame of the 6.5/7.1 layout by the fake libraries' convention: header, grey luma, trailer.
    static std::vector<uint8_t> FrameWx(uint8_t version, uint32_t flags, int width, int height) {
        std::vector<uint8_t> bytes(36 + static_cast<size_t>(width) * height, 0x40);
        std::memset(bytes.data(), 0, 36);
        PutWord(bytes, 0, 0xFFFFFFFF);
        // Set before the trailer is added, so the length covers header and luma only: 64 x 48
        // gives 36 + 3072 = 3108, while the payload ends up 3112 bytes long.
        PutWord(bytes, 4, static_cast<uint32_t>(bytes.size()));
        bytes[12] = 0x24;
        PutWord(bytes, 24, flags);
        // Width in the low half, height in the high half: 64 x 48 becomes 0x00300040.
        PutWord(bytes, 28, static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16);
        bytes.insert(bytes.end(), {'I', '+', 'v', version});
        return bytes;
    }
    // Decodes one payload in a fresh decompressor: null expected, with the line.
    void ExpectRejected(const std::vector<uint8_t>& payload, const std::string& line, int width = 352, int height = 288) {
        // The log is emptied first, so a line left by an earlier case cannot satisfy the count
        // below.
        ClearLog();
        CDecompressor decompressor("");
        auto frame = codectest::CompressedFrame(payload);
        frame->m_nWidth = width;
        frame->m_nHeight = height;
        frame->m_bColor = true;
        EXPECT_FALSE(decompressor.Decompress(frame.get(), 0)) << line;
        EXPECT_GE(CountLines(line), 1) << line << "\n" << AllLines();
    }
};

TEST_F(WaveletBadInputTest, Generation35) {
    const auto good = Frame35();
    ASSERT_GT(good.size(), 64u);
    const size_t n = good.size();
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n / 2));
    // Puts the four trailer bytes back, so the frame is still taken for 3.5 and only its body is
    // short of the length it declares.
    truncated.insert(truncated.end(), good.end() - 4, good.end());
    ExpectRejected(truncated, "beyond the payload");
    auto longer = good;
    // One more byte before the trailer, while the length word keeps its old value.
    longer.insert(longer.end() - 4, 0x00);
    ExpectRejected(longer, "[WAVELET][3.5] Bad frame size");
    auto negative = good;
    // Read as a signed number this is -16.
    PutWord(negative, 4, 0xFFFFFFF0u);
    ExpectRejected(negative, "CheckCRC: frameSize(");
    auto tiny = good;
    PutWord(tiny, 4, 24);
    ExpectRejected(tiny, "CheckCRC: frameSize(6) < HeadOffset(6)");
    auto guard = good;
    PutWord(guard, 0, 0);
    ExpectRejected(guard, "CheckCRC: GUARD(0x00000000) section missed.");
    // Self-contained: s2 read beyond the payload, s2 overlong, s1 overlong.
    auto pair = good;
    // Bit 0 of byte 21 marks a frame as the first of a pair, but no second frame follows here.
    pair[21] |= 0x01;
    ExpectRejected(pair, "[WAVELET][3.5] Bad complex frame size");
    auto doubled = good;
    doubled[21] |= 0x01;
    // The second frame starts at n, right after the first one's trailer, so its length word lies
    // at n + 4.
    doubled.insert(doubled.end(), good.begin(), good.end());
    auto badS2 = doubled;
    // Still positive as a signed 32-bit number, but adding the offset n would go past the largest
    // one, so the bound has to hold without that sum.
    PutWord(badS2, n + 4, 0x7FFFFFF0u);
    ExpectRejected(badS2, "[WAVELET][3.5] Bad complex frame size");
    auto badS1 = doubled;
    // The first frame now claims the whole payload and leaves no room for the second.
    PutWord(badS1, 4, static_cast<uint32_t>(doubled.size()));
    ExpectRejected(badS1, "[WAVELET][3.5] Bad complex frame size");
    // Sizes the binding refuses.
    ClearLog();
    CDecompressor decompressor("");
    auto zero = codectest::CompressedFrame(good);
    EXPECT_FALSE(decompressor.Decompress(zero.get(), 0));  // no size and none stored
    auto huge = codectest::CompressedFrame(good);
    huge->m_nWidth = 65535;
    huge->m_nHeight = 65535;
    EXPECT_FALSE(decompressor.Decompress(huge.get(), 0));
    // The log was cleared before both decodes, so only one of the two refusals writes this line.
    EXPECT_EQ(CountLines("Invalid compressed frame from unit"), 1);
    // A too small size for the frame's stream: the library sees its own stream size only.
    auto small = codectest::CompressedFrame(good);
    small->m_nWidth = 16;
    small->m_nHeight = 16;
    small->m_bColor = true;
    CDecompressor other("");
    VideoFramePtr picture = other.Decompress(small.get(), 0);
    // Null and a picture are both accepted; a picture may hold at most 384 bytes, the 4:2:0 size
    // of 16 x 16.
    if (picture) {
        EXPECT_LE(picture->m_nDataLen, 16u * 16u * 3u / 2u);
    }
}

// Calls the format class directly, so its own length checks have to refuse the frames without
// CDecompressor in front.
TEST_F(WaveletBadInputTest, Extract35RefusesBadLengths) {
    const auto good = Frame35();
    CDecompressWavelet35 format(-3);
    auto negative = good;
    PutWord(negative, 4, 0xFFFFFFF0u);
    auto frame = codectest::CompressedFrame(negative);
    frame->m_nWidth = 352;
    frame->m_nHeight = 288;
    EXPECT_FALSE(format.Extract(frame.get(), 100));
    auto pair = good;
    pair[21] |= 0x01;
    auto pairFrame = codectest::CompressedFrame(pair);
    pairFrame->m_nWidth = 352;
    pairFrame->m_nHeight = 288;
    // Drops what the negative length logged, so the count of 1 belongs to the pair alone.
    ClearLog();
    EXPECT_FALSE(format.Extract(pairFrame.get(), 100));
    EXPECT_EQ(CountLines("ERROR: bad complex frame size"), 1);
}

struct WxGeneration {
    uint8_t version;
    uint32_t greyFlags;
    const char* name;
    const char* brokenLine;
};
const WxGeneration kWx[] = {{0xA7, 0x01000004 | 0x04000000, "Dovetail 6.5", "[WXWL] broken frame. Guard(00000000)"},
                            {0xAB, 0x01000824, "Dovetail 7.1", "[WAVWLET71] broken frame."}};

TEST_F(WaveletBadInputTest, Generations65And71) {
    // The destructor puts the folder back even when an ASSERT leaves the test early. It stands
    // before the two fake libraries, so the folder is set before they load and is reset after they
    // are gone.
    struct FolderGuard {
        FolderGuard() { wavelet::SetLibraryFolder(wavelettest::FakeKelplibFolder()); }
        ~FolderGuard() { wavelet::SetLibraryFolder(""); }
    } folder;
    wavelettest::FakeLibrary fake65("Kelplib7_64.so");
    wavelettest::FakeLibrary fake71("Kelplib3S140321.so");
    for (const auto& g : kWx) {
        const std::string invalid = std::string("Invalid compressed buffer for frame unit, chan=3");
        const auto good = FrameWx(g.version, g.greyFlags, 64, 48);
        {
            // Shows that the hand-built frame decodes as it stands, with no size in the record;
            // otherwise the refusals below could come from the builder.
            CDecompressor decompressor("");
            auto frame = codectest::CompressedFrame(good);
            frame->m_bColor = false;
            EXPECT_TRUE(decompressor.Decompress(frame.get(), 0)) << g.name;
        }
        ExpectRejected({'I', '+', 'v', g.version}, "Error decompressing frame");
        // 20 bytes are less than the 36-byte header, so the size field at byte 28 is missing.
        auto shortHeader = std::vector<uint8_t>(good.begin(), good.begin() + 20);
        shortHeader.insert(shortHeader.end(), {'I', '+', 'v', g.version});
        ExpectRejected(shortHeader, invalid);
        // 600 bytes hold the whole header, but its length word still says 3108.
        auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + 600);
        truncated.insert(truncated.end(), {'I', '+', 'v', g.version});
        ExpectRejected(truncated, "ERROR: bad frame size");
        auto longer = good;
        // good.size() counts the trailer, so the declared length is 3112 where 3108 is right. The
        // 0xA7 frame also gets bit 30 set in the same word.
        PutWord(longer, 4, (g.version == 0xA7 ? 0x40000000u : 0u) | static_cast<uint32_t>(good.size()));
        ExpectRejected(longer, "ERROR: bad frame size");
        auto negative = good;
        PutWord(negative, 4, 0xFFFFFFF0u);
        ExpectRejected(negative, "ERROR: bad frame size");
        // In turn: no size at all, a width of 65535, a height of 65535, and a width of 62 in place
        // of 64.
        for (const uint32_t size : {0u, 65535u | (48u << 16), 64u | (65535u << 16), 62u | (48u << 16)}) {
            auto odd = good;
            PutWord(odd, 28, size);
            ExpectRejected(odd, invalid);
        }
        auto guard = good;
        PutWord(guard, 0, 0);
        ExpectRejected(guard, g.brokenLine);
        // Pairs: the second frame's length beyond the payload, and a second frame of another size.
        auto doubled = good;
        // Byte 27 is the top byte of the flags word; its two low bits set together announce a
        // pair.
        doubled[27] |= 0x03;
        auto second = good;
        doubled.insert(doubled.end(), second.begin(), second.end());
        const size_t at = good.size();
        auto badS2 = doubled;
        // About 16.7 million bytes, far beyond the 3112 that follow.
        PutWord(badS2, at + 4, 0x00FFFFF0u);
        ExpectRejected(badS2, "ERROR: bad complex frame size");
        auto otherSize = doubled;
        // Halves the width of the second frame only; both frames of a pair must have one size.
        PutWord(otherSize, at + 28, 32u | (48u << 16));
        ExpectRejected(otherSize, "ERROR: bad complex frame size");
        auto alone = good;
        alone[27] |= 0x03;
        ExpectRejected(alone, "ERROR: bad complex frame size");
        // Chroma that would not fit this code's buffer: a 4:2:2 frame under a 4:2:0 trailer.
        const uint32_t colourFlags = g.version == 0xA7 ? 0x01000004u : 0x01000804u;
        // version - 1 is the 4:2:0 trailer of the same generation. At 64 x 48, 4:2:2 chroma takes
        // 3072 bytes where a 4:2:0 buffer has room for 1536.
        ExpectRejected(FrameWx(g.version - 1, colourFlags, 64, 48), invalid);
    }
}

}  // namespace
