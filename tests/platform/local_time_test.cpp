/*
 * Converts between calendar fields and seconds since 1970, first with no zone involved and then in
 * zones pinned by ScopedTz. The expected instants come from Utc, which itself uses CivilToSeconds,
 * so the zone tests rest on the round-trip test.
 */
#include "platform/text/local_time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include "scoped_tz.h"

namespace {


int64_t Utc(int y, int mo, int d, int h, int mi) { return linuxhost::CivilToSeconds({y, mo, d, h, mi, 0}); }

}  // namespace

TEST(LocalTime, CivilSecondsRoundTrip) {
    EXPECT_EQ(linuxhost::CivilToSeconds({1970, 1, 1, 0, 0, 0}), 0);
    // The start of 1601 lies 134774 days before 1970, and 134774 * 86400 = 11644473600, so earlier
    // dates must count below zero.
    EXPECT_EQ(linuxhost::CivilToSeconds({1601, 1, 1, 0, 0, 0}), -11644473600);
    const auto c = linuxhost::SecondsToCivil(-11644473600);
    EXPECT_EQ(c.year, 1601);
    EXPECT_EQ(c.month, 1);
    EXPECT_EQ(c.day, 1);
}

TEST(LocalTime, RepeatedHourIsReadAsStandardTime) {
    ScopedTz tz("Europe/Berlin");
    // 2026-10-25 02:30 happens twice; the later instant (CET, 01:30 UTC) is taken.
    EXPECT_EQ(linuxhost::LocalToUtcSeconds({2026, 10, 25, 2, 30, 0}), Utc(2026, 10, 25, 1, 30));
    // 01:30 is still summer time, two hours ahead, and falls on the previous UTC day; 03:30 is
    // already one hour ahead.
    EXPECT_EQ(linuxhost::LocalToUtcSeconds({2026, 10, 25, 1, 30, 0}), Utc(2026, 10, 24, 23, 30));
    EXPECT_EQ(linuxhost::LocalToUtcSeconds({2026, 10, 25, 3, 30, 0}), Utc(2026, 10, 25, 2, 30));
}

TEST(LocalTime, SkippedHourUsesOffsetBeforeTheChange) {
    ScopedTz tz("Europe/Berlin");
    // 2026-03-29 02:30 does not exist; read with CET it is 01:30 UTC, which is 03:30 CEST.
    EXPECT_EQ(linuxhost::LocalToUtcSeconds({2026, 3, 29, 2, 30, 0}), Utc(2026, 3, 29, 1, 30));
    linuxhost::CivilTime back;
    ASSERT_TRUE(linuxhost::UtcSecondsToLocal(Utc(2026, 3, 29, 1, 30), back));
    EXPECT_EQ(back.hour, 3);
    EXPECT_EQ(back.minute, 30);
}

TEST(LocalTime, HalfHourZone) {
    ScopedTz tz("Asia/Kolkata");
    EXPECT_EQ(linuxhost::LocalToUtcSeconds({2026, 1, 15, 12, 0, 0}), Utc(2026, 1, 15, 6, 30));
    // The offset is in seconds and positive east of Greenwich: 19800 here.
    EXPECT_EQ(linuxhost::UtcOffsetAt(Utc(2026, 1, 15, 6, 30)), 5 * 3600 + 1800);
}
