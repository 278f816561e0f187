/*
 * Checks how HiddenRecords stores which recordings are hidden, in one data file for each volume
 * and hour. SaveHiddenEntries merges the given entries into the file that is already there: hiding
 * adds a record, unhiding removes it, and a file left without records is deleted.
 * LoadHiddenEntries, raw bytes, the aw writer and the Oracle reader then show what was stored.
 * Other tests cover a file that cannot be read or is locked by another holder, where the rule is
 * that the old bytes stay and the call fails.
 */
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/index/hiddenrecords.h"
#include "misc/time/tss.h"
#include "platform/files/unique_fd.h"
#include "scoped_tz.h"

using namespace catalogue_test;
using SentaraFileSystem::DirEntry;
using SentaraFileSystem::HiddenRecords;
namespace aw = archive_writer::catalogue;

namespace {

constexpr uint64_t kHour = 1788339600000ull;  // 2026-09-02 09:00 UTC

// Builds a one-minute recording. The hour is always kHour, whatever the start, because hourTime
// decides the data file: all entries made here belong to 02092609.data of their volume.
DirEntry Entry(uint64_t start, int32_t camera, uint8_t volume, bool hidden) {
    DirEntry e;
    e.start = start;
    e.finish = start + 60000;
    e.camera = camera;
    e.volume = volume;
    e.isHidden = hidden;
    e.hourTime = kHour;
    return e;
}

class HiddenRecordsTest : public ::testing::Test {
protected:
    // The zone is set when m_tz is constructed, before SetUp runs, so this reset drops calendar
    // values cached under another zone. TearDown drops the UTC ones for the tests that follow.
    void SetUp() override {
        CalendarTime::ResetCachesForTest();
        for (const auto* v : {"v0", "v1"}) std::filesystem::create_directories(m_dir / (std::string(v) + "/INDEX_DATA"));
        m_records.SetClock([] { return int64_t{0x0102030405060708}; });
    }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }
    // An entry's volume number is an index into this list: 0 is v0 and 1 is v1.
    std::vector<std::string> Roots() const { return {m_dir / "v0", m_dir / "v1"}; }
    std::string DataPath(int volume) const { return m_dir / ("v" + std::to_string(volume) + "/INDEX_DATA/02092609.data"); }

    ScopedTz m_tz{"UTC"};
    TempDir m_dir;
    HiddenRecords m_records;
};

// The start lies in 2024, yet the record lands in the file for 2026-09-02 09:00, since hourTime
// and not start picks the name. The end is start + 60000, and 60000 = 0xEA60 turns the low bytes
// 01 00 into 61 EA.
TEST_F(HiddenRecordsTest, HidingCreatesOneRecordWithTheLayoutBytes) {
    const DirEntry e = Entry(0x0000019000000001ull, 7, 0, true);
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {e}, 4));
    // "INDEX_DATA", version 0, creation time, 80 zeros; camera 7, begin, end, flags 1.
    const auto golden = Concat({Hex("49 4E 44 45 58 5F 44 41 54 41  00 00 00 00 00 00 00 00  08 07 06 05 04 03 02 01"),
                                Zeros(80),
                                Hex("07 00 00 00  01 00 00 00 90 01 00 00  61 EA 00 00 90 01 00 00  01")});
    EXPECT_EQ(ReadBytes(DataPath(0)), golden);
    ASSERT_TRUE(aw::WriteFile(m_dir / "writer.data",
                              aw::HiddenRecordsFile(0x0102030405060708, {{7, e.start, e.finish, 1}})));
    EXPECT_TRUE(Cmp(DataPath(0), m_dir / "writer.data"));
    const auto loaded = HiddenRecords::LoadHiddenEntries(m_dir / "v0", "02092609.data");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].isHidden);
    // The file holds only camera, begin, end and flags; the loader fills the other fields with
    // fixed values.
    EXPECT_EQ(loaded[0].reserved2, -1);
    EXPECT_EQ(loaded[0].fileNumber, 0);
    const nlohmann::json answer = Oracle("hidden", DataPath(0));
    ASSERT_TRUE(answer.value("ok", false));
    EXPECT_EQ(answer["records"][0]["begin"], e.start);
    EXPECT_EQ(answer["records"][0]["flags"], 1);
}

// An entry already present is not added a second time. That matters for unhiding: one call has to
// remove the last record, and with it the whole file.
TEST_F(HiddenRecordsTest, HidingTwiceKeepsOneRecordAndUnhidingTheLastDeletesTheFile) {
    DirEntry e = Entry(kHour + 1000, 3, 0, true);
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {e}, 4));
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {e}, 4));
    EXPECT_EQ(HiddenRecords::LoadHiddenEntries(m_dir / "v0", "02092609.data").size(), 1u);
    e.isHidden = false;
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {e}, 4));
    EXPECT_FALSE(std::filesystem::exists(DataPath(0)));
}

// Both entries share the hour and the camera, so the volume alone separates the files.
TEST_F(HiddenRecordsTest, TwoVolumesOfOneHourRewriteTwoFiles) {
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 1, 3, 0, true), Entry(kHour + 2, 3, 1, true)}, 4));
    EXPECT_TRUE(std::filesystem::exists(DataPath(0)));
    EXPECT_TRUE(std::filesystem::exists(DataPath(1)));
}

// Four bytes cannot hold the 106-byte header. Writing a fresh file with just the new record would
// lose whatever the old one held, so the change is refused and the bytes stay.
TEST_F(HiddenRecordsTest, UnreadableFileIsKeptAndTheChangeFails) {
    WriteBytes(DataPath(0), Hex("49 4E 44 45"));  // too short to be a container
    const auto before = ReadBytes(DataPath(0));
    EXPECT_FALSE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 1, 3, 0, true)}, 4));
    EXPECT_EQ(ReadBytes(DataPath(0)), before);
}

// Another process replacing the file holds it for a moment: the reader and the next writer wait
// for it instead of taking a sound file for an unreadable one.
TEST_F(HiddenRecordsTest, AFileHeldForAMomentByAnotherWriterIsWaitedFor) {
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 1, 3, 0, true)}, 4));
    // The exclusive hold stands in for the other process.
    auto held = linuxhost::OpenFile(DataPath(0), O_RDONLY, 0644, linuxhost::ShareMode::Exclusive);
    ASSERT_TRUE(held);
    // The thread releases the hold through a reference after 300 ms, so the load below starts
    // while the file is still held. The join must come before held is used again.
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.Reset();
    });
    const auto loaded = HiddenRecords::LoadHiddenEntries(m_dir / "v0", "02092609.data");
    release.join();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].isHidden);

    // The same wait is now asked of the writer, which has to read the old record before it
    // replaces the file. Two records at the end show that it did; a start of kHour + 70000 makes
    // the new one distinct.
    held = linuxhost::OpenFile(DataPath(0), O_RDONLY, 0644, linuxhost::ShareMode::Exclusive);
    std::thread releaseAgain([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.Reset();
    });
    EXPECT_TRUE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 70000, 3, 0, true)}, 4));
    releaseAgain.join();
    EXPECT_EQ(HiddenRecords::LoadHiddenEntries(m_dir / "v0", "02092609.data").size(), 2u);
}

// Held for longer than the wait: the change is refused and the log says the file was locked,
// not that it does not load.
TEST_F(HiddenRecordsTest, AFileLockedForTheWholeWaitIsReportedAsLocked) {
    ASSERT_TRUE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 1, 3, 0, true)}, 4));
    const auto before = ReadBytes(DataPath(0));
    // Stays open until the test ends, so no amount of waiting inside the save can succeed.
    const auto held = linuxhost::OpenFile(DataPath(0), O_RDONLY, 0644, linuxhost::ShareMode::Exclusive);
    ASSERT_TRUE(held);
    LogWatch log;
    EXPECT_FALSE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 70000, 3, 0, true)}, 4));
    EXPECT_TRUE(log.Has("stayed locked by another process")) << log.Count("");
    EXPECT_FALSE(log.Has("does not load"));
    EXPECT_EQ(ReadBytes(DataPath(0)), before);
}

// Volume 5 has no root in a list of two, and the save reports failure instead of skipping the
// entry.
TEST_F(HiddenRecordsTest, VolumeNotMountedFails) {
    EXPECT_FALSE(m_records.SaveHiddenEntries(Roots(), {Entry(kHour + 1, 3, 5, true)}, 4));
}

}  // namespace
