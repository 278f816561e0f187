/*
 * Converts the local calendar record to and from milliseconds since 1601, Unix seconds, Boost
 * times and text, and orders such records. The two millisecond conversions each read the caching
 * switch first, then prepare the zone rules, and only then ask the platform layer for the local or
 * UTC time. A record whose date is all zero counts as empty. Failures come back as zero, -1,
 * false, an empty string or an empty record, depending on the result type. Parsing a full text
 * runs the date before the time, because the date parser clears the time fields.
 */
#include "misc/time/tss.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "misc/base/loghook.h"
#include "platform/text/local_time.h"
#include "misc/files/properties.h"

namespace CalendarTime {
namespace {

constexpr int32_t kErrorInvalidParameter = 87;
constexpr int kMaxSystemYear = 30827;

// ApplyTZCachingFix: each direction reads it once, at its own first call, and judges it its own way.
struct CachingSwitch {
    std::once_flag once;
    std::atomic<int32_t> value{1};
};
CachingSwitch g_toSwitch;
CachingSwitch g_fromSwitch;

int32_t ReadCachingValue() {
    properties::ReadOnlyConfig config("SOFTWARE\\Halvik\\Sentara\\Video");
    return config.GetInt("ApplyTZCachingFix", 1);
}

// If the read throws, call_once leaves the flag unset and passes the exception on, so the next
// call tries again.
int32_t CachingValue(CachingSwitch& sw) {
    std::call_once(sw.once, [&sw] { sw.value = ReadCachingValue(); });
    return sw.value;
}

// The zone rules the C library holds stand in for the time-zone information record: with caching
// on they are loaded once per direction (tzset), with caching off they are reloaded at every call.
struct ZoneCache {
    std::mutex mutex;
    std::atomic<bool> filled{false};
};
ZoneCache g_toCache;
ZoneCache g_fromCache;

void UseZone(ZoneCache& cache, bool caching) {
    if (!caching) {
        linuxhost::ReloadTimeZone();
        return;
    }
    // The acquire load pairs with the release store below: a thread that sees `filled` also sees
    // the rules loaded before it. The second test, under the lock, keeps threads that waited there
    // from reloading again.
    if (cache.filled.load(std::memory_order_acquire)) return;
    std::lock_guard lock(cache.mutex);
    if (!cache.filled.load(std::memory_order_relaxed)) {
        linuxhost::ReloadTimeZone();
        cache.filled.store(true, std::memory_order_release);
    }
}

// The month must be 1 to 12 because it indexes the table; both validity checks test it before
// calling here.
int MonthLength(int year, int month) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    return lengths[month - 1];
}

// What the system's calendar-time conversions accept.
bool IsSystemTime(const TSS& t) {
    return t.year >= 1601 && t.year <= kMaxSystemYear && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= MonthLength(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
           (t.millisecond & 0xFFFF) <= 999;
}

uint16_t Ms16(const TSS& t) { return static_cast<uint16_t>(t.millisecond & 0xFFFF); }

// Skips non-digits, then reads the run of digits as a wrapping 16-bit number.
uint16_t ReadNumber(const char*& p) {
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    // Wraps at 65536, so "65537" reads as 1. With no digits left the result is 0 and the pointer
    // rests on the terminator, so a missing number looks the same as a written zero.
    uint16_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = static_cast<uint16_t>(value * 10 + (*p - '0'));
        ++p;
    }
    return value;
}

TSS FromCivil(const linuxhost::CivilTime& c, uint32_t millisecond) {
    TSS t;
    t.year = static_cast<int16_t>(c.year);
    t.month = static_cast<uint16_t>(c.month);
    t.day = static_cast<uint16_t>(c.day);
    t.hour = static_cast<uint16_t>(c.hour);
    t.minute = static_cast<uint16_t>(c.minute);
    t.second = static_cast<uint16_t>(c.second);
    t.millisecond = millisecond;
    return t;
}

linuxhost::CivilTime ToCivil(const TSS& t) {
    return linuxhost::CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace

bool IsLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Judges the date only, not the time of day. The range differs from that of IsSystemTime: year
// 1500 is valid here, yet ToMilliseconds refuses it.
bool IsValid(const TSS& t) {
    return t.year >= 1400 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= MonthLength(t.year, t.month);
}

// Ignores the time of day, so a record with a time but no date is still empty.
bool IsEmpty(const TSS& t) { return t.year == 0 && t.month == 0 && t.day == 0; }

namespace {
// An invalid date sorts below every valid one, and two invalid dates compare equal whatever their
// fields hold. IsEqual is therefore not a field-by-field test.
int Compare(const TSS& a, const TSS& b) {
    const bool va = IsValid(a);
    const bool vb = IsValid(b);
    if (!va || !vb) return (va ? 1 : 0) - (vb ? 1 : 0);
    const long long ka[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, Ms16(a)};
    const long long kb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, Ms16(b)};
    for (int i = 0; i < 7; ++i) {
        if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
    }
    return 0;
}
}  // namespace

bool IsLess(const TSS& a, const TSS& b) { return Compare(a, b) < 0; }
bool IsGreater(const TSS& a, const TSS& b) { return Compare(a, b) > 0; }
bool IsEqual(const TSS& a, const TSS& b) { return Compare(a, b) == 0; }

// Counts days with 0001-01-01 as day 1; an empty record gives 0.
uint32_t DayNumber(const TSS& t) {
    if (IsEmpty(t)) return 0;
    const int64_t y = t.year - 1;
    // The division yields the days before the month as if February had 30 days, and the next line
    // takes back the excess. For 1 March it gives 61 + 1 = 62, then 60 in a common year or 61 in a
    // leap year.
    int64_t c = (static_cast<int64_t>(t.month) * 3057 - 3007) / 100 + t.day;
    if (t.month > 2) c -= IsLeapYear(t.year) ? 1 : 2;
    return static_cast<uint32_t>(y * 365 + y / 4 - y / 100 + y / 400 + c);
}

uint64_t ToMilliseconds(const TSS& local) {
    // An empty record maps to the Unix epoch, before the switch or the zone is touched.
    if (IsEmpty(local)) return kUnixEpochMs;
    // A negative setting turns caching off in this direction, whereas FromMilliseconds treats any
    // non-zero value as on.
    const bool caching = CachingValue(g_toSwitch) > 0;
    UseZone(g_toCache, caching);
    // Stays negative for a record outside the system range. An instant before 1601 UTC also ends
    // up negative: 1601-01-01 00:00 in a zone one hour ahead gives -3600000. Both are logged and
    // return 0.
    int64_t ms = -1;
    if (IsSystemTime(local)) {
        const int64_t seconds = linuxhost::LocalToUtcSeconds(ToCivil(local));
        ms = (seconds + static_cast<int64_t>(kUnixEpochMs / 1000)) * 1000 + Ms16(local);
    }
    if (ms < 0) {
        if (caching) {
            MISC_LOG_ERROR("[TSS] TzSpecificLocalTimeToSystemTime failed with error code: (%d)", kErrorInvalidParameter);
        } else {
            MISC_LOG_ERROR("[TSS] TzSpecificLocalTimeToSystemTime failed with error code: (%d).", kErrorInvalidParameter);
        }
        return 0;
    }
    return static_cast<uint64_t>(ms);
}

void FromMilliseconds(TSS& out, uint64_t milliseconds) {
    const bool caching = CachingValue(g_fromSwitch) != 0;
    UseZone(g_fromCache, caching);
    // Cleared before the checks, so a failed conversion leaves an empty record and not the
    // caller's old values.
    out = TSS{};
    linuxhost::CivilTime local;
    // File times hold at most 2^63 - 1 hundred-nanosecond units.
    const bool representable = milliseconds <= static_cast<uint64_t>(INT64_MAX / 10000);
    // Dividing first keeps the cast in range for any 64-bit input, so this line may precede the
    // test of `representable`. An input of 11644473600500 gives second 0 of the Unix epoch.
    const int64_t seconds = static_cast<int64_t>(milliseconds / 1000) - static_cast<int64_t>(kUnixEpochMs / 1000);
    if (!representable || !linuxhost::UtcSecondsToLocal(seconds, local) || local.year > kMaxSystemYear ||
        local.year < 1601) {
        if (caching) {
            MISC_LOG_ERROR("[TSS] SystemTimeToTzSpecificLocalTime failed with error code: (%d)", kErrorInvalidParameter);
        } else {
            MISC_LOG_ERROR("[TSS] SystemTimeToTzSpecificLocalTime failed with error code: (%d), timestamp :%" PRIu64 ".",
                             kErrorInvalidParameter, milliseconds);
        }
        return;
    }
    // The epoch offset is a whole number of seconds, so the remainder of the unshifted value is
    // already the right millisecond.
    out = FromCivil(local, static_cast<uint32_t>(milliseconds % 1000));
}

// Restates the same instant with the UTC offset in force now, not the one of its own date. A
// summer 12:00 at UTC+2, converted in winter at UTC+1, becomes 11:00. Records outside the system
// range come back unchanged.
TSS ToCurrentBias(const TSS& local) {
    if (IsEmpty(local) && local.hour == 0 && local.minute == 0 && local.second == 0 && local.millisecond == 0) {
        return local;
    }
    if (!IsSystemTime(local)) return local;
    const int64_t utc = linuxhost::LocalToUtcSeconds(ToCivil(local));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const linuxhost::CivilTime shifted = linuxhost::SecondsToCivil(utc + linuxhost::UtcOffsetAt(now));
    return FromCivil(shifted, local.millisecond);
}

TSS FromTimeT(int64_t seconds) {
    linuxhost::CivilTime local;
    if (!linuxhost::UtcSecondsToLocal(seconds, local)) return TSS{};
    TSS out;
    out.year = static_cast<int16_t>(local.year);
    out.month = static_cast<uint16_t>(local.month);
    out.day = static_cast<uint16_t>(local.day);
    out.hour = static_cast<uint16_t>(local.hour);
    out.minute = static_cast<uint16_t>(local.minute);
    out.second = static_cast<uint16_t>(local.second);
    out.millisecond = 0;
    return out;
}

int64_t ToTimeT(const TSS& time) {
    tm fields{};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    // Negative lets mktime decide whether daylight saving applies to this date. mktime also
    // normalises fields out of range, so day 32 of January becomes 1 February.
    fields.tm_isdst = -1;
    const std::time_t result = std::mktime(&fields);
    // -1 is mktime's failure value and also its result for the last second before 1970 UTC;
    // callers cannot tell the two apart. Milliseconds are dropped.
    return result == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(result);
}

TSS FromPosixTime(const boost::posix_time::ptime& time) {
    // Boost's not-a-date-time and infinities have no calendar fields to read.
    if (time.is_special()) return TSS{};
    const auto date = time.date();
    const auto tod = time.time_of_day();
    TSS out;
    out.year = static_cast<int16_t>(date.year());
    out.month = static_cast<uint16_t>(date.month());
    out.day = static_cast<uint16_t>(date.day());
    out.hour = static_cast<uint16_t>(tod.hours());
    out.minute = static_cast<uint16_t>(tod.minutes());
    out.second = static_cast<uint16_t>(tod.seconds());
    // Fractional seconds are in ticks whose length depends on how Boost is built, so they are
    // scaled by the tick rate. At 1000000 ticks per second, 250999 ticks give 250 ms: the rest is
    // cut, not rounded.
    const int64_t micro = tod.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second();
    out.millisecond = static_cast<uint32_t>(micro / 1000);
    return out;
}

void SetNow(TSS& out) { out = FromPosixTime(boost::posix_time::microsec_clock::local_time()); }

bool FormatDate(const TSS& t, char* buffer, std::size_t size, bool dayFirst) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    // Year 9999 passes IsValid but is not printed.
    if (IsEmpty(t) || !IsValid(t) || t.year == 9999) return false;
    int year = t.year;
    // 2026 prints as 26 and 1999 as 99. Years up to 1950 stay whole, so 1950 prints with four
    // digits.
    if (year >= 2000) year -= 2000;
    else if (year > 1950) year -= 1900;
    const int first = dayFirst ? t.day : t.month;
    const int second = dayFirst ? t.month : t.day;
    const int n = std::snprintf(buffer, size, "%.2d-%.2d-%.2d", first, second, year);
    // snprintf returns the length it needed; a text that was cut short is erased, so the caller
    // never sees part of a date.
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

bool FormatTime(const TSS& t, char* buffer, std::size_t size, bool withMilliseconds) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    // Tests all 32 bits of the millisecond, whereas Compare uses the low 16. A record with high
    // bits set can therefore equal another and still fail to format.
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.millisecond > 999) return false;
    const int n = withMilliseconds
                      ? std::snprintf(buffer, size, "%.2d:%.2d:%.2d.%03d", t.hour, t.minute, t.second,
                                      static_cast<int>(t.millisecond))
                      : std::snprintf(buffer, size, "%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The string is assigned only on success, which is why DateString can ignore the result and return
// its empty string.
bool FormatDate(const TSS& t, std::string& out, bool dayFirst) {
    char buffer[64];
    if (!FormatDate(t, buffer, sizeof buffer, dayFirst)) return false;
    out = buffer;
    return true;
}

bool FormatTime(const TSS& t, std::string& out, bool withMilliseconds) {
    char buffer[64];
    if (!FormatTime(t, buffer, sizeof buffer, withMilliseconds)) return false;
    out = buffer;
    return true;
}

std::string DateString(const TSS& t) {
    std::string out;
    FormatDate(t, out, true);
    return out;
}

std::string TimeString(const TSS& t, bool withMilliseconds) {
    std::string out;
    FormatTime(t, out, withMilliseconds);
    return out;
}

std::string ToString(const TSS& t, bool dayFirst, bool withMilliseconds) {
    std::string date;
    std::string time;
    // Either part failing gives an empty string, never a date or a time alone.
    if (!FormatDate(t, date, dayFirst) || !FormatTime(t, time, withMilliseconds)) return {};
    return date + " " + time;
}

// Checks nothing and prints the fields as they are: an empty record gives
// "0000-00-00T00:00:00.000".
std::string ToIsoString(const TSS& t) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(t.millisecond));
    return buffer;
}

// Reads day, month, year in that order, so it matches FormatDate only with `dayFirst` set. Any
// non-digits separate the numbers. Apart from empty text, which resets the record, the fields are
// filled in even when the result is false.
bool ParseDate(TSS& out, const char* text) {
    if (!text || !*text) {
        out = TSS{};
        return false;
    }
    const char* p = text;
    uint16_t day = ReadNumber(p);
    uint16_t month = ReadNumber(p);
    // Tells a missing year from a written zero: "5-3" takes the current year, while "5-3-0" goes
    // on to become 2000.
    const bool endedAfterMonth = *p == '\0';
    uint16_t year = ReadNumber(p);
    out.hour = out.minute = out.second = 0;
    out.millisecond = 0;
    if (day == 0 || month == 0 || (year == 0 && endedAfterMonth)) {
        linuxhost::CivilTime local;
        linuxhost::UtcSecondsToLocal(static_cast<int64_t>(std::time(nullptr)), local);
        if (day == 0) day = static_cast<uint16_t>(local.day);
        if (month == 0) month = static_cast<uint16_t>(local.month);
        if (year == 0 && endedAfterMonth) year = static_cast<uint16_t>(local.year);
    }
    // Years below 1000 count from 2000: 26 becomes 2026 and 99 becomes 2099.
    if (year / 1000 == 0) year = static_cast<uint16_t>(year + 2000);
    out.day = day;
    out.month = month;
    out.year = static_cast<int16_t>(year);
    return IsValid(out);
}

// Leaves the date alone. Empty text is midnight and succeeds; missing numbers are zero, so "12" is
// 12:00:00.
bool ParseTime(TSS& out, const char* text) {
    if (!text || !*text) {
        out.hour = out.minute = out.second = 0;
        out.millisecond = 0;
        return true;
    }
    const char* p = text;
    const uint16_t hour = ReadNumber(p);
    const uint16_t minute = ReadNumber(p);
    const uint16_t second = ReadNumber(p);
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    uint32_t millisecond = 0;
    // The digits are read as a whole number of milliseconds, not as a decimal fraction: ".5" is 5
    // ms here, where ParseTimeText makes it 500. Digits after the third are ignored.
    for (int digits = 0; digits < 3 && *p >= '0' && *p <= '9'; ++digits, ++p) millisecond = millisecond * 10 + (*p - '0');
    out.hour = hour;
    out.minute = minute;
    out.second = second;
    out.millisecond = millisecond;
    return hour <= 23 && minute <= 59 && second <= 59 && millisecond <= 999;
}

bool Parse(TSS& out, const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        // Splits at each single blank, so two blanks in a row produce an empty part, and an empty
        // second part is read as midnight. Parts after the second are ignored.
        parts.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    while (parts.size() < 2) parts.emplace_back();
    // The date must come first: ParseDate zeroes the time fields that ParseTime then sets.
    if (!ParseDate(out, parts[0].c_str())) return false;
    return ParseTime(out, parts[1].c_str());
}

void ResetCachesForTest() {
    // A once-flag cannot be re-armed; the value is re-read in place.
    for (CachingSwitch* sw : {&g_toSwitch, &g_fromSwitch}) {
        // Uses up the once-flag first; otherwise a later first call would read the setting again
        // and replace the value stored here.
        CachingValue(*sw);
        sw->value = ReadCachingValue();
    }
    for (ZoneCache* cache : {&g_toCache, &g_fromCache}) {
        // Taking the lock keeps the reset from falling in the middle of a load in UseZone.
        std::lock_guard lock(cache->mutex);
        cache->filled = false;
    }
}

}  // namespace CalendarTime
