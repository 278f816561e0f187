#pragma once
// Maps times between recorded intervals (source time) and the gap-free time line that lays the
// same intervals end to end from 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/src/video/interval.h"

namespace utils {

class TimeConverter {
public:
    filters::Intervals m_timeline;  // entry i has the length of m_source[i]
    filters::Intervals m_source;    // sorted, not overlapping
    int32_t m_nTimeZone = 0;        // seconds

    void MergeSources(const std::vector<filters::Intervals>& lists);
    void SetIntervals(const filters::Intervals& list);
    static void AddInterval(filters::Intervals& list, const filters::Interval& interval);
    void Rebuild();
    static std::size_t FindInterval(int64_t t, const filters::Intervals& list);
    static std::size_t LowerBound(const filters::Intervals& list, int64_t t);
    // endFlag 1: an interval's end maps to the last millisecond of the target interval;
    // endFlag 0: its last millisecond maps to the target's end.
    static int64_t Convert(int64_t t, const filters::Intervals& from, const filters::Intervals& to, int endFlag);

    int64_t ToTimeline(int64_t sourceTime, int endFlag) const { return Convert(sourceTime, m_source, m_timeline, endFlag); }
    int64_t ToSource(int64_t position, int endFlag) const { return Convert(position, m_timeline, m_source, endFlag); }
};

}  // namespace utils
