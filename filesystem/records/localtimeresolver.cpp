#include "filesystem/records/localtimeresolver.h"

#include <algorithm>
#include <cstdlib>

#include "platform/local_time.h"

namespace records {
namespace {

// Wide enough to cover any zone offset on both sides of a local hour.
constexpr int64_t kOffsetMargin = 26 * 3600;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalTimeResolver::Candidates LocalTimeResolver::CandidatesOf(const TSS& local) {
    linuxhost::CivilTime civil;
    civil.year = local.year;
    civil.month = local.month;
    civil.day = local.day;
    civil.hour = local.hour;
    civil.minute = local.minute;
    civil.second = local.second;
    const int64_t civilSeconds = linuxhost::CivilToSeconds(civil);
    const int64_t ms = static_cast<int64_t>(local.millisecond & 0xFFFF);
    const int64_t hour = FloorDiv(civilSeconds, 3600);
    if (m_cache.hour != hour) {
        m_cache.hour = hour;
        m_cache.before = linuxhost::UtcOffsetAt(hour * 3600 - kOffsetMargin);
        m_cache.after = linuxhost::UtcOffsetAt(hour * 3600 + kOffsetMargin);
    }
    Candidates out;
    if (m_cache.before == m_cache.after) {
        out.first = (civilSeconds - m_cache.before) * 1000 + ms;
        return out;
    }
    // Near a change of offset: each offset gives an instant only when it is in force there.
    const int64_t early = civilSeconds - m_cache.before;
    const int64_t late = civilSeconds - m_cache.after;
    const bool earlyHolds = linuxhost::UtcOffsetAt(early) == m_cache.before;
    const bool lateHolds = linuxhost::UtcOffsetAt(late) == m_cache.after;
    if (earlyHolds && lateHolds && early != late) {
        out.first = (std::min(early, late)) * 1000 + ms;
        out.second = (std::max(early, late)) * 1000 + ms;
    } else if (lateHolds) {
        out.first = late * 1000 + ms;
    } else if (earlyHolds) {
        out.first = early * 1000 + ms;
    } else {
        // A skipped local time: read with the offset in force before the change.
        out.first = early * 1000 + ms;
    }
    return out;
}

int64_t LocalTimeResolver::Resolve(const TSS& local, int32_t biasMinutes, std::optional<int64_t> hintUtcMs,
                                   std::optional<int64_t> previousUtcMs) {
    const Candidates candidates = CandidatesOf(local);
    if (!candidates.second) return candidates.first;
    const int64_t early = candidates.first;
    const int64_t late = *candidates.second;
    if (biasMinutes != 0) {
        linuxhost::CivilTime civil{local.year, local.month, local.day, local.hour, local.minute, local.second};
        const int64_t utcByBias = (linuxhost::CivilToSeconds(civil) + int64_t{biasMinutes} * 60) * 1000 +
                                  static_cast<int64_t>(local.millisecond & 0xFFFF);
        if (utcByBias == early) return early;
        if (utcByBias == late) return late;
    }
    if (hintUtcMs) {
        return std::llabs(early - *hintUtcMs) <= std::llabs(late - *hintUtcMs) ? early : late;
    }
    if (previousUtcMs) {
        // The first instant not before the frame before; time never runs backwards in a file.
        if (early >= *previousUtcMs) return early;
        if (late >= *previousUtcMs) return late;
        return late;
    }
    return late;
}

}  // namespace records
