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
// The end of a period (last plus one microsecond).
inline ptime PeriodEnd(const time_period& p) { return p.last() + boost::posix_time::microseconds(1); }

}  // namespace Storage
