// make_test_archive --start takes the tools' one time form: "YYYY-MM-DD HH:MM:SS[.mmm]" as wall-clock
// time of the archive's zone (--tz), or UTC when it ends in Z; records start at the local hour
// that holds it. Expected instants come from Python's zoneinfo.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

// A file that cannot be opened gives an empty string. In the manifest test that makes the JSON
// parser throw, so a missing manifest still fails the test.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct StartRow {
    const char* name;
    const char* tz;
    const char* start;
    int64_t firstBegin;  // UTC ms of the first record
};

class MakeTestArchiveStart : public ::testing::TestWithParam<StartRow> {};

TEST_P(MakeTestArchiveStart, FirstRecordBeginsAtTheLocalHourOfTheStart) {
    if (!program_run::HavePrograms({"make_test_archive"})) GTEST_SKIP() << "make_test_archive not built";
    const StartRow& row = GetParam();
    engine_test::TempFolder folder;
    const std::string out = folder.Path() + "/archive";
    int status = 0;
    // The caller's zone plays no part: local times are the archive's.
    Output("TZ=Asia/Tokyo " + Quote(BinDir() + "/make_test_archive") + " --out " + Quote(out) + " --tz " + row.tz +
               " --start " + Quote(row.start) + " --cameras 1 --hours 1 --fps 1 --file-seconds 900 2>&1",
           &status);
    // The status is the raw wait status, so WIFEXITED has to be checked before the exit code is
    // taken from it. The assertion ends the test here, before a manifest is read that may not
    // exist.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const nlohmann::json manifest = nlohmann::json::parse(Slurp(out + "/manifest.json"));
    // Cameras are keyed by their number as text, and at() throws on a missing key instead of
    // adding an empty one.
    EXPECT_EQ(manifest.at("cameras").at("1").at(0).at("begin").get<int64_t>(), row.firstBegin);
}

// 1788332400000 is 07:00 UTC on 2 September 2026, which is 09:00 in Berlin; 07:59:59.999Z still
// belongs to that hour. Kolkata is 5:30 ahead, so 12:30 there falls in the local hour from 12:00,
// which is 06:30 UTC, 1800000 ms earlier. The repeated Berlin hour gives 01:00 UTC; its first pass
// would begin at 00:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Rows, MakeTestArchiveStart,
    ::testing::Values(StartRow{"BerlinLocal", "Europe/Berlin", "2026-09-02 09:00:00", 1788332400000},
                      StartRow{"BerlinLocalMidHour", "Europe/Berlin", "2026-09-02 09:30:15.250", 1788332400000},
                      StartRow{"UtcWithZ", "Europe/Berlin", "2026-09-02 07:00:00Z", 1788332400000},
                      StartRow{"IsoUtc", "Europe/Berlin", "2026-09-02T07:59:59.999Z", 1788332400000},
                      StartRow{"UtcZone", "UTC", "2026-09-02 07:00:00", 1788332400000},
                      StartRow{"KolkataHalfHour", "Asia/Kolkata", "2026-09-02 12:30:00", 1788330600000},
                      // The hour the clocks repeat reads as its later pass, as the player reads it.
                      StartRow{"BerlinRepeatedHour", "Europe/Berlin", "2026-10-25 02:30:00", 1792890000000}),
    [](const auto& info) { return std::string(info.param.name); });

// A start time that must be refused, with a piece of text the error message has to contain, so
// that each kind of mistake gets its own explanation.
struct RefusedRow {
    const char* name;
    const char* tz;
    const char* start;
    const char* named;  // the message names this
};

class MakeTestArchiveRefusesStart : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(MakeTestArchiveRefusesStart, AsACommandLineMistake) {
    if (!program_run::HavePrograms({"make_test_archive"})) GTEST_SKIP() << "make_test_archive not built";
    const RefusedRow& row = GetParam();
    engine_test::TempFolder folder;
    const std::string out = folder.Path() + "/archive";
    const std::string err = folder.Path() + "/err.txt";
    int status = 0;
    // Output returns what the program prints on stdout, while stderr goes to a file, so the test
    // can tell that the message went to stderr and nothing to stdout.
    const std::string stdoutText = Output(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(out) + " --tz " +
                                              row.tz + " --start " + Quote(row.start) + " --cameras 1 --hours 1 2> " +
                                              Quote(err),
                                          &status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Exit code 2 stands for a mistake on the command line.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(stdoutText, "");
    const std::string message = Slurp(err);
    EXPECT_NE(message.find("--start"), std::string::npos) << message;
    EXPECT_NE(message.find(row.named), std::string::npos) << message;
    // The time has to be checked before the output folder is created, so that a refused call
    // leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The first two rows miss the seconds and the trailing Z of the T form. On 29 March 2026 Berlin's
// clocks go from 02:00 to 03:00, so 02:30 never occurs there, and February has no 30th. For plain
// words the message must repeat the input.
INSTANTIATE_TEST_SUITE_P(
    Rows, MakeTestArchiveRefusesStart,
    ::testing::Values(RefusedRow{"NoSeconds", "UTC", "2026-09-02 09:00", "YYYY-MM-DD HH:MM:SS"},
                      RefusedRow{"IsoWithoutZ", "UTC", "2026-09-02T09:00:00", "trailing Z"},
                      RefusedRow{"SkippedHour", "Europe/Berlin", "2026-03-29 02:30:00", "does not exist"},
                      RefusedRow{"NotADate", "UTC", "2026-02-30 09:00:00", "not a calendar date"},
                      RefusedRow{"Words", "UTC", "yesterday", "yesterday"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeTestArchiveHelp, NamesTheTimeForm) {
    if (!program_run::HavePrograms({"make_test_archive"})) GTEST_SKIP() << "make_test_archive not built";
    int status = 0;
    const std::string help = Output(Quote(BinDir() + "/make_test_archive") + " --help", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // These checks fix parts of the help text word for word, so a change of wording there has to
    // be made here too.
    EXPECT_NE(help.find("--start TIME"), std::string::npos) << help;
    EXPECT_NE(help.find("\"YYYY-MM-DD HH:MM:SS[.mmm]\", the wall-clock"), std::string::npos) << help;
    EXPECT_NE(help.find("UTC when it ends in Z"), std::string::npos) << help;
}

}  // namespace
