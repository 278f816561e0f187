// The explicit commands through the engine's command interface on a writer-made archive: each
// changes exactly its files at level 1, nothing at level 0; re-indexing in maintenance keeps
// every record file.
#include <filesystem>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "../engine/engine_test_support.h"
#include "archive_writer/catalogue_writer.h"
#include "client/msg.h"
#include "client/videofrm.h"
#include "commands_test_support.h"
#include "filesystem/commands/archivecommands.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/filereader.h"
#include "filesystem/reading/readerregistry.h"

namespace {

using namespace SentaraFileSystem;
using commands_test::Diff;
using commands_test::Listing;
using Set = std::set<std::string>;
namespace aw = archive_writer::catalogue;

// "dd-mm-yy HH:MM:SS.mmm" of the process zone, through the C library alone.
std::string LocalText(int64_t unixMs) {
    // Integer division splits off the milliseconds, which are printed separately from the
    // remainder: 1788340320123 gives second 1788340320 and the suffix ".123". This holds for times
    // from 1970 on; a negative remainder would break the three-digit field.
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char text[40];
    // tm_mon counts from 0 and tm_year from 1900, so September 2026 arrives as 8 and 126 and
    // prints as "09" and "26". The text is 21 characters long and fits the buffer.
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// Each test writes an archive, mounts an engine on it, sends commands as text and compares
// listings of the archive folder taken before and after. The write level given to Mount decides
// what the engine may change.
class EngineCommandsTest : public engine_test::EngineTest {
protected:
    // May be called again within a test to act as a restart: it builds a new engine over the same
    // folder without writing the archive anew. The command object is dropped first because it was
    // built on the engine that is about to be replaced.
    void Mount(int32_t level, const archive_writer::ArchiveOptions& o) {
        CalendarTime::ResetCachesForTest();  // the zone of this test, not of an earlier one
        m_commands.reset();
        m_engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
        // The level is set before Init, so start-up already runs under it.
        m_engine->SetArchiveWriteLevel(level);
        m_engine->Init(Drives(o), nullptr, nullptr, o.noVideoSubfolder);
        ASSERT_EQ(m_engine->GetInitState(), FileSystem::Started);
        m_commands = std::make_unique<ArchiveCommands>(*m_engine);
        // The lambda looks up m_commands at the moment of the call, not when it is installed, so
        // the handler must be cleared before m_commands is destroyed for good.
        m_engine->SetCommandHandler([this](int32_t code, const std::string& clientId, VideoFrame& frame) {
            return m_commands->Handle(code, clientId, frame);
        });
    }
    // The order matters: first the handler that reaches through m_commands, then the commands that
    // were built on the engine, then the engine itself. The null check covers a test that ended
    // before Mount created an engine.
    void TearDown() override {
        if (m_engine) m_engine->SetCommandHandler(nullptr);
        m_commands.reset();
        m_engine.reset();
    }
    // Sends one command the way a client does, with its text carried in the frame's m_sFileId, and
    // returns the engine's result: the tests expect 1 for success and 0 for refusal or failure. A
    // caller that leaves out `error` has the error text dropped into a local string.
    int32_t Execute(int32_t code, int32_t camera, const std::string& text, std::string* error = nullptr) {
        // The `false` makes the pointer take over the reference the new frame starts with instead
        // of adding one; with the default the frame would never be freed.
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
        frame->m_sFileId = text;
        std::string local;
        return m_engine->ExecuteCommand("test", frame, code, nullptr, -1, 0, error ? error : &local);
    }
    // Builds the text form of a message for source CAM 1. The camera a command acts on is passed
    // separately to Execute, so the fixed "1" here is also used for commands to camera 2.
    static std::string Command(const char* action, const std::map<std::string, std::string>& params) {
        Msg msg("CAM", "1", action);
        for (const auto& [name, value] : params) msg.SetParam(name.c_str(), value.c_str());
        return msg.ToLine(true, true);
    }
    // The camera's entry that begins at `begin` (its hour loaded by the walk).
    DirEntry EntryAt(int32_t camera, int64_t begin) {
        // Stays default-constructed when no entry begins at that time, which is how a test sees
        // that a record has left the catalogue: IsEmpty() is then true.
        DirEntry found;
        m_engine->GetChannelDir(camera, false)->ForEachEntryInRange(
            static_cast<uint64_t>(begin), static_cast<uint64_t>(begin) + 1,
            [&](DirEntry& e) {
                // The range is one millisecond wide, and the exact comparison also rules out an
                // entry that merely covers that instant without beginning there.
                if (e.start == static_cast<uint64_t>(begin)) found = e;
                return true;
            },
            true);
        return found;
    }
    // Paths in Record() and keys of Listing(Out()) are both relative to this folder, so they can
    // be compared directly; file access needs Out() + "/" in front.
    std::string Out() const { return folder.Path() + "/archive"; }
    const archive_writer::ExpectedRecord& Record(int camera, std::size_t i) { return last.cameras.at(camera).at(i); }
    // The archive folder of the first camera's records, relative, with a final "/".
    std::string Root() { return Folder(Folder(Record(1, 0).path)) + "/"; }
    static std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
    static std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
    // For "a/b/c" Folder gives "a/b", Name gives "c" and HourName gives "b", the folder that
    // directly holds the file. Root() goes up twice and would give "a/".
    static std::string HourName(const std::string& path) { return Name(Folder(path)); }

    std::shared_ptr<FileSystem> m_engine;
    std::unique_ptr<ArchiveCommands> m_commands;
};

// The player installs no handler: the engine's own archive commands take the user's commands.
TEST_F(EngineCommandsTest, EngineRunsTheCommandsWithoutAHandlerOfItsOwn) {
    const auto o = Options(1, 2, 2);
    Write(o);
    Mount(FileSystem::WritesCommands, o);
    // Removes the handler that Mount has just installed, so the command can only be carried out by
    // the engine itself.
    m_engine->SetCommandHandler(nullptr);
    const auto& r0 = Record(1, 0);
    // A protected record moves out of its hour folder, and the folder's name becomes the first
    // part of the file name: "X/hour/file" turns into "X/PROTECTED/hour file".
    const std::string protectedPath = Root() + "PROTECTED/" + HourName(r0.path) + " " + Name(r0.path);
    ASSERT_EQ(Execute(Halvik_FS::PROTECT, 1, Command("", {{"time", LocalText(r0.begin)}})), 1);
    EXPECT_TRUE(std::filesystem::exists(Out() + "/" + protectedPath));
    EXPECT_FALSE(std::filesystem::exists(Out() + "/" + r0.path));
    EXPECT_TRUE(EntryAt(1, r0.begin).isProtected);
}

// The steps run in sequence on one archive and build on each other: UNPROTECT needs the earlier
// PROTECT, UNHIDE the earlier HIDE, and the bookmark steps share one .bkm file. Each takes a fresh
// `before`, so its difference holds that step's changes only.
TEST_F(EngineCommandsTest, EachCommandChangesOnlyItsFiles) {
    const auto o = Options(1, 2, 2);
    Write(o);
    Mount(FileSystem::WritesCommands, o);
    const auto& r0 = Record(1, 0);
    const std::string protectedPath = Root() + "PROTECTED/" + HourName(r0.path) + " " + Name(r0.path);

    {
        TSS parsed{};
        // Checks the round trip from milliseconds to text and back first. If the zone or the
        // parsing were off, the commands below would miss their records and fail in a far less
        // obvious way.
        ASSERT_TRUE(CalendarTime::Parse(parsed, LocalText(r0.begin)));
        ASSERT_EQ(UnixMsOfLocal(parsed), static_cast<uint64_t>(r0.begin)) << LocalText(r0.begin);
    }
    // PROTECT
    auto before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::PROTECT, 1, Command("", {{"time", LocalText(r0.begin)}})), 1);
    // A move shows up in Diff as two paths, the one that vanished and the one that appeared; the
    // ".protected" marker left beside the old place is the third.
    Set expected{r0.path, protectedPath, r0.path + ".protected"};
    // Listing includes folders, so PROTECTED itself counts as a change only when this command had
    // to create it.
    if (!before.count(Root() + "PROTECTED")) expected.insert(Root() + "PROTECTED");
    EXPECT_EQ(Diff(before, Listing(Out())), expected);
    EXPECT_TRUE(EntryAt(1, r0.begin).isProtected);

    // UNPROTECT: back where it was; the hour index still lists it
    before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::UNPROTECT, 1, Command("", {{"time", LocalText(r0.begin)}})), 1);
    // The same three paths, now in the other direction. The emptied PROTECTED folder must stay, or
    // it would appear here as a fourth change.
    EXPECT_EQ(Diff(before, Listing(Out())), (Set{r0.path, protectedPath, r0.path + ".protected"}));

    // HIDE
    const auto& r1 = Record(1, 1);
    const std::string key = aw::HourKey(static_cast<uint64_t>(r1.begin));
    const std::string data = Root() + "INDEX_DATA/" + key + ".data";
    before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::HIDE, 1, Command("", {{"time", LocalText(r1.begin)}})), 1);
    Set changed = Diff(before, Listing(Out()));
    // Erasing from the set tolerates these two paths: the step passes whether or not the fast
    // index was rewritten or the INDEX_DATA folder was created.
    changed.erase(Root() + "INDEX/fastIndex.index");
    changed.erase(Root() + "INDEX_DATA");
    EXPECT_EQ(changed, Set{data});
    // Reads the file with the test oracle rather than the engine, so the check covers what is on
    // disk and not the engine's memory.
    const auto hidden = catalogue_test::Oracle("hidden", Out() + "/" + data);
    ASSERT_TRUE(hidden.value("ok", false)) << hidden.dump();
    ASSERT_EQ(hidden["records"].size(), 1u);
    EXPECT_EQ(hidden["records"][0]["begin"], r1.begin);

    // restart: still hidden
    Mount(FileSystem::WritesCommands, o);
    EXPECT_TRUE(EntryAt(1, r1.begin).isHidden);

    // UNHIDE of the last hidden entry removes the file
    before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::UNHIDE, 1, Command("", {{"time", LocalText(r1.begin)}})), 1);
    changed = Diff(before, Listing(Out()));
    changed.erase(Root() + "INDEX/fastIndex.index");
    // Diff does not tell a removed file from a changed one, which is why the existence check
    // follows. INDEX_DATA is not erased from the set this time, so the folder has to remain.
    EXPECT_EQ(changed, Set{data});
    EXPECT_FALSE(std::filesystem::exists(Out() + "/" + data));

    // DELETE_RECORD: the record and its hour's index (and the volume's fast index)
    const auto& r2 = Record(1, 2);
    before = Listing(Out());
    // This command takes the bare time text, not a message line with parameters like the others.
    ASSERT_EQ(Execute(Halvik_FS::DELETE_RECORD, 1, LocalText(r2.begin)), 1);
    changed = Diff(before, Listing(Out()));
    changed.erase(Root() + "INDEX/fastIndex.index");
    EXPECT_EQ(changed, (Set{r2.path, Root() + "INDEX/" + aw::HourKey(static_cast<uint64_t>(r2.begin)) + ".idx"}));
    const auto idx = catalogue_test::Oracle("idx", Out() + "/" + Root() + "INDEX/" +
                                                       aw::HourKey(static_cast<uint64_t>(r2.begin)) + ".idx");
    ASSERT_TRUE(idx.value("ok", false)) << idx.dump();
    // Both fields are compared because the index also holds other cameras, and one of their
    // records may begin at the same moment. The check after the loop makes sure that it had rows
    // to look at.
    for (const auto& row : idx["records"]) EXPECT_FALSE(row["begin"] == r2.begin && row["camera"] == 1);
    EXPECT_FALSE(idx["records"].empty());
    // deleting it again finds nothing
    std::string error;
    EXPECT_EQ(Execute(Halvik_FS::DELETE_RECORD, 1, LocalText(r2.begin), &error), 0);
    EXPECT_EQ(error, "DeleteRecord error");

    // BOOKMARK without protection: one .bkm file
    const auto& r3 = Record(2, 0);
    before = Listing(Out());
    // "is_unprotected" set to "1" asks for the bookmark alone, so the record stays in its hour
    // folder and no marker is written.
    ASSERT_EQ(Execute(Halvik_FS::BOOKMARK, 2,
                      Command("ARCH_BOOKMARK_RECORD", {{"time1", LocalText(r3.begin)},
                                                       {"time2", LocalText(r3.end)},
                                                       {"comment", "door"},
                                                       {"is_unprotected", "1"}})),
              1);
    changed = Diff(before, Listing(Out()));
    changed.erase(Root() + "PROTECTED");
    ASSERT_EQ(changed.size(), 1u);
    // The file name is taken from the difference and kept, since the later steps expect this same
    // file to change and finally to disappear.
    const std::string bkm = *changed.begin();
    EXPECT_TRUE(std::regex_match(bkm, std::regex(".*PROTECTED/\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d_02\\.bkm")))
        << bkm;
    EXPECT_NE(m_commands->GetBookmarks(2).find("count<1>"), std::string::npos);

    // WRITE_BOOKMARKS twice: byte-identical
    ASSERT_EQ(Execute(Halvik_FS::WRITE_BOOKMARKS, 2, Command("", {})), 1);
    const auto first = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::WRITE_BOOKMARKS, 2, Command("", {})), 1);
    EXPECT_EQ(Diff(first, Listing(Out())), Set{});

    // BOOKMARK that protects: the .bkm line plus the protect moves of its records
    before = Listing(Out());
    // The same period without "is_unprotected": the existing .bkm file changes and the record is
    // moved as by PROTECT.
    ASSERT_EQ(Execute(Halvik_FS::BOOKMARK, 2,
                      Command("ARCH_BOOKMARK_RECORD", {{"time1", LocalText(r3.begin)}, {"time2", LocalText(r3.end)}})),
              1);
    changed = Diff(before, Listing(Out()));
    EXPECT_EQ(changed, (Set{bkm, r3.path, r3.path + ".protected",
                            Root() + "PROTECTED/" + HourName(r3.path) + " " + Name(r3.path)}));
    // EXPORT_PERIOD that reaches the bookmark's end stamps it: only its file changes
    before = Listing(Out());
    // time2 equals the bookmark's end, the smallest value that reaches it.
    ASSERT_EQ(Execute(Halvik_FS::EXPORT_PERIOD, 2,
                      Command("", {{"time1", LocalText(r3.begin)},
                                   {"time2", LocalText(r3.end)},
                                   {"export_time", "02-09-26 12:00:00"}})),
              1);
    EXPECT_EQ(Diff(before, Listing(Out())), Set{bkm});
    // The path is quoted because the .bkm file name contains a space.
    EXPECT_NE(program_run::Output("cat " + std::string("'") + Out() + "/" + bkm + "'").find("datetime_exported<02-09-26 12:00:00>"),
              std::string::npos);
    // UNBOOKMARK: the file goes, the record comes back
    before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::UNBOOKMARK, 2,
                      Command("ARCH_UNBOOKMARK_RECORD", {{"time1", LocalText(r3.begin)}, {"time2", LocalText(r3.end)}})),
              1);
    EXPECT_EQ(Diff(before, Listing(Out())), (Set{bkm, r3.path, r3.path + ".protected",
                                                 Root() + "PROTECTED/" + HourName(r3.path) + " " + Name(r3.path)}));
    EXPECT_NE(m_commands->GetBookmarks(2).find("count<0>"), std::string::npos);

    // UNBOOKMARK_PERIOD of unprotected bookmarks: only their files
    for (const int64_t offset : {0, 60000}) {
        // Makes two bookmarks of 30 s each, covering 0 to 30 s and 60 to 90 s after the record's
        // begin. They do not overlap, and both lie inside the 120 s period removed below, hence
        // two changed files.
        ASSERT_EQ(Execute(Halvik_FS::BOOKMARK, 2,
                          Command("ARCH_BOOKMARK_RECORD", {{"time1", LocalText(r3.begin + offset)},
                                                           {"time2", LocalText(r3.begin + offset + 30000)},
                                                           {"is_unprotected", "1"}})),
                  1);
    }
    before = Listing(Out());
    ASSERT_EQ(Execute(Halvik_FS::UNBOOKMARK_PERIOD, 2,
                      Command("ARCH_UNBOOKMARK_PERIOD", {{"time1", LocalText(r3.begin)},
                                                         {"time2", LocalText(r3.begin + 120000)},
                                                         {"is_unprotected", "1"}})),
              1);
    changed = Diff(before, Listing(Out()));
    EXPECT_EQ(changed.size(), 2u) << m_commands->GetBookmarks(2);
    for (const auto& path : changed) EXPECT_NE(path.find("PROTECTED/"), std::string::npos) << path;
    EXPECT_NE(m_commands->GetBookmarks(2).find("count<0>"), std::string::npos);
}

TEST_F(EngineCommandsTest, LevelZeroRefusesEveryCommandWithItsText) {
    const auto o = Options(1, 1, 1);
    Write(o);
    Mount(FileSystem::WritesNone, o);
    const auto& r0 = Record(1, 0);
    const std::string t = LocalText(r0.begin);
    // One row per command with the exact error text expected. The wording is not uniform: HIDE and
    // UNHIDE report under "ProtectRecord" as well.
    struct Row {
        int32_t code;
        std::string text;
        const char* error;
    } rows[] = {
        {Halvik_FS::DELETE_RECORD, t, "DeleteRecord error"},
        {Halvik_FS::BOOKMARK, Command("ARCH_BOOKMARK_RECORD", {{"time1", t}, {"time2", t}}),
         "BookmarkRecords Halvik_FS::BOOKMARK error"},
        {Halvik_FS::UNBOOKMARK, Command("ARCH_UNBOOKMARK_RECORD", {{"time1", t}}), "BookmarkRecords Halvik_FS::UNBOOKMARK error"},
        {Halvik_FS::UNBOOKMARK_PERIOD, Command("ARCH_UNBOOKMARK_PERIOD", {{"time1", t}}),
         "BookmarkRecords Halvik_FS::UNBOOKMARK_PERIOD error"},
        {Halvik_FS::EXPORT_PERIOD, Command("", {{"time1", t}}), "MarkBookmarkExported Halvik_FS::EXPORT_PERIOD error"},
        {Halvik_FS::WRITE_BOOKMARKS, Command("", {}), "RewriteBookmarkFiles Halvik_FS::WRITE_BOOKMARKS error"},
        {Halvik_FS::PROTECT, Command("", {{"time", t}}), "ProtectRecord Halvik_FS::PROTECT error"},
        {Halvik_FS::UNPROTECT, Command("", {{"time", t}}), "ProtectRecord Halvik_FS::UNPROTECT error"},
        {Halvik_FS::HIDE, Command("", {{"time", t}}), "ProtectRecord Halvik_FS::HIDE error"},
        {Halvik_FS::UNHIDE, Command("", {{"time", t}}), "ProtectRecord Halvik_FS::UNHIDE error"},
    };
    // Created before the first command so that each refusal is seen; the count at the end expects
    // exactly one read-only line per row.
    catalogue_test::LogWatch log;
    const auto before = Listing(Out());
    for (const auto& row : rows) {
        std::string error;
        EXPECT_EQ(Execute(row.code, 1, row.text, &error), 0) << row.code;
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(Diff(before, Listing(Out())), Set{});
    EXPECT_EQ(log.Count("archive is read-only"), std::size(rows));
}

TEST_F(EngineCommandsTest, ReindexInMaintenanceKeepsEveryRecordFile) {
    auto o = Options(1, 2, 3);
    o.faults = {"all"};
    Write(o);
    const auto before = Listing(Out());
    Mount(FileSystem::WritesMaintenance, o);
    // RebuildIndexes takes a set of volume numbers; collecting them from the mounted paths covers
    // the whole archive.
    std::set<uint8_t> volumes;
    for (const auto& [index, path] : m_engine->GetVolumePaths()) volumes.insert(index);
    m_engine->RebuildIndexes(volumes);
    const auto after = Listing(Out());
    // every record file is still there, byte for byte
    for (const auto& [path, content] : before) {
        const std::string name = Name(path);
        // Narrows the listing to record files, recognised by "._" in the name. Index files and
        // folders may change in a rebuild, and the ".protected" markers are not records.
        if (name.find("._") == std::string::npos || name.find(".protected") != std::string::npos) continue;
        const auto found = after.find(path);
        ASSERT_NE(found, after.end()) << path;
        EXPECT_EQ(found->second, content) << path;
    }
    // every listed record is in its hour's rebuilt index, as the oracle reads it
    for (const auto& [camera, records] : last.cameras) {
        for (const auto& record : records) {
            // Records with this flag bit are not looked for in the index, so the test says nothing
            // about them there.
            if (record.flags & 2) continue;
            const std::string idx = Out() + "/" + Root() + "INDEX/" + aw::HourKey(static_cast<uint64_t>(record.begin)) + ".idx";
            const auto answer = catalogue_test::Oracle("idx", idx);
            ASSERT_TRUE(answer.value("ok", false)) << idx << " " << answer.dump();
            bool listed = false;
            // All four fields must match in one row; a record with the same period but another
            // camera or file number does not count.
            for (const auto& row : answer["records"])
                listed = listed || (row["begin"] == record.begin && row["end"] == record.end &&
                                    row["camera"] == camera && row["fileNumber"] == record.fileNumber);
            EXPECT_TRUE(listed) << record.path;
        }
    }
}

}  // namespace

namespace {

TEST_F(EngineCommandsTest, ReaderDeletesTheFileItStandsOn) {
    const auto o = Options(1, 1, 1);
    Write(o);
    Mount(FileSystem::WritesCommands, o);
    const auto& r1 = Record(1, 1);
    auto reader = m_engine->Readers().GetReader("test", 1);
    ASSERT_TRUE(reader);
    TSS out{};
    // Opens the record one minute after its begin, so the reader stands inside the file and not at
    // its start. The file number check confirms that it is the intended one.
    ASSERT_EQ(reader->openFile("time " + LocalText(r1.begin + 60000), out, 0), 1);
    ASSERT_EQ(reader->FileNumber(), static_cast<int32_t>(r1.fileNumber));
    const auto before = Listing(Out());
    // No time is passed: the client name and camera must match those given to GetReader, because
    // the reader's position picks the file.
    ASSERT_EQ(m_commands->DeleteReaderFile("test", 1), 1);
    Set changed = Diff(before, Listing(Out()));
    changed.erase(Root() + "INDEX/fastIndex.index");
    EXPECT_EQ(changed, (Set{r1.path, Root() + "INDEX/" + aw::HourKey(static_cast<uint64_t>(r1.begin)) + ".idx"}));
    // the deleted file's entry left the catalogue; its neighbours stayed
    EXPECT_TRUE(EntryAt(1, r1.begin).IsEmpty());
    // The records directly before and after are looked up as well, so a deletion that dropped the
    // whole hour would be noticed.
    EXPECT_FALSE(EntryAt(1, Record(1, 0).begin).IsEmpty());
    EXPECT_FALSE(EntryAt(1, Record(1, 2).begin).IsEmpty());
}

}  // namespace
