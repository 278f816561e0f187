#pragma once
// Local time of the machine's time zone through the C library (TZ, tzdata).
#include <cstdint>

namespace linuxhost {

struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970 UTC of a local calendar time by the zone rules of its date.
// A repeated hour (clocks turned back) is read as the later instant (standard time);
// a skipped hour (clocks turned forward) is read with the offset in force before the change.
int64_t LocalToUtcSeconds(const CivilTime& local);
// Local calendar time of an instant; false when the C library cannot represent it.
bool UtcSecondsToLocal(int64_t utcSeconds, CivilTime& local);
// Offset of local time from UTC, in seconds, in force at the instant.
int64_t UtcOffsetAt(int64_t utcSeconds);
// Seconds since 1970 of a UTC calendar time (no zone).
int64_t CivilToSeconds(const CivilTime& utc);
CivilTime SecondsToCivil(int64_t seconds);
// Re-reads TZ (tzset).
void ReloadTimeZone();

}  // namespace linuxhost
