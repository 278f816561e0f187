// srcinfo on archives written in one time zone and read in the same or another: it ends, lists
// every local day of the reading machine with its intervals in UTC, and its first and last frame
// times are the manifest's UTC times. Expected days come from Python's zoneinfo.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.h"
#include "source_fixture.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;

using namespace source_test;

// Writes an archive in one time zone, runs srcinfo in the same or another, and checks the listing
// in two ways. zone_checks.py gets the manifest, the saved listing and the reader's zone; after
// that the test compares the first and last frame lines with times computed from the manifest. One
// test body serves two tables of ZoneCase rows, the second for readers whose zone differs from the
// writer's.
std::string Checks() {
    return program_run::SourceDir() + "/tests/filesystem/catalogue/zone_checks.py";
}

// Boost prints six fraction digits, or none when the fraction is zero; either way three remain.
// 1500 ms gives 1970-01-01T00:00:01.500 and 2000 ms gives 1970-01-01T00:00:02.000.
std::string IsoOfMs(int64_t ms) {
    const std::string text = boost::posix_time::to_iso_extended_string(Storage::PtimeOfUnixMs(ms));
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? text + ".000" : text.substr(0, dot + 4);
}

// Returns the first line that starts with head and a space, without its newline, or an empty
// string. The search needs a newline in front, so the very first line of the output is never
// found.
std::string Line(const std::string& out, const std::string& head) {
    const std::size_t at = out.find("\n" + head + " ");
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

struct ZoneCase {
    const char* name;
    const char* writer;
    const char* reader;
    const char* start;
    int hours;
    int volumes;
};

class SrcinfoZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(SrcinfoZones, EndsAndListsTheSameUtcTimesAsTheManifest) {
    const ZoneCase& c = GetParam();
    ASSERT_FALSE(BinDir().empty()) << "HALVIK_BIN_DIR is not set";
    TempFolder t;
    int status = 0;
    Output(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(t / "a") + " --tz " + c.writer + " --start " +
          Quote(c.start) + " --fps 1 --file-seconds 900 --cameras 1 --volumes " + std::to_string(c.volumes) +
          " --hours " + std::to_string(c.hours),
      &status);
    ASSERT_EQ(status, 0);
    const std::string listing = t / "srcinfo.txt";
    // several volumes are several roots of one source
    std::string source = t / "a";
    if (c.volumes > 1) {
        source.clear();
        // Two volumes give the paths of a/vol1 and a/vol2 joined by a bar; Quote later keeps the
        // shell from taking the bar as a pipe.
        for (int v = 1; v <= c.volumes; ++v) source += (v > 1 ? "|" : "") + t / ("a/vol" + std::to_string(v));
    }
    // timeout turns a run that does not end into a nonzero exit status, which the next assertion
    // catches.
    Output(std::string("TZ=") + c.reader + " timeout 120 " + Quote(BinDir() + "/srcinfo") + " " + Quote(source) + " > " +
          Quote(listing) + " 2>/dev/null",
      &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "srcinfo did not end well: " << status;
    // The echoed status joins the script's stdout, so the exact match with rc=0 demands both
    // success and no other output there.
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " srcinfo " + Quote(t / "a/manifest.json") + " " + Quote(listing) + " " +
                         c.reader + "; echo rc=$?",
                     &status),
              "rc=0\n");
    std::ifstream in(t / "a/manifest.json");
    const nlohmann::json rows = nlohmann::json::parse(in).at("cameras").at("1");
    const int64_t first = rows.front().at("begin").get<int64_t>();
    const int64_t last = rows.back().at("end").get<int64_t>();
    std::ifstream text(listing);
    const std::string out((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // The archive is written with --fps 1, so neighbouring frames are 1000 ms apart.
    EXPECT_EQ(Line(out, "first"), "first " + IsoOfMs(first) + " " + IsoOfMs(first + 1000) + " " + IsoOfMs(first + 2000));
    EXPECT_EQ(Line(out, "last"), "last " + IsoOfMs(last - 2000) + " " + IsoOfMs(last - 1000) + " " + IsoOfMs(last));
}

// Thirty hours from 21:00 reach past a second midnight, so one local day is covered whole. The
// last two rows cross Berlin's clock changes of 29 March and 25 October 2026; Kolkata, Kathmandu,
// St John's and Adelaide are not whole hours away from UTC.
const ZoneCase kCases[] = {
    {"UtcReadInBerlin", "UTC", "Europe/Berlin", "2026-09-02 09:00:00", 3, 1},
    {"BerlinReadInBerlin", "Europe/Berlin", "Europe/Berlin", "2026-09-02 00:00:00", 6, 1},
    {"Kolkata", "Asia/Kolkata", "Asia/Kolkata", "2026-09-01 21:00:00", 30, 1},
    {"Kathmandu", "Asia/Kathmandu", "Asia/Kathmandu", "2026-09-01 21:00:00", 30, 2},
    {"StJohns", "America/St_Johns", "America/St_Johns", "2026-09-01 21:00:00", 30, 1},
    {"Adelaide", "Australia/Adelaide", "Australia/Adelaide", "2026-09-01 21:00:00", 30, 1},
    {"BerlinSpringForward", "Europe/Berlin", "Europe/Berlin", "2026-03-28 21:00:00", 30, 1},
    {"BerlinFallBack", "Europe/Berlin", "Europe/Berlin", "2026-10-24 21:00:00", 30, 1},
};

INSTANTIATE_TEST_SUITE_P(Zones, SrcinfoZones, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// Read on a machine whose zone names the hours otherwise than the recorder did: each hour name
// still finds its own UTC hour.
const ZoneCase kForeignCases[] = {
    {"BerlinMidnightReadInUtc", "Europe/Berlin", "UTC", "2026-09-02 00:00:00", 6, 1},
    {"KolkataReadInBerlin", "Asia/Kolkata", "Europe/Berlin", "2026-10-24 21:00:00", 30, 1},
    {"BerlinFallBackReadInUtc", "Europe/Berlin", "UTC", "2026-10-24 21:00:00", 30, 1},
};

// Midnight in Berlin on 2 September is 22:00 UTC on 1 September, so writer and reader can disagree
// on the day as well as the hour.
INSTANTIATE_TEST_SUITE_P(ForeignHourNames, SrcinfoZones, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

}  // namespace
