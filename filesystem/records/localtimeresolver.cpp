#include "filesystem/records/localtimeresolver.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text/local_time.h"

namespace records {
namespace {

// Wide enough to cover any zone offset on both sides of a local hour.
constexpr int64_t kOffsetMargin = 26 * 3600;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kQuarterHourMs = 900000;
// An archive time this close to a reading of the local time is that reading (old hour indexes
// keep whole seconds only).
constexpr int64_t kAgreeMs = 60000;
// The header's spelling of a zero bias.
constexpr int32_t kZeroBias = 10000;

int64_t RoundToQuarterHour(int64_t ms) {
    const int64_t half = kQuarterHourMs / 2;
    return (ms >= 0 ? (ms + half) / kQuarterHourMs : -((-ms + half) / kQuarterHourMs)) * kQuarterHourMs;
}

int64_t RoundUpToQuarterHour(int64_t ms) { return (ms + kQuarterHourMs - 1) / kQuarterHourMs * kQuarterHourMs; }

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
    linuxhost::CivilTime civil{local.year, local.month, local.day, local.hour, local.minute, local.second};
    const int64_t civilMs = linuxhost::CivilToSeconds(civil) * 1000 + static_cast<int64_t>(local.millisecond & 0xFFFF);
    if (hintUtcMs) {
        // The archive's UTC time for the file shows whether this machine's zone is the recorder's.
        const int64_t nearest = candidates.second && std::llabs(*candidates.second - *hintUtcMs) <
                                                         std::llabs(candidates.first - *hintUtcMs)
                                    ? *candidates.second
                                    : candidates.first;
        m_recorderOffsetMs.reset();
        if (std::llabs(nearest - *hintUtcMs) >= kAgreeMs) {
            const int64_t offset = RoundToQuarterHour(civilMs - *hintUtcMs);
            if (std::llabs(civilMs - offset - *hintUtcMs) < kAgreeMs) {
                m_recorderOffsetMs = offset;
                return civilMs - offset;
            }
        }
    }
    if (m_recorderOffsetMs) {
        // Another zone than the recorder's: its wall clock less its offset. Frames never go back
        // in time, so a wall clock that went back is the recorder's clock change.
        int64_t utc = civilMs - *m_recorderOffsetMs;
        if (previousUtcMs && utc < *previousUtcMs) {
            const int64_t back = RoundUpToQuarterHour(*previousUtcMs - utc);
            *m_recorderOffsetMs -= back;
            utc += back;
        }
        return utc;
    }
    if (biasMinutes != 0 && !hintUtcMs) {
        // A header bias that fits neither reading of this zone, standard or daylight time, was
        // written in another zone: the header's own offset holds.
        const int64_t utcByBias = civilMs + int64_t{biasMinutes == kZeroBias ? 0 : biasMinutes} * 60000;
        auto fits = [&](int64_t candidate) { return utcByBias == candidate || utcByBias == candidate + kHourMs; };
        if (!fits(candidates.first) && !(candidates.second && fits(*candidates.second))) return utcByBias;
    }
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
