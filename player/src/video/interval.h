#pragma once
// A stretch of time in milliseconds: absolute (since 1970-01-01 UTC) or a time-line position.
#include <cstdint>
#include <vector>

namespace filters {

struct Interval {
    int64_t start = 0;
    int64_t length = 0;

    int64_t End() const { return start + length; }
    bool operator==(const Interval&) const = default;
};

using Intervals = std::vector<Interval>;

}  // namespace filters
