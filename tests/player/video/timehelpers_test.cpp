// Milliseconds, ptime and QDateTime, and the text form of a time; expected values written by hand.
#include "player/src/video/timehelpers.h"

#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "scoped_tz.h"

namespace {

using boost::posix_time::ptime;

// Each row is checked in both directions. The -1 row holds the sign: a time before 1970 counts
// down from the epoch and does not wrap.
TEST(TimeHelpersTest, MillisecondsAndPtime) {
    const struct {
        int64_t ms;
        const char* iso;
    } rows[] = {
        {0, "19700101T000000"},
        {1704067200000, "20240101T000000"},
        {1704067200123, "20240101T000000.123000"},
        {-1, "19691231T235959.999000"},
    };
    for (const auto& row : rows) {
        const ptime t = boost::posix_time::from_iso_string(row.iso);
        EXPECT_EQ(utils::ToMilliseconds(t), row.ms) << row.iso;
        EXPECT_EQ(utils::FromMilliseconds(row.ms), t) << row.iso;
    }
    // Microseconds below a millisecond are cut off.
    EXPECT_EQ(utils::ToMilliseconds(boost::posix_time::from_iso_string("19700101T000000.000999")), 0);
}

TEST(TimeHelpersTest, QDateTimeRoundTrip) {
    const QDateTime q(QDate(2026, 3, 29), QTime(1, 30, 15, 250), Qt::UTC);
    const ptime t = utils::ToPtime(q);
    EXPECT_EQ(t, boost::posix_time::from_iso_string("20260329T013015.250000"));
    EXPECT_EQ(utils::ToQDateTime(t, Qt::UTC), q);
    // Boost's special values have no calendar date, so they turn into an invalid QDateTime instead
    // of an exception.
    EXPECT_FALSE(utils::ToQDateTime(ptime(boost::posix_time::not_a_date_time), Qt::UTC).isValid());
    EXPECT_FALSE(utils::ToQDateTime(ptime(boost::posix_time::pos_infin), Qt::UTC).isValid());
    // Boost's Gregorian calendar begins in 1400. Qt accepts the year 1300, so the failure comes
    // from building the Boost date, whose bad-year error is a std::out_of_range.
    EXPECT_THROW(utils::ToPtime(QDateTime(QDate(1300, 1, 1), QTime(0, 0), Qt::UTC)), std::out_of_range);
}

// A nonzero offset in seconds is added as it is and the zone plays no part. An offset of 0 means
// the process's zone, not UTC: in July that is four hours behind, so 12:00 becomes 08:00.
TEST(TimeHelpersTest, UtcToLocalByOffsetOrZone) {
    const ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    const ptime t = boost::posix_time::from_iso_string("20240701T120000");
    EXPECT_EQ(utils::UtcToLocal(t, 3600), boost::posix_time::from_iso_string("20240701T130000"));
    EXPECT_EQ(utils::UtcToLocal(t, -1800), boost::posix_time::from_iso_string("20240701T113000"));
    EXPECT_EQ(utils::UtcToLocal(t, 0), boost::posix_time::from_iso_string("20240701T080000"));
}

// The text is day-month-year, and milliseconds are cut, not rounded: 999 ms still shows second 00.
// The flag selects local time, one hour ahead of UTC in winter and two in summer. FormatTimeW
// takes no flag here and answers in local time.
TEST(TimeHelpersTest, FormatTime) {
    const ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(utils::FormatTime(0, false), "01-01-70T00:00:00");
    EXPECT_EQ(utils::FormatTime(1704067200999, false), "01-01-24T00:00:00");
    EXPECT_EQ(utils::FormatTime(0, true), "01-01-70T01:00:00");
    EXPECT_EQ(utils::FormatTime(1719835200000, true), "01-07-24T14:00:00");  // 12:00 UTC in summer
    EXPECT_EQ(utils::FormatTimeW(0), L"01-01-70T01:00:00");
}

}  // namespace
