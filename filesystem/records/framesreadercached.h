#pragma once
// The scanning reader: reads record files without a usable index and learns each file as it goes,
// keeping where every passed frame ends and when it was taken.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "filesystem/records/framesreader.h"

class FramesReaderCached : public FramesReader {
public:
    struct CachedFrame {
        uint64_t endOffset = 0;
        TSS time{};
        int64_t utcMs = 0;
    };
    struct DayInterval {
        TSS first{};
        TSS last{};
    };

    explicit FramesReaderCached(bool cacheKeyFrames);
    ~FramesReaderCached() override;

    int32_t GetType() override { return 1; }
    bool LoadIndex(int32_t) override;
    void ClearIndex() override;
    uint64_t ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double speed, bool backward,
                       int32_t rate) override;
    uint64_t FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) override;
    TSS TimeOfIndex(uint64_t index) override;
    int64_t UtcTimeOfIndex(uint64_t index) override;
    std::pair<TSS, TSS> GetRecordInterval(const TSS& day, bool beginOnly) override;

    std::size_t CachedCount() const { return m_cache.size(); }

private:
    using Predicate = std::function<bool(const VideoFrame&)>;

    // Reads the frame at the current position as the next index; false when no further record
    // lies wholly before the data end (the frame count then shrinks to what was found).
    bool AppendNext(VideoFrame& frame, bool withData);
    uint64_t findPFrameLowerBound(uint64_t index);
    uint64_t ReadCached(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData);
    bool ScanUntil(VideoFrame& frame, const Predicate& predicate);
    // Makes sure the frame of `index` is in the cache; false when the file holds no such frame.
    bool Reach(uint64_t index);
    uint64_t EndOfCache() const;
    [[noreturn]] void OutOfBounds(uint64_t index) const;

    std::vector<CachedFrame> m_cache;
    std::set<uint64_t, std::greater<uint64_t>> m_keyFrames;
    std::map<uint32_t, DayInterval> m_days;  // key: the day number of the date
    bool m_cacheKeyFrames;
};
