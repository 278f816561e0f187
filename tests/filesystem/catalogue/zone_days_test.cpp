// Archives written in one time zone and read through archive_tool in the same or another zone:
// zones whose offset is not whole hours, and Berlin over both clock changes. The expected days,
// intervals and hour names come from Python's zoneinfo (zone_checks.py), not from the engine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalogue_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;
using program_run::Quote;
using program_run::Shell;

std::string Checks() {
    return program_run::SourceDir() + "/tests/filesystem/catalogue/zone_checks.py";
}

bool HaveTools() { return program_run::HavePrograms({"archive_tool", "make_test_archive"}); }

// Writes an archive in `writerZone` from a local start time.
std::string MakeArchive(const std::string& out, const std::string& writerZone, const std::string& start,
                        const std::string& extra) {
    const std::string command = BinDir() + "/make_test_archive --out " + Quote(out) + " --tz " + writerZone +
                                " --start " + Quote(start) + " --fps 1 --file-seconds 900 " + extra;
    EXPECT_EQ(Shell(command), 0) << command;
    return out;
}

TEST(WrittenArchive, TheRepeatedHourIndexHoldsBothPasses) {
    if (!HaveTools()) GTEST_SKIP() << "archive_tool or make_test_archive not built";
    catalogue_test::TempDir folder;
    for (const std::string volumes : {"1", "2"}) {
        const std::string out = MakeArchive(folder / ("fold" + volumes), "Europe/Berlin", "2026-10-25 01:00:00",
                                            "--volumes " + volumes + " --cameras 2 --hours 4 --extras hidden");
        EXPECT_EQ(Output("python3 " + Quote(Checks()) + " indexes " + Quote(out + "/manifest.json") + " " + Quote(out) +
                         "; echo rc=$?"),
                  "rc=0\n")
            << volumes << " volume(s)";
    }
}

struct ZoneCase {
    const char* name;
    const char* writer;  // zone of the recorder
    const char* reader;  // zone of the machine that reads the archive
    const char* start;   // local time of the writer
    int hours;
};

class ZoneDays : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneDays, ArchiveToolListsEveryLocalDayWithItsIntervalsAndRecords) {
    if (!HaveTools()) GTEST_SKIP() << "archive_tool or make_test_archive not built";
    const ZoneCase& c = GetParam();
    catalogue_test::TempDir folder;
    const std::string out = MakeArchive(folder / "a", c.writer, c.start,
                                        "--volumes 1 --cameras 1 --hours " + std::to_string(c.hours));
    const std::string tz = std::string("TZ=") + c.reader + " ";
    const std::string mount = folder / "mount.json";
    ASSERT_EQ(Shell(tz + BinDir() + "/archive_tool mount --json " + Quote(out) + " > " + Quote(mount)), 0);
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " catalogue " + Quote(out + "/manifest.json") + " " + Quote(mount) +
                     " " + c.reader + "; echo rc=$?"),
              "rc=0\n");
    const std::string records = folder / "records.json";
    ASSERT_EQ(Shell(tz + BinDir() + "/archive_tool records --camera 1 --json " + Quote(out) + " > " + Quote(records)), 0);
    EXPECT_EQ(Output("python3 " + Quote(Checks()) + " records " + Quote(out + "/manifest.json") + " " +
                     Quote(records) + " " + c.reader + "; echo rc=$?"),
              "rc=0\n");
}

const ZoneCase kZoneCases[] = {
    {"Kolkata", "Asia/Kolkata", "Asia/Kolkata", "2026-09-01 21:00:00", 30},
    {"Kathmandu", "Asia/Kathmandu", "Asia/Kathmandu", "2026-09-01 21:00:00", 30},
    {"StJohns", "America/St_Johns", "America/St_Johns", "2026-09-01 21:00:00", 30},
    {"Adelaide", "Australia/Adelaide", "Australia/Adelaide", "2026-09-01 21:00:00", 30},
    {"AdelaideSpringForward", "Australia/Adelaide", "Australia/Adelaide", "2026-10-03 22:00:00", 30},
    {"StJohnsFallBack", "America/St_Johns", "America/St_Johns", "2026-10-31 22:00:00", 30},
    {"BerlinSpringForward", "Europe/Berlin", "Europe/Berlin", "2026-03-28 21:00:00", 30},
    {"BerlinFallBack", "Europe/Berlin", "Europe/Berlin", "2026-10-24 21:00:00", 30},
    // read on a machine in another zone: the same records, days of the reading machine
    {"UtcReadInBerlin", "UTC", "Europe/Berlin", "2026-09-02 09:00:00", 3},
};

INSTANTIATE_TEST_SUITE_P(Zones, ZoneDays, ::testing::ValuesIn(kZoneCases),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// Read on a machine whose zone names the hours otherwise than the recorder did: each hour name
// still finds its own UTC hour.
const ZoneCase kForeignCases[] = {
    {"BerlinMidnightReadInUtc", "Europe/Berlin", "UTC", "2026-09-02 00:00:00", 6},
    {"KolkataReadInBerlin", "Asia/Kolkata", "Europe/Berlin", "2026-10-24 21:00:00", 30},
    {"BerlinFallBackReadInAdelaide", "Europe/Berlin", "Australia/Adelaide", "2026-10-24 21:00:00", 30},
};

INSTANTIATE_TEST_SUITE_P(ForeignHourNames, ZoneDays, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

}  // namespace
