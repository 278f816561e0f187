/*
 * Converts between milliseconds since 1970 and local calendar texts, and steps through calendar
 * days. ToText and FromText ask the zone conversion about an hour once and get the rest by
 * arithmetic; hours whose offset is not shown to be constant, and texts of another layout, take
 * the full CalendarTime conversion. The remembered hours are thread_local, so threads share
 * nothing and need no lock. CheckZone must run before a remembered hour is used, since it forgets
 * them all when TZ changes.
 */
#include "filesystem/masking/maskingtime.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "misc/time/tss.h"
#include "platform/text/local_time.h"

namespace MaskingTime {

namespace {

constexpr int64_t kHourMs = 3600000;

// Local time as if it were UTC, in milliseconds since 1970.
int64_t CivilMs(const TSS& t) {
    const linuxhost::CivilTime c{t.year, t.month, t.day, t.hour, t.minute, t.second};
    // Only the low 16 bits of the millisecond field are counted, here and in the parsing below.
    return linuxhost::CivilToSeconds(c) * 1000 + (t.millisecond & 0xFFFF);
}

// Boxes come 25 a second: the zone is asked once per hour, and an hour is taken by arithmetic only
// when the zone gives the same offset at both of its ends (no change of offset inside it).
struct UtcHour {
    // No time divides down to this hour number, so the first lookup always misses.
    int64_t hour = INT64_MIN;
    bool even = false;
    int64_t offset = 0;
};

struct LocalHour {
    int16_t year = 0;
    uint16_t month = 0, day = 0, hour = 0;
    // Tells a remembered hour from the initial zeros; `even` may be false for a remembered hour
    // too.
    bool valid = false;
    bool even = false;
    uint64_t start = 0;  // milliseconds since 1601 of HH:00:00.000
};

// The text of a local hour up to its minutes, "dd-mm-yy HH:"; empty where the calendar text of
// the hour is empty.
struct HourText {
    int64_t civilHour = INT64_MIN;
    std::string prefix;
};

// Each holds just the last hour used, which is enough while consecutive times mostly fall in the
// same hour.
thread_local UtcHour t_utcHour;
thread_local LocalHour t_localHour;
thread_local HourText t_hourText;

// A text's "dd-mm-yy HH:" and, when the hour is even, its first millisecond since 1970.
struct HourStart {
    std::string prefix;
    bool even = false;
    uint64_t start = 0;
};
thread_local HourStart t_hourStart;
thread_local std::string t_zone;

// The hours are forgotten when the zone setting changes (the conversions read it each time).
void CheckZone() {
    const char* zone = std::getenv("TZ");
    // The control character stands for an unset TZ, keeping it distinct from a TZ set to empty
    // text.
    const char* text = zone ? zone : "\x01";
    if (t_zone == text) return;
    t_zone = text;
    t_utcHour = UtcHour{};
    t_localHour = LocalHour{};
    t_hourText = HourText{};
    t_hourStart = HourStart{};
}

// Needs a civilMs of zero or more, as division and remainder of a negative one would give negative
// parts. 3661005 becomes 01:01:01.005 on 1970-01-01.
TSS CivilToTss(int64_t civilMs) {
    const linuxhost::CivilTime c = linuxhost::SecondsToCivil(civilMs / 1000);
    TSS local;
    local.year = static_cast<int16_t>(c.year);
    local.month = static_cast<uint16_t>(c.month);
    local.day = static_cast<uint16_t>(c.day);
    local.hour = static_cast<uint16_t>(c.hour);
    local.minute = static_cast<uint16_t>(c.minute);
    local.second = static_cast<uint16_t>(c.second);
    local.millisecond = static_cast<uint32_t>(civilMs % 1000);
    return local;
}

// The calendar text of a local time, its date and hour written once per hour: the minutes,
// seconds and milliseconds of a valid time never change what comes before them.
std::string CivilText(int64_t civilMs) {
    // This hour is counted in local time, apart from the UTC hour: with an offset of 5:30 one UTC
    // hour spans two local ones. The zone check has already been made by EvenUtcHour, which ToText
    // calls first.
    const int64_t hour = civilMs / kHourMs;
    if (t_hourText.civilHour != hour) {
        t_hourText.civilHour = hour;
        std::string text = CalendarTime::ToString(CivilToTss(hour * kHourMs), true, true);
        constexpr std::size_t kMinutesOn = sizeof("MM:SS.mmm") - 1;
        // Cuts the nine characters "00:00.000" off the end. A text too short for that leaves the
        // prefix empty, and each time in the hour is then converted in full.
        t_hourText.prefix = text.size() > kMinutesOn ? text.substr(0, text.size() - kMinutesOn) : std::string();
    }
    if (t_hourText.prefix.empty()) return CalendarTime::ToString(CivilToTss(civilMs), true, true);
    // For 754321 ms into the hour the minute is 12, the second 754 % 60 = 34 and the millisecond
    // 321, giving "12:34.321".
    const int64_t inHour = civilMs % kHourMs;
    const int minute = static_cast<int>(inHour / 60000);
    const int second = static_cast<int>(inHour / 1000 % 60);
    const int ms = static_cast<int>(inHour % 1000);
    const char tail[] = {static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10), ':',
                         static_cast<char>('0' + second / 10), static_cast<char>('0' + second % 10), '.',
                         static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                         static_cast<char>('0' + ms % 10)};
    std::string text;
    text.reserve(t_hourText.prefix.size() + sizeof tail);
    text += t_hourText.prefix;
    text.append(tail, sizeof tail);
    return text;
}

// Returns true when one offset holds for the whole UTC hour of unixMs, and sets `offset` to local
// minus UTC, such as 7200000 for two hours ahead. `offset` means nothing when the result is false.
bool EvenUtcHour(int64_t unixMs, int64_t& offset) {
    CheckZone();
    const int64_t hour = unixMs / kHourMs;
    if (t_utcHour.hour != hour) {
        // Reset before the conversions, so an uneven hour is remembered as uneven and not asked
        // about again.
        t_utcHour = UtcHour{};
        t_utcHour.hour = hour;
        const int64_t first = hour * kHourMs;
        const int64_t last = first + kHourMs - 1;
        TSS a;
        TSS b;
        CalendarTime::FromMilliseconds(a, static_cast<uint64_t>(first) + CalendarTime::kUnixEpochMs);
        CalendarTime::FromMilliseconds(b, static_cast<uint64_t>(last) + CalendarTime::kUnixEpochMs);
        // Compares the offset at the first and last millisecond of the hour. A clock change in
        // between makes them differ, and the hour goes to the full conversion.
        if (!CalendarTime::IsEmpty(a) && !CalendarTime::IsEmpty(b) && CivilMs(a) - first == CivilMs(b) - last &&
            (CivilMs(a) - first) % 1000 == 0) {
            t_utcHour.even = true;
            t_utcHour.offset = CivilMs(a) - first;
        }
    }
    offset = t_utcHour.offset;
    return t_utcHour.even;
}

// Returns true when the local hour runs through exactly 3600000 consecutive milliseconds, and sets
// `start` to its first one, counted from 1601. Otherwise `start` is 0 and must not be used.
bool EvenLocalHour(const TSS& local, uint64_t& start) {
    CheckZone();
    LocalHour& h = t_localHour;
    if (!h.valid || h.year != local.year || h.month != local.month || h.day != local.day || h.hour != local.hour) {
        // Marked valid but not even, so an hour that fails the test below is also converted only
        // once.
        h = LocalHour{local.year, local.month, local.day, local.hour, true, false, 0};
        TSS first = local;
        first.minute = 0;
        first.second = 0;
        first.millisecond = 0;
        TSS last = first;
        last.minute = 59;
        last.second = 59;
        last.millisecond = 999;
        const uint64_t a = CalendarTime::ToMilliseconds(first);
        const uint64_t b = CalendarTime::ToMilliseconds(last);
        // A clock change inside the hour breaks the 3599999 ms distance between its ends. Hours
        // starting at or before 1970 are left to the full conversion.
        if (a > CalendarTime::kUnixEpochMs && b == a + kHourMs - 1) {
            h.even = true;
            h.start = a;
        }
    }
    start = h.start;
    return h.even;
}

}  // namespace

std::string ToText(uint64_t unixMs) {
    if (unixMs == 0) return {};
    int64_t offset = 0;
    // The upper bound keeps the cast and the sums within int64_t. A local time before 1970 is
    // refused because CivilText cannot split negative values.
    if (unixMs < static_cast<uint64_t>(INT64_MAX / 2) && EvenUtcHour(static_cast<int64_t>(unixMs), offset) &&
        static_cast<int64_t>(unixMs) + offset >= 0) {
        return CivilText(static_cast<int64_t>(unixMs) + offset);
    }
    TSS local;
    CalendarTime::FromMilliseconds(local, unixMs + CalendarTime::kUnixEpochMs);
    return CalendarTime::ToString(local, true, true);
}

namespace {

uint64_t FromTextParsed(const std::string& text) {
    TSS local;
    if (!CalendarTime::Parse(local, text)) return 0;
    uint64_t ms = 0;
    uint64_t start = 0;
    const uint32_t milliseconds = local.millisecond & 0xFFFF;
    // The arithmetic holds only for fields within their ranges; a minute of 60 or more, for one,
    // is left to ToMilliseconds.
    if (CalendarTime::IsValid(local) && local.minute < 60 && local.second < 60 && milliseconds < 1000 &&
        EvenLocalHour(local, start)) {
        ms = start + local.minute * 60000ull + local.second * 1000ull + milliseconds;
    } else {
        ms = CalendarTime::ToMilliseconds(local);
    }
    // Times up to 1970 become 0, the same result as unparsable text; the unsigned subtraction
    // would wrap for them.
    return ms > CalendarTime::kUnixEpochMs ? ms - CalendarTime::kUnixEpochMs : 0;
}

// Reads exactly `count` digits and accepts no sign or space. The caller must have checked that so
// many characters exist; after a failure `value` holds only the digits read so far.
bool Digits(const char* p, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

}  // namespace

uint64_t FromText(const std::string& text) {
    if (text.empty()) return 0;
    // The written form "dd-mm-yy HH:MM:SS.mmm" of an even hour: the hour is read once, the
    // minutes, seconds and milliseconds by arithmetic, as the parsed road adds them.
    constexpr std::size_t kPrefix = sizeof("dd-mm-yy HH:") - 1;
    int minute = 0;
    int second = 0;
    int ms = 0;
    // The length of 21 is tested first, which keeps the fixed positions after it inside the text.
    if (text.size() == kPrefix + 9 && text[kPrefix + 2] == ':' && text[kPrefix + 5] == '.' &&
        Digits(text.data() + kPrefix, 2, minute) && Digits(text.data() + kPrefix + 3, 2, second) &&
        Digits(text.data() + kPrefix + 6, 3, ms) && minute < 60 && second < 60) {
        CheckZone();
        // The date and hour are compared as text, so further times of the same hour need no
        // parsing at all.
        if (t_hourStart.prefix.size() != kPrefix || text.compare(0, kPrefix, t_hourStart.prefix) != 0) {
            // A prefix that fails below stays remembered with `even` false, and its texts go
            // straight to FromTextParsed.
            t_hourStart = HourStart{text.substr(0, kPrefix), false, 0};
            TSS local;
            uint64_t start = 0;
            // The parsed minute, second and millisecond must come back as zero, which confirms
            // that the parser read the prefix as ending at the hour.
            if (CalendarTime::Parse(local, t_hourStart.prefix + "00:00.000") && CalendarTime::IsValid(local) &&
                local.minute == 0 && local.second == 0 && (local.millisecond & 0xFFFF) == 0 &&
                EvenLocalHour(local, start) && start > CalendarTime::kUnixEpochMs) {
                t_hourStart.even = true;
                t_hourStart.start = start;
            }
        }
        if (t_hourStart.even) {
            // "12:34.321" adds 720000 + 34000 + 321 = 754321 to the start. The subtraction cannot
            // wrap, as `start` was required to lie after 1970.
            return t_hourStart.start + static_cast<uint64_t>(minute) * 60000ull + static_cast<uint64_t>(second) * 1000ull +
                   static_cast<uint64_t>(ms) - CalendarTime::kUnixEpochMs;
        }
    }
    return FromTextParsed(text);
}

LocalDate DateOf(int64_t unixMs) {
    // Zero and negative times give the all-zero date.
    if (unixMs <= 0) return {};
    TSS local;
    CalendarTime::FromMilliseconds(local, static_cast<uint64_t>(unixMs) + CalendarTime::kUnixEpochMs);
    return {local.year, local.month, local.day};
}

int64_t MidnightOf(const LocalDate& date) {
    TSS local;
    local.year = static_cast<int16_t>(date.year);
    local.month = static_cast<uint16_t>(date.month);
    local.day = static_cast<uint16_t>(date.day);
    // Both sides are made signed before subtracting, so a date before 1970 gives a negative number
    // and not a huge one.
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) -
           static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

// Counts in calendar numbers and adds no 24 hours, so days of 23 or 25 hours cannot skip or repeat
// a date. 28 February 2024 gives the 29th, and 31 December gives 1 January of the next year.
LocalDate NextDay(const LocalDate& date) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    LocalDate next = date;
    // A month outside 1 to 12 counts as 31 days, which keeps the index inside the table.
    int length = date.month >= 1 && date.month <= 12 ? kDays[date.month - 1] : 31;
    if (date.month == 2 && CalendarTime::IsLeapYear(date.year)) length = 29;
    if (++next.day > length) {
        next.day = 1;
        if (++next.month > 12) {
            next.month = 1;
            ++next.year;
        }
    }
    return next;
}

bool operator<(const LocalDate& a, const LocalDate& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

bool operator==(const LocalDate& a, const LocalDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace MaskingTime
