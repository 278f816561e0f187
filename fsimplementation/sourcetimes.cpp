/*
 * Converts between Unix milliseconds, calendar fields and Boost times, and widens a time window
 * for loading hours. Unset or infinite times get fixed results, so callers need not test for them
 * first.
 */
#include "fsimplementation/sourcetimes.h"

#include <algorithm>
#include <utility>

#include "client/videofrm.h"
#include "misc/time/epoch.h"

namespace Storage {
namespace {

// 1601-01-01 and 9999-12-31 23:59:59.999 in Unix milliseconds.
constexpr int64_t kMinUnixMs = -11644473600000LL;
constexpr int64_t kMaxUnixMs = 253402300799999LL;

}  // namespace

ptime PtimeOfUnixMs(int64_t unixMs) { return halvikmisc::Epoch() + boost::posix_time::milliseconds(unixMs); }

ptime PtimeOfTss(const TSS& local) {
    if (!CalendarTime::IsValid(local)) return ptime();
    // Both sides are made signed so that a time before 1970 becomes negative instead of wrapping.
    const int64_t ms = static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) -
                       static_cast<int64_t>(CalendarTime::kUnixEpochMs);
    return PtimeOfUnixMs(ms);
}

ptime PtimeOfFrame(const VideoFrame* frame) {
    if (!frame) return ptime();
    return PtimeOfTss(frame->m_tssTime);
}

int64_t UnixMsOfPtime(const ptime& t) {
    if (t.is_neg_infinity()) return kMinUnixMs;
    // Special values are settled before the subtraction, which has no usable millisecond count for
    // them; an unset time counts as the far future.
    if (t.is_pos_infinity() || t.is_not_a_date_time()) return kMaxUnixMs;
    const int64_t ms = (t - halvikmisc::Epoch()).total_milliseconds();
    return std::clamp(ms, kMinUnixMs, kMaxUnixMs);
}

// 10 March 12:00-13:00 becomes 9 March 09:00 to 11 March 16:00. Infinite ends stay as they are.
time_period HourLoadingWindow(const time_period& window) {
    static const boost::posix_time::hours kZoneSpread(27);
    // A reversed window still loads the hours around its ends, so the export that follows can
    // refuse the period itself instead of finding no channel at all.
    ptime first = window.begin();
    ptime last = window.last();
    if (!first.is_special() && !last.is_special() && last < first) std::swap(first, last);
    if (!first.is_special()) first -= kZoneSpread;
    if (!last.is_special()) last += kZoneSpread;
    return time_period(first, last + boost::posix_time::microseconds(1));
}

// Fractions of a millisecond are lost, and special times come out at the clamp limits.
TSS TssOfPtime(const ptime& t) {
    TSS out{};
    CalendarTime::FromMilliseconds(out, static_cast<uint64_t>(UnixMsOfPtime(t) + static_cast<int64_t>(CalendarTime::kUnixEpochMs)));
    return out;
}

}  // namespace Storage
