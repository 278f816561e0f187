#pragma once
// A running sum over the last five seconds, kept in 166 ms buckets on the steady clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace filters {

class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    void Add(int64_t value) { Add(value, Clock::now()); }
    // The sum of the buckets kept and the milliseconds from the oldest bucket's start to now.
    std::pair<int64_t, int64_t> Sum() { return Sum(Clock::now()); }
    // Sum per second; 0 until the buckets span more than a second.
    double Rate() { return Rate(Clock::now()); }

    // The same at a given instant (tests).
    void Add(int64_t value, Clock::time_point now);
    std::pair<int64_t, int64_t> Sum(Clock::time_point now);
    double Rate(Clock::time_point now);

private:
    struct Bucket {
        int64_t start = 0;  // steady clock, ns
        int64_t sum = 0;
    };
    static constexpr int64_t kWindowMs = 5000;
    static constexpr int64_t kBucketMs = 166;
    static constexpr std::size_t kBuckets = 30;

    // With m_mutex held.
    void DropOld(int64_t now);
    Bucket& At(std::size_t i) { return m_buckets[(m_nFirst + i) % kBuckets]; }

    std::mutex m_mutex;
    std::array<Bucket, kBuckets> m_buckets{};
    std::size_t m_nFirst = 0;  // oldest bucket
    std::size_t m_nUsed = 0;
};

}  // namespace filters
