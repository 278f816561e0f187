/*
 * Tests the calendar record TSS and the CalendarTime functions that convert, compare, check,
 * format and parse it. T builds a record from plain numbers, UtcMs gives the expected instant, and
 * Show turns a record into ISO text for comparisons and failure messages. Millisecond conversions
 * depend on the zone, so their tests construct a ScopedTz first and run on a fixture that owns a
 * TempRegistry, as a registry value controls how zone data is cached. Much of the rest is table
 * driven: a row struct, a parameterised suite and its rows.
 */
#include "misc/time/tss.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "platform/text/local_time.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"
#include "scoped_tz.h"
#include "row_names.h"

namespace {

// Checks nothing, so tests can build records that are no real date, such as month 13 or hour 24.
// The milliseconds go in without a cast and may exceed 16 bits, which several tests rely on.
TSS T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t ms = 0) {
    TSS t;
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    t.millisecond = ms;
    return t;
}

std::string Show(const TSS& t) { return CalendarTime::ToIsoString(t); }

// Milliseconds since 1601 of a UTC calendar time.
uint64_t UtcMs(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01, so the Unix epoch comes out as
    // 11644473600000. The cast comes after the addition, when dates from 1601 on are no longer
    // negative; earlier ones would wrap.
    return static_cast<uint64_t>(linuxhost::CivilToSeconds({y, mo, d, h, mi, s}) + 11644473600) * 1000 + ms;
}


class TssTest : public testing::Test {
protected:
    // gtest builds a new fixture object for each test. As a member, the registry exists before the
    // test body constructs its ScopedTz and outlives it.
    TempRegistry m_registry;
};

}  // namespace

TEST(Tss, RecordIsSixteenBytes) {
    EXPECT_EQ(sizeof(TSS), 16u);
    // Six 16-bit fields take the first 12 bytes and the 32-bit milliseconds the last 4, with no
    // padding.
    EXPECT_EQ(offsetof(TSS, millisecond), 12u);
}

TEST_F(TssTest, EmptyTimeConvertsToTheUnixEpoch) {
    ScopedTz tz("Europe/Berlin");
    // An all-zero record counts as the Unix epoch in UTC, not as a local time: 1970-01-01 00:00
    // read in Berlin would come out an hour less. The way back does apply the zone, so it shows
    // 01:00 and the pair is no round trip.
    EXPECT_EQ(CalendarTime::ToMilliseconds(TSS{}), 11644473600000ull);
    TSS back;
    CalendarTime::FromMilliseconds(back, 11644473600000ull);
    EXPECT_EQ(Show(back), "1970-01-01T01:00:00.000");
}

TEST_F(TssTest, UtcZoneRoundTrip) {
    ScopedTz tz("UTC");
    EXPECT_EQ(CalendarTime::ToMilliseconds(T(2026, 9, 2, 10, 11, 12, 345)), UtcMs(2026, 9, 2, 10, 11, 12, 345));
    TSS back;
    CalendarTime::FromMilliseconds(back, UtcMs(2026, 9, 2, 10, 11, 12, 345));
    EXPECT_EQ(Show(back), "2026-09-02T10:11:12.345");
    // Only the low 16 bits of the millisecond field count.
    EXPECT_EQ(CalendarTime::ToMilliseconds(T(2026, 9, 2, 10, 11, 12, 0x10000 + 5)), UtcMs(2026, 9, 2, 10, 11, 12, 5));
}

struct ZoneRow {
    const char* zone;
    TSS local;
    uint64_t utcMs;
};

class ZoneConversion : public testing::TestWithParam<ZoneRow> {
protected:
    TempRegistry m_registry;
};

// Berlin skips 02:30 on 2026-03-29, yet that row still converts: the standard offset of one hour
// gives 01:30 UTC, which is 03:30 on the local clock. ParseTimeText refuses the same local time,
// so the two functions must not be swapped for each other.
TEST_P(ZoneConversion, LocalToMilliseconds) {
    ScopedTz tz(GetParam().zone);
    EXPECT_EQ(CalendarTime::ToMilliseconds(GetParam().local), GetParam().utcMs) << Show(GetParam().local);
}

// Rule for the repeated hour (clocks turned back): the later instant, standard time.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneConversion,
    testing::Values(ZoneRow{"Europe/Berlin", T(2026, 7, 1, 12, 0), UtcMs(2026, 7, 1, 10, 0)},
                    ZoneRow{"Europe/Berlin", T(2026, 12, 1, 12, 0), UtcMs(2026, 12, 1, 11, 0)},
                    ZoneRow{"Europe/Berlin", T(2026, 10, 25, 1, 59, 59, 999), UtcMs(2026, 10, 24, 23, 59, 59, 999)},
                    ZoneRow{"Europe/Berlin", T(2026, 10, 25, 2, 0), UtcMs(2026, 10, 25, 1, 0)},
                    ZoneRow{"Europe/Berlin", T(2026, 10, 25, 2, 30), UtcMs(2026, 10, 25, 1, 30)},
                    ZoneRow{"Europe/Berlin", T(2026, 10, 25, 3, 0), UtcMs(2026, 10, 25, 2, 0)},
                    ZoneRow{"Europe/Berlin", T(2026, 3, 29, 2, 30), UtcMs(2026, 3, 29, 1, 30)},
                    ZoneRow{"Asia/Kolkata", T(2026, 6, 1, 0, 0), UtcMs(2026, 5, 31, 18, 30)},
                    ZoneRow{"Australia/Adelaide", T(2026, 1, 15, 12, 0), UtcMs(2026, 1, 15, 1, 30)},
                    ZoneRow{"Australia/Adelaide", T(2026, 7, 15, 12, 0), UtcMs(2026, 7, 15, 2, 30)},
                    // Adelaide turns back at 03:00 on 2026-04-05: 02:30 is read as standard time (+09:30).
                    ZoneRow{"Australia/Adelaide", T(2026, 4, 5, 2, 30), UtcMs(2026, 4, 4, 17, 0)}),
                         testrows::NameBy([](const ZoneRow& r) { return std::string(r.zone) + " " + Show(r.local); }));

TEST_F(TssTest, BothInstantsOfTheRepeatedHourShowTheSameLocalTime) {
    ScopedTz tz("Europe/Berlin");
    TSS first;
    TSS second;
    CalendarTime::FromMilliseconds(first, UtcMs(2026, 10, 25, 0, 30));
    CalendarTime::FromMilliseconds(second, UtcMs(2026, 10, 25, 1, 30));
    EXPECT_EQ(Show(first), "2026-10-25T02:30:00.000");
    EXPECT_EQ(Show(second), "2026-10-25T02:30:00.000");
    // From the shared local time only the later instant is reachable, so taking 00:30 UTC there
    // and back adds an hour.
    EXPECT_EQ(CalendarTime::ToMilliseconds(first), UtcMs(2026, 10, 25, 1, 30));
}

TEST_F(TssTest, HalfHourZoneRoundTrip) {
    ScopedTz tz("Asia/Kolkata");
    TSS local;
    CalendarTime::FromMilliseconds(local, UtcMs(2026, 1, 1, 0, 0, 0, 250));
    EXPECT_EQ(Show(local), "2026-01-01T05:30:00.250");
    EXPECT_EQ(CalendarTime::ToMilliseconds(local), UtcMs(2026, 1, 1, 0, 0, 0, 250));
}

TEST_F(TssTest, UnrepresentableTimesGiveZero) {
    ScopedTz tz("UTC");
    // Zero stands for failure. It can't be mistaken for the empty record, which gives
    // 11644473600000.
    EXPECT_EQ(CalendarTime::ToMilliseconds(T(2026, 13, 1)), 0u);
    EXPECT_EQ(CalendarTime::ToMilliseconds(T(2026, 1, 1, 24, 0)), 0u);
    // Starts with a real date to show that a value out of range clears the record and does not
    // keep the old content.
    TSS out = T(2000, 1, 1);
    CalendarTime::FromMilliseconds(out, UINT64_MAX);
    EXPECT_EQ(Show(out), "0000-00-00T00:00:00.000");
}

TEST_F(TssTest, ToCurrentBiasUsesTheOffsetInForceNow) {
    ScopedTz tz("Europe/Berlin");
    const TSS summer = T(2026, 7, 1, 12, 0, 0, 5);
    // Offset in seconds, hence the division by 3600 below. The expected hour is derived from it
    // because the result depends on the day the test runs.
    const int64_t nowOffset = linuxhost::UtcOffsetAt(static_cast<int64_t>(std::time(nullptr)));
    const TSS shifted = CalendarTime::ToCurrentBias(summer);
    // 10:00 UTC shown with today's offset: 11:00 in winter, 12:00 in summer.
    EXPECT_EQ(shifted.hour, 10 + nowOffset / 3600);
    EXPECT_EQ(shifted.millisecond, 5u);
    EXPECT_EQ(Show(CalendarTime::ToCurrentBias(TSS{})), Show(TSS{}));
}

// With caching off a conversion reads the zone afresh, so a changed TZ counts at once.
TEST_F(TssTest, CachingSwitchOffReadsTheZoneAtEveryCall) {
    namespace st = linuxhost::settings;
    const std::string video = "SOFTWARE\\Halvik\\Sentara\\Video";
    ASSERT_EQ(st::CreateKey(st::Root::LocalMachine, st::View::View64, video), st::kOk);
    const TSS midnight = T(2026, 6, 1, 0, 0);
    for (const char* value : {"0", "-1"}) {
        ASSERT_EQ(st::SetValue(st::Root::LocalMachine, st::View::View64, video, "ApplyTZCachingFix", st::Value::Text(value)),
                  st::kOk);
        // Comes after the write, so that the conversions below start from the new setting and not
        // from state kept from the previous round.
        CalendarTime::ResetCachesForTest();
        // Starts in UTC, after which only the TZ variable changes. A conversion that still used
        // UTC would turn the local midnight into 00:00 UTC on 1 June instead of 18:30 UTC the day
        // before.
        ScopedTz tz("UTC");
        ::setenv("TZ", "Asia/Kolkata", 1);  // no tzset: only a fresh read sees it
        if (std::string(value) == "0") {
            TSS back;
            CalendarTime::FromMilliseconds(back, UtcMs(2026, 5, 31, 18, 30));
            EXPECT_EQ(Show(back), "2026-06-01T00:00:00.000");
        }
        // A negative value turns caching off only towards milliseconds.
        EXPECT_EQ(CalendarTime::ToMilliseconds(midnight), UtcMs(2026, 5, 31, 18, 30)) << value;
    }
    // Removes the setting and drops the caches, so later tests in the same process are not
    // affected by it.
    ASSERT_EQ(st::DeleteValue(st::Root::LocalMachine, st::View::View64, video, "ApplyTZCachingFix"), st::kOk);
    CalendarTime::ResetCachesForTest();
}

TEST(Tss, TimeTConversions) {
    ScopedTz tz("Europe/Berlin");
    const TSS t = CalendarTime::FromTimeT(1790000000);  // 2026-09-21 14:13:20 UTC
    EXPECT_EQ(Show(t), "2026-09-21T16:13:20.000");
    EXPECT_EQ(CalendarTime::ToTimeT(t), 1790000000);
}

TEST(Tss, FromPosixTimeDropsMicroseconds) {
    // 789999 microseconds have to give 789 ms; rounding would give 790. No zone is set, as the
    // clock fields of the ptime are taken over as they stand.
    const boost::posix_time::ptime p(boost::gregorian::date(2026, 2, 3),
                                     boost::posix_time::time_duration(4, 5, 6) + boost::posix_time::microseconds(789999));
    EXPECT_EQ(Show(CalendarTime::FromPosixTime(p)), "2026-02-03T04:05:06.789");
    TSS now;
    CalendarTime::SetNow(now);
    EXPECT_TRUE(CalendarTime::IsValid(now));
}

struct OrderRow {
    TSS a;
    TSS b;
    bool less;
    bool equal;
};
class TssOrder : public testing::TestWithParam<OrderRow> {};
// Greater is expected exactly when neither less nor equal is. 30 February 2026 and a day in 1399
// are both no valid date and compare as equal, although their fields differ. Milliseconds count
// with their low 16 bits, so 0x10001 equals 1.
TEST_P(TssOrder, Compares) {
    const auto& r = GetParam();
    EXPECT_EQ(CalendarTime::IsLess(r.a, r.b), r.less);
    EXPECT_EQ(CalendarTime::IsEqual(r.a, r.b), r.equal);
    EXPECT_EQ(CalendarTime::IsGreater(r.a, r.b), !r.less && !r.equal);
}
INSTANTIATE_TEST_SUITE_P(Table, TssOrder,
                         testing::Values(OrderRow{TSS{}, T(2026, 1, 1), true, false},
                                         OrderRow{T(2026, 1, 1), TSS{}, false, false},
                                         OrderRow{TSS{}, TSS{}, false, true},
                                         OrderRow{T(2026, 2, 30), T(1399, 1, 1), false, true},
                                         OrderRow{T(2026, 1, 1, 0, 0, 0, 1), T(2026, 1, 1, 0, 0, 0, 2), true, false},
                                         OrderRow{T(2026, 1, 1, 0, 0, 0, 0x10001), T(2026, 1, 1, 0, 0, 0, 1), false, true},
                                         OrderRow{T(2025, 12, 31, 23), T(2026, 1, 1), true, false}),
                         testrows::NameBy([](const OrderRow& r) { return Show(r.a) + " " + Show(r.b); }));

struct ValidRow {
    TSS t;
    bool valid;
};
class TssValid : public testing::TestWithParam<ValidRow> {};
// Only the date is judged: 99:99:99 on a real day passes. Year 1400 is accepted and 1399 is not.
TEST_P(TssValid, Checks) { EXPECT_EQ(CalendarTime::IsValid(GetParam().t), GetParam().valid) << Show(GetParam().t); }
INSTANTIATE_TEST_SUITE_P(Table, TssValid,
                         testing::Values(ValidRow{T(2024, 2, 29), true}, ValidRow{T(2026, 2, 29), false},
                                         ValidRow{T(2000, 2, 29), true}, ValidRow{T(1900, 2, 29), false},
                                         ValidRow{T(1400, 1, 1), true}, ValidRow{T(1399, 12, 31), false},
                                         ValidRow{T(9999, 12, 31), true}, ValidRow{T(2026, 4, 31), false},
                                         ValidRow{T(2026, 1, 1, 99, 99, 99), true}),
                         testrows::NameBy([](const ValidRow& r) { return Show(r.t); }));

TEST(Tss, DayNumber) {
    EXPECT_EQ(CalendarTime::DayNumber(TSS{}), 0u);
    EXPECT_EQ(CalendarTime::DayNumber(T(1, 1, 1)), 1u);
    // 31 days of January, 28 of February and 1 make 60. Day 1 is 0001-01-01, and 0 is left for the
    // empty record.
    EXPECT_EQ(CalendarTime::DayNumber(T(1, 3, 1)), 60u);
    EXPECT_EQ(CalendarTime::DayNumber(T(2026, 1, 2)) - CalendarTime::DayNumber(T(2026, 1, 1)), 1u);
    EXPECT_EQ(CalendarTime::DayNumber(T(2024, 3, 1)) - CalendarTime::DayNumber(T(2024, 2, 28)), 2u);
    // 2025 full years of 365 days are 739125, plus 491 leap days, plus 1 for the day itself.
    EXPECT_EQ(CalendarTime::DayNumber(T(2026, 1, 1)), 739617u);
}

struct FormatRow {
    TSS t;
    bool dayFirst;
    const char* text;
    bool ok;
};
class TssFormatDate : public testing::TestWithParam<FormatRow> {};
// The year is shortened by century: 1951 prints as 51, while 1950 keeps its four digits, and 2100
// prints as 100, the year less 2000. Year 9999 passes IsValid and is still refused here.
TEST_P(TssFormatDate, Formats) {
    // Filled beforehand to show that a failure empties the buffer.
    char buffer[32] = "junk";
    EXPECT_EQ(CalendarTime::FormatDate(GetParam().t, buffer, sizeof buffer, GetParam().dayFirst), GetParam().ok);
    EXPECT_STREQ(buffer, GetParam().text);
    std::string kept = "kept";
    CalendarTime::FormatDate(GetParam().t, kept, GetParam().dayFirst);
    // The string overload differs on failure: it leaves its target as it was.
    EXPECT_EQ(kept, GetParam().ok ? GetParam().text : "kept");
}
INSTANTIATE_TEST_SUITE_P(Table, TssFormatDate,
                         testing::Values(FormatRow{T(2026, 9, 2), true, "02-09-26", true},
                                         FormatRow{T(2026, 9, 2), false, "09-02-26", true},
                                         FormatRow{T(1950, 1, 1), true, "01-01-1950", true},
                                         FormatRow{T(1951, 1, 1), true, "01-01-51", true},
                                         FormatRow{T(2100, 1, 1), true, "01-01-100", true},
                                         FormatRow{T(9999, 1, 1), true, "", false},
                                         FormatRow{TSS{}, true, "", false},
                                         FormatRow{T(2026, 2, 30), true, "", false}),
                         testrows::NameBy(&FormatRow::text));

struct TimeRow {
    TSS t;
    bool withMs;
    const char* text;
    bool ok;
};
class TssFormatTime : public testing::TestWithParam<TimeRow> {};
// The whole 32-bit millisecond field is checked, even when it is not printed: 0x10000 fails with
// withMs off, though its low 16 bits, the part that ToMilliseconds uses, are zero.
TEST_P(TssFormatTime, Formats) {
    char buffer[32] = "junk";
    EXPECT_EQ(CalendarTime::FormatTime(GetParam().t, buffer, sizeof buffer, GetParam().withMs), GetParam().ok);
    EXPECT_STREQ(buffer, GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Table, TssFormatTime,
                         testing::Values(TimeRow{T(2026, 1, 1, 9, 5, 7, 42), true, "09:05:07.042", true},
                                         TimeRow{T(2026, 1, 1, 9, 5, 7, 42), false, "09:05:07", true},
                                         TimeRow{T(2026, 1, 1, 9, 5, 7, 1000), true, "", false},
                                         TimeRow{T(2026, 1, 1, 9, 5, 7, 0x10000), false, "", false},
                                         TimeRow{T(2026, 1, 1, 24, 0, 0), false, "", false},
                                         TimeRow{T(2026, 1, 1, 23, 60, 0), false, "", false}),
                         testrows::NameBy(&TimeRow::text));

TEST(Tss, TextForms) {
    const TSS t = T(2026, 9, 2, 9, 5, 7, 42);
    EXPECT_EQ(CalendarTime::ToString(t, true, true), "02-09-26 09:05:07.042");
    EXPECT_EQ(CalendarTime::ToString(t, false, false), "09-02-26 09:05:07");
    // A date that can't be formatted empties the whole text, the valid time included.
    EXPECT_EQ(CalendarTime::ToString(T(9999, 1, 1), true, true), "");
    EXPECT_EQ(CalendarTime::DateString(t), "02-09-26");
    EXPECT_EQ(CalendarTime::TimeString(t, true), "09:05:07.042");
    EXPECT_EQ(CalendarTime::ToIsoString(t), "2026-09-02T09:05:07.042");
}

struct ParseRow {
    const char* text;
    bool ok;
    int year, month, day;  // 0: this year/month/day
};
class TssParseDate : public testing::TestWithParam<ParseRow> {};
// Day comes before month: 5/6/26 is 5 June. Without a second dot the current year is filled in,
// but with a trailing dot the missing year becomes 2000. A three-digit year also gets 2000 added,
// so 999 becomes 2999, while 2025 stays as it is.
TEST_P(TssParseDate, Parses) {
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // Starts with a time of day, so that the checks below show that parsing a date resets it to
    // midnight.
    TSS out = T(1, 1, 1, 5, 5, 5, 5);
    EXPECT_EQ(CalendarTime::ParseDate(out, GetParam().text), GetParam().ok) << GetParam().text;
    if (!GetParam().ok) return;
    EXPECT_EQ(out.year, GetParam().year ? GetParam().year : local.tm_year + 1900);
    EXPECT_EQ(out.month, GetParam().month ? GetParam().month : local.tm_mon + 1);
    EXPECT_EQ(out.day, GetParam().day ? GetParam().day : local.tm_mday);
    EXPECT_EQ(out.hour, 0);
    EXPECT_EQ(out.millisecond, 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, TssParseDate,
                         testing::Values(ParseRow{"2.9", true, 0, 9, 2}, ParseRow{"2.9.", true, 2000, 9, 2},
                                         ParseRow{"31.2.2026", false, 0, 0, 0}, ParseRow{"5/6/26", true, 2026, 6, 5},
                                         ParseRow{"2026-09-02", false, 0, 0, 0}, ParseRow{"1.1.999", true, 2999, 1, 1},
                                         ParseRow{"", false, 0, 0, 0}, ParseRow{"24.12.2025", true, 2025, 12, 24}),
                         testrows::NameBy(&ParseRow::text));

TEST(Tss, ParseDateOfNullClearsEverything) {
    TSS out = T(2026, 1, 1, 1, 1, 1, 1);
    EXPECT_FALSE(CalendarTime::ParseDate(out, nullptr));
    EXPECT_EQ(Show(out), "0000-00-00T00:00:00.000");
}

struct ParseTimeRow {
    const char* text;
    bool ok;
    int hour, minute, second;
    uint32_t ms;
};
class TssParseTime : public testing::TestWithParam<ParseTimeRow> {};
// The fields are checked on failure too: 25:00:00 returns false and still leaves hour 25 in the
// record, so callers have to look at the result. The fraction is read as a plain number from at
// most three digits: .5 is 5 ms, not 500 as in ParseTimeText, and .1234 is 123 ms. Empty text
// succeeds and means midnight.
TEST_P(TssParseTime, Parses) {
    TSS out = T(2026, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(CalendarTime::ParseTime(out, GetParam().text), GetParam().ok) << GetParam().text;
    EXPECT_EQ(out.hour, GetParam().hour);
    EXPECT_EQ(out.minute, GetParam().minute);
    EXPECT_EQ(out.second, GetParam().second);
    EXPECT_EQ(out.millisecond, GetParam().ms);
    EXPECT_EQ(out.day, 2);  // the date stays
}
INSTANTIATE_TEST_SUITE_P(Table, TssParseTime,
                         testing::Values(ParseTimeRow{"12:30", true, 12, 30, 0, 0},
                                         ParseTimeRow{"25:00:00", false, 25, 0, 0, 0},
                                         ParseTimeRow{"10:11:12.5", true, 10, 11, 12, 5},
                                         ParseTimeRow{"10:11:12.1234", true, 10, 11, 12, 123},
                                         ParseTimeRow{"", true, 0, 0, 0, 0},
                                         ParseTimeRow{"23:59:60", false, 23, 59, 60, 0}),
                         testrows::NameBy(&ParseTimeRow::text));

struct FullParseRow {
    const char* text;
    bool ok;
    const char* iso;
};
class TssParse : public testing::TestWithParam<FullParseRow> {};
// A leading space fails, while a second space between date and time succeeds but leaves the time
// at midnight, so 10:00 is lost. Text after the time is ignored. A time out of range, such as
// 24:00, fails the whole parse even though the date is good.
TEST_P(TssParse, Parses) {
    TSS out;
    EXPECT_EQ(CalendarTime::Parse(out, GetParam().text), GetParam().ok) << GetParam().text;
    if (GetParam().ok) {
        EXPECT_EQ(Show(out), GetParam().iso);
    }
}
INSTANTIATE_TEST_SUITE_P(Table, TssParse,
                         testing::Values(FullParseRow{"01.02.2026 10:11:12.5", true, "2026-02-01T10:11:12.005"},
                                         FullParseRow{"01.02.2026", true, "2026-02-01T00:00:00.000"},
                                         FullParseRow{"01.02.2026  10:00", true, "2026-02-01T00:00:00.000"},
                                         FullParseRow{" 01.02.2026 10:00", false, ""},
                                         FullParseRow{"01.02.2026 10:00 extra", true, "2026-02-01T10:00:00.000"},
                                         FullParseRow{"01.02.2026 24:00", false, ""}),
                         testrows::NameBy(&FullParseRow::text));

// Centuries are leap years only when 400 divides them: 2000 is one, 1900 is not.
TEST(Tss, LeapYears) {
    EXPECT_TRUE(CalendarTime::IsLeapYear(2000));
    EXPECT_TRUE(CalendarTime::IsLeapYear(2024));
    EXPECT_FALSE(CalendarTime::IsLeapYear(1900));
    EXPECT_FALSE(CalendarTime::IsLeapYear(2026));
}
