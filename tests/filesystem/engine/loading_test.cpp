// Index loading of volumes, with the replacements of a player that writes nothing on its own:
// every case also checks that the archive's files are unchanged.
#include <map>

#include "archive_writer/catalogue_writer.h"
#include "engine_test_support.h"

namespace {

using engine_test::EngineTest;
using engine_test::kFileSystemKey;
using engine_test::SetNumber;
namespace cw = archive_writer::catalogue;

// Path -> bytes of every file below a folder.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    // Folders are entered with the single byte D, so a folder that is created or removed changes
    // the snapshot just as a file does.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? engine_test::ReadBytes(entry.path().string())
                                                               : std::vector<uint8_t>{'D'};
    return files;
}

class LoadingTest : public EngineTest {
protected:
    // Asks the engine for the days of a camera and then for the periods of each day, and turns
    // them into milliseconds since 1970, the form that Expected uses.
    std::vector<std::pair<uint64_t, uint64_t>> Intervals(FileSystem& engine, int32_t camera) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        std::vector<boost::gregorian::date> dates;
        engine.GetDates(camera, dates);
        const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        for (const auto& date : dates) {
            std::vector<boost::posix_time::time_period> periods;
            engine.GetIntervals(camera, date, periods);
            for (const auto& p : periods)
                out.emplace_back((p.begin() - epoch).total_milliseconds(), (p.end() - epoch).total_milliseconds());
        }
        return out;
    }
    // The records as the archive writer noted them, in the same form and order as Intervals, since
    // the two lists are compared element by element.
    std::vector<std::pair<uint64_t, uint64_t>> Expected(int32_t camera) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& r : last.cameras[camera]) out.emplace_back(r.begin, r.end);
        return out;
    }
    // Counts the hours whose loaded flag equals the argument, so calls with true and false
    // together cover all hours of the camera. It gives -1 when the camera has no directory, which
    // keeps that case apart from a count of 0.
    int LoadedHours(FileSystem& engine, int32_t camera, bool loaded) {
        int count = 0;
        auto dir = engine.GetChannelDir(camera, false);
        if (!dir) return -1;
        dir->ForEachHour(-1, [&](uint64_t, SentaraFileSystem::HourInfo& info) { count += info.loaded == loaded; });
        return count;
    }
};

TEST_F(LoadingTest, FastIndexOffReadsBothIndexFoldersAndMarksHoursLoaded) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 0);
    const auto o = Options(2, 2, 4);
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    EXPECT_EQ(LoadedHours(engine, 1, false), 0);
    // All four hours that were written are loaded and none is left over, without any query having
    // been made.
    EXPECT_EQ(LoadedHours(engine, 1, true), 4);
    EXPECT_EQ(Intervals(engine, 2), Expected(2));
    EXPECT_EQ(Snapshot(o.out), before);  // the fast index is not rewritten by a player
}

TEST_F(LoadingTest, CleanFastIndexLeavesHoursToTheDetailIndex) {
    const auto o = Options(1, 2, 3);
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    // Only the newest hour is fetched at start, when the record volume is chosen.
    EXPECT_EQ(LoadedHours(engine, 1, true), 1);
    EXPECT_EQ(LoadedHours(engine, 1, false), 2);
    // The counts are taken first: two of the three hours were not loaded yet, so a full list here
    // shows that the query itself brings in their detail.
    EXPECT_EQ(Intervals(engine, 1), Expected(1));
    EXPECT_EQ(Snapshot(o.out), before);
}

TEST_F(LoadingTest, StaleFastIndexHourIsLeftOutAndTheFileKept) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 2);
    auto o = Options(1, 1, 2);
    o.faults = {"stale-fastindex"};
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    std::vector<boost::gregorian::date> dates;
    engine.GetDates(1, dates);
    // The whole list is compared, so an additional day taken from the stale entry would fail the
    // test.
    EXPECT_EQ(dates, (std::vector<boost::gregorian::date>{boost::gregorian::date(2026, 9, 2)}));
    EXPECT_EQ(Snapshot(o.out), before);
}

TEST_F(LoadingTest, IndexThenMarkerHourIsParsed) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 0);
    auto o = Options(1, 2, 2);
    o.faults = {"ndx-hour"};
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    // The hour with the fault has to yield the same records as an intact one, for both cameras.
    EXPECT_EQ(Intervals(engine, 1), Expected(1));
    EXPECT_EQ(Intervals(engine, 2), Expected(2));
    EXPECT_EQ(Snapshot(o.out), before);
}

TEST_F(LoadingTest, OddNamesWindowAndOrphansAreKept) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 0);
    auto o = Options(1, 1, 2);
    o.faults = {"orphan-idx", "ini-in-index", "empty-hour"};
    Write(o);
    const std::string index = o.out + "/VIDEO/INDEX/";
    // Index names are day, month, year and hour in two digits each: 02092609 is hour 09 of 2
    // September 2026, and .idx makes 12 characters.
    cw::WriteFile(index + "020926090.idx", cw::Bytes{1, 2, 3});  // 13 characters
    cw::WriteFile(index + "02092609.abc", cw::Bytes{4});          // 12, neither kind
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    // A window that ends before the second hour: that hour's index is neither read nor removed.
    const boost::posix_time::ptime first(boost::gregorian::date(2026, 9, 2), boost::posix_time::hours(6));
    // The window is in UTC, unlike the names on disk: the folder hour 09 starts at 07:00 and lies
    // inside it, while the next one starts at 08:00, after the end at 07:30.
    const boost::posix_time::ptime lastHour(boost::gregorian::date(2026, 9, 2), boost::posix_time::time_duration(7, 30, 0));
    // The window must be set before Init, because it decides which hours the start loads.
    engine.SetTimeWindow(first, lastHour);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    const auto got = Intervals(engine, 1);
    const auto all = Expected(1);
    // An hour holds four records of 15 minutes, so the first four of the eight expected ones are
    // the first hour.
    const std::vector<std::pair<uint64_t, uint64_t>> firstHour(all.begin(), all.begin() + 4);
    EXPECT_EQ(got, firstHour);
    EXPECT_EQ(Snapshot(o.out), before);
}

TEST_F(LoadingTest, OldVersionIndexAtAStartedEngineIsParsedNotRemoved) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 0);
    auto o = Options(1, 2, 2);
    o.faults = {"idx-43775", "duplicate", "lowercase-hex", "one-digit-tag"};
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    // Exact equality also shows that the duplicate does not appear as a second interval.
    EXPECT_EQ(Intervals(engine, 1), Expected(1));
    EXPECT_EQ(Intervals(engine, 2), Expected(2));
    EXPECT_EQ(Snapshot(o.out), before);  // no index removed, no duplicate deleted
}

TEST_F(LoadingTest, ChannelsWithoutCamerasArePrunedInMemoryOnly) {
    auto o = Options(1, 2, 1);
    o.extras = {"settings"};
    Write(o);
    const std::string settings = o.out + "/VIDEO/Settings.json";
    // Cameras 1 and 2 have records in this archive, but 9 has none, so 9 is the channel to be
    // dropped.
    std::vector<cw::Channel> channels{{1, "one", {}, "", "", "", 0}, {2, "two", {}, "", "", "", 0},
                                      {9, "nine", {}, "", "", "", 0}};
    cw::WriteFile(settings, cw::SettingsJson(channels));
    const auto before = engine_test::ReadBytes(settings);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    EXPECT_EQ(engine.GetChannelSettings(2).name, "two");
    // A dropped channel answers with the default settings, so its stored name nine is gone in
    // memory while the file below still holds it.
    EXPECT_EQ(engine.GetChannelSettings(9).name, ChannelSettings::MakeDefault(9).name);
    EXPECT_EQ(engine_test::ReadBytes(settings), before);
}

TEST_F(LoadingTest, ParsedFileWithoutCreationTimeIsReadFromItsFramesAndCachedOnly) {
    SetNumber(kFileSystemKey, "FileSystem.FastIndex", 0);
    auto o = Options(1, 1, 1);
    // Without an hour index the files themselves must be parsed, and without creation times in
    // them the start of a record can only come from its frames.
    o.hourIndex = "none";
    o.creationTimes = false;
    Write(o);
    const auto before = Snapshot(o.out);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    EXPECT_EQ(Intervals(engine, 1), Expected(1));
    // One time is cached for each record of the single camera; the snapshot below shows that none
    // was written into the files.
    EXPECT_EQ(engine.CachedRecordTimes(), last.cameras[1].size());
    EXPECT_EQ(Snapshot(o.out), before);
}

TEST_F(LoadingTest, RecordQueriesAnswerDaysLastAndTimesOfDay) {
    const auto o = Options(1, 1, 2);
    Write(o);
    FileSystem engine("Player", nullptr, 50000);
    ASSERT_TRUE(engine.Init(Drives(o), nullptr, nullptr, false));
    // The same query is used three times with a different date: left unset it gives one row per
    // day, "last" gives the newest record, and a date gives the records of that day.
    Halvik_FS::RecordsQuery query;
    query.camera = 1;
    auto days = engine.QueryRecords(query);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].begin.day, 2);
    query.date = "last";
    auto lastRow = engine.QueryRecords(query);
    ASSERT_EQ(lastRow.size(), 1u);
    // The archive covers the hours 09 and 10, so its newest record is the last quarter, from
    // 10:45.
    EXPECT_EQ(lastRow[0].begin.hour, 10);
    EXPECT_EQ(lastRow[0].begin.minute, 45);
    EXPECT_TRUE(lastRow[0].path.empty());
    query.date = "02.09.2026";
    auto rows = engine.QueryRecords(query);
    ASSERT_EQ(rows.size(), 8u);
    // Rows for a given date hold times of day only, so the year stays 0.
    EXPECT_EQ(rows[0].begin.year, 0);
    EXPECT_EQ(rows[0].begin.hour, 9);
    // The first record starts at 09:00 and ends within second 09:14:59, just before the next one
    // at 09:15.
    EXPECT_EQ(rows[0].end.minute, 14);
    EXPECT_EQ(rows[0].end.second, 59);
    // The folder name is day, month, year and hour, and the file extension ends in the camera tag,
    // 01.
    EXPECT_EQ(rows[0].path, o.out + "/VIDEO/02-09-26 09/1._01");
    std::deque<std::string> files;
    // The range is in local time and both ends fall inside a record, not on a boundary; the test
    // asks only that some files are found.
    TSS from{2026, 9, 2, 9, 20, 0, 0}, to{2026, 9, 2, 9, 50, 0, 0};
    engine.EnumerateChannelFiles(1, from, to, files);
    EXPECT_FALSE(files.empty());
}

}  // namespace
