// Titles companion files: written as wide XML archives by the test writer, merged and looked up
// by the frames readers.
#include <gtest/gtest.h>

#include "records_test_support.h"
#include "scoped_tz.h"
#include <boost/date_time/posix_time/posix_time.hpp>

#include "filesystem/records/channeltitles.h"
#include "filesystem/records/dynamicframesreader.h"

namespace {

using archive_writer::TitlesStreamSpec;
using recordstest::kStartUtcMs;
using recordstest::TempFolder;

// Held in whole seconds, while `kStartUtcMs` is in milliseconds: titles take it as it stands, and
// everything that goes through `At` or sets frame times multiplies it by 1000 again.
constexpr int64_t kTen = kStartUtcMs / 1000 + 3600;  // 10:00:00 UTC

// Builds the text expected for one stream: `Group("A", "one")` is \x01 A \x02 one \x03 A \x04. The
// control bytes stay in literals of their own, because a hex escape takes every hex digit after it
// and "\x01A" would be the single byte 0x1A.
std::string Group(const std::string& id, const std::string& text) {
    return "\x01" + id + "\x02" + text + "\x03" + id + "\x04";
}

boost::posix_time::ptime At(int64_t utcMs) {
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::milliseconds(utcMs);
}

TEST(Titles, TextInForcePerStream) {
    TempFolder folder;
    // B is written before A on purpose: the expected texts below list A first, so groups follow
    // the stream id and not the order in the file.
    const std::vector<TitlesStreamSpec> streams = {
        {L"B", {{kTen, L"bee"}}},
        {L"A", {{kTen, L"one"}, {kTen + 5, L"two"}, {kTen + 10, L""}}},
        {L"A", {{kTen + 20, L"three"}}},  // the same stream again: merged
    };
    const std::string path = folder.File("1A2B.t05");
    archive_writer::WriteTitlesFile(path, streams);
    SentaraFileSystem::ChannelTitles titles;
    SentaraFileSystem::LoadChannelTitles(titles, path);
    ASSERT_EQ(titles.streams.size(), 2u);
    // A title's start time is inclusive: at 4999 ms "one" still holds, and at exactly 5000 ms
    // "two" replaces it.
    EXPECT_EQ(SentaraFileSystem::FindTitleText(titles, At(kTen * 1000 + 4999)), Group("A", "one") + Group("B", "bee"));
    EXPECT_EQ(SentaraFileSystem::FindTitleText(titles, At(kTen * 1000 + 5000)), Group("A", "two") + Group("B", "bee"));
    EXPECT_EQ(SentaraFileSystem::FindTitleText(titles, At(kTen * 1000 - 1)), "");
    // The empty title at +10 s ends A's text. The whole group disappears, markers included, until
    // "three" starts at +20 s.
    EXPECT_EQ(SentaraFileSystem::FindTitleText(titles, At(kTen * 1000 + 10000)), Group("B", "bee"));
    EXPECT_EQ(SentaraFileSystem::FindTitleText(titles, At(kTen * 1000 + 20000)), Group("A", "three") + Group("B", "bee"));
}

TEST(Titles, DamagedOrMissingFilesKeepWhatWasRead) {
    TempFolder folder;
    SentaraFileSystem::ChannelTitles titles;
    SentaraFileSystem::LoadChannelTitles(titles, folder.File("none.t05"));
    EXPECT_TRUE(titles.streams.empty());
    const std::string path = folder.File("cut.t05");
    archive_writer::WriteTitlesFile(path, {{L"A", {{kTen, L"one"}}}, {L"B", {{kTen, L"two"}}}});
    std::vector<uint8_t> bytes = recordstest::ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t second = text.find("<Id>B");
    ASSERT_NE(second, std::string::npos);
    // Keeps only "<Id" of the second stream's tag, so the file breaks off in mid-element after
    // stream A is complete.
    bytes.resize(second + 3);
    recordstest::WriteBytes(path, bytes);
    SentaraFileSystem::LoadChannelTitles(titles, path);
    ASSERT_EQ(titles.streams.size(), 1u);
    EXPECT_EQ(titles.streams.begin()->first, L"A");
}

TEST(Titles, FramesCarryTheTitlesOfTheirFileOnly) {
    ScopedTz tz("UTC");
    TempFolder folder;
    archive_writer::RecordFileSpec spec;
    // The first record lies one second before the title starts and the second exactly on it, so
    // reads 0 and 1 fall on either side of the change.
    spec.frames = recordstest::Frames(kTen * 1000 - 1000, 3, 1000, 1);
    spec.frames[0].subtitle = "own";
    const std::string path = folder.File("1A2B._05");
    archive_writer::WriteRecordFile(path, spec);
    archive_writer::WriteTitlesFile(folder.File("1A2B.t05"), {{L"A", {{kTen, L"one"}}}});
    archive_writer::WriteCompanionFile(folder.File("1A2B.w05"));
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(path, 0));
    VideoFramePtr frame = VideoFrame::NewDefault();
    reader.ReadFrame(*frame, 0, false, true, 1.0, false, 0);
    EXPECT_EQ(frame->m_sSubtitles, "own");  // no title in force yet: the record's own text stays
    reader.ReadFrame(*frame, 1, false, true, 1.0, false, 0);
    EXPECT_EQ(frame->m_sSubtitles, Group("A", "one"));
    // Another file without titles: the first file's titles do not follow.
    const std::string other = folder.File("1A2C._05");
    archive_writer::WriteRecordFile(other, spec);
    // The same reader is opened again, so titles loaded for the first file would still be there if
    // `Open` did not replace them. Record 1 has no subtitle of its own, which makes any leftover
    // visible.
    ASSERT_TRUE(reader.Open(other, 0));
    VideoFramePtr next = VideoFrame::NewDefault();
    reader.ReadFrame(*next, 1, false, true, 1.0, false, 0);
    EXPECT_EQ(next->m_sSubtitles, "");
}

}  // namespace
