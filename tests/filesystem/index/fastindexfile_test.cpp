/*
 * Checks that FastIndex writes and reads its index file byte for byte, in a temporary folder. The
 * file is a 106-byte header followed by 9-byte records of flags, camera and epoch hour. Saved
 * files are held against hand-written bytes, the separate aw writer and the Oracle reader; for
 * loading, tests plant bytes and read them back through LoadAll. The fixture pins the clock, which
 * makes the creation time in the header predictable, and gathers messages in m_messages, which
 * tests clear or count to tell the output of one step from the next.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/index/fastindex.h"
#include "filesystem/index/hiddenrecords.h"
#include "platform/files/atomic_file.h"

using namespace catalogue_test;
using SentaraFileSystem::FastIndex;
using SentaraFileSystem::HourEntry;
namespace aw = archive_writer::catalogue;

namespace {

// "FAST_INDEX", version 2, creation time 0x0000018F12345678 ms, 80 zero bytes.
const std::string kFastHeader =
    "46 41 53 54 5F 49 4E 44 45 58  02 00 00 00 00 00 00 00  78 56 34 12 8F 01 00 00";
// The last eight bytes of kFastHeader are this number, low byte first, so the two must change
// together.
constexpr int64_t kCreation = 0x0000018F12345678;

class FastIndexFileTest : public ::testing::Test {
protected:
    // A save needs the INDEX folder to exist already; MissingFolderFailsTheSave removes it again
    // to show the failure.
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "INDEX");
        m_index.SetClock([] { return kCreation; });
        m_index.SetMessageEvent([this](const std::string& text) { m_messages.push_back(text); });
    }
    std::string FilePath() const { return m_dir / "INDEX/fastIndex.index"; }
    // Gathers the records in the order Load's callback delivers them. The failed argument is
    // overwritten with the result, whatever the caller put in it.
    std::vector<HourEntry> LoadAll(bool& failed) {
        std::vector<HourEntry> out;
        failed = m_index.Load(m_dir.Path(), [&](const HourEntry& e) { out.push_back(e); }).failed;
        return out;
    }

    TempDir m_dir;
    FastIndex m_index;
    std::vector<std::string> m_messages;
};

// Camera -2 becomes FE FF FF FF, which fixes the field as four signed bytes, low byte first. The
// header takes 10 + 8 + 8 + 80 = 106 bytes and a record 1 + 4 + 4 = 9, so the two records end the
// file at 124 bytes.
TEST_F(FastIndexFileTest, SavedBytesEqualTheLayoutTable) {
    HourEntry a{1, 5, 0x0007A0B1};
    HourEntry b{0, -2, 0x01020304};
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {a, b}, 4));
    const auto golden = Concat({Hex(kFastHeader), Zeros(80), Hex("01 05 00 00 00 B1 A0 07 00"),
                                Hex("00 FE FF FF FF 04 03 02 01")});
    EXPECT_EQ(ReadBytes(FilePath()), golden);
    // The aw writer gets the same creation time. Without the pinned clock the two files would
    // differ in the header.
    ASSERT_TRUE(aw::WriteFile(m_dir / "writer.index", aw::FastIndexFile(kCreation, {{1, 5, 0x0007A0B1}, {0, -2, 0x01020304}})));
    EXPECT_TRUE(Cmp(FilePath(), m_dir / "writer.index"));
    EXPECT_EQ(m_index.FilePath(m_dir.Path()), FilePath());
}

TEST_F(FastIndexFileTest, HeaderOnlyLoadsNoRecords) {
    ASSERT_TRUE(aw::WriteFile(FilePath(), aw::FastIndexFile(1, {})));
    bool failed = true;
    EXPECT_TRUE(LoadAll(failed).empty());
    EXPECT_FALSE(failed);
}

// Each row breaks one rule: the version, the signature or the length. A header that is too short
// gets its own message, which names the size found.
TEST_F(FastIndexFileTest, WrongHeadersFailWithTheHeaderMessage) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"version 1", aw::ContainerHeader("FAST_INDEX", 1, 0), "Failed to check header for fast index file"},
        {"other signature", aw::ContainerHeader("INDEX_DATA", 2, 0), "Failed to check header for fast index file"},
        {"short", Hex("46 41 53 54"), "Header invalid size: 4 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly one message is expected for each load, so those of the row before must go first.
        m_messages.clear();
        WriteBytes(FilePath(), row.bytes);
        bool failed = false;
        LoadAll(failed);
        EXPECT_TRUE(failed);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_NE(m_messages[0].find(row.message), std::string::npos) << m_messages[0];
    }
}

// The file carries 42 while the fixture's clock gives kCreation, and the record still loads.
TEST_F(FastIndexFileTest, CreationTimeIsNotChecked) {
    ASSERT_TRUE(aw::WriteFile(FilePath(), aw::FastIndexFile(42, {{0, 3, 100}})));
    bool failed = true;
    const auto entries = LoadAll(failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].camera, 3);
    EXPECT_EQ(entries[0].epochHour, 100);
}

// Four of the nine bytes of a third record are present. The load drops them without failing, and
// the two whole records before them survive.
TEST_F(FastIndexFileTest, TornTailLosesOnlyTheTornRecord) {
    auto bytes = aw::FastIndexFile(1, {{1, 3, 100}, {0, 4, 101}});
    bytes.insert(bytes.end(), {0x01, 0x09, 0x00, 0x00});  // a record cut short
    WriteBytes(FilePath(), bytes);
    bool failed = true;
    const auto entries = LoadAll(failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].HasHidden());
    EXPECT_EQ(entries[1].camera, 4);
}

// 0xFE has every bit set but the lowest, so HasHidden must look at bit 0 alone.
TEST_F(FastIndexFileTest, OtherFlagBitsAreIgnored) {
    WriteBytes(FilePath(), Concat({aw::ContainerHeader("FAST_INDEX", 2, 0), Hex("FE 01 00 00 00 02 00 00 00")}));
    bool failed = true;
    const auto entries = LoadAll(failed);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].HasHidden());
}

// An index without entries is kept as no file at all, not as a bare header. The single message
// also shows that the first save, which wrote a file, reported nothing.
TEST_F(FastIndexFileTest, EmptySaveRemovesTheFileAndIsSilentWhenThereIsNone) {
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {{0, 1, 1}}, 4));
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {}, 4));
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "[INDEX][FASTINDEX][DELETE] File \"" + FilePath() + "\" removed.");
    m_messages.clear();
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {}, 4));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(FastIndexFileTest, AppendCreatesThenGrowsByOneRecord) {
    ASSERT_TRUE(m_index.Append(m_dir.Path(), {0, 7, 1000}));
    // 106 bytes of header and one record of 9.
    EXPECT_EQ(std::filesystem::file_size(FilePath()), 115u);
    const auto header = ReadBytes(FilePath());
    // The clock moves between the two appends. If the second one wrote the header anew, its
    // creation time would change and the comparison of the first 106 bytes would fail.
    m_index.SetClock([] { return int64_t{99}; });
    ASSERT_TRUE(m_index.Append(m_dir.Path(), {1, 8, 1001}));
    const auto bytes = ReadBytes(FilePath());
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 106, bytes.begin()));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 115, bytes.end()), Hex("01 08 00 00 00 E9 03 00 00"));
}

// Sizes are in bytes and the limit in MiB: 4 MiB is 4194304, and 9000000 - 2 * 4194304 leaves
// 611392. A limit of 0 means one undivided chunk, and data below the limit stays whole.
TEST_F(FastIndexFileTest, ChunkPlanOfAMillionEntries) {
    EXPECT_EQ(FastIndex::ChunkPlan(9000000, 4), (std::vector<std::size_t>{4194304, 4194304, 611392}));
    EXPECT_EQ(FastIndex::ChunkPlan(9000000, 0), (std::vector<std::size_t>{9000000}));
    EXPECT_EQ(FastIndex::ChunkPlan(18, 1), (std::vector<std::size_t>{18}));
}

// A million records take 9000000 bytes. Under the plan tested above, the first chunk border falls
// 7 bytes into a record (4194304 = 466033 * 9 + 7), so the comparison would show bytes lost or
// repeated there.
TEST_F(FastIndexFileTest, ChunkedSaveOfAMillionEntriesEqualsTheWriter) {
    std::vector<HourEntry> entries;
    std::vector<aw::FastIndexRecord> rows;
    for (int i = 0; i < 1000000; ++i) {
        // The hour grows by one after 97 cameras: i = 100 gives flags 0, camera 4, hour 490001.
        entries.push_back({static_cast<uint8_t>(i % 2), i % 97 + 1, 490000 + i / 97});
        rows.push_back({static_cast<uint8_t>(i % 2), i % 97 + 1, 490000 + i / 97});
    }
    ASSERT_TRUE(m_index.Save(m_dir.Path(), entries, 4));
    ASSERT_TRUE(aw::WriteFile(m_dir / "writer.index", aw::FastIndexFile(kCreation, rows)));
    EXPECT_TRUE(Cmp(FilePath(), m_dir / "writer.index"));
}

// The signature field is ten bytes wide, but CheckHeader compares only as many characters as the
// signature has. A change at index 3 therefore passes and one at index 2 does not.
TEST_F(FastIndexFileTest, ShortSignatureIsZeroPaddedAndComparedByItsOwnCharacters) {
    SentaraFileSystem::FastIndexFile<HourEntry> file(3, "ABC", "x.bin", "INDEX");
    file.SetClock([] { return int64_t{0}; });
    const auto header = file.MakeHeader(3, "ABC");
    EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.begin() + 18),
              Hex("41 42 43 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"));
    auto other = header;
    other[3] = 'Z';  // past the signature's own characters
    EXPECT_TRUE(file.CheckHeader(other.data()));
    other[2] = 'Z';
    EXPECT_FALSE(file.CheckHeader(other.data()));
}

TEST_F(FastIndexFileTest, SaveStoppedBeforeRenameLeavesTheOldFileWhole) {
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {{0, 1, 10}}, 4));
    const auto before = ReadBytes(FilePath());
    // A hook that returns false stops the save just before the new file takes the place of the old
    // one. It is set outside the fixture, so it has to be cleared here or later saves would be
    // stopped too.
    linuxhost::SetBeforeRenameHookForTest([](const std::string&, const std::string&) { return false; });
    EXPECT_FALSE(m_index.Save(m_dir.Path(), {{0, 2, 20}, {0, 3, 30}}, 4));
    linuxhost::SetBeforeRenameHookForTest(nullptr);
    EXPECT_EQ(ReadBytes(FilePath()), before);
    ASSERT_FALSE(m_messages.empty());
    EXPECT_NE(m_messages.back().find("[ERROR][INDEX][FASTINDEX][SAVE][ERROR] Failed to save fast index file."),
              std::string::npos);
    // nothing beside the file but the file
    std::size_t count = 0;
    // A temporary file left behind by the stopped save would make this count 2.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "INDEX")) count += entry.is_regular_file();
    EXPECT_EQ(count, 1u);
}

TEST_F(FastIndexFileTest, MissingFolderFailsTheSave) {
    std::filesystem::remove_all(m_dir / "INDEX");
    EXPECT_FALSE(m_index.Save(m_dir.Path(), {{0, 1, 10}}, 4));
    EXPECT_FALSE(m_messages.empty());
}

// Reads the saved file with a reader outside FastIndex, which must find the pinned creation time
// and both records in the order saved.
TEST_F(FastIndexFileTest, OracleReadsWhatTheEngineWrote) {
    ASSERT_TRUE(m_index.Save(m_dir.Path(), {{1, 5, 493983}, {0, 150, 493984}}, 4));
    const nlohmann::json answer = Oracle("fastindex", FilePath());
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_EQ(answer["created"], kCreation);
    ASSERT_EQ(answer["records"].size(), 2u);
    EXPECT_EQ(answer["records"][0]["flags"], 1);
    EXPECT_EQ(answer["records"][0]["camera"], 5);
    EXPECT_EQ(answer["records"][1]["epochHour"], 493984);
}

}  // namespace
