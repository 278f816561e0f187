// archive_tool and srcinfo on an archive where an index file is a FIFO, a link to /dev/zero or a
// folder: they finish at once instead of waiting on the FIFO for ever; and mounting an archive
// whose settings are already in place writes no settings.
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Quote;
using program_run::Shell;

namespace fs = std::filesystem;
using engine_test::TempFolder;

// A file that cannot be opened gives an empty string rather than an error, so an empty result may
// mean either an empty or an unreadable file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Says which index files are replaced: fastIndex.index by itself, or the hour .idx files after
// fastIndex.index has been removed, so that no answer can come from it.
enum class Which { FastIndex, HourIndexes };

// The label becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct KindRow {
    const char* label;
    Which which;
    const char* kind;  // fifo, devzero, folder
};

// The old file goes first, because neither mkfifo nor create_symlink replaces an existing path.
// Opening a FIFO to read blocks until a writer comes, /dev/zero never reaches an end, and a folder
// can be opened but not read as a file. Any kind other than the first two names makes a folder.
void PutInPlace(const std::string& path, const std::string& kind) {
    fs::remove(path);
    if (kind == "fifo") ::mkfifo(path.c_str(), 0600);
    else if (kind == "devzero") fs::create_symlink("/dev/zero", path);
    else fs::create_directory(path);
}

// Makes a small real archive for each row, then swaps its index files for the odd kind before the
// tool under test is run on it.
class OddIndexFiles : public ::testing::TestWithParam<KindRow> {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so a build without these
        // programs does not count as a failure.
        if (!program_run::HavePrograms({"archive_tool", "make_test_archive", "srcinfo"}))
            GTEST_SKIP() << "archive_tool, srcinfo or make_test_archive not built";
        archive = folder.Path() + "/archive";
        const std::string make = BinDir() + "/make_test_archive --out " + Quote(archive) +
                                 " --tz UTC --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900 --volumes 1 --cameras 1 "
                                 "--hours 2";
        ASSERT_EQ(Shell(make + " > /dev/null"), 0) << make;
        const std::string index = archive + "/VIDEO/INDEX";
        ASSERT_TRUE(fs::is_directory(index));
        if (GetParam().which == Which::FastIndex) {
            PutInPlace(index + "/fastIndex.index", GetParam().kind);
        } else {
            fs::remove(index + "/fastIndex.index");
            // The names are collected before any file is replaced. The replacements keep the .idx
            // ending, and changing a folder while iterating over it leaves open which entries the
            // iterator still returns.
            std::vector<std::string> hours;
            for (const auto& entry : fs::directory_iterator(index))
                if (entry.path().extension() == ".idx") hours.push_back(entry.path().string());
            // Without an hour file nothing would be replaced, and the tests would pass without
            // having tried an odd file.
            ASSERT_FALSE(hours.empty());
            for (const auto& hour : hours) PutInPlace(hour, GetParam().kind);
        }
    }

    // Runs a tool under a time limit; false when the limit ended it.
    bool FinishesAtOnce(const std::string& arguments) {
        const std::string command = "timeout 60 " + BinDir() + "/" + arguments + " > /dev/null 2>&1";
        // timeout exits with 124 when it has to end the program. Any other status counts as
        // finished, including an error from the tool, since the test is about not hanging and not
        // about the answer.
        return Shell(command) != 124;
    }

    TempRegistry registry;
    TempFolder folder;
    std::string archive;
};

TEST_P(OddIndexFiles, ArchiveToolIntervalsFinishes) {
    EXPECT_TRUE(FinishesAtOnce("archive_tool intervals --camera 1 " + Quote(archive)));
}

TEST_P(OddIndexFiles, SrcinfoFinishes) { EXPECT_TRUE(FinishesAtOnce("srcinfo " + Quote(archive))); }

// Three kinds for each of the two index choices give six rows, and each row runs both tests above,
// so twelve runs in all. The lambda names them by label instead of by number.
INSTANTIATE_TEST_SUITE_P(Table, OddIndexFiles,
                         ::testing::Values(KindRow{"FastIndexFifo", Which::FastIndex, "fifo"},
                                           KindRow{"FastIndexDevZero", Which::FastIndex, "devzero"},
                                           KindRow{"FastIndexFolder", Which::FastIndex, "folder"},
                                           KindRow{"HourIndexFifo", Which::HourIndexes, "fifo"},
                                           KindRow{"HourIndexDevZero", Which::HourIndexes, "devzero"},
                                           KindRow{"HourIndexFolder", Which::HourIndexes, "folder"}),
                         [](const ::testing::TestParamInfo<KindRow>& info) { return std::string(info.param.label); });

// A second mount finds every setting it would write already there: no settings document is
// opened for writing, synced or renamed.
TEST(SettingsWrites, MountOnAnUnchangedStoreWritesNoSettings) {
    if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
        GTEST_SKIP() << "archive_tool or make_test_archive not built";
    // Tracing may be forbidden, as in some containers. A trial run on a trivial command turns that
    // into a skip rather than a failure.
    if (Shell("strace -f -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempRegistry registry;
    TempFolder folder;
    const std::string archive = folder.Path() + "/archive";
    ASSERT_EQ(Shell(BinDir() + "/make_test_archive --out " + Quote(archive) +
                    " --tz UTC --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900 --volumes 1 --cameras 1 --hours 1 > /dev/null"),
              0);
    const std::string tool = BinDir() + "/archive_tool mount " + Quote(archive) + " > /dev/null 2>&1";
    // The first mount runs untraced and may write whatever settings are missing. The traced one
    // after it is the second mount that the test is about.
    ASSERT_EQ(Shell(tool), 0);
    const std::string log = folder.Path() + "/strace.log";
    // The leak check of an AddressSanitizer build does not work under ptrace and would make the
    // tool fail, so it is switched off. The -f option follows threads and child processes as well.
    ASSERT_EQ(Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -o " + Quote(log) + " -e trace=fsync,rename,renameat,renameat2,openat " +
                    tool),
              0);
    const std::string trace = ReadText(log);
    // An empty trace would also give zero writes, so it must be ruled out before the count means
    // anything.
    ASSERT_FALSE(trace.empty());
    std::istringstream lines(trace);
    std::string line;
    int writes = 0;
    while (std::getline(lines, line)) {
        // Opens for reading and files elsewhere, such as libraries or the archive itself, do not
        // matter; a line counts when it names the settings folder.
        if (line.find(registry.Folder()) == std::string::npos) continue;
        // The lock file may be opened for writing on each mount without any setting being changed,
        // so it is left out.
        const bool opensForWriting = line.find("openat") != std::string::npos &&
                                     (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos) &&
                                     line.find("/.lock") == std::string::npos;
        const bool renames = line.find("rename") != std::string::npos;
        if (opensForWriting || renames) {
            ++writes;
            // Records the offending call and carries on, so that one run shows every such line and
            // not just the first.
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(writes, 0);
}

// A command that rewrites index files leaves each with the mode it had, and no temporary.
TEST(CommandRewrites, KeepTheModeOfTheIndexFiles) {
    if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
        GTEST_SKIP() << "archive_tool or make_test_archive not built";
    TempRegistry registry;
    TempFolder folder;
    ::setenv("TZ", "Europe/Berlin", 1);
    const std::string archive = folder.Path() + "/archive";
    ASSERT_EQ(Shell(BinDir() + "/make_test_archive --out " + Quote(archive) +
                    " --tz Europe/Berlin --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900 --volumes 1 --cameras 2 "
                    "--hours 2 --extras hidden > /dev/null"),
              0);
    // The list is taken before the commands run, so it holds the files that existed then; index
    // files a command adds later are not checked for their mode.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(archive + "/VIDEO")) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".idx" || ext == ".index" || ext == ".data")) files.push_back(entry.path().string());
    }
    ASSERT_FALSE(files.empty());
    std::vector<std::string> before;
    for (const auto& file : files) {
        // 0640 differs from the 0644 that a new file gets under the common umask 022 and from the
        // 0600 of mkstemp, so a rewrite through a new file that did not carry the mode over would
        // show.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        before.push_back(ReadText(file));
    }
    const std::string tool = BinDir() + "/archive_tool ";
    // The time is local. The tool inherits the TZ set above, so 09:00:00 is the same instant as
    // the archive's start, where the first record lies.
    const std::string where = " --camera 1 --time '02-09-26 09:00:00' " + Quote(archive) + " > /dev/null 2>&1";
    EXPECT_EQ(Shell(tool + "hide" + where), 0);
    EXPECT_EQ(Shell(tool + "protect" + where), 0);
    ::unsetenv("TZ");
    int rewritten = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        ASSERT_EQ(::stat(files[i].c_str(), &st), 0) << files[i];
        // The mask drops the file type bits from st_mode and leaves the permission bits to
        // compare.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << files[i];
        if (ReadText(files[i]) != before[i]) ++rewritten;
    }
    // Files that were never touched keep their mode anyway. At least one must have new content, or
    // the checks above prove nothing about rewriting.
    EXPECT_GT(rewritten, 0);
    // Searches the whole archive and not just the listed files, since a temporary would have a
    // name of its own.
    for (const auto& entry : fs::recursive_directory_iterator(archive))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
