// The read-command protocol of the file reader against a writer-made archive mounted by the engine.
#include <gtest/gtest.h>

#include "misc/files/properties.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

// At one frame per second, a frame's index is its offset from the file's begin in seconds, and
// file n starts n * 10 minutes after 09:00. The second camera is there for the access code test.
archive_writer::ArchiveOptions ProtocolArchive() {
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.start = "2026-09-02 09:00";
    o.cameras = 2;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 600;  // six files per hour, 600 frames each, one second apart
    o.frameBytes = 64;
    o.gop = 10;
    o.indexMix = {1, 1, 1};  // scanning, binary-indexed and portable-indexed files in turn
    return o;
}

// Holds one mounted archive and one reader for camera 1. The members are public because the free
// function ExpectFrame reads them. The archive is declared first, so the reader made from it is
// destroyed before it.
class ReaderProtocol : public ::testing::Test {
public:
    ReaderProtocol() : archive(ProtocolArchive()), reader(archive.MakeReader(1)) {}

    // One command; the request frame afterwards.
    boost::intrusive_ptr<VideoFrame> Read(int32_t code, const std::string& word, int32_t* result = nullptr) {
        // The request goes both ways: it carries the word in, and ReadFrame fills the same object
        // with the frame found.
        auto request = Request(1, word);
        const int32_t r = reader->ReadFrame(request, code, nullptr, 0);
        if (result) *result = r;
        return request;
    }
    int64_t FrameTime(int file, int index) { return archive.Records(1).at(file).begin + index * 1000; }
    std::string FilePath(int file) { return archive.Path(archive.Records(1).at(file)); }

    MountedArchive archive;
    std::unique_ptr<FileReader> reader;
};

// The file's position among the camera's records and the frame's index in that file, both counted
// from 0.
struct Expect {
    int file;
    int index;
};

// An ASSERT in here leaves only this helper, not the calling test, so a failed row of the table
// does not stop the rows after it.
void ExpectFrame(ReaderProtocol& t, const boost::intrusive_ptr<VideoFrame>& frame, int32_t result, Expect e,
                 const std::string& label) {
    ASSERT_EQ(result, 1) << label;
    EXPECT_EQ(frame->GetTimeMs(), t.archive.Records(1).at(e.file).begin + e.index * 1000) << label;
    EXPECT_EQ(frame->m_nFrameNumber, static_cast<uint32_t>(e.index)) << label;
    // A plain read gives the count as a positive number; only played frames carry it negated.
    EXPECT_EQ(frame->m_nTotalFrames, 600u) << label;
    EXPECT_EQ(frame->m_sFileId, t.archive.Path(t.archive.Records(1).at(e.file))) << label;
    EXPECT_GT(frame->m_nDataLen, 0u) << label;
}

}  // namespace

// Each row runs after the rows before it, on the same reader.
TEST_F(ReaderProtocol, CommandTableWithRewritingRules) {
    struct Row {
        const char* label;
        int32_t code;
        std::string word;
        int32_t setNumber;  // -1: none
        int64_t setTime;    // 0: none (UTC ms)
        int result;
        Expect expect;
    };
    const auto& r = archive.Records(1);
    // The rows share one reader, so a row added or moved changes where all later ones start. Times
    // round down to a frame: 123456 ms into file 3 gives frame 123. File 0 has its last frame at
    // 599000 ms and file 1 begins at 600000, so 599200 lies between them: code 8 answers frame 599
    // of file 0, code 10 frame 0 of file 1. Code 11 takes only what comes after the time, so
    // 599600 in file 4 leads to file 5.
    const std::vector<Row> rows{
        {"0 first", 0, "first", -1, 0, 1, {0, 0}},
        {"3 next frame", 3, "", -1, 0, 1, {0, 1}},
        {"3 again", 3, "", -1, 0, 1, {0, 2}},
        {"1 previous frame", 1, "", -1, 0, 1, {0, 1}},
        {"2 previous exact", 2, "", -1, 0, 1, {0, 0}},
        {"1 at the first frame finds nothing and opens nothing", 1, "", -1, 0, 0, {0, 0}},
        {"4 prev at the first file's first frame: no earlier file", 4, "prev", -1, 0, 0, {0, 0}},
        {"6 frame by number", 6, "", 17, 0, 1, {0, 17}},
        {"7 frame by number, exact", 7, "", 25, 0, 1, {0, 25}},
        {"4 prev inside a file becomes a step back", 4, "prev", -1, 0, 1, {0, 24}},
        {"5 last exact", 5, "", -1, 0, 1, {0, 599}},
        {"3 at a file's end walks into the next file", 3, "", -1, 0, 1, {1, 0}},
        {"2 at frame 0 becomes 4 prev: last frame of the previous file", 2, "", -1, 0, 1, {0, 599}},
        {"0 next after a step, frames left: next file read by the step rule", 3, "", -1, 0, 1, {1, 0}},
        {"0 next", 0, "next", -1, 0, 1, {2, 0}},
        {"4 last of the file", 4, "", -1, 0, 1, {2, 599}},
        {"8 time word", 8, TimeWord(r[3].begin + 123456), -1, 0, 1, {3, 123}},
        {"8 time in the current file", 8, "", -1, r[3].begin + 200000, 1, {3, 200}},
        {"9 time exact", 9, TimeWord(r[4].begin + 5000), -1, 0, 1, {4, 5}},
        {"10 nearest, time in a gap nearer the earlier file", 10, TimeWord(r[0].begin + 599200), -1, 0, 1, {1, 0}},
        {"8 same time stays on the earlier file's last frame", 8, TimeWord(r[0].begin + 599200), -1, 0, 1, {0, 599}},
        {"11 from the time onwards", 11, TimeWord(r[4].begin + 599600), -1, 0, 1, {5, 0}},
        {"0 last", 0, "last", -1, 0, 1, {5, 0}},
        {"0 next at the camera's last file", 0, "next", -1, 0, 0, {5, 0}},
        {"0 first again", 0, "first", -1, 0, 1, {0, 0}},
        {"3 time_first opens at the start", 3, TimeWord(r[2].begin + 300000, "time_first"), -1, 0, 1, {2, 0}},
        {"0 by path", 0, FilePath(4), -1, 0, 1, {4, 0}},
    };
    for (const Row& row : rows) {
        auto request = Request(1, row.word);
        // Number and time are set only where the row gives them, so the other rows run with the
        // request as Request() made it.
        if (row.setNumber >= 0) request->m_nFrameNumber = static_cast<uint32_t>(row.setNumber);
        if (row.setTime != 0) request->m_tssTime = Local(row.setTime);
        const int32_t result = reader->ReadFrame(request, row.code, nullptr, 0);
        // For a row that finds nothing only the result is checked. That the position was kept
        // shows in the next rows: after three failures in a row at the start of file 0, number 17
        // is still found in file 0.
        if (row.result == 0) {
            EXPECT_EQ(result, 0) << row.label;
            continue;
        }
        ExpectFrame(*this, request, result, row.expect, row.label);
    }
}

TEST_F(ReaderProtocol, NextWordAfterStepKeepsTheStepRule) {
    int32_t result = 0;
    Read(0, "first", &result);
    Read(3, "", &result);
    // The step left the reader on frame 1 of file 0 with 598 frames still to come. The word "next"
    // nevertheless moves to the next file and answers its frame 0, not frame 2 of the current one.
    auto frame = Read(0, "next", &result);
    ExpectFrame(*this, frame, result, {1, 0}, "next after a step");
}

TEST_F(ReaderProtocol, PrevPairAtAFileStartAnswersThePreviousFilesLastFrame) {
    int32_t result = 0;
    Read(0, FilePath(2), &result);
    ASSERT_EQ(result, 1);
    // The channel readers step back with code 1 and an empty word, then ask 4 "prev".
    Read(1, "", &result);
    EXPECT_EQ(result, 0);
    // The failed step must leave the index at 0. From inside a file, code 4 with "prev" only steps
    // back one frame; at index 0 it goes to the previous file, which is what the pair depends on.
    EXPECT_EQ(reader->FrameIndex(), 0);
    auto frame = Read(4, "prev", &result);
    ExpectFrame(*this, frame, result, {1, 599}, "prev pair");
}

TEST_F(ReaderProtocol, InvalidTimeIsRefusedWithItsLogLine) {
    LogCapture log;
    // Starts at 1 so that the 0 below can only have come from the call.
    int32_t result = 1;
    // Hour 25 can't be parsed as a time, so the command is refused before a file is chosen.
    Read(8, "time 02-09-26 25:00:00", &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.Has("Filename is invalid"));
}

TEST_F(ReaderProtocol, FindWordOpensNothingAndSetsTheTime) {
    TSS out{};
    // A "find" word returns 0 as a failure would, but its answer is the time: "last" gives the
    // current time and "first" an empty one.
    EXPECT_EQ(reader->openFile("find last x y z", out, 0), 0);
    TSS now;
    CalendarTime::SetNow(now);
    // Only the year is compared, because the two clock readings are taken at different moments.
    EXPECT_EQ(out.year, now.year);
    EXPECT_EQ(reader->openFile("find first x y z", out, 0), 0);
    // The time was filled by the "last" call before, so being empty now proves that "first" clears
    // it.
    EXPECT_TRUE(CalendarTime::IsEmpty(out));
}

TEST_F(ReaderProtocol, EndOfCatalogueLogsEofLines) {
    LogCapture log;
    TSS out{};
    // The reader has to stand on the last file first, so that going forward runs off the end of
    // the catalogue. The second half does the same at the first file, going backward, and gets the
    // other log line.
    ASSERT_EQ(reader->openFile("last", out, 0), 1);
    EXPECT_EQ(reader->openNextFile(true), 0);
    EXPECT_TRUE(log.Has("EOF1 cam: 1, forward: 1"));
    ASSERT_EQ(reader->openFile("first", out, 0), 1);
    EXPECT_EQ(reader->openNextFile(false), 0);
    EXPECT_TRUE(log.Has("EOF2 cam: 1, forward: 0"));
}

TEST_F(ReaderProtocol, MissingFileIsDroppedFromTheCatalogueAndTheNextOneRead) {
    // The file goes away after the archive was mounted, so the catalogue still lists it and the
    // reader finds out only when it tries to open it.
    std::filesystem::remove(FilePath(1));
    int32_t result = 0;
    Read(0, "first", &result);
    auto frame = Read(0, "next", &result);
    ExpectFrame(*this, frame, result, {2, 0}, "skips the missing file");
    auto dir = archive.Engine().GetChannelDir(1, false);
    ASSERT_TRUE(dir);
    const auto& r = archive.Records(1);
    // One millisecond past the begin of file 0 skips that entry, so the search answers the one
    // after it. That was file 1 and is now file 2, which shows the entry was removed and not just
    // passed over.
    EXPECT_EQ(dir->FindEntryFrom(static_cast<uint64_t>(r[0].begin + 1), true).start, static_cast<uint64_t>(r[2].begin));
}

TEST_F(ReaderProtocol, FileInfoForATime) {
    const auto& r = archive.Records(1);
    std::string path;
    // One second before file 3 is the time of the last frame of file 2. The answer is still file
    // 3: the lookup takes the first file that begins at or after the time, not the one containing
    // it.
    std::string time = CalendarTime::ToString(Local(r[3].begin - 1000), true, false);
    // Both arguments are written: the path is set and the time is replaced by the begin of the
    // file found.
    reader->GetFileInfo(path, time);
    EXPECT_EQ(path, FilePath(3));
    EXPECT_EQ(time, CalendarTime::ToString(Local(r[3].begin), true, false));
    std::string none = CalendarTime::ToString(Local(r.back().end + 3600000), true, false);
    const std::string before = none;
    reader->GetFileInfo(path, none);
    // The path still held file 3 from the first call, so a lookup without a result clears it,
    // while the time is left as it was.
    EXPECT_EQ(path, "");
    EXPECT_EQ(none, before);
}

TEST_F(ReaderProtocol, PlayInfoOfCurrentAndNextFile) {
    int32_t result = 0;
    Read(0, FilePath(2), &result);
    ASSERT_EQ(result, 1);
    const auto& r = archive.Records(1);
    // Argument 0 asks for the file being read and 1 for the one after it.
    Storage::PlayInfoData current = reader->GetPlayInfoData(0);
    EXPECT_EQ(current.FilePath, FilePath(2));
    // Play intervals are UTC: 09:20 in Berlin (summer time) is 07:20.
    EXPECT_EQ(current.Interval.begin(), boost::posix_time::ptime(boost::gregorian::date(2026, 9, 2),
                                                                 boost::posix_time::hours(7) + boost::posix_time::minutes(20)));
    Storage::PlayInfoData next = reader->GetPlayInfoData(1);
    EXPECT_EQ(next.FilePath, FilePath(3));
    // An interval reaches up to the next file's begin, 09:30, and not just to its own last frame
    // at 09:29:59, so play intervals join without a gap.
    EXPECT_EQ(current.Interval.end(), next.Interval.begin());
    (void)r;
}

// A damaged record in the middle of a file ends that file's frames; reading goes on in the next.
TEST(ReaderBadInput, DamagedRecordEndsTheFileAndReadingGoesOn) {
    archive_writer::ArchiveOptions o = ProtocolArchive();
    o.indexMix = {0, 1, 0};  // indexed files: the damage is met when the record is read
    MountedArchive archive(o);
    const auto& r = archive.Records(1);
    {
        // Record 5 of the first file: header 52 bytes, payload 64 + key byte + tag.
        const uint64_t offset = 5 * (52 + 64 + 5);
        // Mode "r+b" changes bytes in place; a "w" mode would empty the file. Records are 52 + 64
        // + 5 = 121 bytes, so record 5 begins at 605 and its length field at 653.
        std::FILE* file = std::fopen(archive.Path(r[0]).c_str(), "r+b");
        ASSERT_TRUE(file);
        // Little-endian for 0x7FFFFFFF, the largest positive 32-bit value, far more than the 600 *
        // 121 = 72600 bytes of all records together.
        const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        std::fseek(file, static_cast<long>(offset + 48), SEEK_SET);  // payload length
        std::fwrite(huge, 1, 4, file);
        std::fclose(file);
    }
    LogCapture log;
    auto reader = archive.MakeReader(1);
    auto first = Request(1, "first");
    ASSERT_EQ(reader->ReadFrame(first, 0, nullptr, 0), 1);
    int got = 0;
    boost::intrusive_ptr<VideoFrame> frame;
    // The first read answered frame 0 and four steps answer frames 1 to 4. The fifth meets the
    // damaged record 5 and must still succeed, with frame 0 of the next file; the rest of the
    // first file is given up.
    for (int i = 0; i < 5; ++i) {
        frame = Request(1, "");
        ASSERT_EQ(reader->ReadFrame(frame, 3, nullptr, 0), 1);
        ++got;
    }
    EXPECT_EQ(frame->GetTimeMs(), r[1].begin) << "frame after the damage comes from the next file";
    EXPECT_TRUE(log.Has("holds no data")) << "the damage is logged";
}

// A file whose access code does not match answers the placeholder picture.
TEST(ReaderBadInput, MismatchedAccessCodeAnswersThePlaceholder) {
    archive_writer::ArchiveOptions o = ProtocolArchive();
    o.faults = {"prefix-mismatch"};  // camera 2, third file, access code 7
    MountedArchive archive(o);
    auto reader = archive.MakeReader(2);
    auto request = Request(2, archive.Path(archive.Records(2).at(2)));
    // The read counts as a success, so a caller can tell the placeholder only by the frame itself:
    // its size, its format 0 and its data.
    ASSERT_EQ(reader->ReadFrame(request, 0, nullptr, 0), 1);
    EXPECT_EQ(request->m_nWidth, 176);
    EXPECT_EQ(request->m_nHeight, 144);
    EXPECT_EQ(request->m_nFormat, 0);
    // 25344 is 176 * 144, one byte for each pixel.
    ASSERT_GE(request->m_nDataLen, 25344u);
    // The text takes the place of the first picture bytes. It is compared by its length of 14, so
    // no terminating zero is needed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->m_pData), 14), "password error");
    // The file before it reads as it is.
    auto plain = Request(2, archive.Path(archive.Records(2).at(1)));
    // Read with the same reader, so the mismatch in one file must not carry over to the next file
    // opened.
    ASSERT_EQ(reader->ReadFrame(plain, 0, nullptr, 0), 1);
    EXPECT_EQ(plain->m_nFormat, 1);
}

// Exact reads of difference frames whose codec cannot show them alone.
TEST(ReaderExact, ExactTimeReadOfADifferenceFrameSetsExactMode) {
    MountedArchive archive(ProtocolArchive());
    auto reader = archive.MakeReader(1);
    const auto& r = archive.Records(1);
    // 13 seconds is frame 13. Key frames stand at 10 and 20, so this is a difference frame, which
    // needs the frames before it to be shown.
    auto request = Request(1, TimeWord(r[2].begin + 13000));
    // The exact code 9 still answers frame 13 itself and not key frame 10; the flag tells the
    // caller that the frame cannot be shown alone.
    ASSERT_EQ(reader->ReadFrame(request, 9, nullptr, 0), 1);
    EXPECT_EQ(request->GetTimeMs(), r[2].begin + 13000);
    EXPECT_TRUE(reader->ExactMode());
    auto first = Request(1, "first");
    ASSERT_EQ(reader->ReadFrame(first, 0, nullptr, 0), 1);
    EXPECT_FALSE(reader->ExactMode()) << "a first-frame read clears it";
    auto number = Request(1, "");
    number->m_nFrameNumber = 3;
    // Frame 3 is a difference frame too. The flag was cleared by the read before, so it is this
    // read that turns it on.
    ASSERT_EQ(reader->ReadFrame(number, 6, nullptr, 0), 1);
    EXPECT_TRUE(reader->ExactMode()) << "reads by number leave it set";
}

TEST(ReaderExact, CachedFramesSettingAnswersTheFilesFirstFrame) {
    archive_writer::ArchiveOptions o = ProtocolArchive();
    MountedArchive archive(o);
    // Written before the reader is made, so the reader has the setting from its first command on.
    properties::ReadWriteConfig("SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem").SetInt("FileSystem.UseReaderCacheFrames", 1);
    auto reader = archive.MakeReader(1);
    const auto& r = archive.Records(1);
    auto request = Request(1, TimeWord(r[2].begin + 13000));
    // The same command as in the test above, but with the setting on it answers frame 0 of the
    // file instead of frame 13. That is a key frame, so exact mode stays off.
    ASSERT_EQ(reader->ReadFrame(request, 9, nullptr, 0), 1);
    EXPECT_EQ(request->GetTimeMs(), r[2].begin);
    EXPECT_FALSE(reader->ExactMode());
}

TEST_F(ReaderProtocol, CloseAndReopenTheFileUnderTheReader) {
    int32_t result = 0;
    Read(0, FilePath(3), &result);
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(reader->IsReadingFile(FilePath(3)));
    // The path guards the call: a file is closed only if it is the one being read, so a request
    // for another file can't interrupt this reader.
    EXPECT_FALSE(reader->CloseFile(FilePath(2))) << "another file stays open";
    EXPECT_TRUE(reader->IsOpen());
    EXPECT_TRUE(reader->CloseFile(FilePath(3)));
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_TRUE(reader->CurrentEntry().IsEmpty());
    auto dir = archive.Engine().GetChannelDir(1, false);
    // The search includes an entry that begins exactly at the time, so this is file 3. Closing
    // emptied the reader's current entry but left the catalogue's.
    const auto entry = dir->FindEntryFrom(static_cast<uint64_t>(archive.Records(1)[3].begin), true);
    EXPECT_EQ(reader->ReopenFile(entry), 1);
    EXPECT_TRUE(reader->IsReadingFile(FilePath(3)));
    EXPECT_EQ(reader->ReopenFile(entry), 1) << "already open";
    // Reopening puts the position before the first frame, so a step forward answers frame 0. After
    // a read of frame 0, the same step would answer frame 1.
    auto next = Read(3, "", &result);
    ExpectFrame(*this, next, result, {3, 0}, "reads on from the reopened file's start");
}
