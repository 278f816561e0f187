/*
 * Serves frames from a record file by walking its records front to back and remembering where each
 * passed one ends and when it was taken. AppendNext is the one place that grows this memory: it
 * reads at the current file position, so a caller first seeks to EndOfCache(). ScanUntil and Reach
 * call it until they have what they need or the records run out, and ReadCached returns to a
 * passed frame through the stored offsets. The frame cache, the key frame set and the day map
 * describe the same scanned stretch, while m_frameCount shrinks when fewer records turn up than
 * announced.
 */
#include "filesystem/records/framesreadercached.h"

#include <algorithm>
#include <stdexcept>

#include "client/videofrm.h"
#include "filesystem/records/keyframetest.h"
#include "log/halviklogger.h"

namespace {

// 7 March 2024 becomes 20240307, so comparing keys as numbers compares dates, which the ordered
// day map and the scan predicates rely on.
uint32_t DayKey(const TSS& time) {
    return static_cast<uint32_t>(time.year) * 10000u + time.month * 100u + time.day;
}

// Tells a filled-in time from a default TSS{}; GetRecordInterval uses it to see whether a day's
// last frame is already known.
bool HasClockPart(const TSS& time) {
    return time.year != 0 || time.month != 0 || time.day != 0 || time.hour != 0 || time.minute != 0 ||
           time.second != 0;
}

bool IsEmptyRecord(uint32_t marker) { return marker != 0 && marker != 0xFFFFFFFFu; }

}  // namespace

FramesReaderCached::FramesReaderCached(bool cacheKeyFrames) : m_cacheKeyFrames(cacheKeyFrames) {}

FramesReaderCached::~FramesReaderCached() = default;

// Nothing is loaded up front, because AppendNext builds the index while frames are read.
bool FramesReaderCached::LoadIndex(int32_t) { return true; }

void FramesReaderCached::ClearIndex() {
    m_cache.clear();
    m_keyFrames.clear();
    m_days.clear();
}

// This is also where the first unscanned record starts; with nothing scanned yet that is the start
// of the data.
uint64_t FramesReaderCached::EndOfCache() const { return m_cache.empty() ? m_dataStart : m_cache.back().endOffset; }

void FramesReaderCached::OutOfBounds(uint64_t index) const {
    HALVIK_LOG_ERROR("[FILESYSTEM] %s, index = %d, size = %d", "Index out of bounds", static_cast<int>(index),
                     static_cast<int>(m_cache.size()));
    throw std::logic_error("Index out of bounds");
}

// The new frame's index is the cache size, so a wrong file position would store another record
// under that index. On false the frame is left untouched.
bool FramesReaderCached::AppendNext(VideoFrame& frame, bool withData) {
    const uint64_t index = m_cache.size();
    if (index >= m_frameCount) return false;
    const uint64_t start = Position();
    RecordHead head;
    if (!PeekRecordHead(start, head) || !RecordFits(start, head)) {
        // Nothing more lies before the index or the footer: the file holds fewer frames than it says.
        m_frameCount = index;
        return false;
    }
    const bool empty = IsEmptyRecord(head.marker);
    std::optional<int64_t> previous;
    if (!m_cache.empty()) previous = m_cache.back().utcMs;
    int64_t utcMs = 0;
    TSS time{};
    if (empty) {
        // An empty record carries no time of its own: it keeps the time of the record before.
        if (!m_cache.empty()) {
            time = m_cache.back().time;
            utcMs = m_cache.back().utcMs;
        }
    } else {
        time = head.time;
        // The time hint serves only the first record; each later one is resolved next to the UTC
        // time of the record before it.
        utcMs = m_resolver.Resolve(head.time, head.bias, m_cache.empty() ? m_timeHint : std::nullopt, previous);
    }
    // When key frames are tracked the payload is read even if the caller did not ask for it, so
    // the key frame test below works on a frame read with its data.
    ReadFrameAt(frame, index, withData || m_cacheKeyFrames, utcMs);
    // The frame must show the same time as its cache entry: an empty record then reports the time
    // before it, and day predicates agree with the day map.
    frame.m_tssTime = time;
    if (m_cacheKeyFrames && records::IsKeyFrame(frame) == 1) m_keyFrames.insert(index);

    const TSS prev = m_cache.empty() ? time : m_cache.back().time;
    const bool wasEmpty = m_cache.empty();
    const uint64_t end = Position();
    m_cache.push_back(CachedFrame{end, time, utcMs});
    const uint32_t day = DayKey(time);
    const uint32_t prevDay = DayKey(prev);
    // A new day opens with a zero last time, which marks it as unfinished. If frame 5 is of 7
    // March and frame 6 of 8 March, reading frame 6 opens 20240308 and closes 20240307 with the
    // time of frame 5.
    if (wasEmpty || day != prevDay) m_days[day] = DayInterval{time, TSS{}};
    if (day == prevDay) {
        if (m_cache.size() == m_frameCount) m_days[day].last = time;
    } else {
        m_days[prevDay].last = prev;
    }
    // The head had passed RecordFits, yet the read ended past the data. The frame just read stays
    // in the cache as the last one.
    if (end > m_dataEnd) {
        // The record ran into the index or the footer: nothing after it is a frame.
        m_frameCount = m_cache.size();
    }
    return true;
}

uint64_t FramesReaderCached::findPFrameLowerBound(uint64_t index) {
    if (!m_cacheKeyFrames) throw std::logic_error("findPFrameLowerBound used without caching PFrames");
    // With key frames 0, 10 and 20 the set is ordered 20, 10, 0, so index 15 finds 10. When no key
    // frame lies at or below the index, the result is 0.
    const auto found = m_keyFrames.lower_bound(index);  // largest first: the first not above index
    return found == m_keyFrames.end() ? 0 : *found;
}

// Only for frames already scanned. With keyOnly the returned index can be lower than the one asked
// for, and it names the frame actually read.
uint64_t FramesReaderCached::ReadCached(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData) {
    if (keyOnly) index = findPFrameLowerBound(index);
    if (index >= m_cache.size()) OutOfBounds(index);
    // A record starts where its predecessor ends: with end offsets 100, 250 and 400, frame 2 is
    // read from 250.
    SeekTo(index == 0 ? m_dataStart : m_cache[index - 1].endOffset);
    ReadFrameAt(frame, index, withData || m_cacheKeyFrames, m_cache[index].utcMs);
    frame.m_tssTime = m_cache[index].time;
    return index;
}

// Leaves in frame the one the scan stopped at and returns whether it meets the predicate. The
// predicate runs twice on a stopping frame, so it must have no side effects.
bool FramesReaderCached::ScanUntil(VideoFrame& frame, const Predicate& predicate) {
    SeekTo(EndOfCache());
    bool scanned = false;
    while (m_cache.size() < m_frameCount) {
        if (!AppendNext(frame, false)) break;
        scanned = true;
        if (m_cache.size() >= m_frameCount || predicate(frame)) break;
    }
    // Nothing new could be read, so the last cached frame is read again to give the predicate
    // something to judge.
    if (!scanned) {
        if (m_cache.empty()) return false;
        const uint64_t last = m_cache.size() - 1;
        SeekTo(last == 0 ? m_dataStart : m_cache[last - 1].endOffset);
        ReadFrameAt(frame, last, m_cacheKeyFrames, m_cache[last].utcMs);
        frame.m_tssTime = m_cache[last].time;
    }
    return predicate(frame);
}

bool FramesReaderCached::Reach(uint64_t index) {
    if (index < m_cache.size()) return true;
    VideoFramePtr scratch = VideoFrame::NewDefault();
    SeekTo(EndOfCache());
    while (m_cache.size() <= index) {
        if (!AppendNext(*scratch, false)) return false;
    }
    return true;
}

uint64_t FramesReaderCached::ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double, bool,
                                       int32_t) {
    // Past the last frame lies the index or the footer: nothing is read there.
    if (index >= m_frameCount) return m_frameCount;
    if (index < m_cache.size()) return ReadCached(frame, index, keyOnly, withData);
    if (index > m_cache.size()) {
        // Stops once the frames before index are cached, leaving the file at the wanted record.
        // With 3 cached and index 7, frames 3 to 6 are appended here and frame 7 by the AppendNext
        // below.
        ScanUntil(frame, [this, index](const VideoFrame&) { return m_cache.size() == index; });
        if (m_cache.size() < index) return m_frameCount;
    } else {
        SeekTo(EndOfCache());
    }
    if (!AppendNext(frame, withData)) return m_frameCount;
    if (keyOnly && records::IsKeyFrame(frame) != 1) return ReadCached(frame, index, true, withData);
    return index;
}

uint64_t FramesReaderCached::FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) {
    // The latest frame not after the time (the first frame when every frame is later).
    const auto before = std::lower_bound(m_cache.begin(), m_cache.end(), utcMs,
                                         [](const CachedFrame& cached, int64_t t) { return cached.utcMs < t; });
    uint64_t n = static_cast<uint64_t>(before - m_cache.begin());
    if (n >= m_frameCount) return n;
    if (n < m_cache.size()) {
        // With times 1000, 1040 and 1080, a search for 1050 lands on index 2 and steps back to 1,
        // while 1040 matches index 1 exactly and stays.
        if (n > 0 && m_cache[n].utcMs > utcMs) --n;
        return ReadCached(frame, n, keyOnly, withData);
    }
    const bool found = ScanUntil(frame, [utcMs](const VideoFrame& read) { return read.m_nTimeMs >= utcMs; });
    if (!found) return m_frameCount;
    const uint64_t m = m_cache.size();
    // The scan stops at the first frame at or after the time. If that frame is later, the answer
    // is the one before it, unless it is the first frame.
    const bool after = utcMs < m_cache[m - 1].utcMs && m - 1 > 0;
    if (!withData || m_cacheKeyFrames) {
        if (after) return ReadCached(frame, m > 1 ? m - 2 : m - 1, keyOnly, withData);
        if (!keyOnly || records::IsKeyFrame(frame) == 1) return m - 1;
        return ReadCached(frame, m - 1, keyOnly, withData);
    }
    // The scan read without payload and the caller wants it, so the chosen frame is read once
    // more.
    return ReadCached(frame, (after && m > 1) ? m - 2 : m - 1, keyOnly, withData);
}

TSS FramesReaderCached::TimeOfIndex(uint64_t index) {
    if (!Reach(index)) OutOfBounds(index);
    return m_cache[index].time;
}

int64_t FramesReaderCached::UtcTimeOfIndex(uint64_t index) {
    if (!Reach(index)) OutOfBounds(index);
    return m_cache[index].utcMs;
}

std::pair<TSS, TSS> FramesReaderCached::GetRecordInterval(const TSS& day, bool beginOnly) {
    std::pair<TSS, TSS> interval{};
    if (!CalendarTime::IsValid(day)) {
        try {
            interval.first = TimeOfIndex(0);
            if (!beginOnly) {
                // The result is ignored on purpose: when the file runs out early, the last frame
                // that was found ends the interval.
                Reach(m_frameCount > 0 ? m_frameCount - 1 : 0);
                if (m_cache.empty()) throw std::logic_error("Index out of bounds");
                interval.second = m_cache.back().time;
            }
        } catch (const std::exception&) {
            HALVIK_LOG_ERROR("[FILESYSTEM] FramesCache::GetRecordInterval archive error. Return empty interval");
            interval.first = TSS{};
        }
        return interval;
    }
    const uint32_t dayKey = DayKey(day);
    const auto known = m_days.lower_bound(dayKey);
    // A day with a zero last time is still open, so its stored interval is not enough and the scan
    // goes on.
    if (known != m_days.end() && known->first == dayKey && HasClockPart(known->second.last)) {
        return {known->second.first, known->second.last};
    }
    VideoFramePtr scratch = VideoFrame::NewDefault();
    ScanUntil(*scratch, [&](const VideoFrame& read) {
        const uint32_t readDay = DayKey(read.m_tssTime);
        // The start is known at the first frame of that day or later. The end needs a frame of a
        // later day, because reading that one closes the day.
        return beginOnly ? readDay >= dayKey : readDay > dayKey;
    });
    const auto now = m_days.find(dayKey);
    if (now != m_days.end()) return {now->second.first, now->second.last};
    return interval;
}
