#pragma once
// The one way the tools take and print an instant: "YYYY-MM-DD HH:MM:SS[.mmm]" in the process's
// local zone, or in UTC when it ends with "Z" (also "YYYY-MM-DDTHH:MM:SS[.mmm]Z").
#include <cstdint>
#include <string>
#include <string_view>

namespace CalendarTime {

// Parses "YYYY-MM-DD HH:MM:SS[.mmm]" as local time of the process's zone, or UTC when it ends
// with "Z" (also the ISO "YYYY-MM-DDTHH:MM:SS[.mmm]Z"); false on anything else (and on a local
// time the zone skips), with error saying what is wrong. Result in UTC milliseconds since 1970.
// A local time the zone repeats (clocks turned back) is read as the later instant (standard time),
// as the player reads it.
bool ParseTimeText(std::string_view text, int64_t& utcMs, std::string& error);

// "YYYY-MM-DD HH:MM:SS.mmm" in the process's local zone.
std::string LocalTimeText(int64_t utcMs);
// "YYYY-MM-DD HH:MM:SS.mmmZ" in UTC.
std::string UtcTimeText(int64_t utcMs);
// What listings print for an instant: "YYYY-MM-DD HH:MM:SS.mmm utc_ms=N" (local time, then the
// UTC milliseconds scripts compare).
std::string ListingTimeText(int64_t utcMs);

// One line for help texts describing the convention.
std::string_view TimeTextHelp();

}  // namespace CalendarTime
