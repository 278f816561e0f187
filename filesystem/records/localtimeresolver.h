#pragma once
// Turns the local calendar time of a frame header into UTC. Where the local time names two
// instants (the hour repeated when the clocks go back) the choice comes, in this order, from the
// header's time-zone bias, from a UTC time the archive holds for the file, from the frame before
// (frames go forward in time), and last from the C library's reading (the later instant).
// A file recorded in another zone than this machine's is read with the recorder's own offset,
// learnt from the archive's UTC time for the file or from the header's bias.
#include <cstdint>
#include <optional>

#include "misc/time/tss.h"

namespace records {

class LocalTimeResolver {
public:
    // UTC milliseconds since 1970. biasMinutes: the header's bias (UTC = local + bias), 0 = none.
    int64_t Resolve(const TSS& local, int32_t biasMinutes, std::optional<int64_t> hintUtcMs,
                    std::optional<int64_t> previousUtcMs);

    // Both instants of a local time; the second is empty when there is only one.
    struct Candidates {
        int64_t first = 0;
        std::optional<int64_t> second;
    };
    Candidates CandidatesOf(const TSS& local);

private:
    struct HourOffsets {
        int64_t hour = INT64_MIN;
        int64_t before = 0;
        int64_t after = 0;
    };
    HourOffsets m_cache;
    // The recorder's UTC offset (wall clock minus UTC) when it is not this machine's zone's,
    // learnt from the archive's UTC time for the file.
    std::optional<int64_t> m_recorderOffsetMs;
};

}  // namespace records
