#pragma once
// Conversions between the engine's calendar times, frame times and the UTC ptimes of the readers.
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "misc/time/tss.h"

class VideoFrame;

namespace Storage {

using boost::posix_time::ptime;
using boost::posix_time::time_period;

ptime PtimeOfUnixMs(int64_t unixMs);
// Local calendar time (as frames and record files carry it) to a UTC ptime.
ptime PtimeOfTss(const TSS& local);
// Not a date time for a null frame.
ptime PtimeOfFrame(const VideoFrame* frame);
// Milliseconds since 1970 UTC; specials are clamped to 1601-01-01 and 9999-12-31.
int64_t UnixMsOfPtime(const ptime& t);
// The engine's calendar time of a ptime (through milliseconds since 1601).
TSS TssOfPtime(const ptime& t);
// The hours the engine loads for a time window. Hour folders are named in the recorder's local
// time and the engine reads their names in this process's zone; the two zones may lie up to 26
// hours apart (UTC-12 to UTC+14), so the window is widened by that much, and an hour more for a
// change of daylight-saving time, on each side. Readers still select by the exact period.
time_period HourLoadingWindow(const time_period& window);
// The end of a period (last plus one microsecond).
inline ptime PeriodEnd(const time_period& p) { return p.last() + boost::posix_time::microseconds(1); }

}  // namespace Storage
