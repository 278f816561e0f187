#include "filesystem/masking/maskingtime.h"

#include <tuple>

#include "misc/time/tss.h"

namespace MaskingTime {

std::string ToText(uint64_t unixMs) {
    if (unixMs == 0) return {};
    TSS local;
    CalendarTime::FromMilliseconds(local, unixMs + CalendarTime::kUnixEpochMs);
    return CalendarTime::ToString(local, true, true);
}

uint64_t FromText(const std::string& text) {
    if (text.empty()) return 0;
    TSS local;
    if (!CalendarTime::Parse(local, text)) return 0;
    const uint64_t ms = CalendarTime::ToMilliseconds(local);
    return ms > CalendarTime::kUnixEpochMs ? ms - CalendarTime::kUnixEpochMs : 0;
}

LocalDate DateOf(int64_t unixMs) {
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
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) -
           static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

LocalDate NextDay(const LocalDate& date) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    LocalDate next = date;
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
