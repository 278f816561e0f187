// The archive engine's own guard on the time a record command names: whatever a caller sends, a
// missing, blank, impossible or zero time is never read as a time.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "filesystem/commands/commandtime.h"
#include "misc/time/tss.h"
#include "scoped_tz.h"

namespace {

struct TimeRow {
    const char* name;
    const char* text;
    bool accepted;
};

class CommandTimeText : public ::testing::TestWithParam<TimeRow> {};

TEST_P(CommandTimeText, OnlyAWrittenOutDateAndTimeIsATime) {
    const ScopedTz tz("UTC");
    CalendarTime::ResetCachesForTest();  // this test's zone, not an earlier test's
    const TimeRow& row = GetParam();
    TSS time{};
    uint64_t unixMs = 7;
    EXPECT_EQ(SentaraFileSystem::ParseCommandTime(row.text, time, unixMs), row.accepted) << row.text;
    if (row.accepted) {
        // 2026-09-02 09:12:00 UTC, counted by hand: 20698 days after 1970-01-01, plus 33120 s.
        EXPECT_EQ(unixMs, 1788340320000ull) << row.text;
    } else {
        EXPECT_EQ(unixMs, 7u) << "a refused text leaves the result alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandTimeText,
                         ::testing::Values(TimeRow{"Written", "02-09-26 09:12:00", true},
                                           TimeRow{"WithMilliseconds", "02-09-26 09:12:00.000", true},
                                           TimeRow{"Empty", "", false}, TimeRow{"Blank", " ", false},
                                           TimeRow{"February31", "31-02-26 09:12:00", false},
                                           TimeRow{"Day32", "32-09-26 09:12:00", false}, TimeRow{"Zero", "0", false},
                                           TimeRow{"DayOnly", "5", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
