#pragma once
// Conversions between milliseconds since 1970-01-01 UTC, boost ptime and QDateTime, and the text
// form of a time shown under the stream information.
#include <cstdint>
#include <string>

#include <QDateTime>
#include <boost/date_time/posix_time/ptime.hpp>

namespace utils {

// Microseconds since 1970 divided by 1000, truncated.
int64_t ToMilliseconds(const boost::posix_time::ptime& time);
// 1970-01-01 plus `ms`.
boost::posix_time::ptime FromMilliseconds(int64_t ms);
// The date and time of `time` to the millisecond; boost's date exceptions for a day, month or
// year it cannot hold (years 1400 to 9999).
boost::posix_time::ptime ToPtime(const QDateTime& time);
// An invalid QDateTime for the special values.
QDateTime ToQDateTime(const boost::posix_time::ptime& time, Qt::TimeSpec spec);
// Offset 0: UTC to the system's local time (throws before 1970); otherwise plus `offset` seconds.
boost::posix_time::ptime UtcToLocal(const boost::posix_time::ptime& time, int32_t offset);
// "%d-%m-%yT%H:%M:%S" of 1970 plus `ms`, in local time when `local` is set.
std::string FormatTime(int64_t ms, bool local);
// FormatTime(ms, true) as wide text.
std::wstring FormatTimeW(int64_t ms);

}  // namespace utils
