/*
 * Converts between time text and UTC milliseconds. Parsing moves one cursor from left to right
 * through the date, time, fraction and zone suffix, then checks the calendar ranges and only then
 * converts through UTC or the local zone. The result is written only when every step has passed;
 * otherwise the error text says which step refused. Printing goes the other way, splitting the
 * milliseconds into whole seconds and a remainder that is never negative.
 */
#include "misc/time/timetext.h"

#include <cstdio>

#include "platform/text/local_time.h"

namespace CalendarTime {
namespace {

// Needs exactly `count` digits. On failure the cursor stays where it was, though `value` may
// already hold part of the number.
bool TakeDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool TakeChar(std::string_view text, std::size_t& pos, char expected) {
    if (pos >= text.size() || text[pos] != expected) return false;
    ++pos;
    return true;
}

// The month indexes the table, so it must be 1 to 12; ParseTimeText tests that range earlier in
// the same condition.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::string Format(const linuxhost::CivilTime& t, int ms, bool utc) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d%s", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, ms, utc ? "Z" : "");
    return buffer;
}

constexpr std::string_view kExpected =
    "expected \"YYYY-MM-DD HH:MM:SS[.mmm]\" (local time) or the same ending in Z (UTC)";

}  // namespace

bool ParseTimeText(std::string_view text, int64_t& utcMs, std::string& error) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::size_t pos = 0;
    linuxhost::CivilTime t;
    bool iso = false;
    // The chain stops at the first mismatch, and `iso` becomes true only if a 'T' was taken;
    // otherwise the same position must hold a blank.
    const bool shapeOk = TakeDigits(text, pos, 4, t.year) && TakeChar(text, pos, '-') &&
                         TakeDigits(text, pos, 2, t.month) && TakeChar(text, pos, '-') &&
                         TakeDigits(text, pos, 2, t.day) &&
                         ((iso = TakeChar(text, pos, 'T')) || TakeChar(text, pos, ' ')) &&
                         TakeDigits(text, pos, 2, t.hour) && TakeChar(text, pos, ':') &&
                         TakeDigits(text, pos, 2, t.minute) && TakeChar(text, pos, ':') &&
                         TakeDigits(text, pos, 2, t.second);
    if (!shapeOk) {
        error = "time " + quoted + " not understood: " + std::string(kExpected);
        return false;
    }
    int ms = 0;
    if (TakeChar(text, pos, '.')) {
        // One to three digits of a fraction of a second: ".5" is 500 ms.
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            ms = ms * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) {
            error = "time " + quoted + " has no digits after the '.': " + std::string(kExpected);
            return false;
        }
        // Pads to three places: ".25" leaves 25 after two digits and becomes 250. A fourth digit
        // is not consumed, so the end-of-text test below rejects it.
        for (; digits < 3; ++digits) ms *= 10;
    }
    const bool utc = TakeChar(text, pos, 'Z');
    if (pos != text.size()) {
        error = "time " + quoted + " has unexpected text after the seconds: " + std::string(kExpected);
        return false;
    }
    if (iso && !utc) {
        // Read without the Z this form was UTC in one tool and local in another; make the writer say.
        error = "time " + quoted + " uses 'T' without a trailing Z: write \"YYYY-MM-DD HH:MM:SS\" for local "
                "time or add Z for UTC";
        return false;
    }
    // Only upper limits are needed for the time, since TakeDigits cannot produce a negative
    // number. A leap second (60) is refused.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59) {
        error = "time " + quoted + " is not a calendar date and time";
        return false;
    }
    int64_t seconds = 0;
    if (utc) {
        seconds = linuxhost::CivilToSeconds(t);
    } else {
        seconds = linuxhost::LocalToUtcSeconds(t);
        linuxhost::CivilTime back;
        // No instant maps to a local time the zone skips, so converting back gives different
        // fields. With clocks going from 02:00 to 03:00, 02:30 cannot come back as 02:30.
        if (!linuxhost::UtcSecondsToLocal(seconds, back) || back.year != t.year || back.month != t.month ||
            back.day != t.day || back.hour != t.hour || back.minute != t.minute || back.second != t.second) {
            error = "time " + quoted + " does not exist in the local time zone (the clocks skip it)";
            return false;
        }
    }
    utcMs = seconds * 1000 + ms;
    return true;
}

std::string LocalTimeText(int64_t utcMs) {
    const int64_t seconds = FloorDiv(utcMs, 1000);
    const int ms = static_cast<int>(utcMs - seconds * 1000);
    linuxhost::CivilTime t;
    // If the local conversion fails, the text is in UTC and its trailing Z shows that.
    if (!linuxhost::UtcSecondsToLocal(seconds, t)) return UtcTimeText(utcMs);
    return Format(t, ms, false);
}

std::string UtcTimeText(int64_t utcMs) {
    const int64_t seconds = FloorDiv(utcMs, 1000);
    const int ms = static_cast<int>(utcMs - seconds * 1000);
    return Format(linuxhost::SecondsToCivil(seconds), ms, true);
}

std::string ListingTimeText(int64_t utcMs) {
    return LocalTimeText(utcMs) + " utc_ms=" + std::to_string(utcMs);
}

std::string_view TimeTextHelp() {
    return "Times are \"YYYY-MM-DD HH:MM:SS[.mmm]\" in the local zone (TZ), or UTC when they end in Z\n"
           "(\"2026-03-29 00:30:00Z\", \"2026-03-29T00:30:00.250Z\"). Listings print the local time and\n"
           "the UTC milliseconds since 1970 (utc_ms=N).\n";
}

}  // namespace CalendarTime
