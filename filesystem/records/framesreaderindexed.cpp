/*
 * Answers time and frame requests from an index stored near the end of the record file, without
 * scanning the records. LoadIndex finds the archive, lets the derived class decode it into
 * m_entries and rejects entries that point outside the data; the other methods work on the entries
 * it left. FindIndexByUtc searches them by time and hands over to ReadFrame, which may move to
 * another entry for fast play or for a key frame and then reads that single record. The portable
 * variant also shifts the entry times to agree with the first frame's header. Seeks and reads on
 * the shared file run under FramesReaderLock.
 */
#include "filesystem/records/framesreaderindexed.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <boost/archive/archive_exception.hpp>

#include "filesystem/records/binary_index_archive.h"
#include "filesystem/records/framesreaderlock.h"
#include "filesystem/records/portable_binary_archive.h"
#include "filesystem/records/recordfile.h"
#include "log/halviklogger.h"

namespace {

// Index times come from outside: arithmetic on them wraps instead of overflowing.
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t WrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
// The unsigned subtraction holds even the widest gap, which a signed one could not; Distance(-5,
// 3) is 8.
uint64_t Distance(int64_t a, int64_t b) { return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a); }

// Lowest byte first on any host: the bytes 10 27 00 00 give 0x2710, which is 10000.
uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

bool FramesReaderIndexed::LoadIndex(int32_t) {
    // The lock has to be recursive, since the portable Deserialize called below takes it again on
    // the same thread.
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    m_entries.clear();
    Platform::IO::File* file = m_file.GetFile();
    if (!file || m_fileSize < records::kTailSize) return false;
    uint8_t lengthBytes[4];
    file->Seek(m_fileSize - records::kTailSize);
    if (file->Read(lengthBytes, sizeof lengthBytes) != sizeof lengthBytes) return false;
    const auto length = static_cast<int32_t>(Le32(lengthBytes));
    // A stored length above the signed 32-bit range has become negative by now, so the lower bound
    // rejects it too.
    if (length < 1 || length > records::kMaxIndexLength) return false;
    // Without this check the subtraction for the seek below would wrap around to a huge offset.
    if (m_fileSize < static_cast<uint64_t>(length) + records::kTailSize) return false;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    file->Seek(m_fileSize - records::kTailSize - static_cast<uint64_t>(length));
    if (file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) return false;
    try {
        Deserialize(bytes.data(), bytes.size());
        // An entry that points outside the frame records would read the index or the footer.
        for (const FramesIndexEntry& entry : m_entries) {
            // The test against m_dataEnd comes before the subtraction, which would otherwise wrap.
            // Only room for the record header is required here, not for its payload.
            if (entry.offset < m_dataStart || entry.offset > m_dataEnd ||
                m_dataEnd - entry.offset < records::kFrameHeaderSize) {
                throw std::runtime_error("frame offset outside the frame records");
            }
        }
        // The smaller count wins, so an index below m_frameCount is valid in m_entries; ReadFrame
        // depends on that.
        m_frameCount = std::min<uint64_t>(m_frameCount, m_entries.size());
    } catch (const boost::archive::archive_exception& error) {
        // archive_exception derives from std::exception, so this handler has to stand first for
        // its error code to be logged.
        HALVIK_LOG_ERROR("[FILESYSTEM] Failed to read info from file %s, cause = %s, error = %d", m_filePath.c_str(),
                         error.what(), static_cast<int>(error.code));
        m_entries.clear();
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("[FILESYSTEM] Failed to read index. Integrity check failure from file %s, error = %s.",
                         m_filePath.c_str(), error.what());
        m_entries.clear();
    }
    return !m_entries.empty();
}

uint64_t FramesReaderIndexed::FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) {
    // The first frame not before the time (the last frame when every frame is earlier).
    if (m_frameCount == 0) return 0;
    // Needs entries in ascending time order. With times 1000, 1040 and 1080, a search for 1050
    // gives index 2, where the scanning reader would give 1.
    const auto first = std::lower_bound(m_entries.begin(), m_entries.end(), utcMs,
                                        [](const FramesIndexEntry& entry, int64_t t) { return entry.time < t; });
    const uint64_t d = first == m_entries.end()
                           ? m_frameCount - 1
                           : std::min<uint64_t>(static_cast<uint64_t>(first - m_entries.begin()), m_frameCount);
    // Speed 1.0 keeps ReadFrame out of its fast branch, so only keyOnly can still move the index.
    if (d < m_frameCount) return ReadFrame(frame, d, keyOnly, withData, 1.0, false, 0);
    return d;
}

// Returns the index to continue from, which can differ from the one asked for. An index past the
// end is taken as the last frame, and an empty index returns 0 without touching the frame.
uint64_t FramesReaderIndexed::ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double speed,
                                        bool backward, int32_t rate) {
    if (m_frameCount == 0 || m_entries.empty()) return 0;
    if (index >= m_frameCount) index = m_frameCount - 1;
    const bool fast = speed > 2.0;
    int64_t distance = 0;
    if (fast) {
        // Milliseconds of recording to cover per step: speed 8 at rate 25 gives 8000 / 25 = 320.
        // With rate 0 there is no target and the first key frame met is taken, the start included.
        const int64_t target = rate != 0 ? static_cast<int64_t>(speed * 1000.0 / rate) : 0;
        const uint64_t start = index;
        int64_t ref = m_entries[start].time;
        int64_t prev = ref;
        std::optional<uint64_t> choice;
        int64_t choiceElapsed = 0;
        // Backward play starts with the start frame as its choice, so each key frame must be at
        // least as close to the target. Forward play starts with none and takes the first key
        // frame after the start however far it is.
        if (backward) {
            choice = start;
            choiceElapsed = 0;
        }
        const uint64_t last = m_frameCount - 1;
        for (uint64_t i = start;; backward ? --i : ++i) {
            const int64_t t = m_entries[i].time;
            // Once a frame is over a second from ref, ref moves so that the step from the previous
            // frame counts as 40 ms. With ref 0, prev 80 and t 5080, ref becomes 4960 and elapsed
            // is 120, so a pause in the recording does not use up the step. The backward line
            // mirrors this.
            if (!backward && t > WrapAdd(ref, 1000)) ref = WrapSub(WrapAdd(ref, WrapSub(t, prev)), 40);
            if (backward && WrapAdd(t, 1000) < ref) ref = WrapAdd(WrapAdd(ref, WrapSub(t, prev)), 40);
            prev = t;
            const int64_t elapsed = backward ? WrapSub(ref, t) : WrapSub(t, ref);
            if (m_entries[i].key) {
                if (rate == 0 || elapsed == target) {
                    choice = i;
                    choiceElapsed = elapsed;
                    break;
                }
                if (!backward && !choice) {
                    if (i != start) {
                        choice = i;
                        // Later key frames replace the choice until one is further from the
                        // target. With target 320 and key frames at 200, 400 and 600, the
                        // distances are 120, 80 and 280, so 400 is chosen. On a tie the frame
                        // further along wins.
                        choiceElapsed = elapsed;
                    }
                } else if (Distance(elapsed, target) > Distance(choiceElapsed, target)) {
                    break;
                } else {
                    choice = i;
                    choiceElapsed = elapsed;
                }
            }
            // Tested before the loop steps, because an unsigned i would wrap below 0.
            if (backward ? i == 0 : i == last) break;
        }
        if (choice) {
            index = *choice;
            distance = *choice == start ? 0 : choiceElapsed;
        } else {
            // No key frame lies ahead, so play stays on the start frame and reports a duration of
            // 0.
            index = start;
            distance = 0;
        }
    }
    if (keyOnly && !m_entries[index].key) {
        uint64_t back = index;
        while (back > 0 && !m_entries[back].key) --back;
        // The walk reached frame 0 without meeting a key frame; this is logged and frame 0 is read
        // all the same.
        if (!m_entries[back].key) {
            HALVIK_LOG_ERROR("[FILESYSTEM] First frame is not PFrame. File: %s", m_filePath.c_str());
            back = 0;
        }
        index = back;
    }
    {
        // The seek and the read share the file's one position, so another reader must not move it
        // between them.
        std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
        RecordHead head;
        const bool empty = PeekRecordHead(m_entries[index].offset, head) && head.marker != 0 && head.marker != 0xFFFFFFFFu;
        SeekTo(m_entries[index].offset);
        ReadFrameAt(frame, index, withData, m_entries[index].time);
        // An empty record has no time of its own: the index tells it.
        if (empty) frame.m_tssTime = records::LocalTssOf(m_entries[index].time);
    }
    // The covered time in milliseconds, with long pauses already shortened as above.
    if (fast) frame.SetParam("duration", std::to_string(distance));
    if (fast && !backward) {
        bool keyFollows = false;
        for (uint64_t i = index + 1; i < m_frameCount && !keyFollows; ++i) keyFollows = m_entries[i].key;
        // The frame delivered is still the one at index, but the last index is returned because
        // fast play finds no further key frame. With 100 frames and the last key frame at 90, the
        // frame is 90 and the result 99.
        if (!keyFollows) return m_frameCount - 1;
    }
    return index;
}

TSS FramesReaderIndexed::TimeOfIndex(uint64_t index) { return records::LocalTssOf(UtcTimeOfIndex(index)); }

int64_t FramesReaderIndexed::UtcTimeOfIndex(uint64_t index) {
    // The bound is the number of entries, which can exceed m_frameCount.
    if (index >= m_entries.size()) throw std::logic_error("Index out of bounds");
    return m_entries[index].time;
}

std::pair<TSS, TSS> FramesReaderIndexed::GetRecordInterval(const TSS& day, bool beginOnly) {
    std::pair<TSS, TSS> interval{};
    const uint64_t count = std::min<uint64_t>(m_frameCount, m_entries.size());
    if (count == 0) return interval;
    const auto begin = m_entries.begin();
    const auto end = m_entries.begin() + static_cast<std::ptrdiff_t>(count);
    // Without a valid day the whole file is meant, and both ends are filled in even with
    // beginOnly, as they cost no scan.
    if (!CalendarTime::IsValid(day)) {
        interval.first = records::LocalTssOf(m_entries[0].time);
        interval.second = records::LocalTssOf(m_entries[count - 1].time);
        return interval;
    }
    auto byTime = [](const FramesIndexEntry& entry, int64_t t) { return entry.time < t; };
    const int64_t dayStart = records::UtcMsOf(day);
    // The next calendar day, not 24 hours on: days of 23 and 25 hours are whole days too.
    const int64_t nextDay = records::NextDayStartUtcMs(day);
    const auto first = std::lower_bound(begin, end, dayStart, byTime);
    // A day without frames of this file has no interval.
    if (first == end || first->time >= nextDay) return interval;
    interval.first = records::LocalTssOf(first->time);
    if (!beginOnly) {
        const auto after = std::lower_bound(begin, end, nextDay, byTime);
        // first lies before nextDay, so after is beyond it and stepping back one entry stays
        // within the day.
        interval.second = records::LocalTssOf(std::prev(after)->time);
    }
    return interval;
}

void FramesReaderIndexedSimple::Deserialize(const uint8_t* bytes, std::size_t size) {
    m_entries = records::LoadBinaryFramesIndex(bytes, size);
}

// Besides decoding, this reads and keeps the first frame, so the file must be open and m_dataStart
// set beforehand.
void FramesReaderIndexedPortable::Deserialize(const uint8_t* bytes, std::size_t size) {
    m_entries = LoadPortableFramesIndex(bytes, size);
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    // Dropped before the empty check, so an archive without entries leaves no frame of an earlier
    // load behind.
    m_firstFrame.reset();
    if (m_entries.empty()) return;
    VideoFramePtr frame = VideoFrame::NewDefault();
    SeekTo(m_dataStart);
    RecordHead head;
    const bool headRead = PeekRecordHead(m_dataStart, head);
    ReadFrameAt(*frame, 0, true, m_entries[0].time);
    m_firstFrame = frame;
    // Without a readable header, with an empty record or with an invalid date there is nothing to
    // correct by, and the index keeps its own times.
    if (!headRead || (head.marker != 0 && head.marker != 0xFFFFFFFFu) || !CalendarTime::IsValid(head.time)) return;
    // The first frame's own header time is authoritative and the whole index moves with it. The
    // header's local time is read next to the index's own first time, so an hour repeated when
    // the clocks go back does not move the index by that hour.
    const int64_t headerUtc = m_resolver.Resolve(head.time, head.bias, m_entries[0].time, std::nullopt);
    const int64_t delta = WrapSub(headerUtc, m_entries[0].time);
    if (delta != 0) {
        // One shift for all entries keeps their spacing: if the header says 1500 and the index
        // starts at 1000, an entry at 1040 becomes 1540. The delta is taken beforehand because the
        // loop changes entry 0 as well.
        for (FramesIndexEntry& entry : m_entries) entry.time = WrapAdd(entry.time, delta);
        // The kept frame was read with the unshifted time, so it has to follow the index.
        m_firstFrame->m_nTimeMs = m_entries[0].time;
    }
}

boost::intrusive_ptr<VideoFrame> FramesReaderIndexedPortable::GetFirstFrame() {
    // Deserialize replaces the pointer under this same lock. Callers share the one kept frame
    // rather than getting a copy, and get null when no index entries were decoded.
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    return m_firstFrame;
}
