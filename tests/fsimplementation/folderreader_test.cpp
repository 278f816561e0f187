// Folder and file channel readers over record files written by the test writer.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "filesystem/reading/playinfo.h"
#include "fsimplementation/sentarafilechannelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sentarasettingsloader.h"
#include "fsimplementation/sources_log.h"
#include "source_fixture.h"

namespace {

using namespace source_test;
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::minutes;

// Two files of camera 1: 10:00-10:05 and 10:10-10:15, a frame a second.
class TwoFilesTest : public ::testing::Test {
protected:
    // 301 frames one second apart span 300 seconds, so the files end exactly at 10:05:00 and
    // 10:15:00. The camera comes from the extension "_01". The files lie in different sub-folders,
    // so the scan has to go below the root to join them into one channel.
    void SetUp() override {
        WriteRecord(m_t / "Export/a/1._01", At("2026-09-02 10:00:00"), 301, 1000);
        WriteRecord(m_t / "Export/b/2._01", At("2026-09-02 10:10:00"), 301, 1000);
        m_source = std::make_shared<Storage::SentaraFolderFS>(m_t / "Export/");
        m_source->Open(false);
        ASSERT_TRUE(m_source->IsReady());
        m_reader = m_source->CreateChannelReader("1");
        ASSERT_TRUE(m_reader);
    }

    ptime Now() const { return m_reader->GetCurrentTime(); }

    TempFolder m_t;
    std::shared_ptr<Storage::SentaraFolderFS> m_source;
    boost::shared_ptr<Storage::IChannelReader> m_reader;
};

TEST_F(TwoFilesTest, StepsAcrossTheFileBoundaryAndBack) {
    EXPECT_EQ(Now(), At("2026-09-02 10:00:00"));
    int changes = 0;
    // Counts the notices that the file being played has changed.
    m_reader->GetPlayInfo()->SetPlayInfoChanged([&] { ++changes; });
    m_reader->Seek(At("2026-09-02 10:04:58"));
    EXPECT_EQ(Now(), At("2026-09-02 10:04:58"));
    const std::vector<ptime> order{At("2026-09-02 10:04:59"), At("2026-09-02 10:05:00"), At("2026-09-02 10:10:00"),
                                   At("2026-09-02 10:10:01")};
    for (const ptime& t : order) EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadNextFrame(false).get()), t);
    // Four steps cross one boundary, and the seek stayed within the first file, so one notice is
    // expected. It is checked before the steps back, which cross the boundary again.
    EXPECT_EQ(changes, 1);
    // The reader stands on the last entry of order, so the walk back starts one before it, at
    // index 2, which is 10:10:00. The extra read after the loop reaches the frame of the original
    // seek.
    for (int i = static_cast<int>(order.size()) - 2; i >= 0; --i)
        EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadPrevFrame(false).get()), order[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadPrevFrame(false).get()), At("2026-09-02 10:04:58"));
}

TEST_F(TwoFilesTest, SeekIntoTheGapEndsOnTheLastFrameOfTheFirstFile) {
    m_reader->Seek(At("2026-09-02 10:07:00"));
    // 10:07:00 lies between the files, and the position falls back to the nearest earlier frame.
    // The read that follows must then go straight to the second file.
    EXPECT_EQ(Now(), At("2026-09-02 10:05:00"));
    EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadNextFrame(false).get()), At("2026-09-02 10:10:00"));
}

TEST_F(TwoFilesTest, PlayIntervalReachesTheNextFile) {
    Storage::IPlayInfo* info = m_reader->GetPlayInfo();
    ASSERT_NE(info, nullptr);
    // The argument counts files from the current one: 0 is the file being played and 1 the file
    // after it.
    const Storage::PlayInfoData now = info->GetPlayInfoData(0);
    EXPECT_EQ(now.FilePath, m_t / "Export/a/1._01");
    EXPECT_EQ(now.CompanionPath, "");
    EXPECT_EQ(now.Number, -1);
    EXPECT_EQ(now.Value, 0);
    EXPECT_EQ(now.Interval.begin(), At("2026-09-02 10:00:00"));
    // The frames end at 10:05:00, but the interval is stretched over the gap to the start of the
    // next file, so a player has no uncovered time between the two.
    EXPECT_EQ(now.Interval.last(), At("2026-09-02 10:10:00") - microseconds(1));
    const Storage::PlayInfoData next = info->GetPlayInfoData(1);
    EXPECT_EQ(next.FilePath, m_t / "Export/b/2._01");
    EXPECT_EQ(next.Interval.begin(), At("2026-09-02 10:10:00"));
    // The last file ends at its own last instant (the creation-to-write interval less 1 us).
    EXPECT_EQ(next.Interval.last(), At("2026-09-02 10:15:00") - microseconds(1));
}

TEST_F(TwoFilesTest, FilesForExportAreThoseThatOverlapThePeriod) {
    auto* exporter = dynamic_cast<Storage::IChannelExporter*>(m_reader.get());
    ASSERT_NE(exporter, nullptr);
    std::deque<std::string> files;
    // This period lies wholly in the gap between the files, so nothing may be added. The list is
    // then reused, because the call appends to what it holds.
    exporter->AppendChannelFiles(Storage::time_period(At("2026-09-02 10:06:00"), At("2026-09-02 10:09:00")), files);
    EXPECT_TRUE(files.empty());
    exporter->AppendChannelFiles(Storage::time_period(At("2026-09-02 10:04:00"), At("2026-09-02 10:11:00")), files);
    EXPECT_EQ(files, (std::deque<std::string>{m_t / "Export/a/1._01", m_t / "Export/b/2._01"}));
}

// The first file covers 10:00:00 to 10:00:09 and the second 10:00:05 to 10:00:14. They share four
// seconds, and only one of them is kept in the channel.
TEST(FolderSource, OverlappingFilesKeepOnlyTheFirstMet) {
    TempFolder t;
    WriteRecord(t / "e/1._03", At("2026-09-02 10:00:00"), 10, 1000);
    WriteRecord(t / "e/2._03", At("2026-09-02 10:00:05"), 10, 1000);
    Storage::SentaraFolderFS source(t / "e/");
    source.Open(false);
    ASSERT_EQ(source.Channels().size(), 1u);
    EXPECT_EQ(source.Channels().at("3").size(), 1u);
}

TEST(FolderSource, EqualFileTimesTakeTheIntervalFromTheFrames) {
    TempFolder t;
    WriteRecord(t / "e/1._04", At("2026-09-02 10:00:00"), 10, 1000, 5, true);
    // A single frame starts and ends at the same instant, so the file has no length and must not
    // appear in the channel.
    WriteRecord(t / "e/2._04", At("2026-09-02 11:00:00"), 1, 1000, 5, true);  // one frame: no interval
    Storage::SentaraFolderFS source(t / "e/");
    source.Open(false);
    ASSERT_EQ(source.Channels().count("4"), 1u);
    const Storage::FolderFileList& files = source.Channels().at("4");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first.begin(), At("2026-09-02 10:00:00"));
    // Ten frames one second apart span nine seconds, so the period ends on the last frame at
    // 10:00:09 and not at 10:00:10.
    EXPECT_EQ(Storage::PeriodEnd(files.begin()->first), At("2026-09-02 10:00:09"));
}

TEST(FolderSource, DamagedFileIsSkippedWithALogLine) {
    TempFolder t;
    WriteRecord(t / "e/1._05", At("2026-09-02 10:00:00"), 10, 1000, 5, true);
    std::ofstream(t / "e/2._05") << "damaged";
    // A file whose write time is after its creation time is taken by its file times without being
    // opened; a fresh file has both a kernel tick apart or not, as the machine's load has it. A
    // write time before the creation makes the scan open this one.
    fs::last_write_time(t / "e/2._05", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    std::vector<std::string> lines;
    // Set just before the source is made and removed right after the open, so the list holds only
    // lines from this scan.
    Storage::SetSourcesLogObserverForTest([&](Storage::SourcesLogLevel, const std::string& text) { lines.push_back(text); });
    Storage::SentaraFolderFS source(t / "e/");
    source.Open(false);
    Storage::SetSourcesLogObserverForTest(nullptr);
    EXPECT_TRUE(source.IsReady());
    // One bad file must not cost the channel its good one, nor make the whole open fail.
    EXPECT_EQ(source.Channels().at("5").size(), 1u);
    bool logged = false;
    // Looks for the file's path in any line, so the wording and the order of the log may change
    // without breaking the test.
    for (const auto& line : lines) logged = logged || line.find(t / "e/2._05") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(FolderSource, FileOverMidnightGivesBothDaysEachWithItsOwnPart) {
    TempFolder t;
    // 61 frames one minute apart run from 23:30 to 00:30 the next day.
    WriteRecord(t / "e/1._06", At("2026-09-02 23:30:00"), 61, 60000);
    Storage::SentaraFolderFS source(t / "e/");
    source.Open(false);
    auto reader = source.CreateChannelReader("6");
    ASSERT_TRUE(reader);
    std::vector<boost::gregorian::date> days;
    reader->GetDays(days);
    ASSERT_EQ(days.size(), 2u);
    std::vector<Storage::time_period> first;
    reader->GetIntervals(days[0], first);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].begin(), At("2026-09-02 23:30:00"));
    // The first day's part ends on its last frame, at 23:59, not at midnight. The frame at 00:00
    // opens the second day, so the parts don't overlap.
    EXPECT_EQ(Storage::PeriodEnd(first[0]), At("2026-09-02 23:59:00"));
    std::vector<Storage::time_period> second;
    reader->GetIntervals(days[1], second);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].begin(), At("2026-09-03 00:00:00"));
    EXPECT_EQ(Storage::PeriodEnd(second[0]), At("2026-09-03 00:30:00"));
}

TEST(FileChannelReader, NameFromTheSettingsBesideTheExport) {
    TempFolder t;
    WriteRecord(t / "Export/cam/1._07", At("2026-09-02 10:00:00"), 5, 1000);
    // The content is JSON although the name ends in xml. The id 7 matches the camera number in the
    // record file's extension.
    std::ofstream(t / "Export/Settings.xml") << R"([{"id": 7, "name": "Yard"}])";
    // The settings are looked for one level above the folder that holds the records. A file and
    // its folder therefore lead to the same place, while the export folder itself looks above it,
    // finds none and gives an empty path.
    EXPECT_EQ(Storage::GetPathSettingFile(t / "Export/cam/1._07"), t / "Export/Settings.xml");
    EXPECT_EQ(Storage::GetPathSettingFile(t / "Export/cam/"), t / "Export/Settings.xml");
    EXPECT_EQ(Storage::GetPathSettingFile(t / "Export/"), "");
    auto loader = std::make_shared<Storage::SentaraSettingsLoader>(t / "Export/cam/1._07");
    Storage::SentaraFileChannelReader named(t / "Export/cam/1._07", "", loader);
    EXPECT_EQ(named.GetName(), L"Yard");
    // Without a settings loader the name falls back to the channel number, taken from the
    // extension "_07" without its leading zero.
    Storage::SentaraFileChannelReader plain(t / "Export/cam/1._07", "", nullptr);
    EXPECT_EQ(plain.GetName(), L"7");
    EXPECT_EQ(plain.Channel(), 7);
}

TEST(FileChannelReader, EmptySettingsPathIsLogged) {
    std::vector<std::string> lines;
    Storage::SetSourcesLogObserverForTest([&](Storage::SourcesLogLevel, const std::string& text) { lines.push_back(text); });
    TempFolder t;
    // The search runs in the constructor, so the observer has to be in place before this line.
    // With no settings file to find, the loader stays usable and has no channels.
    Storage::SentaraSettingsLoader loader(t / "none/x/");
    Storage::SetSourcesLogObserverForTest(nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Filesystem settings path is empty"), lines.end());
    EXPECT_TRUE(loader.Channels().empty());
}

TEST(FileChannelReader, PlayInformationAndExportFiles) {
    TempFolder t;
    // 21 frames one minute apart run from 23:50 to 00:10, so the file touches two days.
    WriteRecord(t / "e/1._08", At("2026-09-02 23:50:00"), 21, 60000);
    std::ofstream(t / "e/1.w08") << "companion";
    Storage::SentaraFileFS source(t / "e/1._08");
    source.Open(false);
    ASSERT_TRUE(source.IsReady());
    auto reader = source.CreateChannelReader("8");
    ASSERT_TRUE(reader);
    const Storage::PlayInfoData info = reader->GetPlayInfo()->GetPlayInfoData(0);
    EXPECT_EQ(info.FilePath, t / "e/1._08");
    // The companion is named only because it exists beside the record, with w in place of the
    // underscore in the extension.
    EXPECT_EQ(info.CompanionPath, t / "e/1.w08");
    EXPECT_EQ(info.Interval.begin(), At("2026-09-02 23:50:00"));
    std::vector<boost::gregorian::date> days;
    reader->GetDays(days);
    EXPECT_EQ(days.size(), 2u);
    auto* exporter = dynamic_cast<Storage::IChannelExporter*>(reader.get());
    std::deque<std::string> files;
    exporter->AppendChannelFiles(Storage::time_period(At("2026-09-02 10:00:00"), At("2026-09-02 11:00:00")), files);
    EXPECT_TRUE(files.empty());
    // The period shares only 00:05 to 00:10 with the file, and that is enough for the file to be
    // listed.
    exporter->AppendChannelFiles(Storage::time_period(At("2026-09-03 00:05:00"), At("2026-09-03 01:00:00")), files);
    EXPECT_EQ(files, std::deque<std::string>{t / "e/1._08"});
    // The source holds one channel, the one of its file, so another number gives no reader.
    EXPECT_FALSE(source.CreateChannelReader("9"));
}

}  // namespace
