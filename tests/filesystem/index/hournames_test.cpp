/*
 * Checks the conversions between an hour in time and its names: the key 02092609 (day, month,
 * year, hour) and the folder name 02-09-26 09. Names follow the local clock, so tests set a zone
 * first and empty the calendar cache where cached values could come from another one. The aw
 * writer's own names serve as the comparison across clock changes. The last tests cover hour
 * numbers and the HourWindow built on them.
 */
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/index/hournames.h"
#include "scoped_tz.h"

using namespace SentaraFileSystem;
namespace pt = boost::posix_time;

namespace {

TEST(HourNamesTest, HourFolderPatternMatchesWholeNamesOnly) {
    const struct {
        const char* name;
        bool matches;
    } rows[] = {{"02-09-26 09", true}, {"31-12-99 23", true},  {"2-09-26 09", false}, {"02-09-2609", false},
                {"02-09-26 09x", false}, {"x02-09-26 09", false}, {"02-09-26_09", false}, {"", false}};
    for (const auto& row : rows) EXPECT_EQ(IsHourFolderName(row.name), row.matches) << row.name;
}

// The name is cut from fixed positions, and what follows the eighth character is ignored. Six
// characters leave the hour empty but keep the space; with five even the place of the hour is past
// the end, hence the exception.
TEST(HourNamesTest, KeyAndFolderNameConvert) {
    EXPECT_EQ(RemoveDashesAndSpaces("02-09-26 09"), "02092609");
    EXPECT_EQ(RemoveDashesAndSpaces("a - b"), "ab");
    EXPECT_EQ(RemoveDashesAndSpaces(""), "");
    EXPECT_EQ(HourFolderName("02092609"), "02-09-26 09");
    EXPECT_EQ(HourFolderName("020926"), "02-09-26 ");
    EXPECT_EQ(HourFolderName("02092609.idx"), "02-09-26 09");
    EXPECT_THROW(HourFolderName("02092"), std::out_of_range);
}

TEST(HourNamesTest, HourKeyOfEpochHourFollowsTheLocalClock) {
    // The sign in Etc zone names is reversed, so epoch hour 0 is 03:00 on 1 January 1970.
    ScopedTz tz("Etc/GMT-3");  // UTC+3
    catalogue_test::LogWatch log;
    EXPECT_EQ(HourKeyOfEpochHour(0, "Player"), "01017003");
    EXPECT_EQ(HourKeyOfEpochHour(-1, "Player"), "");
    EXPECT_TRUE(log.Has("Player UTC to local time conversion error. Probably index is broken"));
}

// In March the local hour 02 is skipped. In October it comes twice: 00:00 and 01:00 UTC on the
// 25th both give 25102602, so one key can stand for two UTC hours.
TEST(HourNamesTest, HourKeyAgreesWithTheWriterAcrossBerlinClockChanges) {
    ScopedTz tz("Europe/Berlin");
    CalendarTime::ResetCachesForTest();
    // Every UTC hour of both change days keeps its local name.
    for (const int64_t dayStart : {1774735200LL, 1792879200LL}) {  // 2026-03-28 22:00, 2026-10-24 22:00 UTC
        for (int i = 0; i < 28; ++i) {
            const uint64_t ms = static_cast<uint64_t>(dayStart + i * 3600) * 1000;
            EXPECT_EQ(HourKeyOfUnixMs(ms), archive_writer::catalogue::HourKey(ms)) << ms;
            EXPECT_EQ(HourKey(pt::from_time_t(static_cast<time_t>(ms / 1000)), ""), archive_writer::catalogue::HourKey(ms));
            EXPECT_EQ(HourFolderName(HourKeyOfUnixMs(ms)), archive_writer::catalogue::HourFolderName(ms));
        }
    }
    CalendarTime::ResetCachesForTest();
}

// A key of the wrong length or with letters gives 0, which callers must treat as no time.
TEST(HourNamesTest, HourStartOfKeyIsTheLocalHour) {
    ScopedTz tz("Europe/Berlin");
    CalendarTime::ResetCachesForTest();
    EXPECT_EQ(HourStartOfKey("02092609"), 1788332400000ull);  // 09:00 CEST = 07:00 UTC
    EXPECT_EQ(HourStartOfKey("0209260"), 0u);
    EXPECT_EQ(HourStartOfKey("aa092609"), 0u);
    CalendarTime::ResetCachesForTest();
}

// Both ends are whole hours and both belong to the window: 09:30 to 11:00 covers hours 9, 10 and
// 11.
TEST(HourNamesTest, TimeWindowOfAPeriod) {
    ScopedTz tz("UTC");
    CalendarTime::ResetCachesForTest();
    HourWindow window;
    EXPECT_EQ(window.m_firstHour, 0);
    EXPECT_EQ(window.m_lastHour, 0x7FFFFFFF);
    const pt::ptime first(boost::gregorian::date(2026, 9, 2), pt::hours(9) + pt::minutes(30));
    const pt::ptime last(boost::gregorian::date(2026, 9, 2), pt::hours(11));
    window.SetTimeWindow(first, last);
    TSS nine;
    nine.year = 2026;
    nine.month = 9;
    nine.day = 2;
    nine.hour = 9;
    EXPECT_EQ(window.m_firstHour, HourNumber(nine));
    EXPECT_EQ(window.m_lastHour, HourNumber(nine) + 2);
    // the last instant 10:59:59.999999 still includes hour 11
    window.SetTimeWindow(first, pt::ptime(boost::gregorian::date(2026, 9, 2), pt::hours(11) - pt::microseconds(1)));
    EXPECT_EQ(window.m_lastHour, HourNumber(nine) + 2);
    // The window is used again, so infinite ends must put back the open limits and not keep the
    // earlier ones. An invalid first time opens only that side.
    window.SetTimeWindow(pt::ptime(pt::neg_infin), pt::ptime(pt::pos_infin));
    EXPECT_EQ(window.m_firstHour, 0);
    EXPECT_EQ(window.m_lastHour, 0x7FFFFFFF);
    window.SetTimeWindow(pt::ptime(pt::not_a_date_time), last);
    EXPECT_EQ(window.m_firstHour, 0);
    EXPECT_TRUE(window.Contains(HourNumber(nine)));
    CalendarTime::ResetCachesForTest();
}

// The first day of year 1 has day number 1, not 0, so its hour 5 is 1 * 24 + 5 = 29.
TEST(HourNamesTest, HourNumberIsDayNumberTimes24PlusHour) {
    TSS t;
    t.year = 1;
    t.month = 1;
    t.day = 1;
    t.hour = 5;
    EXPECT_EQ(HourNumber(t), 24 + 5);
}

}  // namespace
