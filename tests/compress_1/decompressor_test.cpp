/*
 * Feeds hand-built compressed frames to CDecompressor, CDecompressorImpl and CDecompressorVantrix
 * and checks return values, GetCodec and the log. The end of the payload picks the decoder: "I+v"
 * with a version byte, or a four-letter tag. Many of these frames yield no picture whether or not
 * they are accepted, so log lines tell the cases apart. That is why ClearLog runs just before the
 * step whose lines are counted.
 */
#include "codec_test_support.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/decompressor.h"
#include "compress_1/src/decompressorimpl.h"
#include "compress_1/src/decompressorvantrix.h"
#include "misc/memory/allocatorselection.h"

namespace {

using codectest::Bytes;
using codectest::CodecTest;
using codectest::CompressedFrame;
using codectest::Payload;

// Puts the four-byte trailer behind `size` zero bytes, so the default gives 44 bytes with the
// version byte last.
std::vector<uint8_t> Wv(uint8_t version, size_t size = 40) {
    std::vector<uint8_t> bytes(size, 0);
    bytes.insert(bytes.end(), {'I', '+', 'v', version});
    return bytes;
}

class DecompressorTest : public CodecTest {};

TEST_F(DecompressorTest, FrameSizeAndFormatLimits) {
    struct Row {
        int width;
        int height;
        int format;
        bool accepted;
    };
    // Each row moves one value off 10 x 10, format 1, to stand on either side of a limit: 12288
    // passes and 12289 fails, -1 passes and -2 fails, format -3 passes and -4 fails.
    const Row rows[] = {
        {12288, 10, 1, true}, {12289, 10, 1, false}, {-1, 10, 1, true},  {-2, 10, 1, false},
        {10, 12288, 1, true}, {10, 12289, 1, false}, {10, -1, 1, true},  {10, -2, 1, false},
        {10, 10, -3, true},   {10, 10, -4, false},
    };
    for (const auto& row : rows) {
        CDecompressor decompressor("");
        auto frame = CompressedFrame(Payload(20, Bytes("ABCD")));
        frame->m_nWidth = row.width;
        frame->m_nHeight = row.height;
        frame->m_nFormat = row.format;
        ClearLog();
        // Null in all rows, because "ABCD" selects no decoder even when the size is fine. Only the
        // log line below separates a refused frame from an unknown trailer.
        EXPECT_FALSE(decompressor.Decompress(frame.get(), 0));
        EXPECT_EQ(CountLines("Invalid compressed frame from unit, chan=3"), row.accepted ? 0 : 1)
            << row.width << "x" << row.height << " format " << row.format;
    }
}

TEST_F(DecompressorTest, UnrecognisedFirstFrameKeepsThePlaceholder) {
    CDecompressor decompressor("");
    ClearLog();
    EXPECT_FALSE(decompressor.Decompress(CompressedFrame(Payload(20, Bytes("ABCD"))).get(), 0));
    EXPECT_EQ(CountLines("Video format version is undefined"), 1);
    EXPECT_EQ(CountLines("Couldn't find version information"), 1);
    EXPECT_EQ(CountLines("[DECOMPRESSOR][DECOMPRESS] Error decompressing frame cam=3"), 1);
    // Code 0 is what GetCodec gives while no trailer has been recognised.
    EXPECT_EQ(decompressor.GetCodec(), 0);
}

TEST_F(DecompressorTest, EachCodeChangeBuildsANewDecoderAndUnknownTrailersChangeNothing) {
    CDecompressor decompressor("");
    ClearLog();
    // The code is the version byte less 48: 0xA6 is 166 and gives 118, 'v'; 0x9E is 158 and gives
    // 110, 'n'. A repeated code keeps its decoder, so the five frames build v, n and v again.
    const uint8_t sequence[] = {0xA6, 0xA6, 0x9E, 0xA6, 0xA6};  // 'v', 'v', 'n', 'v', 'v'
    for (uint8_t version : sequence) decompressor.Decompress(CompressedFrame(Wv(version)).get(), 0);
    // Three decoders built in turn, each with its creation line.
    EXPECT_EQ(CountLines(" created"), 3) << AllLines();
    EXPECT_EQ(decompressor.GetCodec(), 'v');

    ClearLog();
    // The decoder for 'v' is still live here, so this frame builds the one for 'n'. The unknown
    // trailer must leave that decoder in place, and the third frame then reuses it: one creation
    // line for three frames.
    decompressor.Decompress(CompressedFrame(Wv(0x9E)).get(), 0);
    decompressor.Decompress(CompressedFrame(Payload(20, Bytes("ABCD"))).get(), 0);
    EXPECT_EQ(decompressor.GetCodec(), 'n');
    decompressor.Decompress(CompressedFrame(Wv(0x9E)).get(), 0);
    EXPECT_EQ(CountLines(" created"), 1);
    EXPECT_EQ(decompressor.GetCodec(), 'n');
}

TEST_F(DecompressorTest, CodecPackCodeWithoutNameGivesNullWithoutHostLine) {
    CDecompressor decompressor("");
    ClearLog();
    // Code 71 ("I+v" and 'w'): selects the codec-pack decompressor, which has no name to send.
    EXPECT_FALSE(decompressor.Decompress(CompressedFrame(Wv('w')).get(), 0));
    EXPECT_EQ(decompressor.GetCodec(), 71);
    // The creation line names the plain, aligned and NUMA allocators only.
    const int kind = GetAllocatorKind();
    EXPECT_EQ(CountLines("Created decompressor for codec: "), kind >= 0 && kind <= 2 ? 1 : 0);
    EXPECT_EQ(CountLines("Failed to convert media buffer"), 0);
    EXPECT_EQ(CountLines("Error decompressing frame cam=3"), 1);
}

TEST_F(DecompressorTest, ResetPrintsTheLiveCount) {
    CDecompressor first("");
    CDecompressor second("");
    // The count covers the whole class, so the test asks for at least its own two and then looks
    // for the exact number in the Reset line.
    const int live = CDecompressor::LiveCount();
    EXPECT_GE(live, 2);
    ClearLog();
    first.Reset();
    EXPECT_EQ(CountLines("[DECOMPRESSOR][RESET] [0x"), 1);
    EXPECT_EQ(CountLines("total decompressors: " + std::to_string(live)), 1);
}

TEST_F(DecompressorTest, LegacyDecompressorReportsAndGivesNoPicture) {
    CDecompressorImpl legacy;
    struct Row {
        std::vector<uint8_t> payload;
        int width;
        int status;      // expected status after the call (-7: untouched)
        const char* line;  // a line the call must log, or null
    };
    const Row rows[] = {
        {Wv('N'), 16, 0, nullptr},           // code 30: validated, no decoder
        {Wv(0xA6), 16, 0, nullptr},          // code 118 belongs to the 6.5 decompressor
        {Payload(20, Bytes("H264")), 16, 0, nullptr},
        {Payload(20, Bytes("ABCD")), 16, -7, "frame version error"},
        {Wv('N'), 0, -7, nullptr},           // no size: nothing to allocate
    };
    for (const auto& row : rows) {
        auto frame = CompressedFrame(row.payload);
        // One column sets both width and height, so the row with 0 has no picture area at all.
        frame->m_nWidth = row.width;
        frame->m_nHeight = row.width;
        frame->m_bColor = true;
        int status = -7;
        ClearLog();
        // No row yields a picture; the status tells them apart. Recognised trailers write 0, while
        // an unknown trailer or an empty size returns before the status is written.
        EXPECT_FALSE(legacy.Decompress(frame.get(), 0, status));
        EXPECT_EQ(status, row.status);
        if (row.line) {
            EXPECT_EQ(CountLines(row.line), 1);
        }
        // The row without a size must give up before it tries to allocate, not fail in the
        // attempt.
        EXPECT_EQ(CountLines("Failed to allocate"), 0);
        EXPECT_EQ(CountLines("Invalid compressed buffer"), 0);
    }
    ClearLog();
    legacy.FreeMemory();
    EXPECT_EQ(CountLines("FREEMEMORY in Decompressor (0x"), 1);
}

TEST_F(DecompressorTest, CodecPackGivesUncompressedFramesBackAsTheyAre) {
    CDecompressorVantrix vantrix("");
    auto frame = CompressedFrame(Payload(20, Bytes("H264")));
    frame->m_nFormat = 0;
    // Taken while `frame` already holds its reference, so the later count shows exactly what the
    // returned pointer adds.
    const int before = frame->RefCount();
    int status = -1;
    VideoFramePtr same = vantrix.Decompress(frame.get(), 0, status);
    EXPECT_EQ(same.get(), frame.get());
    // `same` is still alive here and owns the extra reference: the frame is shared, not copied.
    EXPECT_EQ(frame->RefCount(), before + 1);
    EXPECT_EQ(vantrix.Extract(frame.get(), 0).get(), frame.get());
    EXPECT_FALSE(vantrix.ConvertSvc(CompressedFrame(Payload(20, Bytes("\x01H264"))).get(), 0, 100.f));
    EXPECT_EQ(vantrix.GetColorFormat(), 0);
}

}  // namespace
