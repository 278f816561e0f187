// One instant, written once in the tools' time form (local time of TZ, or UTC with Z), selects
// the same recording in `archive_tool read`, `srcinfo --window`, `lv-export` and the player's
// window-less export in every zone. The expected record, frame and exported files come from the
// writer's manifest; the local texts are written out by hand.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.h"
#include "source_fixture.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

// 2026-09-02 08:20:30 UTC, inside one of twelve 15-minute records from 07:00 UTC.
constexpr int64_t kInstantMs = 1788337230000;
constexpr const char* kInstantUtc = "2026-09-02 08:20:30";  // for the manifest's expectation
// 2026-09-02 11:20:30 UTC, an hour after the last record ends.
constexpr int64_t kOutsideMs = 1788348030000;

struct ZoneRow {
    const char* zone;     // of the reading programs
    const char* writer;   // of the recorder
    const char* start;    // 07:00 UTC in the writer's wall clock
    const char* instant;  // kInstantMs in the zone's wall clock
    const char* outside;  // kOutsideMs in the zone's wall clock
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Record files under an export folder, as "<volume>/VIDEO/<hour>/<file>", sorted.
std::vector<std::string> RecordFiles(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code error;
    if (!fs::is_directory(root, error)) return files;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        const std::string relative = "/" + fs::relative(it->path(), root).string();
        if (it->is_regular_file(error) && relative.find("/VIDEO/") != std::string::npos &&
            relative.find("/INDEX/") == std::string::npos && it->path().filename() != "Settings.json")
            files.push_back(relative.substr(1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CommonTimeAcrossTools : public ::testing::TestWithParam<ZoneRow> {};

TEST_P(CommonTimeAcrossTools, OneInstantSelectsTheSameRecording) {
    if (!program_run::HavePrograms({"archive_tool", "srcinfo", "make_test_archive", "lv-export", "Lumenview"}))
        GTEST_SKIP() << "archive_tool, srcinfo, make_test_archive, lv-export or Lumenview not built";
    const ZoneRow& row = GetParam();
    source_test::TempFolder t;
    const std::string archive = t / "a";
    int status = 0;
    Output(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(archive) + " --tz " + row.writer + " --start " +
               Quote(row.start) + " --fps 1 --file-seconds 900 --cameras 1 --volumes 1 --hours 3 2>/dev/null",
           &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(archive + "/manifest.json");
    const nlohmann::json rows = nlohmann::json::parse(in).at("cameras").at("1");
    nlohmann::json covering;
    for (const auto& r : rows)
        if (r.at("begin").get<int64_t>() <= kInstantMs && kInstantMs <= r.at("end").get<int64_t>()) covering = r;
    ASSERT_FALSE(covering.is_null());
    const int64_t begin = covering.at("begin").get<int64_t>();
    const int64_t end = covering.at("end").get<int64_t>();
    const std::string frame = "frame=" + std::to_string((kInstantMs - begin) / 1000) + "/900 file=" + archive + "/" +
                              covering.at("path").get<std::string>();
    const std::string interval =
        "\ninterval " + source_test::ListedIn(row.zone, begin) + " " + source_test::ListedIn(row.zone, end) + "\n";
    // An export from the instant on: the covering record first, then every later one.
    const std::vector<std::string> exported =
        program_run::NonEmptyLines(Output("python3 " + Quote(program_run::SourceDir() + "/tests/support/expected_export_files.py") + " " +
                     Quote(archive + "/manifest.json") + " --channels 1 --from " + Quote(kInstantUtc)));
    ASSERT_FALSE(exported.empty());
    const std::string coveringFile = covering.at("path").get<std::string>();
    ASSERT_EQ("/" + exported.front(), "/a/" + coveringFile.substr(coveringFile.find("VIDEO/")));
    const std::string env = std::string("env -u DISPLAY -u WAYLAND_DISPLAY TZ=") + row.zone + " ";

    int run = 0;
    for (const std::string text : {std::string(row.instant), std::string("2026-09-02 08:20:30Z"),
                                   std::string("2026-09-02T08:20:30Z")}) {
        SCOPED_TRACE(text);
        const std::string read = Output(env + Quote(BinDir() + "/archive_tool") + " read " + Quote(archive) +
                                            " --camera 1 time " + Quote(text) + " 2>/dev/null",
                                        &status);
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        EXPECT_NE(read.find(" utc_ms=" + std::to_string(kInstantMs) + " "), std::string::npos) << read;
        EXPECT_NE(read.find(frame), std::string::npos) << read;

        const std::string listing = Output(env + Quote(BinDir() + "/srcinfo") + " --window " + Quote(text) + " " +
                                               Quote(text) + " " + Quote(archive) + " 2>/dev/null",
                                           &status);
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        EXPECT_NE(listing.find(interval), std::string::npos) << listing;

        const std::string lvOut = t / ("lv" + std::to_string(run));
        const std::string lvSaid = Output(env + Quote(BinDir() + "/lv-export") + " " + Quote(archive) + " " +
                                              Quote(lvOut) + " --from " + Quote(text) + " --channels 1 --quiet 2>&1",
                                          &status);
        EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << lvSaid;
        EXPECT_EQ(RecordFiles(lvOut), exported) << "lv-export";

        const std::string roadOut = t / ("road" + std::to_string(run));
        const std::string roadSaid = Output(env + Quote(BinDir() + "/Lumenview") + " --source " + Quote(archive) +
                                                " --destination " + Quote(roadOut) + " --from " + Quote(text) +
                                                " --channels 1 2>&1",
                                            &status);
        EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << roadSaid;
        EXPECT_EQ(RecordFiles(roadOut), exported) << "Lumenview";
        ++run;
    }

    // A time that parses but lies outside the recordings is an error in both listers, named on stderr.
    const std::string err = t / "err.txt";
    Output(env + Quote(BinDir() + "/archive_tool") + " read " + Quote(archive) + " --camera 1 time " +
               Quote(row.outside) + " 2> " + Quote(err),
           &status);
    EXPECT_TRUE(ExitedWith(status, 1)) << status;
    EXPECT_NE(Output("cat " + Quote(err)).find(std::string("\"") + row.outside + "\""), std::string::npos);
    Output(env + Quote(BinDir() + "/srcinfo") + " --window " + Quote(row.outside) + " " + Quote(row.outside) + " " +
               Quote(archive) + " > /dev/null 2> " + Quote(err),
           &status);
    EXPECT_TRUE(ExitedWith(status, 1)) << status;
    EXPECT_NE(Output("cat " + Quote(err)).find("utc_ms=" + std::to_string(kOutsideMs)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, CommonTimeAcrossTools,
    ::testing::Values(
        ZoneRow{"UTC", "UTC", "2026-09-02 07:00:00", "2026-09-02 08:20:30", "2026-09-02 11:20:30"},
        ZoneRow{"Europe/Berlin", "Europe/Berlin", "2026-09-02 09:00:00", "2026-09-02 10:20:30", "2026-09-02 13:20:30"},
        ZoneRow{"Asia/Kolkata", "Asia/Kolkata", "2026-09-02 12:30:00", "2026-09-02 13:50:30", "2026-09-02 16:50:30"},
        // Recorded in Berlin, read on machines in other zones.
        ZoneRow{"UTC", "Europe/Berlin", "2026-09-02 09:00:00", "2026-09-02 08:20:30", "2026-09-02 11:20:30"},
        ZoneRow{"Asia/Kolkata", "Europe/Berlin", "2026-09-02 09:00:00", "2026-09-02 13:50:30", "2026-09-02 16:50:30"}),
    [](const ::testing::TestParamInfo<ZoneRow>& info) {
        std::string name = std::string(info.param.zone) + "_from_" + info.param.writer;
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    });

}  // namespace
