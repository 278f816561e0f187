#include "platform/text/local_time.h"

#include <ctime>
#include <mutex>

namespace linuxhost {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::once_flag g_tzOnce;

void EnsureTz() { std::call_once(g_tzOnce, [] { ::tzset(); }); }

}  // namespace

void ReloadTimeZone() { ::tzset(); }

int64_t CivilToSeconds(const CivilTime& t) {
    // Out-of-range months carry into the year, as the C library's normalisation does.
    int64_t year = t.year;
    int64_t month = t.month - 1;
    year += month >= 0 ? month / 12 : (month - 11) / 12;
    month = ((month % 12) + 12) % 12;
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + (t.day - 1);
    return days * 86400 + static_cast<int64_t>(t.hour) * 3600 + static_cast<int64_t>(t.minute) * 60 + t.second;
}

CivilTime SecondsToCivil(int64_t seconds) {
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    CivilTime out;
    out.year = static_cast<int>(y + (m <= 2));
    out.month = static_cast<int>(m);
    out.day = static_cast<int>(d);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60);
    return out;
}

int64_t UtcOffsetAt(int64_t utcSeconds) {
    EnsureTz();
    const time_t t = static_cast<time_t>(utcSeconds);
    tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

bool UtcSecondsToLocal(int64_t utcSeconds, CivilTime& out) {
    EnsureTz();
    const time_t t = static_cast<time_t>(utcSeconds);
    tm local{};
    if (!::localtime_r(&t, &local)) return false;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return true;
}

int64_t LocalToUtcSeconds(const CivilTime& local) {
    // The wall-clock value read as if it were UTC; every real instant for it lies within a day.
    const int64_t wall = CivilToSeconds(local);
    const int64_t before = UtcOffsetAt(wall - 86400);
    const int64_t after = UtcOffsetAt(wall + 86400);
    bool found = false;
    int64_t best = 0;
    for (int64_t offset : {before, after, UtcOffsetAt(wall)}) {
        const int64_t candidate = wall - offset;
        if (UtcOffsetAt(candidate) != offset) continue;
        // A repeated hour has two instants: the later one (standard time) wins.
        if (!found || candidate > best) best = candidate;
        found = true;
    }
    if (found) return best;
    // A skipped hour: read with the offset in force before the change.
    return wall - before;
}

}  // namespace linuxhost
