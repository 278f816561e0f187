// archive_tool's command verbs as a person runs them on a make_test_archive archive.
#include <cstdlib>

#include <gtest/gtest.h>

#include "commands_test_support.h"
#include "program_run.h"
#include "temp_registry.h"

namespace {

using program_run::BinDir;
using program_run::Quote;
using program_run::QuietShell;

using commands_test::Diff;
using commands_test::Listing;

using Set = std::set<std::string>;

// Each test here makes its own archive, runs archive_tool as a separate process through the shell,
// and judges it by exit code, stderr text and a comparison of the folder before and after. Nothing
// is checked through the engine's own classes, so a wrong answer and a wrong write both show.
class ArchiveToolCommandsTest : public ::testing::Test {
protected:
    // The child programs inherit TZ from this process, so the times on the command lines below
    // mean the same Berlin hours the archive is made with. tzset makes this process's own C
    // library take up the change too.
    void SetUp() override {
        if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
            GTEST_SKIP() << "archive_tool or make_test_archive not built";
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
    // With 900-second files, two hours from 09:00 give four records an hour, so 09:00, 09:15,
    // 09:30 and 09:45 start records. The path is the same on each call, so a test calls this once.
    std::string Make(const std::string& arguments) {
        const std::string out = m_dir.Path() + "/archive";
        const std::string command = BinDir() + "/make_test_archive --out " + Quote(out) +
                                    " --tz Europe/Berlin --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900 "
                                    "--volumes 1 --cameras 2 --hours 2 " +
                                    arguments;
        // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_EQ(QuietShell(command), 0) << command;
        return out;
    }
    // Builds the command line without running it. The arguments go in as given, so callers quote
    // paths and times themselves.
    std::string Tool(const std::string& arguments) { return BinDir() + "/archive_tool " + arguments; }

    TempRegistry m_registry;
    commands_test::TempDir m_dir;
};

TEST_F(ArchiveToolCommandsTest, ProtectAtLevelOneMovesOneRecordAndReadOnlyRefuses) {
    const std::string out = Make("");
    const auto before = Listing(out);
    EXPECT_EQ(QuietShell(Tool("protect --read-only --camera 1 --time '02-09-26 09:00:00' " + Quote(out))), 1);
    // The order of the redirections matters: stderr goes to the captured pipe first, then stdout
    // alone is dropped. The other way round nothing would be captured.
    EXPECT_EQ(program_run::Output(Tool("protect --read-only --camera 1 --time '02-09-26 09:00:00' " + Quote(out)) + " 2>&1 >/dev/null"),
              "failed: ProtectRecord Halvik_FS::PROTECT error\n");
    EXPECT_EQ(Diff(before, Listing(out)), Set{});

    ASSERT_EQ(QuietShell(Tool("protect --camera 1 --time '02-09-26 09:00:00' " + Quote(out))), 0);
    Set changed = Diff(before, Listing(out));
    // The folder's own entry is not what is tested; erase does nothing if it was not reported.
    changed.erase("VIDEO/PROTECTED");
    // Hour folder "02-09-26 09" and file "1._01" are joined with a space to name the file in
    // PROTECTED. Any further path in the set would mean that a second record or an index was
    // touched.
    EXPECT_EQ(changed, (Set{"VIDEO/02-09-26 09/1._01", "VIDEO/02-09-26 09/1._01.protected",
                            "VIDEO/PROTECTED/02-09-26 09 1._01"}));
}

TEST_F(ArchiveToolCommandsTest, BookmarkWritesOneLfLine) {
    const std::string out = Make("");
    ASSERT_EQ(QuietShell(Tool("bookmark --camera 2 --unprotected --comment 'a\\b' --time '02-09-26 09:10:00' --time2 "
                              "'02-09-26 09:20:00' " + Quote(out))),
              0);
    const std::string bkm = out + "/VIDEO/PROTECTED/02-09-26 09-10-00_02.bkm";
    ASSERT_TRUE(std::filesystem::exists(bkm));
    const std::string od = program_run::Output("od -c " + Quote(bkm));
    EXPECT_EQ(od.find("\\r"), std::string::npos) << od;
    const auto bytes = catalogue_test::ReadBytes(bkm);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
    const auto first = Listing(out);
    // The first rewrite may change the file that the bookmark command appended; the second starts
    // from the rewritten state and must change nothing.
    ASSERT_EQ(QuietShell(Tool("write-bookmarks " + Quote(out))), 0);
    const auto second = Listing(out);
    ASSERT_EQ(QuietShell(Tool("write-bookmarks " + Quote(out))), 0);
    EXPECT_EQ(Diff(second, Listing(out)), Set{});
    // Rewritten whole: still the one line (its video flag is the live answer now).
    EXPECT_EQ(Diff(first, second), Set{"VIDEO/PROTECTED/02-09-26 09-10-00_02.bkm"});
    const auto rewritten = catalogue_test::ReadBytes(bkm);
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 1);
    EXPECT_NE(std::string(rewritten.begin(), rewritten.end()).find("is_exists_video_in_archive<1>"), std::string::npos);
}

TEST_F(ArchiveToolCommandsTest, ReindexNeedsMaintenanceAndKeepsEveryRecordFile) {
    const std::string out = Make("--faults all");
    const auto before = Listing(out);
    // Exit code 2 is the refusal for the missing --maintenance, distinct from the 1 of a command
    // that failed.
    EXPECT_EQ(QuietShell(Tool("reindex " + Quote(out))), 2);
    EXPECT_EQ(Diff(before, Listing(out)), Set{});

    ASSERT_EQ(QuietShell(Tool("reindex --maintenance " + Quote(out))), 0);
    const auto after = Listing(out);
    for (const auto& [path, content] : before) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Names without "._" are not compared, as a reindex may rewrite them, and neither are the
        // ".protected" files beside the records.
        if (name.find("._") == std::string::npos || name.find(".protected") != std::string::npos) continue;
        const auto found = after.find(path);
        ASSERT_NE(found, after.end()) << path;
        EXPECT_EQ(found->second, content) << path;
    }
    int indexes = 0;
    for (const auto& [path, content] : after) {
        // The length test comes first: for a shorter path size() - 4 would wrap round and compare
        // would throw.
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".idx") != 0 || path.find("INDEX/") == std::string::npos)
            continue;
        ++indexes;
        const auto answer = catalogue_test::Oracle("idx", out + "/" + path);
        EXPECT_TRUE(answer.value("ok", false)) << path << " " << answer.dump();
        EXPECT_FALSE(answer["records"].empty()) << path;
    }
    // Without this the loop above would pass on an archive that has no index at all.
    EXPECT_GT(indexes, 0);
}

// Everything `find` and `sha256sum` see of the archive: names, sizes, modification times and
// contents.
std::string Snapshot(const std::string& root) {
    // Modification times catch a file rewritten with the same bytes, and those of folders catch
    // one created and removed again. The C locale fixes the order, and the zero-separated list
    // keeps names with spaces whole.
    return program_run::Output("cd " + Quote(root) +
                               " && find . -printf '%p %s %T@\\n' | LC_ALL=C sort && find . -type f -print0 | "
                               "LC_ALL=C sort -z | xargs -0 sha256sum");
}

// A command that names a time it cannot mean is refused with its own text and changes nothing.
TEST_F(ArchiveToolCommandsTest, CommandWithoutAUsableTimeIsRefusedAndChangesNothing) {
    // The extras give unprotect, unhide and unbookmark something they could wrongly change.
    const std::string out = Make("--extras protected,hidden,bookmark");
    const std::string before = Snapshot(out);
    // If find failed, every snapshot could be the same empty text and the comparisons below would
    // prove nothing.
    ASSERT_NE(before.find("._"), std::string::npos);
    const std::string good = "'02-09-26 09:20:00'";
    const std::vector<std::pair<std::string, std::string>> badTimes = {
        {"empty", "--time ''"},
        {"blank", "--time ' '"},
        {"31 February", "--time '31-02-26 09:12:00'"},
        {"day 32", "--time '32-09-26 09:12:00'"},
        {"zero", "--time 0"},
        {"none", ""},
    };
    struct Verb {
        std::string name;
        std::string error;
        bool period;  // takes --time2 as well
    };
    const std::vector<Verb> verbs = {
        {"delete", "DeleteRecord error", false},
        {"protect", "ProtectRecord Halvik_FS::PROTECT error", false},
        {"unprotect", "ProtectRecord Halvik_FS::UNPROTECT error", false},
        {"hide", "ProtectRecord Halvik_FS::HIDE error", false},
        {"unhide", "ProtectRecord Halvik_FS::UNHIDE error", false},
        {"bookmark", "BookmarkRecords Halvik_FS::BOOKMARK error", true},
        {"unbookmark", "BookmarkRecords Halvik_FS::UNBOOKMARK error", false},
        {"unbookmark-period", "BookmarkRecords Halvik_FS::UNBOOKMARK_PERIOD error", true},
    };
    for (const auto& verb : verbs) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& [name, argument] : badTimes) {
            // A verb with a period gets each bad time twice, once as its start and once as its
            // end, with a good time on the other side: 12 rows instead of 6.
            rows.emplace_back(name, argument + (verb.period ? " --time2 " + good : ""));
            if (verb.period) {
                std::string end = argument;
                // "--time 0" becomes "--time2 0"; 7 is the length of "--time ". The row without a
                // time stays empty, so there --time2 is left out.
                if (end.rfind("--time ", 0) == 0) end = "--time2 " + end.substr(7);
                rows.emplace_back(name + " end", "--time " + good + " " + end);
            }
        }
        for (const auto& [name, arguments] : rows) {
            const std::string command = Tool(verb.name + " --camera 1 " + arguments + " " + Quote(out));
            EXPECT_EQ(program_run::Output(command + " 2>&1 >/dev/null; echo \"exit $?\""),
                      "failed: " + verb.error + "\nexit 1\n")
                << verb.name << " " << name;
            EXPECT_EQ(Snapshot(out), before) << verb.name << " " << name;
        }
    }
    // The same commands with a real time still work.
    EXPECT_EQ(QuietShell(Tool("protect --camera 1 --time " + good + " " + Quote(out))), 0);
    // Shows that the refusals came from the times, not from the camera or the archive, and that
    // Snapshot does notice a change.
    EXPECT_NE(Snapshot(out), before);
}

}  // namespace
