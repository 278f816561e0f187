/*
 * Checks the conversion between time text and UTC milliseconds since 1970, in both directions and
 * under several time zones. Each table row names a zone, which the test puts in force through
 * ScopedTz before it calls CalendarTime. One table holds text that must parse, one holds text that
 * must be refused with a telling message, and one holds instants with their printed forms. A last
 * test feeds printed text back into the parser, so both directions are held to the same format.
 */
#include "misc/time/timetext.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "scoped_tz.h"

namespace {

// Expected milliseconds from Python zoneinfo (datetime(..., tzinfo=ZoneInfo(zone), fold=...).timestamp()).
struct ParseRow {
    const char* zone;
    const char* text;
    // Negative before 1970: one millisecond before the epoch is -1.
    int64_t utcMs;
};

class TimeTextParse : public testing::TestWithParam<ParseRow> {};

// Text without a Z is read in the row's zone, so tz has to be constructed before the parse. Berlin
// 03:30 on 2026-03-29 is already summer time and means 01:30 UTC, 1774747800 seconds; the fraction
// .250 adds the last 250 ms.
TEST_P(TimeTextParse, ReadsLocalOrUtc) {
    ScopedTz tz(GetParam().zone);
    int64_t ms = 0;
    std::string error;
    // ASSERT rather than EXPECT: after a failed parse ms would still be 0, and comparing it would
    // tell nothing.
    ASSERT_TRUE(CalendarTime::ParseTimeText(GetParam().text, ms, error)) << error;
    EXPECT_EQ(ms, GetParam().utcMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeTextParse,
    testing::Values(ParseRow{"UTC", "2026-03-29 00:30:00", 1774744200000},
                    ParseRow{"Europe/Berlin", "2026-03-29 01:30:00", 1774744200000},
                    ParseRow{"Asia/Kolkata", "2026-03-29 06:00:00", 1774744200000},
                    ParseRow{"Europe/Berlin", "2026-03-29 03:30:00.250", 1774747800250},
                    ParseRow{"Europe/Berlin", "2024-02-29 23:59:59.999", 1709247599999},
                    // The same instant in UTC whatever the zone.
                    ParseRow{"Europe/Berlin", "2026-03-29 00:30:00Z", 1774744200000},
                    ParseRow{"Asia/Kolkata", "2026-03-29T00:30:00Z", 1774744200000},
                    ParseRow{"Asia/Kolkata", "2026-03-29T00:30:00.5Z", 1774744200500},
                    ParseRow{"UTC", "1969-12-31 23:59:59.999Z", -1},
                    // A repeated hour reads as the later instant (standard time), fold=1.
                    ParseRow{"Europe/Berlin", "2026-10-25 02:30:00", 1792891800000},
                    ParseRow{"America/New_York", "2026-11-01 01:30:00", 1793514600000}));

struct RefuseRow {
    const char* zone;
    const char* text;
    const char* errorNames;  // a piece of the message
};

class TimeTextRefuse : public testing::TestWithParam<RefuseRow> {};

TEST_P(TimeTextRefuse, SaysWhy) {
    ScopedTz tz(GetParam().zone);
    // A value that no parse put there, so the check below shows that a refused text leaves the
    // output untouched.
    int64_t ms = 7;
    std::string error;
    EXPECT_FALSE(CalendarTime::ParseTimeText(GetParam().text, ms, error));
    EXPECT_EQ(ms, 7);
    EXPECT_NE(error.find(GetParam().errorNames), std::string::npos) << error;
    // The message has to quote the rejected input as well as name the reason.
    EXPECT_NE(error.find(GetParam().text), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeTextRefuse,
    testing::Values(RefuseRow{"UTC", "29-03-26 01:30:00", "not understood"},
                    RefuseRow{"UTC", "1774747800000", "not understood"},
                    RefuseRow{"UTC", "2026-03-29", "not understood"},
                    RefuseRow{"UTC", "2026-03-29T00:30:00", "without a trailing Z"},
                    RefuseRow{"UTC", "2026-03-29 00:30:00 ", "unexpected text"},
                    RefuseRow{"UTC", "2026-03-29 00:30:00.", "no digits"},
                    RefuseRow{"UTC", "2026-03-29 00:30:00.1234", "unexpected text"},
                    RefuseRow{"UTC", "2026-02-29 00:30:00", "not a calendar date"},
                    RefuseRow{"UTC", "2026-13-01 00:30:00", "not a calendar date"},
                    RefuseRow{"UTC", "2026-03-29 24:00:00", "not a calendar date"},
                    RefuseRow{"UTC", "2026-03-29 00:60:00", "not a calendar date"},
                    // Clocks go from 02:00 to 03:00 in Berlin that night.
                    RefuseRow{"Europe/Berlin", "2026-03-29 02:30:00", "skip"}));

struct PrintRow {
    const char* zone;
    int64_t utcMs;
    const char* local;
    const char* utc;
};

class TimeTextPrint : public testing::TestWithParam<PrintRow> {};

TEST_P(TimeTextPrint, PrintsLocalAndUtc) {
    ScopedTz tz(GetParam().zone);
    // Instant 1792888200000 is the first 02:30 of the autumn night in Berlin. Parsing its local
    // text would give 1792891800000, an hour later, so that row is only printed. For -1 the split
    // into seconds and milliseconds has to round down: second -1 plus 999 ms, not second 0 and
    // minus 1 ms.
    EXPECT_EQ(CalendarTime::LocalTimeText(GetParam().utcMs), GetParam().local);
    EXPECT_EQ(CalendarTime::UtcTimeText(GetParam().utcMs), GetParam().utc);
    EXPECT_EQ(CalendarTime::ListingTimeText(GetParam().utcMs),
              std::string(GetParam().local) + " utc_ms=" + std::to_string(GetParam().utcMs));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeTextPrint,
    testing::Values(PrintRow{"Europe/Berlin", 1774747800000, "2026-03-29 03:30:00.000", "2026-03-29 01:30:00.000Z"},
                    PrintRow{"Asia/Kolkata", 1774747800000, "2026-03-29 07:00:00.000", "2026-03-29 01:30:00.000Z"},
                    PrintRow{"Europe/Berlin", 1792888200000, "2026-10-25 02:30:00.000", "2026-10-25 00:30:00.000Z"},
                    PrintRow{"Europe/Berlin", -1, "1970-01-01 00:59:59.999", "1969-12-31 23:59:59.999Z"}));

// What is printed reads back to the same instant in every zone (the local text of the first of two
// repeated hours is the one exception, so the autumn instant here is the second).
TEST(TimeText, PrintedTextReadsBack) {
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata"}) {
        ScopedTz tz(zone);
        // The braces give the three values one type, which the deduced initializer list needs; a
        // bare 0 would be an int.
        for (int64_t ms : {int64_t{1774744200123}, int64_t{1792891800000}, int64_t{0}}) {
            int64_t back = 0;
            std::string error;
            ASSERT_TRUE(CalendarTime::ParseTimeText(CalendarTime::UtcTimeText(ms), back, error)) << error;
            EXPECT_EQ(back, ms) << zone;
            ASSERT_TRUE(CalendarTime::ParseTimeText(CalendarTime::LocalTimeText(ms), back, error)) << error;
            EXPECT_EQ(back, ms) << zone;
        }
    }
}

}  // namespace
