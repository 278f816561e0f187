// archive_tool names each mistake on stderr with a non-zero status, and answers --help on stdout.
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

// One row is one run of archive_tool. Both text fields are looked for as substrings, and an empty
// string is found at position 0 of whatever was printed, so "" lets that stream pass unchecked.
struct MistakeRow {
    const char* name;
    // Pasted into a shell line as it stands, so a value with a space needs its own single quotes
    // in the row, as the times have.
    const char* arguments;  // "@" stands for the archive folder
    int status;
    const char* stdoutHas;  // "" = stdout says nothing of it
    const char* stderrHas;
};

// The rows share one archive, built before the first of them, and differ only in arguments and
// expectations.
class ArchiveToolMistakes : public ::testing::TestWithParam<MistakeRow> {
protected:
    // When the programs are missing this returns with s_folder still null; the test body repeats
    // the same check before it touches the folder, and must keep doing so.
    static void SetUpTestSuite() {
        if (!program_run::HavePrograms({"archive_tool", "make_test_archive"})) return;
        s_folder = std::make_unique<engine_test::TempFolder>();
        s_archive = s_folder->Path() + "/archive";
        // Two cameras and the single hour from 09:00 on 2026-09-02: this is why camera 9 and the
        // day 2026-09-03 are absent in the rows below, while 09:20 is found.
        const std::string command = BinDir() + "/make_test_archive --out " + Quote(s_archive) +
                                    " --tz Europe/Berlin --start '2026-09-02 09:00:00' --fps 1 --file-seconds 900"
                                    " --cameras 2 --hours 1 > /dev/null 2>&1";
        ASSERT_EQ(program_run::Shell(command), 0);
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    static std::unique_ptr<engine_test::TempFolder> s_folder;
    static std::string s_archive;
};
std::unique_ptr<engine_test::TempFolder> ArchiveToolMistakes::s_folder;
std::string ArchiveToolMistakes::s_archive;

TEST_P(ArchiveToolMistakes, NamedOnStderrWithItsStatus) {
    if (!program_run::HavePrograms({"archive_tool", "make_test_archive"})) GTEST_SKIP() << "tools not built";
    const MistakeRow& row = GetParam();
    std::string arguments = row.arguments;
    // Each search starts again at the front, so the loop ends only if the quoted archive path has
    // no "@" of its own.
    for (std::size_t at; (at = arguments.find('@')) != std::string::npos;) arguments.replace(at, 1, Quote(s_archive));
    const std::string err = s_folder->Path() + "/err.txt";
    int status = 0;
    const std::string out =
        Output("TZ=Europe/Berlin " + BinDir() + "/archive_tool " + arguments + " 2> " + Quote(err), &status);
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The status is in the form wait() gives, not the plain exit code; WEXITSTATUS means something
    // only once WIFEXITED holds, so this has to stop the test.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), row.status) << message;
    EXPECT_NE(out.find(row.stdoutHas), std::string::npos) << out;
    EXPECT_NE(message.find(row.stderrHas), std::string::npos) << message;
    // A row with status 0 has "" as its stderr text, which the search above accepts whatever was
    // printed; silence needs this exact comparison.
    if (row.status == 0) {
        EXPECT_EQ(message, "");
    }
}

// Status 2 goes with arguments the tool cannot understand, status 1 with well-formed requests for
// something that is not there. In TimeInUtc, 07:20 UTC is 09:20 in Berlin summer time, 20 minutes
// after the start: 1788332400000 + 1200000 = 1788333600000.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchiveToolMistakes,
    ::testing::Values(
        MistakeRow{"Help", "--help", 0, "read", ""},
        MistakeRow{"ShortHelp", "-h", 0, "mask", ""},
        MistakeRow{"HelpNamesCommandVerbs", "--help", 0, "unbookmark-period", ""},
        MistakeRow{"HelpNamesTimes", "--help", 0, "YYYY-MM-DD HH:MM:SS", ""},
        MistakeRow{"HelpNamesExitStatus", "--help", 0, "Exit status", ""},
        MistakeRow{"ReadHelp", "read --help", 0, "--camera N", ""},
        MistakeRow{"UnknownOption", "cameras --channel 1 @", 2, "", "unknown option '--channel'"},
        MistakeRow{"OldCameraOptionGone", "read @ --cam 1 first", 2, "", "unknown option '--cam'"},
        MistakeRow{"UnknownVerb", "camera @", 2, "", "unknown verb 'camera'"},
        MistakeRow{"MissingPath", "cameras /nonexistent", 1, "", "'/nonexistent' does not exist"},
        MistakeRow{"ReadMissingPath", "read /nonexistent --camera 1 first", 1, "", "'/nonexistent' does not exist"},
        MistakeRow{"UnknownCamera", "intervals --camera 9 @", 1, "", "camera 9 is not in the archive"},
        MistakeRow{"UnknownCameraInList", "days --channels 1,9 @", 1, "", "camera 9 is not in the archive"},
        MistakeRow{"ReadUnknownCamera", "read @ --camera 9 first", 1, "", "camera 9"},
        MistakeRow{"DayWithoutRecordings", "intervals --camera 1 --day 2026-09-03 @", 1, "", "2026-09-03"},
        MistakeRow{"BadDay", "intervals --camera 1 --day 03.09.2026 @", 2, "", "03.09.2026"},
        MistakeRow{"TimeOutsideRecordings", "read @ --camera 1 time '2026-09-03 09:20:00'", 1, "",
                   "\"2026-09-03 09:20:00\""},
        MistakeRow{"TimeInTheOldForm", "read @ --camera 1 time '02-09-26 09:20:00'", 2, "", "\"02-09-26 09:20:00\""},
        MistakeRow{"TimeInUtc", "read @ --camera 1 time '2026-09-02 07:20:00Z'", 0,
                   "time=2026-09-02 09:20:00.000 utc_ms=1788333600000 ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
