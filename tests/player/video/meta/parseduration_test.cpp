/*
 * Checks that metadata::ParseDuration turns a date text, read by a strptime-style format, into
 * milliseconds since 1970 and adds the integer that follows the separator. A table of texts runs
 * through one parameterised test in UTC, while separate tests cover local time and another format
 * with a comma as separator. Text that doesn't fit the format is expected to give 0, the same
 * value as the epoch itself, so callers can't tell the two apart by the result.
 */
#include "player/src/video/meta/parseduration.h"

#include <gtest/gtest.h>

#include "scoped_tz.h"
#include "row_names.h"

namespace {

constexpr const char kFormat[] = "%Y-%m-%dT%H-%M-%S";

struct DurationRow {
    const char* text;
    // Times before 1970 are negative: one second before the epoch is -1000.
    int64_t expected;
};

class ParseDurationUtc : public ::testing::TestWithParam<DurationRow> {};

TEST_P(ParseDurationUtc, GivesMillisecondsSince1970) {
    EXPECT_EQ(metadata::ParseDuration(GetParam().text, kFormat, '.', true), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Rows, ParseDurationUtc,
                         ::testing::Values(DurationRow{"", 0},                                    //
                                           DurationRow{"1970-01-01T00-00-00", 0},                 //
                                           DurationRow{"2024-07-01T12-00-00", 1719835200000},     //
                                           DurationRow{"2024-07-01T12-00-00.250", 1719835200250}, //
                                           DurationRow{"2024-07-01T12-00-00.5", 1719835200005},   // the integer after the point
                                           DurationRow{"2024-07-01T12-00-00.", 1719835200000},    // nothing follows
                                           DurationRow{"2024-07-01T12-00-00.x", 1719835200000},   // no number follows
                                           DurationRow{"2024-07-01T12-00-00.99999999999999999999", 1719835200000},
                                           DurationRow{"1969-12-31T23-59-59", -1000},             //
                                           DurationRow{"not a time", 0},                          //
                                           DurationRow{"2024-13-45T99-99-99", 0},                 //
                                           DurationRow{".250", 0}),
                         testrows::NameBy(&DurationRow::text));

TEST(ParseDurationLocal, LocalTimeIsTakenByTheZoneRulesOfItsDate) {
    // The zone has to be in place before the calls, because with false as the last argument the
    // result depends on local time.
    ScopedTz zone("Europe/Berlin");
    // Summer time: UTC+2; winter time: UTC+1.
    EXPECT_EQ(metadata::ParseDuration("2024-07-01T14-00-00.125", kFormat, '.', false), 1719835200125);
    EXPECT_EQ(metadata::ParseDuration("2024-01-15T09-30-00", kFormat, '.', false), 1705307400000);
    // 09:30 in Berlin's winter is 08:30 UTC, so the same text taken as UTC lands 3600000 ms later.
    EXPECT_EQ(metadata::ParseDuration("2024-01-15T09-30-00", kFormat, '.', true), 1705307400000 + 3600000);
}

TEST(ParseDurationLocal, OtherFormatAndSeparator) {
    EXPECT_EQ(metadata::ParseDuration("2024-07-01 12:00:00,7", "%Y-%m-%d %H:%M:%S", ',', true), 1719835200007);
}

}  // namespace
