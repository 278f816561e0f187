/*
 * Checks how the last bytes of a video payload decide its codec code, name, key-frame answer and
 * flag byte, mostly by appending a tag to filler and wrapping the result in a compressed frame.
 * The wavelet codecs need more than the tag, so their tests also set bits in the header at the
 * front of the payload. Further tests cover the probe for readable memory and the building of a
 * frame that carries its key frame in front, where the header rules and trailer lengths come
 * together.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "codec_test_support.h"
#include "compress_1/src/codectags.h"

namespace {

using codectest::Bytes;
using codectest::CodecTest;
using codectest::CompressedFrame;
using codectest::Payload;

// One expected row of the codec table. The two key answers differ where the byte before the tag
// decides; where they agree, that byte has no say in it.
struct TagRow {
    std::vector<uint8_t> tag;  // last bytes of the payload
    int code;
    const char* name;
    bool keyWithFlag0;  // key-frame answer when the byte before the tag is 0
    bool keyWithFlag1;  // ... when it is 1
    // What HasFlaggedTrailer must answer. It is separate from the key rule: XVID is flagged yet a
    // key frame either way, while VWV obeys the byte but is not flagged.
    bool flagged;
};

// In the expectations below the code of such a trailer is its version byte minus 48: 0x6B is 107
// and gives 59, and a space is 32 and gives -16.
std::vector<uint8_t> Wv(uint8_t version) { return {'I', '+', 'v', version}; }

// Every row of the codec table, written from the table itself.
const std::vector<TagRow>& Rows() {
    static const std::vector<TagRow> rows = {
        {Bytes("JPEG"), 55, "MJPEG", true, true, false},
        {Bytes("JPG1"), 55, "MJPEG", true, true, false},
        {Bytes("MPG4"), 56, "MPEG4", false, true, true},
        {Bytes("JP2K"), 57, "JP2K", true, true, false},
        {Bytes("XPNG"), 58, "", false, false, false},
        {Wv(0x6B), 59, "MxPEG", false, true, true},
        {Bytes("BSCH"), 60, "BOSCH", false, true, true},
        {Bytes("XVID"), 61, "XVID", true, true, true},
        {Bytes("H263"), 62, "H263", false, true, true},
        {Bytes("H264"), 63, "H264", false, true, true},
        {Bytes("I264"), 64, "I264", false, true, true},
        {Bytes("IHIK"), 65, "VNDR.0.6", false, true, true},
        {Bytes("S264"), 66, "H264SVC", false, true, true},
        {Bytes("T264"), 67, "H264SVC-T", false, true, true},
        {Bytes("H265"), 68, "H265", false, true, true},
        {Wv(0x75), 69, "VWV", false, true, false},
        {Bytes("MPG2"), 70, "MPEG2", false, true, true},
        {Wv('N'), 30, "", true, true, false},
        {Wv('P'), 32, "", true, true, false},
        {Wv(' '), -16, "", false, false, false},
    };
    return rows;
}

class CodecTableTest : public CodecTest {};

TEST_F(CodecTableTest, EveryRowGivesItsCodeNameKeyRuleAndFlag) {
    for (const auto& row : Rows()) {
        for (uint8_t flag : {0, 1}) {
            // The filler keeps the flag and tag at the very end, which shows that they are found
            // from the payload's length.
            std::vector<uint8_t> payload(40, 0x22);
            payload.push_back(flag);
            payload.insert(payload.end(), row.tag.begin(), row.tag.end());
            EXPECT_EQ(GetFrameCodecCode(payload.data(), static_cast<uint32_t>(payload.size())), row.code) << row.name;
            auto frame = CompressedFrame(payload);
            EXPECT_EQ(GetVideoFrameCodecCode(frame.get()), row.code) << row.name;
            EXPECT_EQ(IsKeyFrame(frame.get()), flag ? row.keyWithFlag1 : row.keyWithFlag0)
                << row.name << " flag " << int(flag);
            // Asked for both flag values: the answer depends on the codec, not on what the byte
            // holds.
            EXPECT_EQ(HasFlaggedTrailer(frame.get()), row.flagged) << row.name;
        }
        EXPECT_EQ(GetCodecName(row.code), row.name);
    }
}

TEST_F(CodecTableTest, WaveletVersionsAndTheirNames) {
    // The same subtraction leads to printable codes here: 0x9E is 158, and 158 - 48 = 110, which
    // is 'n'.
    const std::pair<uint8_t, int> versions[] = {{0x9E, 'n'}, {0x9F, 'o'}, {0xA6, 'v'}, {0xA7, 'w'}, {0xAA, 'z'}, {0xAB, '{'}};
    for (const auto& [version, code] : versions) {
        const auto payload = Payload(40, Wv(version));
        EXPECT_EQ(GetFrameCodecCode(payload.data(), static_cast<uint32_t>(payload.size())), code);
        EXPECT_FALSE(HasFlaggedTrailer(CompressedFrame(payload).get()));
    }
    EXPECT_EQ(GetCodecName('n'), "VNDR.0.7");
    EXPECT_EQ(GetCodecName('o'), "VNDR.0.7");
    EXPECT_EQ(GetCodecName('v'), "WXWL");
    EXPECT_EQ(GetCodecName('w'), "WXWL");
    EXPECT_EQ(GetCodecName('z'), "WL70");
    EXPECT_EQ(GetCodecName('{'), "WL70");
    // Having a code doesn't imply having a name: 58 and -16 are in the table above and still give
    // an empty string.
    for (int code : {0, 58, 71, 80, 99, 100, 112, 124, -16}) EXPECT_EQ(GetCodecName(code), "") << code;
}

TEST_F(CodecTableTest, LengthAndNullEdges) {
    const auto four = Bytes("JPEG");
    // A payload of exactly the tag's four bytes is refused; one byte more is enough, and the code
    // is then '7', which is 55.
    EXPECT_EQ(GetFrameCodecCode(four.data(), 4), 0);
    const auto five = Bytes("xJPEG");
    EXPECT_EQ(GetFrameCodecCode(five.data(), 5), '7');
    EXPECT_EQ(GetFrameCodecCode(nullptr, 100), 0);
    const auto unknown = Payload(10, Bytes("ABCD"));
    EXPECT_EQ(GetFrameCodecCode(unknown.data(), static_cast<uint32_t>(unknown.size())), 0);
}

TEST_F(CodecTableTest, UnrecognisedVersionLogsOneErrorAndOneWarning) {
    // The first three trailer bytes match but the version is unknown, which is a different case
    // from an unknown tag such as ABCD.
    auto frame = CompressedFrame(Payload(10, Wv('0')));
    frame->m_sSlaveId = "cam-host";
    ClearLog();
    EXPECT_EQ(GetVideoFrameCodecCode(frame.get()), 0);
    EXPECT_EQ(CountLines("[DECOMPRESSOR] Video format version is undefined or not supported yet."), 1);
    EXPECT_EQ(CountLines("#* ERROR *#"), 1);
    EXPECT_EQ(CountLines("[DECOMPRESSOR] Couldn't find version information in VideoFrame slaveId=cam-host; chan=3; format=1;"), 1);
    // Cleared so that the two lines counted next come from the key and trailer queries alone.
    ClearLog();
    EXPECT_FALSE(IsKeyFrame(frame.get()));
    EXPECT_FALSE(HasFlaggedTrailer(frame.get()));
    EXPECT_EQ(CountLines("Video format version is undefined"), 2);
}

TEST_F(CodecTableTest, FramesThatAreNotCompressedGiveNothingAndNoLine) {
    auto frame = CompressedFrame(Payload(10, Bytes("H264")));
    // The payload still ends in a valid H264 tag, so the format field must be what stops the
    // lookup.
    frame->m_nFormat = 0;
    ClearLog();
    EXPECT_EQ(GetVideoFrameCodecCode(frame.get()), 0);
    EXPECT_FALSE(IsKeyFrame(frame.get()));
    EXPECT_FALSE(HasFlaggedTrailer(frame.get()));
    EXPECT_EQ(GetVideoFrameCodecCode(nullptr), 0);
    EXPECT_TRUE(LogLines().empty());
}

// Wavelet payload: header of `size` bytes (zero), a byte set at `offset`, then the trailer.
std::vector<uint8_t> WaveletPayload(size_t size, size_t offset, uint8_t value, uint8_t version) {
    std::vector<uint8_t> bytes(size, 0);
    // An offset past the end is skipped, which lets the short-header cases below name byte 20 of a
    // 19-byte header.
    if (offset < size) bytes[offset] = value;
    const auto tail = Wv(version);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST_F(CodecTableTest, WaveletKeyRulesReadTheHeaderOnlyWhenItIsThere) {
    struct Row {
        uint8_t version;
        size_t offset;
        uint8_t value;
        bool key;
    };
    // For 0x9E to 0xA7 the low two bits must equal 1, so 0x01 and 0x05 are keys but 0x03 is not.
    // For 0xAA and 0xAB bit 0 is enough, so 0x03 is a key there.
    const Row rows[] = {
        {0x9E, 20, 0x01, true},  {0x9E, 20, 0x02, false}, {0x9F, 20, 0x05, true},  {0x9E, 20, 0x03, false},
        {0xA6, 27, 0x01, true},  {0xA6, 27, 0x03, false}, {0xA7, 27, 0x02, false}, {0xA6, 27, 0x05, true},
        {0xAA, 27, 0x01, true},  {0xAB, 27, 0x03, true},  {0xAA, 27, 0x02, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsKeyFrame(CompressedFrame(WaveletPayload(40, row.offset, row.value, row.version)).get()), row.key)
            << std::hex << int(row.version) << " " << int(row.value);
    }
    // Shorter than the generation's header (24 or 36 bytes, trailer counted): never a key frame.
    EXPECT_FALSE(IsKeyFrame(CompressedFrame(WaveletPayload(19, 20, 0x01, 0x9E)).get()));
    // 28 + 4 = 32 bytes is below 36, so the answer is no although byte 27 is present and set.
    EXPECT_FALSE(IsKeyFrame(CompressedFrame(WaveletPayload(28, 27, 0x01, 0xA6)).get()));
    EXPECT_FALSE(IsKeyFrame(CompressedFrame(WaveletPayload(28, 27, 0x01, 0xAA)).get()));
}

TEST_F(CodecTableTest, TrailerLengthStripsTheFlagByteOfEveryFlaggedCodec) {
    // 5 bytes for '8' and ';' to 'F'; 4 for every other code.
    for (int code = 50; code <= 75; ++code) {
        // Code 69 has the longer trailer here although HasFlaggedTrailer says no for it, so one
        // answer can't be derived from the other.
        const bool five = code == 56 || (code >= 59 && code <= 70);
        EXPECT_EQ(TrailerLength(code), five ? 5u : 4u) << code;
    }
    EXPECT_EQ(1000 - TrailerLength('?'), 995u);  // H.264
    EXPECT_EQ(1000 - TrailerLength('7'), 996u);  // MJPEG
    EXPECT_EQ(1000 - TrailerLength('='), 995u);  // XVID loses its flag byte too
}

TEST(BufferProbe, ProtectedPageGivesFalseWithoutASignal) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two adjacent pages, the second of which loses all access below, give an exact boundary
    // between readable and unreadable memory.
    void* raw = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(raw);
    ASSERT_EQ(mprotect(bytes + page, static_cast<size_t>(page), PROT_NONE), 0);
    EXPECT_TRUE(IsBufferReadable(bytes, page));
    EXPECT_FALSE(IsBufferReadable(bytes, page + 1));
    // Starts 8 bytes before the boundary and runs 56 bytes past it, so checking just the first
    // byte would not be enough.
    EXPECT_FALSE(IsBufferReadable(bytes + page - 8, 64));
    // With nothing to read, a zero or negative length is true even for an address in the protected
    // page.
    EXPECT_TRUE(IsBufferReadable(bytes + page, 0));
    EXPECT_TRUE(IsBufferReadable(bytes + page, -5));
    // Long enough to span many pages: at 4096 bytes a page, at least 74.
    std::vector<uint8_t> large(300000, 1);
    EXPECT_TRUE(IsBufferReadable(large.data(), static_cast<int64_t>(large.size())));
    munmap(raw, static_cast<size_t>(page) * 2);
}

class StreamHeaderTest : public CodecTest {};

// Writes the low byte first, so 0xAB00003C is stored as 3C 00 00 AB. The caller must leave room
// for four bytes at the offset.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_F(StreamHeaderTest, OtherCodecsShareThePayloadUnchanged) {
    // The hex escape ends at H because H is not a hex digit; a tag starting with A to F would be
    // swallowed by it.
    auto frame = CompressedFrame(Payload(100, Bytes("\x01H264")));
    auto key = CompressedFrame(Payload(100, Bytes("\x01H264")));
    auto built = MakeFrameWithStreamHeader(key.get(), frame.get());
    ASSERT_TRUE(built);
    EXPECT_NE(built.get(), frame.get());
    EXPECT_EQ(built->m_pData, frame->m_pData);
    EXPECT_EQ(built->m_nDataLen, frame->m_nDataLen);
    // The frame object is new but its payload is borrowed, so the source frame has to outlive it.
    EXPECT_FALSE(built->m_bOwnData);
}

struct BuildRow {
    uint8_t version;
    size_t header;
    uint32_t lengthWord;  // word at offset 4 of the key frame
    uint32_t n;           // the length the builder must take from it
    bool key;             // the built frame is a key frame
};

TEST_F(StreamHeaderTest, WaveletFramesGetTheirKeyFrameInFront) {
    const BuildRow rows[] = {
        {0x9E, 24, 60, 60, true},
        {0xA6, 36, 0xAB000000u | 60, 60, false},  // 6.5 reads only the low 24 bits
        {0xAA, 36, 60, 60, true},
    };
    for (const auto& row : rows) {
        // Key frame: n bytes of frame (header included) and its four-byte trailer.
        std::vector<uint8_t> keyBytes(row.n, 0x33);
        // A zeroed header leaves the length word and the key bit set below as its only content.
        std::fill(keyBytes.begin(), keyBytes.begin() + row.header, 0);
        PutU32(keyBytes, 4, row.lengthWord);
        if (row.header == 24) keyBytes[20] = 0x01; else keyBytes[27] = 0x01;
        const auto tail = Wv(row.version);
        keyBytes.insert(keyBytes.end(), tail.begin(), tail.end());
        auto key = CompressedFrame(keyBytes);
        ASSERT_TRUE(IsKeyFrame(key.get()));

        std::vector<uint8_t> deltaBytes(50, 0x44);
        deltaBytes.insert(deltaBytes.end(), tail.begin(), tail.end());
        auto delta = CompressedFrame(deltaBytes);

        auto built = MakeFrameWithStreamHeader(key.get(), delta.get());
        ASSERT_TRUE(built);
        // Delta 50 + 4, key frame 60 and its trailer 4: 118 bytes in all, with the delta starting
        // at offset 64.
        ASSERT_EQ(built->m_nDataLen, delta->m_nDataLen + row.n + 4);
        EXPECT_TRUE(built->m_bOwnData);
        EXPECT_EQ(std::memcmp(built->m_pData + row.n + 4, delta->m_pData, delta->m_nDataLen), 0);
        if (row.header == 24) {
            EXPECT_EQ(built->m_pData[21] & 0x01, 0x01);  // bit 8 of the word at 20
            EXPECT_EQ(built->m_pData[20], 0x01);
        } else {
            EXPECT_EQ(built->m_pData[27] & 0x03, 0x03);  // bits 24 and 25 of the word at 24
        }
        // The header is left out of this comparison because the builder sets marker bits in it.
        EXPECT_EQ(std::memcmp(built->m_pData + row.header, key->m_pData + row.header, row.n - row.header), 0);
        // The marker changes the key answer for one generation. For 0xA6 byte 27 goes from 0x01 to
        // 0x03, which fails its two-bit rule. For 0xAA bit 0 is still set, and for 0x9E the marker
        // sits in byte 21, leaving byte 20 alone.
        EXPECT_EQ(IsKeyFrame(built.get()), row.key) << std::hex << int(row.version);
    }
}

TEST_F(StreamHeaderTest, KeyFrameThatCannotHoldItsLengthGivesThePlainCopy) {
    const auto tail = Wv(0x9E);
    std::vector<uint8_t> keyBytes(40, 0);
    // The payload is 44 bytes with its trailer, so taking 1000 from it would read past the end.
    PutU32(keyBytes, 4, 1000);  // announces more than the payload holds
    keyBytes.insert(keyBytes.end(), tail.begin(), tail.end());
    std::vector<uint8_t> deltaBytes(30, 0x44);
    deltaBytes.insert(deltaBytes.end(), tail.begin(), tail.end());
    auto key = CompressedFrame(keyBytes);
    auto delta = CompressedFrame(deltaBytes);
    auto built = MakeFrameWithStreamHeader(key.get(), delta.get());
    ASSERT_TRUE(built);
    // Equal pointers, not just equal bytes, show that nothing was put in front.
    EXPECT_EQ(built->m_pData, delta->m_pData);
    EXPECT_EQ(built->m_nDataLen, delta->m_nDataLen);
    // Zero length, no key payload and no key frame: the plain copy too.
    PutU32(keyBytes, 4, 0);
    // The temporary key frame is gone after this statement; that does no harm as the result points
    // at the delta's payload.
    EXPECT_EQ(MakeFrameWithStreamHeader(CompressedFrame(keyBytes).get(), delta.get())->m_pData, delta->m_pData);
    EXPECT_EQ(MakeFrameWithStreamHeader(nullptr, delta.get())->m_pData, delta->m_pData);
    // Without a frame to build from, the result is empty rather than a copy.
    EXPECT_FALSE(MakeFrameWithStreamHeader(key.get(), nullptr));
}

}  // namespace
