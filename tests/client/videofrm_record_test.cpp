/*
 * Checks how a frame is read from a record file through ReadFromFile, with and without its
 * payload. Record builds a record from a marker, the fixed header, a payload length and a tail,
 * and the RecordFile fixture puts the bytes on disk and opens them. Successive reads go on from
 * where the previous one stopped, so several tests use a following record to prove that the right
 * number of bytes was consumed. The damaged inputs fall into two groups: some throw, others return
 * quietly with the frame cleared, partly filled or untouched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net_test_util.h"
#include "client/videoframeerrors.h"
#include "client/videofrm.h"

namespace {

using nettest::Concat;
using nettest::Hex;

// Record header after the marker, from the record table: 2024-03-05 06:07:08.009, tick (not
// read), frame 5 of 10, colour with bias -60, 640 x 480, format 1.
const char* kHeaderTail =
    "E8 07 03 00 05 00 06 00 07 00 08 00 09 00 00 00"
    "AA AA AA AA"
    "05 00 00 00 0A 00 00 00"
    "01 00 C4 FF"
    "80 02 00 00 E0 01 00 00 01 00 00 00";

// The header takes 52 bytes: 4 of marker, 44 of kHeaderTail and 4 of length. Marker 00 00 00 00
// means that payload alone follows, and FF FF FF FF that a 32-bit subtitle length and the subtitle
// come after it. The tail has to match the marker and length given.
std::vector<uint8_t> Record(const char* marker, const char* length, const std::vector<uint8_t>& tail) {
    return Concat({Hex(marker), Hex(kHeaderTail), Hex(length), tail});
}

class RecordFile : public ::testing::Test {
protected:
    CFileBuffered& Open(const std::vector<uint8_t>& bytes) { return m_disk.Open(bytes); }

    // The test's name becomes part of the file name, which keeps the tests' files apart. The file
    // is closed and removed together with the fixture.
    nettest::RecordFileOnDisk m_disk{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(RecordFile, ReadsTwoRecordsWithPayloadAndSubtitles) {
    // The second tail is "DE", then a subtitle length of 5 and the bytes "hi", zero, "xy". The
    // length counts the bytes stored, not the text kept.
    const auto bytes = Concat({Record("00 00 00 00", "03 00 00 00", Hex("41 42 43")),
                               Record("FF FF FF FF", "02 00 00 00", Hex("44 45 05 00 00 00 68 69 00 78 79"))});
    CFileBuffered& file = Open(bytes);
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_tssTime.year, 2024);
    EXPECT_EQ(frame->m_tssTime.millisecond, 9u);
    EXPECT_EQ(frame->m_nFrameNumber, 5u);
    EXPECT_EQ(frame->m_nTotalFrames, 10u);
    EXPECT_TRUE(frame->m_bColor);
    EXPECT_EQ(frame->m_nTimeZoneBias, -60);
    EXPECT_EQ(frame->m_nWidth, 640);
    EXPECT_EQ(frame->m_nHeight, 480);
    ASSERT_EQ(frame->m_nDataLen, 3u);
    EXPECT_EQ(std::memcmp(frame->m_pData, "ABC", 3), 0);
    frame->ReadFromFile(file, true);
    ASSERT_EQ(frame->m_nDataLen, 2u);
    EXPECT_EQ(std::memcmp(frame->m_pData, "DE", 2), 0);
    EXPECT_EQ(frame->m_sSubtitles, "hi");  // cut at the zero byte
}

TEST_F(RecordFile, HeaderOnlyReadSkipsThePayloadAndDropsTheOldOne) {
    const auto bytes = Concat({Record("00 00 00 00", "04 00 00 00", Hex("01 02 03 04")),
                               Record("00 00 00 00", "01 00 00 00", Hex("09"))});
    CFileBuffered& file = Open(bytes);
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->AllocateData(2);
    frame->ReadFromFile(file, false);
    // After a header-only read m_nDataLen still gives the stored size while m_pData is null, so a
    // non-zero length does not mean that there is a buffer.
    EXPECT_EQ(frame->m_nDataLen, 4u);
    EXPECT_EQ(frame->m_pData, nullptr);
    // Getting 9 here shows that the first read stepped over all four payload bytes.
    frame->ReadFromFile(file, true);
    ASSERT_EQ(frame->m_nDataLen, 1u);
    EXPECT_EQ(frame->m_pData[0], 9);
}

TEST_F(RecordFile, ZeroLengthWithPayloadFlagThrows) {
    CFileBuffered& file = Open(Record("00 00 00 00", "00 00 00 00", {}));
    VideoFramePtr frame = VideoFrame::NewDefault();
    try {
        frame->ReadFromFile(file, true);
        FAIL() << "no exception";
    } catch (const VideoFrameSerializationException& error) {
        // The text is compared exactly, including its two spaces.
        EXPECT_STREQ(error.what(), "m_pData  IS nullptr");
    }
}

TEST_F(RecordFile, SubtitleLengthLimits) {
    {
        // The subtitle length 01 00 A0 00 is 0x00A00001, one more than 10 MiB. Each block opens
        // the file anew, which destroys the earlier CFileBuffered, so a reference from a previous
        // block must not be reused.
        CFileBuffered& file = Open(Record("FF FF FF FF", "01 00 00 00", Hex("41 01 00 A0 00")));  // 10485761
        VideoFramePtr frame = VideoFrame::NewDefault();
        EXPECT_THROW(frame->ReadFromFile(file, true), VideoFrameBadSubtitlesLenException);
    }
    {
        CFileBuffered& file = Open(Record("FF FF FF FF", "01 00 00 00", Hex("41 FF FF FF FF")));  // -1
        VideoFramePtr frame = VideoFrame::NewDefault();
        EXPECT_THROW(frame->ReadFromFile(file, true), VideoFrameBadSubtitlesLenException);
    }
    {
        // A length of zero is valid and replaces the old subtitle with an empty one.
        CFileBuffered& file = Open(Record("FF FF FF FF", "01 00 00 00", Hex("41 00 00 00 00")));
        VideoFramePtr frame = VideoFrame::NewDefault();
        frame->m_sSubtitles = "old";
        frame->ReadFromFile(file, true);
        EXPECT_EQ(frame->m_sSubtitles, "");
    }
}

TEST_F(RecordFile, InvalidMarkerClearsTheFrame) {
    // Marker 1 is neither of the two known values. The read does not throw, but it wipes the
    // earlier size, frame number and payload, so the caller gets an empty frame.
    CFileBuffered& file = Open(Record("01 00 00 00", "03 00 00 00", Hex("41 42 43")));
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->AllocateData(8);
    frame->m_nWidth = 5;
    frame->m_nFrameNumber = 3;
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_nWidth, 0);
    EXPECT_EQ(frame->m_nHeight, 0);
    EXPECT_EQ(frame->m_nFrameNumber, 0u);
    EXPECT_EQ(frame->m_nDataLen, 0u);
    EXPECT_EQ(frame->m_pData, nullptr);
}

TEST_F(RecordFile, ShortHeaderLeavesTheFrameUnchanged) {
    auto bytes = Record("00 00 00 00", "03 00 00 00", Hex("41 42 43"));
    // 40 bytes end after the width, 12 short of a full header. The stored width of 640 is present
    // but must not reach the frame.
    bytes.resize(40);
    CFileBuffered& file = Open(bytes);
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->m_nWidth = 77;
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_nWidth, 77);
}

TEST_F(RecordFile, LengthBeyondTheFileAllocatesNothing) {
    // 0xFFFFFFF0 bytes claimed, three present.
    CFileBuffered& file = Open(Record("00 00 00 00", "F0 FF FF FF", Hex("41 42 43")));
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_pData, nullptr);
    // The length goes back to 0 along with the null pointer, while header fields such as the width
    // are kept.
    EXPECT_EQ(frame->m_nDataLen, 0u);
    EXPECT_EQ(frame->m_nWidth, 640);
}

TEST_F(RecordFile, FrameNumberAboveTheRangeIsKept) {
    auto bytes = Record("00 00 00 00", "01 00 00 00", Hex("41"));
    // The frame number starts at offset 24, after 4 bytes of marker, 16 of time and 4 of tick
    // count. A1 86 01 00 is 0x186A1.
    bytes[24] = 0xA1;  // 100001
    bytes[25] = 0x86;
    bytes[26] = 0x01;
    CFileBuffered& file = Open(bytes);
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_nFrameNumber, 100001u);
}

TEST_F(RecordFile, ZeroLengthRecordsWithAndWithoutSubtitles) {
    // Header-only reads of empty payloads; the second record carries the subtitle "ok".
    const auto bytes = Concat({Record("00 00 00 00", "00 00 00 00", {}),
                               Record("FF FF FF FF", "00 00 00 00", Hex("02 00 00 00 6F 6B")),
                               Record("00 00 00 00", "01 00 00 00", Hex("5A"))});
    CFileBuffered& file = Open(bytes);
    VideoFramePtr frame = VideoFrame::NewDefault();
    // A zero length is accepted when no payload is asked for; with the flag set, the same record
    // throws.
    frame->ReadFromFile(file, false);
    EXPECT_EQ(frame->m_nDataLen, 0u);
    EXPECT_EQ(frame->m_nFrameNumber, 5u);
    frame->ReadFromFile(file, false);
    EXPECT_EQ(frame->m_nDataLen, 0u);
    // Subtitles are read even when the payload is not wanted, and the next read relies on that to
    // start at the third record.
    EXPECT_EQ(frame->m_sSubtitles, "ok");
    frame->ReadFromFile(file, true);
    ASSERT_EQ(frame->m_nDataLen, 1u);
    EXPECT_EQ(frame->m_pData[0], 0x5A);
}

TEST_F(RecordFile, HeaderOnlyReadKeepsALengthThatRunsPastTheEnd) {
    // The payload is skipped by a seek, which may pass the end; the length stays, no pointer.
    CFileBuffered& file = Open(Record("00 00 00 00", "00 10 00 00", Hex("41 42")));
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->AllocateData(4);
    frame->ReadFromFile(file, false);
    // Unlike a payload read past the end, which resets the length to 0, this keeps the claimed
    // 4096 bytes.
    EXPECT_EQ(frame->m_nDataLen, 0x1000u);
    EXPECT_EQ(frame->m_pData, nullptr);
    EXPECT_FALSE(frame->m_bOwnData);
}

TEST_F(RecordFile, SubtitleLongerThanTheFileIsAShortRead) {
    // 1000 bytes claimed, two present: logged, the frame keeps its earlier subtitle.
    CFileBuffered& file = Open(Record("FF FF FF FF", "01 00 00 00", Hex("41 E8 03 00 00 68 69")));
    VideoFramePtr frame = VideoFrame::NewDefault();
    frame->m_sSubtitles = "old";
    frame->ReadFromFile(file, true);
    EXPECT_EQ(frame->m_sSubtitles, "old");
    // The payload comes before the subtitle in the record, so it has already been stored when the
    // subtitle falls short, and it stays.
    ASSERT_EQ(frame->m_nDataLen, 1u);
    EXPECT_EQ(frame->m_pData[0], 0x41);
}

}  // namespace
