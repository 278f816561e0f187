/*
 * Sums values over a sliding window in a ring of time buckets. Add puts a value into the newest
 * bucket or opens another, and both Add and Sum first drop buckets that are too old; Rate divides
 * the sum by the time covered.
 */
#include "player/src/player/ratemeter.h"

namespace filters {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t Ns(RateMeter::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

void RateMeter::DropOld(int64_t now) {
    // A bucket goes only when its start is over 5166 ms old, as until then its end may lie inside
    // the window.
    while (m_nUsed > 0 && now - At(0).start > (kWindowMs + kBucketMs) * kNsPerMs) {
        m_nFirst = (m_nFirst + 1) % kBuckets;
        --m_nUsed;
    }
}

void RateMeter::Add(int64_t value, Clock::time_point at) {
    const int64_t now = Ns(at);
    std::lock_guard lock(m_mutex);
    DropOld(now);
    if (m_nUsed == 0) {
        m_nFirst = 0;
        m_buckets[0] = {now, value};
        m_nUsed = 1;
        return;
    }
    Bucket& newest = At(m_nUsed - 1);
    if (now - newest.start > kBucketMs * kNsPerMs) {
        // Starts stay on a 166 ms grid: with the newest at 0 and now at 400, the new bucket starts
        // at 332.
        const int64_t start = newest.start + kBucketMs * kNsPerMs * ((now - newest.start) / (kBucketMs * kNsPerMs));
        // Under steady input the ring is full after 30 buckets, 4980 ms, so the oldest makes room
        // here before its age would drop it.
        if (m_nUsed == kBuckets) {
            m_nFirst = (m_nFirst + 1) % kBuckets;
            --m_nUsed;
        }
        At(m_nUsed) = {start, value};
        ++m_nUsed;
    } else {
        newest.sum += value;
    }
}

std::pair<int64_t, int64_t> RateMeter::Sum(Clock::time_point at) {
    const int64_t now = Ns(at);
    std::lock_guard lock(m_mutex);
    DropOld(now);
    if (m_nUsed == 0) return {0, 0};
    int64_t sum = 0;
    for (std::size_t i = 0; i < m_nUsed; ++i) sum += At(i).sum;
    return {sum, (now - At(0).start) / kNsPerMs};
}

double RateMeter::Rate(Clock::time_point now) {
    const auto [sum, span] = Sum(now);
    return span >= 1001 ? static_cast<double>(sum) / (static_cast<double>(span) / 1000.0) : 0.0;
}

}  // namespace filters
