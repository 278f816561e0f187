// archive_tool and make_test_archive as a person runs them: the mounted catalogue against the
// writer's manifest (compared in Python), and the proof that mounting, reading every camera and
// firing the timers change nothing below the archive root (find + sha256sum + strace).
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;
using program_run::Shell;

using engine_test::kVideoKey;
using engine_test::SetNumber;
using engine_test::TempFolder;

// The script takes a subcommand first: compare, catalogue and kept set a manifest against a
// result, strace searches a trace for writes below the archive root.
std::string Checks() {
    return program_run::SourceDir() + "/tests/filesystem/engine/engine_checks.py";
}

// Each test builds its own archive with Make, runs the tool through the shell and judges the
// result from outside, by text, files or the Python script.
class ArchiveToolTest : public ::testing::Test {
protected:
    // The tools are child processes and inherit TZ from here; tzset makes this process follow the
    // same zone.
    void SetUp() override {
        if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
            GTEST_SKIP() << "archive_tool or make_test_archive not built";
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    // Leaves TZ unset, so a later test in this process does not run in Berlin time by accident.
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
    // Uses EXPECT because a method that returns a value cannot use ASSERT; after a failed writer
    // the test goes on and the path is still returned. At 900 seconds a file, each camera gets
    // four files an hour.
    std::string Make(const std::string& out, const std::string& arguments) {
        const std::string command = BinDir() + "/make_test_archive --out " + Quote(out) +
                                    " --tz Europe/Berlin --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900 " + arguments;
        EXPECT_EQ(Shell(command), 0) << command;
        return out;
    }
    // Only builds the command line. The caller quotes the paths, adds redirections and passes it
    // to Shell or Output.
    std::string Tool(const std::string& arguments) { return BinDir() + "/archive_tool " + arguments; }

    TempRegistry registry;
    TempFolder folder;
};

TEST_F(ArchiveToolTest, AsyncMountMatchesTheManifestOnOneVolume) {
    const std::string out = Make(folder.Path() + "/one", "--volumes 1 --cameras 3 --hours 3 --extras hidden,settings");
    const std::string json = folder.Path() + "/tool.json";
    ASSERT_EQ(Shell(Tool("mount --async --json " + Quote(out) + " > " + Quote(json))), 0);
    // Output returns only text, so the echo carries the script's status in it. Comparing the whole
    // text also demands that the script printed nothing.
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " compare " + Quote(out + "/manifest.json") + " " + Quote(json) + "; echo rc=$?"), "rc=0\n");
}

TEST_F(ArchiveToolTest, AsyncMountPrintsProgressAndState) {
    // Volumes are joined with "|" into one argument; without Quote the shell would take the bar as
    // a pipe.
    const std::string out = Make(folder.Path() + "/two", "--volumes 2 --cameras 2 --hours 4");
    // Progress goes to stderr, the state to stdout; both are flushed line by line, so they interleave in order.
    const std::string text = Output(Tool("mount --async " + Quote(out + "/vol1|" + out + "/vol2") + " 2>&1"));
    // The four lines are searched as one block, so a missing, extra or reordered line between them
    // fails the test.
    EXPECT_NE(text.find("progress 10\nprogress 90\nprogress 100\nstate 2\n"), std::string::npos) << text;
    const std::string json = folder.Path() + "/tool.json";
    ASSERT_EQ(Shell(Tool("mount --async --json " + Quote(out + "/vol1|" + out + "/vol2") + " > " + Quote(json))), 0);
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " compare " + Quote(out + "/manifest.json") + " " + Quote(json) + "; echo rc=$?"), "rc=0\n");
}

TEST_F(ArchiveToolTest, SameArgumentsGiveTheSameBytes) {
    const std::string arguments = "--volumes 2 --cameras 2 --hours 2 --faults all --extras hidden,settings --index-mix 1:1:1";
    Make(folder.Path() + "/a", arguments);
    Make(folder.Path() + "/b", arguments);
    const auto a = engine_test::ReadBytes(folder.Path() + "/a/manifest.json");
    // ReadBytes gives an empty vector for a file it cannot open, so two missing manifests would
    // otherwise compare equal.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, engine_test::ReadBytes(folder.Path() + "/b/manifest.json"));
}

// Records carry their day and the UTC milliseconds; the times below are written out by hand from
// the writer's start (09:00 Berlin summer time is 07:00 UTC, 1788332400000 ms).
TEST_F(ArchiveToolTest, RecordsPrintTheirDateLocalTimeAndUtcMs) {
    // At one frame a second a 900-second file holds frames 0 to 899, so its last frame is at
    // 09:14:59 and not 09:15:00: 1788332400000 + 899000 = 1788333299000.
    const std::string out = Make(folder.Path() + "/rec", "--volumes 1 --cameras 1 --hours 1");
    const std::string text = Output("TZ=Europe/Berlin " + Tool("records --camera 1 " + Quote(out) + " 2>/dev/null"));
    const std::string first = "record 1 2026-09-02 09:00:00.000 utc_ms=1788332400000 2026-09-02 09:14:59.000 "
                              "utc_ms=1788333299000 " + out + "/VIDEO/02-09-26 09/1._01\n";
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_EQ(text.find("0000-00-00"), std::string::npos) << text;
    // The prefix overrides the fixture's TZ for this run alone. The instant stays 07:00 UTC, which
    // is 12:30 at +5:30, so only the local text may differ.
    const std::string kolkata = Output("TZ=Asia/Kolkata " + Tool("records --camera 1 " + Quote(out) + " 2>/dev/null"));
    EXPECT_NE(kolkata.find("record 1 2026-09-02 12:30:00.000 utc_ms=1788332400000 "), std::string::npos) << kolkata;
}

// --- the no-change proof, one archive per fault variant and one with all of them ---

bool StraceWorks() { return Shell("strace -f -o /dev/null true > /dev/null 2>&1") == 0; }

// The parameter is the value given to --faults, so each fault has its own archive and its own test
// result.
class NoChangeProof : public ArchiveToolTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(NoChangeProof, MountReadTimersChangeNothing) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace processes in this sandbox; the proof needs it";
    const std::string out = Make(folder.Path() + "/archive",
                                 "--volumes 2 --cameras 2 --hours 3 --extras hidden,settings --faults " + GetParam());
    // These settings must be in place before the tool starts. They give the mount occasion to
    // write: a maintenance run with IndexRebuilding set does change its archive, as
    // ProofSeesTheWritesOfMaintenance shows.
    SetNumber(kVideoKey, "IndexRebuilding", 1);
    SetNumber(kVideoKey, "CheckLostFolders", 1);
    properties::ReadWriteConfig(kVideoKey).SetString("TempWritingDir", out + "/vol1/VIDEO");
    // Path, size, modification time and change time. The change time also betrays a rewrite that
    // put the old modification time back. Access time is left out because reading may move it, and
    // sort is needed because find promises no order.
    const std::string listing = "find " + Quote(out) + " -printf '%p %s %T@ %C@\\n' | sort";
    // Names are passed with zero bytes between them, since hour folders such as "02-09-26 09" hold
    // a space.
    const std::string sums = "find " + Quote(out) + " -type f -print0 | sort -z | xargs -0 sha256sum";
    // Both snapshots are taken after the writer has finished and before the tool starts, so a
    // difference can come only from the run between.
    const std::string listingBefore = Output(listing);
    const std::string sumsBefore = Output(sums);
    const std::string log = folder.Path() + "/strace.log";
    const std::string json = folder.Path() + "/tool.json";
    // LeakSanitizer cannot run under ptrace; the other checks stay on.
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 strace -f -o " + Quote(log) +
        " -e trace=open,openat,creat,close,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,utimensat,"
        "setxattr,lsetxattr,fsetxattr,ftruncate,truncate " +
        Tool("mount --read-all --fire-timers --json " + Quote(out + "/vol1|" + out + "/vol2")) + " > " + Quote(json);
    ASSERT_EQ(Shell(command), 0) << command;
    // The listing and the sums compare end states; the trace check below also covers a change that
    // was undone before the tool ended.
    EXPECT_EQ(Output(listing), listingBefore);
    EXPECT_EQ(Output(sums), sumsBefore);
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " strace " + Quote(log) + " " + Quote(out) + "; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " catalogue " + Quote(out + "/manifest.json") + " " + Quote(json) + "; echo rc=$?"), "rc=0\n");
}

// The names come from the writer's own list, so a fault added there gets its proof without an edit
// here.
std::vector<std::string> FaultVariants() {
    std::vector<std::string> variants{"all"};
    for (const std::string& fault : archive_writer::FaultNames()) variants.push_back(fault);
    return variants;
}

INSTANTIATE_TEST_SUITE_P(EveryFault, NoChangeProof, ::testing::ValuesIn(FaultVariants()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "orphan-idx" becomes "orphan_idx". Names must stay distinct after
                             // this, so two faults may not differ in punctuation alone.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The proof must be able to fail: the same run at the maintenance level writes, and both the
// listing and the strace check see it.
TEST_F(ArchiveToolTest, ProofSeesTheWritesOfMaintenance) {
    // Without a working trace the last check could not tell a writing run from a quiet one.
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace processes in this sandbox; the proof needs it";
    const std::string out = Make(folder.Path() + "/archive", "--volumes 1 --cameras 1 --hours 2 --faults orphan-idx,empty-hour");
    SetNumber(kVideoKey, "IndexRebuilding", 1);
    const std::string listing = "find " + Quote(out) + " -printf '%p %s %T@ %C@\\n' | sort";
    const std::string before = Output(listing);
    const std::string log = folder.Path() + "/strace.log";
    ASSERT_EQ(Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -o " + Quote(log) +
                    " -e trace=open,openat,creat,close,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,"
                    "utimensat,setxattr,lsetxattr,fsetxattr,ftruncate,truncate " +
                    Tool("mount --maintenance " + Quote(out)) + " > /dev/null"),
              0);
    EXPECT_NE(Output(listing), before);
    // Exactly 1 is expected, where the proof expects 0; a shell that cannot find python3 gives 127
    // and does not pass.
    EXPECT_EQ(Shell("python3 " + Quote(Checks()) + " strace " + Quote(log) + " " + Quote(out) + " > /dev/null"), 1);
}

// Runs maintenance over an archive with every fault, then checks that the record files survived
// and that a later plain mount agrees with the manifest.
TEST_F(ArchiveToolTest, MaintenanceLosesNoRecordFile) {
    const std::string out = Make(folder.Path() + "/archive", "--volumes 2 --cameras 2 --hours 3 --extras hidden --faults all");
    SetNumber(kVideoKey, "IndexRebuilding", 1);
    SetNumber(kVideoKey, "CheckLostFolders", 1);
    const std::string json = folder.Path() + "/tool.json";
    ASSERT_EQ(Shell(Tool("mount --maintenance --fire-timers --json " + Quote(out + "/vol1|" + out + "/vol2") + " > " +
                       Quote(json))),
              0);
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " kept " + Quote(out + "/manifest.json") + " " + Quote(out) + "; echo rc=$?"), "rc=0\n");
    // The foreign folder stays whatever it holds; the empty hour folder goes.
    EXPECT_TRUE(std::filesystem::exists(out + "/vol1/VIDEO/Backup/1._01"));
    // Hour folders are named day-month-year, so this is 2026-09-01, a day before the writer's
    // start: no regular recording belongs in it.
    EXPECT_FALSE(std::filesystem::exists(out + "/vol1/VIDEO/01-09-26 09"));
    // The fallback of -1 keeps a missing value apart from a stored 0, so this proves the run reset
    // the request set above.
    EXPECT_EQ(engine_test::GetNumber(kVideoKey, "IndexRebuilding", -1), 0);
    // A second, ordinary mount lists what the manifest lists.
    ASSERT_EQ(Shell(Tool("mount --json " + Quote(out + "/vol1|" + out + "/vol2") + " > " + Quote(json))), 0);
    // The plain mount has overwritten the JSON of the maintenance run, so this judges what is left
    // on disk and not what maintenance reported.
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " compare " + Quote(out + "/manifest.json") + " " + Quote(json) + "; echo rc=$?"), "rc=0\n");
}

}  // namespace
