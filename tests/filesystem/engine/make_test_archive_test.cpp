// make_test_archive refuses what it cannot do well, in words on stderr with status 1: a folder it
// cannot write, a zone that does not exist, an archive already at the destination.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

struct RefusalRow {
    const char* name;
    const char* out;        // "@" stands for a fresh folder of the test
    const char* arguments;  // besides --out
    bool archiveFirst;      // write a good archive at the destination before
    const char* named;      // the message names this
};

class MakeTestArchiveRefuses : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(MakeTestArchiveRefuses, WithStatusOneAndTheReason) {
    if (!program_run::HavePrograms({"make_test_archive"})) GTEST_SKIP() << "make_test_archive not built";
    const RefusalRow& row = GetParam();
    engine_test::TempFolder folder;
    std::string out = row.out;
    if (out == "@") out = folder.Path() + "/archive";
    const std::string tool = BinDir() + "/make_test_archive --out " + Quote(out) + " --cameras 1 --hours 1 --fps 1 ";
    if (row.archiveFirst) {
        ASSERT_EQ(program_run::Shell(tool + "> /dev/null 2>&1"), 0);
    }
    const std::string err = folder.Path() + "/err.txt";
    int status = 0;
    const std::string stdoutText = Output(tool + row.arguments + " 2> " + Quote(err), &status);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(stdoutText, "");
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find(row.named), std::string::npos) << message;
    EXPECT_EQ(message.find("terminate"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MakeTestArchiveRefuses,
    ::testing::Values(RefusalRow{"PseudoFileSystem", "/proc/x", "", false, "/proc/x"},
                      RefusalRow{"UnknownZone", "@", "--tz Mars/Olympus", false, "Mars/Olympus"},
                      RefusalRow{"ExistingArchive", "@", "--hours 2", true, "already"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
