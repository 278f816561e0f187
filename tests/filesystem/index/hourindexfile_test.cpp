/*
 * Checks the hour index file, a four-byte version followed by fixed-size records of recordings, in
 * its versions 43775, 43776 and 43777. HourIndexFile saves 43777 and loads all three; the aw
 * writer supplies the older files and a second opinion on the new one, and the Oracle reader a
 * third. Tests plant a file at IndexPath, load it into a list and compare entries, log lines and
 * error reports. The key in the file name matters as well, since the hour of each loaded entry is
 * taken from it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/index/hiddenrecords.h"
#include "filesystem/index/hourindexfile.h"
#include "platform/files/atomic_file.h"
#include "misc/time/tss.h"
#include "scoped_tz.h"

using namespace catalogue_test;
using SentaraFileSystem::DirEntry;
using SentaraFileSystem::HourIndexFile;
namespace aw = archive_writer::catalogue;

namespace {

// Version 43777 (0xAB01), one record: begin 0x12345678 s + 123 ms, end 0x12345679 s + 999 ms,
// file number 0x1A2B, volume 1, camera 5.
const std::string kGolden43777 =
    "01 AB 00 00"
    " 78 56 34 12  79 56 34 12  2B 1A 00 00  01  7B 00 00 00  E7 03 00 00  05 00 00 00";

// The camera goes into both the entry and m_channel, just as a loaded item carries it in both.
ChannelDirEntry Entry(uint64_t start, uint64_t finish, int32_t number, uint8_t volume, int32_t camera) {
    ChannelDirEntry item;
    item.m_entry.start = start;
    item.m_entry.finish = finish;
    item.m_entry.fileNumber = number;
    item.m_entry.volume = volume;
    item.m_entry.camera = camera;
    item.m_channel = camera;
    return item;
}

class HourIndexFileTest : public ::testing::Test {
protected:
    // Calendar values cached under another zone would give a wrong hour for the file name, so the
    // cache is emptied once m_tz has set UTC, and again at the end.
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "INDEX");
        std::filesystem::create_directories(m_dir / "INDEX_DATA");
        CalendarTime::ResetCachesForTest();
    }
    void TearDown() override { CalendarTime::ResetCachesForTest(); }
    std::string IndexPath(const std::string& key = "02092609") const { return m_dir / ("INDEX/" + key + ".idx"); }

    ScopedTz m_tz{"UTC"};
    TempDir m_dir;
    LogWatch m_log;
};

// Times are split into whole seconds and a millisecond rest: 0x12345678 * 1000 + 123 is stored as
// 78 56 34 12 and, after the volume, 7B 00 00 00. A record takes 4 + 4 + 4 + 1 + 4 + 4 + 4 = 25
// bytes.
TEST_F(HourIndexFileTest, SavedBytesEqualTheLayoutTable) {
    const std::vector<ChannelDirEntry> list{Entry(0x12345678ull * 1000 + 123, 0x12345679ull * 1000 + 999, 0x1A2B, 1, 5)};
    EXPECT_EQ(HourIndexFile::Encode(list), Hex(kGolden43777));
    HourIndexFile file;
    ASSERT_TRUE(file.SaveIndex(IndexPath(), list));
    EXPECT_EQ(ReadBytes(IndexPath()), Hex(kGolden43777));
    // The test writer, from the table alone, gives the same file.
    aw::HourIndexRecord r{0x12345678, 0x12345679, 0x1A2B, 1, 123, 999, 5};
    ASSERT_TRUE(aw::WriteFile(m_dir / "writer.idx", aw::HourIndexFile(43777, {r})));
    EXPECT_TRUE(Cmp(IndexPath(), m_dir / "writer.idx"));
}

// Version 43776 stores the camera in two bytes, so its record is 23 bytes long. Version 43775 also
// lacks both millisecond fields and takes 15. Camera -3 appears as FD FF, which shows the field is
// signed.
TEST_F(HourIndexFileTest, WriterBytesOfOlderVersionsFollowTheirTables) {
    aw::HourIndexRecord r{0x01020304, 0x05060708, 0x0A, 2, 7, 8, -3};
    EXPECT_EQ(aw::HourIndexFile(43776, {r}),
              Hex("00 AB 00 00 04 03 02 01 08 07 06 05 0A 00 00 00 02 07 00 00 00 08 00 00 00 FD FF"));
    EXPECT_EQ(aw::HourIndexFile(43775, {r}), Hex("FF AA 00 00 04 03 02 01 08 07 06 05 0A 00 00 00 02 FD FF"));
}

// Seconds and milliseconds join again on loading. Saving the loaded list must give the same bytes,
// so nothing the file holds may be lost or rounded on the way.
TEST_F(HourIndexFileTest, ReadsMillisecondPartsAndRoundTripsByteIdentical) {
    WriteBytes(IndexPath(), Hex(kGolden43777));
    HourIndexFile file;
    std::vector<ChannelDirEntry> list;
    ASSERT_TRUE(file.LoadIndex("", IndexPath(), "", list));
    ASSERT_EQ(list.size(), 1u);
    const DirEntry& e = list[0].m_entry;
    EXPECT_EQ(e.start, 0x12345678ull * 1000 + 123);
    EXPECT_EQ(e.finish, 0x12345679ull * 1000 + 999);
    EXPECT_EQ(e.fileNumber, 0x1A2B);
    EXPECT_EQ(e.volume, 1);
    EXPECT_EQ(e.camera, 5);
    EXPECT_EQ(list[0].m_channel, 5);
    EXPECT_EQ(e.reserved1, 0u);
    EXPECT_EQ(e.reserved2, -1);
    EXPECT_FALSE(e.isProtected);
    EXPECT_FALSE(e.isHidden);
    EXPECT_EQ(e.hourTime, 1788339600000ull);  // 2026-09-02 09:00 UTC, from the file name
    ASSERT_TRUE(file.SaveIndex(m_dir / "again.idx", list));
    EXPECT_TRUE(Cmp(IndexPath(), m_dir / "again.idx"));
}

// The milliseconds 555 and 666 given to the writer have no place in this version, so the times
// load as whole seconds, 1000000 and 2000000.
TEST_F(HourIndexFileTest, Version43775ReadsWithoutMillisecondsAndIsRefusedOnceStarted) {
    aw::HourIndexRecord r{1000, 2000, 3, 0, 555, 666, 9};
    ASSERT_TRUE(aw::WriteFile(IndexPath(), aw::HourIndexFile(43775, {r})));
    HourIndexFile file;
    std::vector<ChannelDirEntry> list;
    ASSERT_TRUE(file.LoadIndex("", IndexPath(), "", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_entry.start, 1000000u);
    EXPECT_EQ(list[0].m_entry.finish, 2000000u);
    EXPECT_EQ(list[0].m_entry.camera, 9);
    const std::size_t linesBefore = m_log.Size();
    // With 43776 as the wanted version the same file is refused: the result is false, the list
    // stays empty and no log line is added.
    file.SetWantedVersion(SentaraFileSystem::kIndexVersion43776);
    list.clear();
    EXPECT_FALSE(file.LoadIndex("", IndexPath(), "", list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m_log.Size(), linesBefore);
}

// Damaged files: what is returned, what stays in the list, what the error line says.
struct DamageRow {
    const char* name;
    std::vector<uint8_t> bytes;
    bool result;
    std::size_t entries;
    const char* errorText;  // empty: no error line
};

// The place where a file breaks off decides the outcome. A cut inside the fixed part counts as the
// end of the file and the load succeeds; a cut inside the camera is an error. Entries read before
// the error stay in the list, so a false result does not mean an empty one.
TEST_F(HourIndexFileTest, DamagedFilesGiveTheirResultsAndTexts) {
    // These 21 bytes hold 1000 s, 2000 s, file number 1, volume 0 and zero milliseconds. The rows
    // add the camera themselves, in two or four bytes depending on the version.
    const auto rec = Hex("E8 03 00 00 D0 07 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00");  // fixed part
    const std::vector<DamageRow> rows = {
        {"unknown version", Hex("02 AB 00 00"), false, 0, "Unknown index version (43778)"},
        {"torn camera",
         Concat({Hex("01 AB 00 00"), rec, Hex("05 00 00 00"), rec, Hex("05 00")}), false, 1,
         "Failed to read index (INDEX_VERSION_3) (camera id). File: '"},
        {"torn fixed part", Concat({Hex("01 AB 00 00"), rec, Hex("05 00 00 00"), Hex("E8 03 00")}), true, 1, ""},
        {"camera 0 in 43776", Concat({Hex("00 AB 00 00"), rec, Hex("00 00")}), false, 0,
         "Failed to read index ( (channel = 0). File: '"},
        {"torn 16-bit camera", Concat({Hex("00 AB 00 00"), rec, Hex("05")}), false, 0, "Failed to read index (camera id)"},
        {"version only", Hex("01 AB 00 00"), true, 0, ""},
        {"short version", Hex("01 AB"), false, 0, ""},
    };
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBytes(IndexPath(), row.bytes);
        LogWatch log;
        std::vector<std::string> reports;
        HourIndexFile file("Player");
        // An error in the file belongs to no single camera, so the report carries camera -1 and
        // the code 0xFFFFFFFF with the text.
        file.SetErrorReport([&](int32_t camera, uint32_t code, const std::string& text) {
            EXPECT_EQ(camera, -1);
            EXPECT_EQ(code, 0xFFFFFFFFu);
            reports.push_back(text);
        });
        std::vector<ChannelDirEntry> list;
        EXPECT_EQ(file.LoadIndex("", IndexPath(), "", list), row.result);
        EXPECT_EQ(list.size(), row.entries);
        if (*row.errorText) {
            EXPECT_TRUE(log.Has(std::string("Player[LOAD_INDEX] file exception: '") + row.errorText));
            ASSERT_EQ(reports.size(), 1u);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

// A missing file is an ordinary case: the caller gets false and the log stays empty.
TEST_F(HourIndexFileTest, MissingFileIsFalseWithoutALine) {
    HourIndexFile file;
    std::vector<ChannelDirEntry> list;
    EXPECT_FALSE(file.LoadIndex("", IndexPath("01010100"), "", list));
    EXPECT_EQ(m_log.Size(), 0u);
}

// The limit is 64 * 1048576 = 67108864 bytes and the file is one byte longer. Its version is
// valid, so only the size can be the reason for the refusal.
TEST_F(HourIndexFileTest, FileAbove64MiBIsRefused) {
    WriteBytes(IndexPath(), Hex("01 AB 00 00"));
    std::filesystem::resize_file(IndexPath(), (64u << 20) + 1);  // sparse
    HourIndexFile file;
    std::vector<ChannelDirEntry> list;
    EXPECT_FALSE(file.LoadIndex("", IndexPath(), "", list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(m_log.Has("Index file too large"));
}

// An hour without recordings still gets a file, four bytes long, which loads as an empty list with
// a true result.
TEST_F(HourIndexFileTest, EmptyListSavesTheVersionAlone) {
    HourIndexFile file;
    ASSERT_TRUE(file.SaveIndex(IndexPath(), {}));
    EXPECT_EQ(ReadBytes(IndexPath()), Hex("01 AB 00 00"));
}

// A hidden record holds camera, begin and end but no file number, so it cannot tell a from b; it
// marks the first match and leaves the second alone. Records apply in file order: the one with
// flags 1 hides c and the next, with flags 0, shows it again.
TEST_F(HourIndexFileTest, HiddenRecordMarksOnlyTheFirstMatchingEntry) {
    aw::HourIndexRecord a{1000, 2000, 1, 0, 0, 0, 4};
    aw::HourIndexRecord b{1000, 2000, 2, 0, 0, 0, 4};  // same times and camera
    aw::HourIndexRecord c{3000, 4000, 3, 0, 0, 0, 4};
    ASSERT_TRUE(aw::WriteFile(IndexPath(), aw::HourIndexFile(43777, {a, b, c})));
    ASSERT_TRUE(aw::WriteFile(m_dir / "INDEX_DATA/02092609.data",
                              aw::HiddenRecordsFile(1, {{4, 1000000, 2000000, 1}, {4, 3000000, 4000000, 1},
                                                        {4, 3000000, 4000000, 0}})));
    HourIndexFile file;
    std::vector<ChannelDirEntry> list;
    ASSERT_TRUE(file.LoadIndex(m_dir.Path(), IndexPath(), "02092609.data", list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].m_entry.isHidden);
    EXPECT_FALSE(list[1].m_entry.isHidden);
    EXPECT_FALSE(list[2].m_entry.isHidden);  // a later record set it back
}

TEST_F(HourIndexFileTest, SaveStoppedBeforeRenameLeavesTheOldFileWhole) {
    HourIndexFile file;
    const std::vector<ChannelDirEntry> old{Entry(1000, 2000, 1, 0, 4)};
    ASSERT_TRUE(file.SaveIndex(IndexPath(), old));
    const auto before = ReadBytes(IndexPath());
    std::string seenTemp;
    // The hook sees every rename made through this path, so it stops only the one for the index
    // file and lets others go on.
    linuxhost::SetBeforeRenameHookForTest([&](const std::string& temp, const std::string& target) {
        if (target != IndexPath()) return true;  // settings saved meanwhile
        seenTemp = temp;
        return false;
    });
    // EXPECT and not ASSERT: an ASSERT that fails would leave the test with the hook still set,
    // holding a reference to the dead local seenTemp.
    EXPECT_FALSE(file.SaveIndex(IndexPath(), {Entry(5000, 6000, 2, 0, 4), Entry(7000, 8000, 3, 0, 4)}));
    linuxhost::SetBeforeRenameHookForTest(nullptr);
    EXPECT_EQ(ReadBytes(IndexPath()), before);
    // A result of 0 from rfind with position 0 means the name starts with this text: the target
    // path, .tmp., the process id and a dot. The temporary file thus lies in the target's own
    // folder, and it must be gone after the stopped save.
    EXPECT_EQ(seenTemp.rfind(IndexPath() + ".tmp." + std::to_string(::getpid()) + ".", 0), 0u) << seenTemp;
    EXPECT_FALSE(std::filesystem::exists(seenTemp));
}

// The reader outside the engine has to join seconds and milliseconds to the same values the list
// was made from.
TEST_F(HourIndexFileTest, OracleReadsWhatTheEngineWrote) {
    const std::vector<ChannelDirEntry> list{Entry(1788339600123ull, 1788339659999ull, 0x2A, 1, 150),
                                            Entry(1788339660000ull, 1788339719000ull, 0x2B, 0, 7)};
    HourIndexFile file;
    ASSERT_TRUE(file.SaveIndex(IndexPath(), list));
    const nlohmann::json answer = Oracle("idx", IndexPath());
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_EQ(answer["version"], 43777);
    ASSERT_EQ(answer["records"].size(), 2u);
    EXPECT_EQ(answer["records"][0]["begin"], 1788339600123ull);
    EXPECT_EQ(answer["records"][0]["end"], 1788339659999ull);
    EXPECT_EQ(answer["records"][0]["fileNumber"], 0x2A);
    EXPECT_EQ(answer["records"][0]["volume"], 1);
    EXPECT_EQ(answer["records"][0]["camera"], 150);
    EXPECT_EQ(answer["records"][1]["camera"], 7);
    // and what the test writer wrote, version by version
    aw::HourIndexRecord r{1000, 2000, 3, 1, 4, 5, -7};
    // 1000 s and 4 ms read as 1000004, but as 1000000 in version 43775, which keeps no
    // milliseconds. Camera -7 must keep its sign in the two-byte field as well as in the four-byte
    // one.
    for (int version : {43775, 43776, 43777}) {
        ASSERT_TRUE(aw::WriteFile(m_dir / "w.idx", aw::HourIndexFile(version, {r})));
        const nlohmann::json w = Oracle("idx", m_dir / "w.idx");
        ASSERT_TRUE(w.value("ok", false)) << version;
        EXPECT_EQ(w["records"][0]["begin"], version == 43775 ? 1000000 : 1000004);
        EXPECT_EQ(w["records"][0]["camera"], -7);
    }
}

}  // namespace
