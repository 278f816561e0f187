// Delete, protect and hide on disk: each command changes exactly the files it names.
#include <regex>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "archive_writer/commands_writer.h"
#include "commands_test_support.h"
#include "filesystem/commands/recordcommands.h"
#include "platform/files/noreplace_rename.h"
#include "scoped_tz.h"

namespace {

using namespace SentaraFileSystem;
using commands_test::Diff;
using commands_test::Listing;
using commands_test::TempDir;
namespace aw = archive_writer::catalogue;
namespace cw = archive_writer::commands;
using Set = std::set<std::string>;

// Times are in milliseconds. The fixture sets the time zone to Berlin because the hour folder is
// named by local time: 07:00 UTC gives the 09 that ends both kFolder and kKey, and another zone
// would give other names.
constexpr uint64_t kHour = 1788332400000ull;  // 2026-09-02 07:00 UTC, 09:00 in Berlin
constexpr int32_t kCamera = 5;
const std::string kFolder = "02-09-26 09";
// The same local hour as kFolder with the separators dropped. It is the base name of the hour's
// .idx, .ndx and .data files.
const std::string kKey = "02092609";

// The hour is fixed to kHour, so begin and end are expected to lie within that hour; nothing here
// checks it.
DirEntry Entry(uint64_t begin, uint64_t end, int32_t fileNumber) {
    DirEntry e;
    e.start = begin;
    e.finish = end;
    e.fileNumber = fileNumber;
    e.hourTime = kHour;
    e.camera = kCamera;
    return e;
}

// An index row keeps whole seconds and the leftover milliseconds in separate fields. Entry 3
// begins at kHour + 121500, which gives 1788332521 s and 500 ms, and ends at kHour + 180250, which
// gives 1788332580 s and 250 ms.
aw::HourIndexRecord Row(const DirEntry& e) {
    return {static_cast<uint32_t>(e.start / 1000), static_cast<uint32_t>(e.finish / 1000),
            static_cast<uint32_t>(e.fileNumber), 0, static_cast<uint32_t>(e.start % 1000),
            static_cast<uint32_t>(e.finish % 1000), kCamera};
}

// Builds a small archive on disk: one hour folder with three record files, where record 1 also has
// the companions 1.w05 and 1.t05, and an hour index. The index lists records 1 and 2 but not 3.
// That gap lets the tests tell an index that was kept from one that was added to or rebuilt. Tests
// take a Listing before and after a command and compare the two, so a path touched by mistake
// shows up as well.
class RecordCommandsTest : public ::testing::Test {
protected:
    // Root() is virtual and is called here rather than in a constructor, so a derived fixture's
    // root is already in effect. The folder name is checked first, since every path below depends
    // on the time zone having taken hold.
    void SetUp() override {
        ASSERT_EQ(aw::HourFolderName(kHour), kFolder);
        std::filesystem::create_directories(Root() + "/" + kFolder);
        std::filesystem::create_directories(Root() + "/INDEX");
        for (const auto& e : m_entries) WriteRecord(e);
        aw::WriteFile(Root() + "/" + kFolder + "/1.w05", aw::Bytes(16, 0));
        aw::WriteFile(Root() + "/" + kFolder + "/1.t05", aw::Bytes(20, 7));
        aw::WriteFile(IndexPath(), aw::HourIndexFile(43777, {Row(m_entries[0]), Row(m_entries[1])}));
    }
    // The rename method is set through a free function and outlives the fixture, so it goes back
    // to Auto here. Otherwise a test that forces a method would pass it on to the next one.
    void TearDown() override { linuxhost::SetNoReplaceMethodForTest(linuxhost::NoReplaceMethod::Auto); }

    virtual std::string Root() const { return m_dir.Path(); }
    std::string IndexPath() const { return Root() + "/INDEX/" + kKey + ".idx"; }
    // The size depends on the file number, so records 1, 2 and 3 have 101, 102 and 103 bytes and
    // cannot be mistaken for one another. Tests that place record 3 by hand write 103 bytes of
    // 0xAB to match.
    void WriteRecord(const DirEntry& e) {
        aw::WriteFile(Root() + "/" + kFolder + "/" + aw::RecordFileName(e.fileNumber, kCamera),
                      aw::Bytes(100 + e.fileNumber, 0xAB));
    }
    // What a parse of the hour folder finds: the known entries whose record files are there.
    HourParser Parser() {
        // The disk is looked at when the parser is called, not when it is made, so records deleted
        // or moved in the meantime drop out. A missing folder gives false, while a folder without
        // known records gives true and adds nothing. The lambda holds this, so it must not outlive
        // the fixture.
        return [this](const std::string& folder, std::vector<ChannelDirEntry>& out) {
            std::error_code ec;
            if (!std::filesystem::is_directory(Root() + "/" + folder, ec)) return false;
            for (const auto& e : m_entries) {
                if (std::filesystem::exists(Root() + "/" + folder + "/" + aw::RecordFileName(e.fileNumber, kCamera)))
                    out.push_back({e, kCamera});
            }
            return true;
        };
    }
    // Root() is read at the call and the object keeps the parser, so tests make a new one for each
    // scenario after choosing the rename method.
    RecordCommands Commands() { return RecordCommands(Volume(true, Root(), true), 0, Parser(), "[test]"); }

    ScopedTz m_tz{"Europe/Berlin"};
    TempDir m_dir;
    std::vector<DirEntry> m_entries{Entry(kHour + 1000, kHour + 60000, 1), Entry(kHour + 61000, kHour + 120000, 2),
                                    Entry(kHour + 121500, kHour + 180250, 3)};
};

// Protects and unprotects record 1 with each rename method in turn. The rounds share one archive,
// so each must put back what it moved, or the next starts from the wrong state.
TEST_F(RecordCommandsTest, ProtectMovesOnlyTheRecordAndItsCompanionsByEveryMethod) {
    for (const auto method : {linuxhost::NoReplaceMethod::Auto, linuxhost::NoReplaceMethod::LinkUnlink,
                              linuxhost::NoReplaceMethod::CheckThenMove}) {
        linuxhost::SetNoReplaceMethodForTest(method);
        auto commands = Commands();
        DirEntry e = m_entries[0];
        const auto before = Listing(Root());
        ASSERT_EQ(commands.ProtectEntry(kCamera, e, true), CommandResult::Changed);
        EXPECT_TRUE(e.isProtected);
        const auto after = Listing(Root());
        // Names from both sides of the move are expected: the three files leave the hour folder
        // and appear in PROTECTED with the folder name and a space in front. The index is not in
        // the set, so protecting must leave its row alone.
        Set expected{kFolder + "/1._05", kFolder + "/1.w05", kFolder + "/1.t05", kFolder + "/1._05.protected",
                     "PROTECTED/" + kFolder + " 1._05", "PROTECTED/" + kFolder + " 1.w05",
                     "PROTECTED/" + kFolder + " 1.t05"};
        // The PROTECTED folder stays after unprotecting, so it counts as a change in the first
        // round alone.
        if (!before.count("PROTECTED")) expected.insert("PROTECTED");
        EXPECT_EQ(Diff(before, after), expected);
        EXPECT_EQ(after.at("PROTECTED/" + kFolder + " 1._05"), before.at(kFolder + "/1._05"));
        // The marker left beside the moved record is an empty file; its name carries the
        // information.
        EXPECT_EQ(after.at(kFolder + "/1._05.protected"), "");
        // protecting again does nothing
        EXPECT_EQ(commands.ProtectEntry(kCamera, e, true), CommandResult::NothingToDo);
        EXPECT_EQ(Diff(after, Listing(Root())), Set{});
        // and back: the index still lists it, so it is not written
        ASSERT_EQ(commands.ProtectEntry(kCamera, e, false), CommandResult::Changed);
        auto back = Listing(Root());
        // The folder itself remains after the way back, so it is taken out of both listings before
        // they are compared.
        back.erase("PROTECTED");
        auto start = before;
        start.erase("PROTECTED");
        EXPECT_EQ(Diff(start, back), Set{}) << static_cast<int>(method);
    }
}

// A file already in PROTECTED must survive. The three stale bytes differ from the 101 bytes of
// record 1, so an overwrite would show in the listing, whichever rename method is used.
TEST_F(RecordCommandsTest, ProtectOntoAnExistingDestinationChangesNothing) {
    cw::ProtectedRecord stale;
    stale.hourFolder = kFolder;
    stale.fileNumber = 1;
    stale.camera = kCamera;
    stale.bytes = {1, 2, 3};
    stale.marker = false;
    cw::WriteProtectedRecord(Root(), stale);
    for (const auto method : {linuxhost::NoReplaceMethod::Auto, linuxhost::NoReplaceMethod::LinkUnlink,
                              linuxhost::NoReplaceMethod::CheckThenMove}) {
        linuxhost::SetNoReplaceMethodForTest(method);
        auto commands = Commands();
        DirEntry e = m_entries[0];
        const auto before = Listing(Root());
        EXPECT_EQ(commands.ProtectEntry(kCamera, e, true), CommandResult::Failed);
        EXPECT_FALSE(e.isProtected);
        EXPECT_EQ(Diff(before, Listing(Root())), Set{});
    }
    // a companion's destination blocks the whole move too
    std::filesystem::remove(Root() + "/PROTECTED/" + kFolder + " 1._05");
    // Now the record's own destination is free and just the .t05 one is taken. The command may
    // look ahead or move back what it has moved; the test asks that the end state equals the
    // start. The loop above left CheckThenMove set, so this part runs with that method.
    aw::WriteFile(Root() + "/PROTECTED/" + kFolder + " 1.t05", aw::Bytes(3, 1));
    auto commands = Commands();
    DirEntry e = m_entries[0];
    const auto before = Listing(Root());
    EXPECT_EQ(commands.ProtectEntry(kCamera, e, true), CommandResult::Failed);
    EXPECT_EQ(Diff(before, Listing(Root())), Set{});
    // the platform call alone refuses as well
    int error = 0;
    EXPECT_FALSE(linuxhost::RenameNoReplace(Root() + "/" + kFolder + "/1.t05",
                                            Root() + "/PROTECTED/" + kFolder + " 1.t05", error));
    EXPECT_EQ(error, EEXIST);
}

// File number 9 has no file on disk. The empty difference also means that a failed command must
// not leave a new PROTECTED folder behind.
TEST_F(RecordCommandsTest, ProtectOfAMissingFileFails) {
    auto commands = Commands();
    DirEntry e = m_entries[2];
    e.fileNumber = 9;
    const auto before = Listing(Root());
    EXPECT_EQ(commands.ProtectEntry(kCamera, e, true), CommandResult::Failed);
    EXPECT_EQ(Diff(before, Listing(Root())), Set{});
}

TEST_F(RecordCommandsTest, UnprotectAddsTheRecordToItsHourIndex) {
    // SetUp wrote record 3 into the hour folder. It has to go, so that the protected copy placed
    // below is the sole one and its way back is free.
    std::filesystem::remove(Root() + "/" + kFolder + "/3._05");
    cw::ProtectedRecord p;
    p.hourFolder = kFolder;
    p.fileNumber = 3;
    p.camera = kCamera;
    p.bytes = aw::Bytes(103, 0xAB);
    p.companions = true;
    cw::WriteProtectedRecord(Root(), p);
    auto commands = Commands();
    DirEntry e = m_entries[2];
    // m_entries holds the record as unprotected, so the flag is set by hand to match the file that
    // now lies in PROTECTED.
    e.isProtected = true;
    const auto before = Listing(Root());
    ASSERT_EQ(commands.ProtectEntry(kCamera, e, false), CommandResult::Changed);
    EXPECT_EQ(Diff(before, Listing(Root())),
              (Set{"PROTECTED/" + kFolder + " 3._05", "PROTECTED/" + kFolder + " 3.w05", kFolder + "/3._05",
                   kFolder + "/3.w05", kFolder + "/3._05.protected", "INDEX/" + kKey + ".idx"}));
    // The comparison is byte for byte: the two old rows stay in front, the returned record's row
    // follows, and the leading number 43777 is unchanged.
    EXPECT_EQ(catalogue_test::ReadBytes(IndexPath()),
              aw::HourIndexFile(43777, {Row(m_entries[0]), Row(m_entries[1]), Row(m_entries[2])}));
    const auto oracle = catalogue_test::Oracle("idx", IndexPath());
    ASSERT_TRUE(oracle.value("ok", false)) << oracle.dump();
    EXPECT_EQ(oracle["records"].size(), 3u);
}

// The first round has a broken index and a folder that still holds records 1 and 2, so three rows
// must come out. The second has neither folder nor index, so the returned record's row is the
// whole index.
TEST_F(RecordCommandsTest, UnprotectIntoAnHourWithoutUsableIndexRebuildsItWhole) {
    for (const bool missingFolder : {false, true}) {
        // The framework runs SetUp once per test, not once per round. Calling it again restores
        // the record files and the index that the previous round changed or removed.
        SetUp();
        std::filesystem::remove(Root() + "/" + kFolder + "/3._05");
        if (missingFolder) {
            std::filesystem::remove_all(Root() + "/" + kFolder);
            std::filesystem::remove(IndexPath());
        } else {
            aw::WriteFile(IndexPath(), aw::Bytes{1, 0});  // does not load
        }
        cw::ProtectedRecord p;
        p.hourFolder = kFolder;
        p.fileNumber = 3;
        p.camera = kCamera;
        p.bytes = aw::Bytes(103, 0xAB);
        // No marker is written for this record, as the hour folder it would lie in does not exist
        // in the second round.
        p.marker = false;
        cw::WriteProtectedRecord(Root(), p);
        auto commands = Commands();
        DirEntry e = m_entries[2];
        e.isProtected = true;
        ASSERT_EQ(commands.ProtectEntry(kCamera, e, false), CommandResult::Changed);
        EXPECT_TRUE(std::filesystem::exists(Root() + "/" + kFolder + "/3._05"));
        // never an index of the command's entry alone while the folder holds others
        const auto expected = missingFolder
                                  ? aw::HourIndexFile(43777, {Row(m_entries[2])})
                                  : aw::HourIndexFile(43777, {Row(m_entries[0]), Row(m_entries[1]), Row(m_entries[2])});
        EXPECT_EQ(catalogue_test::ReadBytes(IndexPath()), expected) << missingFolder;
        TearDown();
        // SetUp does not clear PROTECTED, so it is emptied here to keep one round's leftovers from
        // the next.
        std::filesystem::remove_all(Root() + "/PROTECTED");
    }
}

// Deletes the hour's records in two steps, calling UpdateHourAfterDeleting after the files are
// gone so that the index and the folder follow what is left on disk. The extra files show what
// must stay: a foreign file, another hour's index, and the hour's side files for as long as
// records remain.
TEST_F(RecordCommandsTest, DeleteRemovesOnlyThePlannedFilesThenTheEmptyHour) {
    catalogue_test::LogWatch log;
    aw::WriteFile(Root() + "/" + kFolder + "/notes.txt", std::string("keep"));
    std::filesystem::create_directories(Root() + "/INDEX_DATA");
    aw::WriteFile(Root() + "/INDEX_DATA/" + kKey + ".data", aw::HiddenRecordsFile(1, {{kCamera, kHour + 1000, kHour + 60000, 1}}));
    aw::WriteFile(Root() + "/INDEX/" + kKey + ".ndx", aw::Bytes{});
    aw::WriteFile(Root() + "/INDEX/01010100.idx", aw::Bytes{1, 2});  // another hour: untouched
    auto commands = Commands();
    auto before = Listing(Root());
    ASSERT_TRUE(commands.DeleteRecordFile(Root() + "/" + kFolder + "/1._05"));
    ASSERT_TRUE(commands.UpdateHourAfterDeleting(kFolder));
    EXPECT_EQ(Diff(before, Listing(Root())),
              (Set{kFolder + "/1._05", kFolder + "/1.w05", kFolder + "/1.t05", "INDEX/" + kKey + ".idx"}));
    // Row 3 appears although the index written by SetUp did not list it. The new index therefore
    // reflects the records found in the folder, not the old rows with one taken out.
    EXPECT_EQ(catalogue_test::ReadBytes(IndexPath()), aw::HourIndexFile(43777, {Row(m_entries[1]), Row(m_entries[2])}));

    before = Listing(Root());
    ASSERT_TRUE(commands.DeleteRecordFile(Root() + "/" + kFolder + "/2._05"));
    ASSERT_TRUE(commands.DeleteRecordFile(Root() + "/" + kFolder + "/3._05"));
    // One update covers both deletions. With no record left, the hour's .idx, .ndx and .data files
    // go together, while 01010100.idx is absent from the expected set and so must stay.
    ASSERT_TRUE(commands.UpdateHourAfterDeleting(kFolder));
    // a foreign file keeps the folder
    EXPECT_EQ(Diff(before, Listing(Root())),
              (Set{kFolder + "/2._05", kFolder + "/3._05", "INDEX/" + kKey + ".idx", "INDEX/" + kKey + ".ndx",
                   "INDEX_DATA/" + kKey + ".data"}));
    EXPECT_TRUE(std::filesystem::exists(Root() + "/" + kFolder + "/notes.txt"));

    std::filesystem::remove(Root() + "/" + kFolder + "/notes.txt");
    // Nothing is left to delete and the index is already gone, yet the update must still succeed
    // and remove the folder, which is now empty.
    ASSERT_TRUE(commands.UpdateHourAfterDeleting(kFolder));
    EXPECT_FALSE(std::filesystem::exists(Root() + "/" + kFolder));
    // an already-missing file counts as removed and says so
    EXPECT_TRUE(commands.DeleteRecordFile(Root() + "/" + kFolder + "/2._05"));
    EXPECT_TRUE(log.Has("already gone"));
}

// Gives the root folder a name that ends like a record file, so the text "._05" occurs twice in
// each record's path.
class DottedRootTest : public RecordCommandsTest {
protected:
    std::string Root() const override { return m_dir.Path() + "/a._05"; }
};

TEST_F(DottedRootTest, CompanionsComeFromTheFileNameAlone) {
    // What a companion taken from the first "._" of the whole path would name.
    const std::string decoy = m_dir.Path() + "/a.w05/" + kFolder + "/1._05";
    std::filesystem::create_directories(m_dir.Path() + "/a.w05/" + kFolder);
    aw::WriteFile(decoy, aw::Bytes(4, 9));
    auto commands = Commands();
    // The listing starts one level above Root() so that it covers the decoy's folder too. That is
    // why the expected names begin with a._05/.
    const auto before = Listing(m_dir.Path());
    ASSERT_TRUE(commands.DeleteRecordFile(Root() + "/" + kFolder + "/1._05"));
    EXPECT_EQ(Diff(before, Listing(m_dir.Path())),
              (Set{"a._05/" + kFolder + "/1._05", "a._05/" + kFolder + "/1.w05", "a._05/" + kFolder + "/1.t05"}));
    EXPECT_TRUE(std::filesystem::exists(decoy));
}

TEST_F(RecordCommandsTest, HideWritesTheHoursDataFileAndUnhideOfTheLastRemovesIt) {
    HiddenRecords hidden;
    // The data file contains the time it was written. A fixed clock makes its bytes predictable
    // for the comparison below.
    hidden.SetClock([] { return int64_t{1788300000000}; });
    auto commands = Commands();
    DirEntry e = m_entries[1];
    auto before = Listing(Root());
    ASSERT_EQ(commands.HideEntry(hidden, {Root()}, kCamera, e, true, 4), CommandResult::Changed);
    EXPECT_TRUE(e.isHidden);
    const std::string data = Root() + "/INDEX_DATA/" + kKey + ".data";
    EXPECT_EQ(Diff(before, Listing(Root())), (Set{"INDEX_DATA", "INDEX_DATA/" + kKey + ".data"}));
    EXPECT_EQ(catalogue_test::ReadBytes(data),
              aw::HiddenRecordsFile(1788300000000, {{kCamera, e.start, e.finish, 1}}));
    // what a restart loads: the hour index with its hidden marks
    HourIndexFile index;
    std::vector<ChannelDirEntry> loaded;
    ASSERT_TRUE(index.LoadIndex(Root(), IndexPath(), kKey + ".data", loaded));
    // The index from SetUp has two rows, so record 3 is not loaded, and the hidden mark must fall
    // on the second row alone.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_FALSE(loaded[0].m_entry.isHidden);
    EXPECT_TRUE(loaded[1].m_entry.isHidden);
    EXPECT_EQ(commands.HideEntry(hidden, {Root()}, kCamera, e, true, 4), CommandResult::NothingToDo);

    before = Listing(Root());
    ASSERT_EQ(commands.HideEntry(hidden, {Root()}, kCamera, e, false, 4), CommandResult::Changed);
    // The data file goes with its last hidden record, but the INDEX_DATA folder stays.
    EXPECT_EQ(Diff(before, Listing(Root())), Set{"INDEX_DATA/" + kKey + ".data"});
    EXPECT_FALSE(std::filesystem::exists(data));
}

// The 50 bytes of 0x5A do not read as a hidden-records file. Starting afresh would lose whatever
// such a file held, so the command must fail, leave the bytes alone and keep the entry's flag
// unset.
TEST_F(RecordCommandsTest, HideRefusesToOverwriteAnUnreadableDataFile) {
    HiddenRecords hidden;
    std::filesystem::create_directories(Root() + "/INDEX_DATA");
    aw::WriteFile(Root() + "/INDEX_DATA/" + kKey + ".data", aw::Bytes(50, 0x5A));
    auto commands = Commands();
    DirEntry e = m_entries[1];
    const auto before = Listing(Root());
    EXPECT_EQ(commands.HideEntry(hidden, {Root()}, kCamera, e, true, 4), CommandResult::Failed);
    EXPECT_FALSE(e.isHidden);
    EXPECT_EQ(Diff(before, Listing(Root())), Set{});
}

// Works on a Dir in memory, without files. A length of 0 asks for the record at one instant; a
// larger length asks for the records of a period.
TEST(PlanDeletion, PicksTheRecordOfTheTime) {
    Dir dir;
    const DirEntry a = Entry(kHour + 1000, kHour + 60000, 1);
    DirEntry b = Entry(kHour + 61000, kHour + 120000, 2);
    DirEntry p = Entry(kHour + 121500, kHour + 180000, 3);
    p.isProtected = true;
    dir.AddEntry(a);
    dir.AddEntry(b);
    dir.AddEntry(p);
    // This local type hides the function Row for the rest of the test. The time 60500 falls in
    // second 60, between the end at 60000 and the begin at 61000, so it finds nothing. The time
    // 121100 shares second 121 with the begin at 121500, so protection is what keeps record 3 out.
    struct Row {
        uint64_t from;
        uint64_t length;
        std::vector<int32_t> files;
    } rows[] = {
        {kHour + 30000, 0, {1}},           // inside a record
        {kHour + 60500, 0, {}},             // between records, other second than the next begin
        {kHour + 61000, 0, {2}},            // the begin itself
        {kHour + 121100, 0, {}},            // protected: never
        {kHour, 200000, {1, 2}},            // a period skips the protected one
    };
    for (const auto& row : rows) {
        std::vector<int32_t> got;
        for (const auto& e : PlanDeletionByTime(dir, row.from, row.length)) got.push_back(e.fileNumber);
        EXPECT_EQ(got, row.files) << row.from - kHour;
    }
    // A time a few hundred ms before a begin in the same second finds it through the lookup.
    Dir second;
    second.AddEntry(Entry(kHour + 5700, kHour + 9000, 4));
    // 5200 lies before the begin at 5700, but both fall in second 5, so the record is still found.
    // At 60500 above, the next begin was in another second and was not.
    const auto plan = PlanDeletionByTime(second, kHour + 5200, 0);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].fileNumber, 4);
}

}  // namespace
