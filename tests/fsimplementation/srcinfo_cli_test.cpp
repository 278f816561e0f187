// srcinfo's command line: help on stdout, each mistake named on stderr, and plain video files
// opened as the player opens them (a clip made by ffmpeg here).
#include <sys/wait.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "program_run.h"
#include "source_fixture.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

// Runs the srcinfo program through a shell and checks its exit status, stdout and stderr apart.
// Each CliRow gives one argument string and what must come back; the parameterised test runs it
// and searches both streams for the expected pieces. A second test makes a short clip and lists it
// alone and through its folder. Both tests skip when srcinfo is not built.
struct CliRow {
    const char* name;
    const char* arguments;
    int status;
    const char* stdoutHas;
    const char* stderrHas;
};

class SrcinfoCommandLine : public ::testing::TestWithParam<CliRow> {};

TEST_P(SrcinfoCommandLine, AnswersOnTheRightStream) {
    if (!program_run::HavePrograms({"srcinfo"})) GTEST_SKIP() << "srcinfo not built";
    const CliRow& row = GetParam();
    source_test::TempFolder t;
    const std::string err = t / "err.txt";
    int status = 0;
    // Stderr goes to a file, which leaves only stdout for Output to return. The arguments are not
    // quoted as a whole: the shell splits them, and a row quotes its own values that contain
    // spaces.
    const std::string out = Output(Quote(BinDir() + "/srcinfo") + " " + row.arguments + " 2> " + Quote(err), &status);
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // WEXITSTATUS means something only if the process ended by exiting and not through a signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), row.status) << message;
    // An empty expected text is found at position 0, so a row with "" puts no demand on that
    // stream.
    EXPECT_NE(out.find(row.stdoutHas), std::string::npos) << out;
    EXPECT_NE(message.find(row.stderrHas), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SrcinfoCommandLine,
    ::testing::Values(CliRow{"Help", "--help", 0, "plain video", ""},
                      CliRow{"ShortHelp", "-h", 0, "Exit status", ""},
                      CliRow{"HelpNamesTimes", "--help", 0, "YYYY-MM-DD HH:MM:SS", ""},
                      CliRow{"UnknownOption", "--windw a b /tmp", 2, "", "unknown option '--windw'"},
                      CliRow{"MissingPath", "/nonexistent/archive", 1, "", "'/nonexistent/archive' does not exist"},
                      CliRow{"OldIsoWindow", "--window 2026-03-29T00:30:00 2026-03-29T01:30:00 /tmp", 2, "",
                             "\"2026-03-29T00:30:00\""},
                      CliRow{"WindowBackwards", "--window '2026-03-29 01:30:00Z' '2026-03-29 00:30:00Z' /tmp", 2, "",
                             "before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SrcinfoVideoFiles, ListsAPlainClipAndAFolderOfThem) {
    if (!program_run::HavePrograms({"srcinfo"})) GTEST_SKIP() << "srcinfo not built";
    if (program_run::QuietShell("command -v ffmpeg") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    source_test::TempFolder t;
    const std::string clip = t / "clips/door.mp4";
    ASSERT_EQ(program_run::QuietShell("mkdir -p " + Quote(t / "clips") +
                                      " && ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=5 -t 3 "
                                      "-c:v libx264 -pix_fmt yuv420p " + Quote(clip)),
              0);
    // The clip alone and its folder must give the same channel and times.
    for (const std::string& source : {clip, t / "clips"}) {
        int status = 0;
        // TZ=UTC fixes the local time, which is printed first, so the expected text holds whatever
        // the machine's zone.
        const std::string out = Output("TZ=UTC " + Quote(BinDir() + "/srcinfo") + " " + Quote(source) + " 2>/dev/null", &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << source << "\n" << out;
        EXPECT_NE(out.find("source video-files "), std::string::npos) << out;
        EXPECT_NE(out.find("\nchannel door door\n"), std::string::npos) << out;
        // Three seconds at five frames a second: the first frames are 200 ms apart.
        EXPECT_NE(out.find(" 1970-01-01 00:00:03.000 utc_ms=3000\n"), std::string::npos) << out;
        // The newline in front ties the match to the start of a line. Times count from 1970, so
        // the frame offsets 0, 200 and 400 ms are also the utc_ms values.
        EXPECT_NE(out.find("\nfirst 1970-01-01 00:00:00.000 utc_ms=0 1970-01-01 00:00:00.200 utc_ms=200 "
                           "1970-01-01 00:00:00.400 utc_ms=400\n"),
                  std::string::npos)
            << out;
    }
}

}  // namespace
