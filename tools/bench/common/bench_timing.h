#pragma once
// Timing helpers of the benchmarks: elapsed milliseconds and seconds, sizes in MiB, medians.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double MiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `f` `runs` times and gives the median of its times in milliseconds.
template <class F>
double MedianMs(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(Ms(Clock::now() - start));
    }
    return Median(std::move(times));
}

}  // namespace bench
