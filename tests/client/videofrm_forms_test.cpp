/*
 * Checks the byte layouts that frames use on a net stream: format 2 is the full form and format 3
 * the compact one. SampleFrame supplies known values, and the two hex strings spell out the bytes
 * expected for them, so writing and reading are tested against fixed data as well as against each
 * other. Some tests patch or cut those bytes at fixed offsets, so a change to a layout string
 * means recounting them. The rest covers the string length codes and the extra fields of
 * VideoFrameEx.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net_test_util.h"
#include "client/netstrings.h"
#include "client/videoframeerrors.h"
#include "filesystem/reading/videoframeex.h"

namespace {

using nettest::Hex;

VideoFramePtr SampleFrame() {
    // The false argument takes over the reference the new frame already holds. Adding another
    // would leave the count at two and leak the frame.
    VideoFramePtr frame(new VideoFrame("S1", 7), false);
    frame->m_sFileId = "F";
    frame->m_tssTime = TSS{2024, 3, 5, 6, 7, 8, 9};
    // Four different bytes make the byte order visible: they are written as 44 33 22 11.
    frame->m_nTickCount = 0x11223344;
    frame->m_nFrameNumber = 5;
    frame->m_nTotalFrames = 10;
    frame->m_bColor = true;
    // As a 16-bit value -180 is 0xFF4C, which gives 4C FF in the upper half of the full form's
    // flags word. The compact form spends four bytes on it, 4C FF FF FF.
    frame->m_nTimeZoneBias = -180;
    frame->m_nWidth = 320;
    frame->m_nHeight = 240;
    frame->m_nFormat = 1;
    frame->AllocateData(3);
    std::memcpy(frame->m_pData, "ABC", 3);
    return frame;
}

// Full form of SampleFrame, from the layout table.
const char* kFullForm =
    "02 53 31"                                         // slave id "S1"
    "07 00 00 00"                                      // channel
    "01 46"                                            // file id "F"
    "E8 07 03 00 05 00 06 00 07 00 08 00 09 00 00 00"  // 2024-03-05 06:07:08.009
    "44 33 22 11"                                      // tick count
    "05 00 00 00 0A 00 00 00"                          // frame number, total frames
    "01 00 4C FF"                                      // colour, bias -180
    "40 01 00 00 F0 00 00 00 01 00 00 00"              // 320 x 240, format 1
    "03 00 00 00 41 42 43"                             // payload "ABC"
    "00";                                              // no subtitles

TEST(VideoFrameFullForm, MatchesTheLayoutTable) {
    VideoFramePtr frame = SampleFrame();
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, 2); });
    EXPECT_EQ(bytes, Hex(kFullForm));
}

TEST(VideoFrameFullForm, ReadsBackEveryField) {
    VideoFramePtr read = VideoFrame::NewDefault();
    // A starting bias other than -180 proves that the value checked below came from the stream.
    read->m_nTimeZoneBias = 60;
    nettest::ReadFrom(Hex(kFullForm), [&](Platform::INetStream& s) { read->Deserialize(s, 2); });
    EXPECT_EQ(read->m_sSlaveId, "S1");
    EXPECT_EQ(read->m_nChannel, 7);
    EXPECT_EQ(read->m_sFileId, "F");
    EXPECT_EQ(read->m_tssTime.year, 2024);
    EXPECT_EQ(read->m_tssTime.second, 8);
    EXPECT_EQ(read->m_tssTime.millisecond, 9u);
    const TSS time{2024, 3, 5, 6, 7, 8, 9};
    // The full form carries calendar fields but no millisecond count, so reading must derive
    // m_nTimeMs from them, shifted to the Unix epoch.
    EXPECT_EQ(read->m_nTimeMs, static_cast<int64_t>(CalendarTime::ToMilliseconds(time) - CalendarTime::kUnixEpochMs));
    EXPECT_EQ(read->m_nTickCount, 0x11223344u);
    EXPECT_EQ(read->m_nFrameNumber, 5u);
    EXPECT_EQ(read->m_nTotalFrames, 10u);
    EXPECT_TRUE(read->m_bColor);
    EXPECT_EQ(read->m_nTimeZoneBias, -180);
    EXPECT_EQ(read->m_nWidth, 320);
    EXPECT_EQ(read->m_nFormat, 1);
    ASSERT_EQ(read->m_nDataLen, 3u);
    EXPECT_TRUE(read->m_bOwnData);
    EXPECT_EQ(std::memcmp(read->m_pData, "ABC", 3), 0);
}

TEST(VideoFrameFullForm, ZeroBiasHalfKeepsTheReadersBias) {
    auto bytes = Hex(kFullForm);
    // Offset 39 follows from the layout: 3 bytes of slave id, 4 of channel, 2 of file id, 16 of
    // time, 4 of tick count, 8 of frame numbers, then the 2 low bytes of the flags word.
    bytes[39] = 0;  // high half of the flags word
    bytes[40] = 0;
    VideoFramePtr read = VideoFrame::NewDefault();
    read->m_nTimeZoneBias = 60;
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read->Deserialize(s, 2); });
    EXPECT_EQ(read->m_nTimeZoneBias, 60);
}

TEST(VideoFrameFullForm, RoundTripKeepsSubtitlesAndLongPayload) {
    VideoFramePtr frame = SampleFrame();
    // Drops the "ABC" buffer before the larger one is allocated.
    frame->FreeData();
    frame->AllocateData(100000);  // more than three chunks
    // The varying pattern lets the comparison notice lost or misplaced bytes, which a constant
    // fill would hide. Index 37, for example, holds 259 modulo 256, which is 3.
    for (uint32_t i = 0; i < 100000; ++i) frame->m_pData[i] = static_cast<uint8_t>(i * 7);
    // 300 characters are more than a single length byte can state, so the longer length code is
    // exercised too.
    frame->m_sSubtitles = std::string(300, 's');
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, 2); });
    VideoFramePtr read = VideoFrame::NewDefault();
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read->Deserialize(s, 2); });
    ASSERT_EQ(read->m_nDataLen, 100000u);
    EXPECT_EQ(std::memcmp(read->m_pData, frame->m_pData, 100000), 0);
    EXPECT_EQ(read->m_sSubtitles, frame->m_sSubtitles);
}

TEST(VideoFrameFullForm, ShortPayloadEndsWithTheStreamFailure) {
    auto bytes = Hex(kFullForm);
    // The full form is 61 bytes long: 57 up to and including the length, 3 of payload and 1 for
    // the subtitles. Cutting to 58 leaves just the "A".
    bytes.resize(bytes.size() - 3);  // payload cut after one byte, no subtitles
    VideoFramePtr read = VideoFrame::NewDefault();
    EXPECT_THROW(nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read->Deserialize(s, 2); }),
                 std::ios_base::failure);
}

TEST(VideoFrameFullForm, HugeLengthOnAShortStreamAllocatesNothingBig) {
    auto bytes = Hex(kFullForm);
    // The length field occupies bytes 53 to 56, low byte first. The 03 at 53 stays and the three
    // upper bytes are raised.
    bytes[54] = 0xFF;  // length 0xFFFFFF03
    bytes[55] = 0xFF;
    bytes[56] = 0xFF;
    VideoFramePtr read = VideoFrame::NewDefault();
    EXPECT_THROW(nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read->Deserialize(s, 2); }),
                 std::ios_base::failure);
    // The pointer is still null after the exception, so the claimed length did not lead to a
    // buffer being left on the frame.
    EXPECT_EQ(read->m_pData, nullptr);
}

TEST(VideoFrameForms, OtherFormatNumbersWriteAndReadNothing) {
    VideoFramePtr frame = SampleFrame();
    // These numbers lie on both sides of the valid 2 and 3. Reading gets an empty stream, where an
    // attempt to fetch a field would run out of data.
    for (uint16_t format : {0, 1, 4}) {
        EXPECT_TRUE(nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, format); }).empty());
        nettest::ReadFrom({}, [&](Platform::INetStream& s) { frame->Deserialize(s, format); });
    }
}

// Compact form of SampleFrame with m_nTimeMs 1700000000123, stream id absent, own parameter k=v.
const char* kCompactForm =
    "07 00 00 00"                    // channel
    "7B 68 E5 CF 8B 01 00 00"        // 1700000000123 ms
    "44 33 22 11"                    // tick count
    "05 00 00 00 0A 00 00 00"        // frame number, total frames
    "01"                             // colour
    "4C FF FF FF"                    // bias -180
    "40 01 00 00 F0 00 00 00 01 00 00 00"
    "06 00"                          // 5 bound parameters + 1 own
    "07 66 69 6C 65 5F 69 64 01 46"  // file_id = F
    "08 73 6C 61 76 65 5F 69 64 02 53 31"  // slave_id = S1
    "09 73 74 72 65 61 6D 5F 69 64 00"     // stream_id = (absent)
    "09 73 75 62 74 69 74 6C 65 73 00"     // subtitles = ""
    "05 74 6F 6B 65 6E 00"                 // token = ""
    "01 6B 01 76"                          // k = v
    "03 00 00 00 41 42 43";

TEST(VideoFrameCompactForm, MatchesTheLayoutTable) {
    VideoFramePtr frame = SampleFrame();
    // The compact form takes its time from m_nTimeMs. SampleFrame's m_tssTime names a different
    // moment, in March 2024, so the expected bytes also show that the calendar fields are not the
    // source.
    frame->m_nTimeMs = 1700000000123;
    frame->SetParam("k", "v");
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, 3); });
    EXPECT_EQ(bytes, Hex(kCompactForm));
}

TEST(VideoFrameCompactForm, WithoutOwnParametersTheCountIsFive) {
    VideoFramePtr frame = SampleFrame();
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { frame->Serialize(s, 3); });
    // channel 4, time 8, tick 4, numbers 8, colour 1, bias 4, geometry and format 12: count at 41.
    ASSERT_GT(bytes.size(), 51u);
    // Bytes 41 and 42 are the 16-bit parameter count, and the next eight are the length-prefixed
    // name "file_id", which shows that the bound parameters start right behind it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 41, bytes.begin() + 51), Hex("05 00 07 66 69 6C 65 5F 69 64"));
}

TEST(VideoFrameCompactForm, ReadsParametersIntoFieldsAndOwnMap) {
    VideoFramePtr read = VideoFrame::NewDefault();
    // The stream id is preset so that the empty stream_id parameter has something to clear.
    // Without this the has_value check would pass even if the parameter were ignored.
    read->m_nStreamId = 9;
    nettest::ReadFrom(Hex(kCompactForm), [&](Platform::INetStream& s) { read->Deserialize(s, 3); });
    EXPECT_EQ(read->m_nTimeMs, 1700000000123);
    // Here the conversion runs the other way: the calendar time is rebuilt from the milliseconds,
    // so both fields agree after a read in either form.
    EXPECT_EQ(CalendarTime::ToMilliseconds(read->m_tssTime), 1700000000123ull + CalendarTime::kUnixEpochMs);
    EXPECT_EQ(read->m_sFileId, "F");
    EXPECT_EQ(read->m_sSlaveId, "S1");
    EXPECT_FALSE(read->m_nStreamId.has_value());
    EXPECT_EQ(read->GetParam("k"), "v");
    EXPECT_EQ(read->m_nTimeZoneBias, -180);
    ASSERT_EQ(read->m_nDataLen, 3u);
    EXPECT_EQ(std::memcmp(read->m_pData, "ABC", 3), 0);
}

TEST(NetStrings, LengthCodesFollowTheTable) {
    struct Row {
        std::size_t length;
        const char* prefix;
    };
    // Up to 254 the length is one byte, and 255 moves to FF with a 16-bit length. 65534 as 16 bits
    // would give FF FE FF, the marker for wide text, so it goes on to the 32-bit code.
    for (const Row& row : {Row{254, "FE"}, Row{255, "FF FF 00"}, Row{65534, "FF FF FF FE FF 00 00"}}) {
        const std::string text(row.length, 'x');
        const auto bytes = nettest::Written([&](Platform::ONetStream& s) { netforms::WriteString(s, text); });
        const auto prefix = Hex(row.prefix);
        // Fatal on purpose: the comparison below reads prefix.size() bytes from bytes, which must
        // be there.
        ASSERT_EQ(bytes.size(), prefix.size() + row.length);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin())) << row.length;
        std::string back;
        nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { back = netforms::ReadString(s); });
        EXPECT_EQ(back, text);
    }
}

TEST(NetStrings, WideMarkerReadsUtf16AsNarrowText) {
    // FF FE FF marks wide text, and 03 counts UTF-16 units, not bytes, so six bytes follow.
    const auto bytes = Hex("FF FE FF 03 41 00 42 00 E9 00");  // "ABé" in UTF-16LE
    std::string text;
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { text = netforms::ReadString(s); });
    EXPECT_EQ(text, "AB\xC3\xA9");  // the ANSI code page is UTF-8 here
}

TEST(VideoFrameEx, ExtensionsFollowTheFrameForm) {
    VideoFramePtr base = SampleFrame();
    boost::intrusive_ptr<VideoFrameEx> ex(new VideoFrameEx(*base, true), false);
    ex->m_sExtension1 = "p";
    ex->SetBlock(reinterpret_cast<const uint8_t*>("\x01\x02"), 2);
    const auto bytes = nettest::Written([&](Platform::ONetStream& s) { ex->Serialize(s, 2); });
    // The tail is the first extension "p", an empty second extension, then a 32-bit block length
    // of 2 and the two block bytes.
    const auto expected = nettest::Concat({Hex(kFullForm), Hex("01 70 00 02 00 00 00 01 02")});
    EXPECT_EQ(bytes, expected);

    boost::intrusive_ptr<VideoFrameEx> read(new VideoFrameEx("", 0), false);
    nettest::ReadFrom(bytes, [&](Platform::INetStream& s) { read->Deserialize(s, 2); });
    EXPECT_EQ(read->m_sExtension1, "p");
    EXPECT_EQ(read->m_sExtension2, "");
    ASSERT_EQ(read->BlockLength(), 2u);
    EXPECT_EQ(read->Block()[1], 2);
    EXPECT_EQ(read->m_sSlaveId, "S1");
}

TEST(VideoFrameEx, SwapMovesExtensionsOnlyBetweenExFrames) {
    boost::intrusive_ptr<VideoFrameEx> ex(new VideoFrameEx("", 0), false);
    boost::intrusive_ptr<VideoFrameEx> other(new VideoFrameEx("", 0), false);
    VideoFramePtr plain = VideoFrame::NewDefault();
    ex->m_sExtension1 = "mine";
    ex->SetBlock(reinterpret_cast<const uint8_t*>("\x07"), 1);
    ex->m_nChannel = 3;
    // Raw pointers record which holder belonged to which frame, so the checks compare identity,
    // not content. They take no reference.
    const FrameDataHolder* shared = ex->m_pShared.get();
    const FrameDataHolder* otherShared = other->m_pShared.get();
    // Against a plain frame the common fields change places, as the channel shows, but the
    // extensions and the shared holder have no counterpart there and stay with ex.
    ex->Swap(*plain);
    EXPECT_EQ(ex->m_sExtension1, "mine");
    EXPECT_EQ(ex->m_pShared.get(), shared);
    EXPECT_EQ(plain->m_nChannel, 3);
    // Between two VideoFrameEx objects the extension, the block and the shared holder cross over,
    // and ex is left with the empty values other had.
    ex->Swap(*other);
    EXPECT_EQ(other->m_sExtension1, "mine");
    EXPECT_EQ(other->BlockLength(), 1u);
    EXPECT_EQ(other->m_pShared.get(), shared);
    EXPECT_EQ(ex->m_sExtension1, "");
    EXPECT_EQ(ex->BlockLength(), 0u);
    EXPECT_EQ(ex->m_pShared.get(), otherShared);
}

}  // namespace
