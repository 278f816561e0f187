/*
 * Serves archive reads from a vector of prepared frames, with one index as the play position. Seek
 * and Step move that index; GetNextTime and IsEnd look one frame ahead without moving it. Those
 * four pass the frame they reach through Touch, which throws from the index set by FailFrom on,
 * and the position changes only after Touch has succeeded. Recorded periods are separate data:
 * they are not derived from the frames and must be added by the test. The file system keeps a
 * factory per channel and runs it for each reader asked for.
 */
#pragma once
// Stand-ins for the archive access layer: a channel reader over frames held in memory and a file
// system that hands such readers out. A reader can be told to fail from a frame on, as a damaged
// record file makes the real readers throw.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>

#include "client/videofrm.h"
#include "filesystem/reading/playinfo.h"
#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sourcetimes.h"

namespace fake_archive {

namespace pt = boost::posix_time;

// Lists of these should be in ascending time, because Seek takes the last entry in list order that
// is not later than the target.
struct FrameSpec {
    int64_t utcMs = 0;
    bool key = true;
    std::string text;              // the frame's text (subtitles)
    std::vector<uint8_t> payload;  // empty: 16 bytes of the frame number
    bool compressed = true;
    int32_t width = 64;
    int32_t height = 48;
};

// The key flag is not put into the frame; FakeChannelReader keeps it in a list of its own.
inline boost::intrusive_ptr<VideoFrame> MakeFrame(const FrameSpec& spec, uint32_t number) {
    // With false the pointer takes over the new object without adding a reference; adding one
    // would keep the frame from ever being freed.
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("fake", 1), false);
    frame->m_tssTime = Storage::TssOfPtime(Storage::PtimeOfUnixMs(spec.utcMs));
    frame->m_nFrameNumber = number;
    frame->m_nFormat = spec.compressed ? VideoFrame::kFormatCompressed : VideoFrame::kFormatPlanar;
    frame->m_nWidth = spec.width;
    frame->m_nHeight = spec.height;
    frame->m_sSubtitles = spec.text;
    std::vector<uint8_t> payload = spec.payload;
    // The number is cut to one byte, so frame 258 is filled with 2, and frames 256 apart have the
    // same content.
    if (payload.empty()) payload.assign(16, static_cast<uint8_t>(number));
    // Must precede the copy, which writes into the buffer set up here.
    frame->AllocateData(static_cast<uint32_t>(payload.size()));
    std::memcpy(frame->m_pData, payload.data(), payload.size());
    return frame;
}

// Frames every stepMs from firstMs; every gop-th a key frame.
inline std::vector<FrameSpec> EvenFrames(int64_t firstMs, int count, int64_t stepMs, int gop = 1) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < count; ++i) {
        FrameSpec frame;
        frame.utcMs = firstMs + i * stepMs;
        // gop is a divisor and must not be 0. EvenFrames(1000, 4, 40, 2) gives 1000, 1040, 1080
        // and 1120 ms with key frames at 1000 and 1080.
        frame.key = i % gop == 0;
        frames.push_back(frame);
    }
    return frames;
}

// The answer is fixed: 0 names the current file, any other value the next one, wherever the reader
// stands.
class FakePlayInfo : public Storage::IPlayInfo {
public:
    Storage::PlayInfoData GetPlayInfoData(int32_t which) override {
        Storage::PlayInfoData data;
        data.FilePath = which == 0 ? "current.rec" : "next.rec";
        return data;
    }
};

// The reader keeps a current frame; steps past either end stay on the last frame reached.
class FakeChannelReader : public Storage::IChannelReader {
public:
    using Day = boost::gregorian::date;

    // The frame number is the index in the list. A reader with frames starts on the first one;
    // without frames m_current stays -1, which the other methods take as having no position.
    FakeChannelReader(std::wstring name, std::vector<FrameSpec> frames) : m_name(std::move(name)) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            m_frames.push_back(MakeFrame(frames[i], static_cast<uint32_t>(i)));
            m_keys.push_back(frames[i].key);
        }
        if (!m_frames.empty()) m_current = 0;
    }

    // Recorded periods, each (begin, last) with the last microsecond included, by day.
    void AddPeriod(const pt::ptime& begin, const pt::ptime& last) {
        // time_period excludes its end, so one microsecond is added to take in the last one. A
        // period is filed under the day it begins, even if it runs past midnight.
        m_periods[begin.date()].push_back(pt::time_period(begin, last + pt::microseconds(1)));
    }
    // The same from milliseconds, the end not included (the last microsecond is one before it).
    void AddPeriodMs(int64_t beginMs, int64_t endMs) {
        // The microsecond taken off here is put back by AddPeriod: for 0 to 1000 ms the last
        // instant is 0.999999 s and the stored end is exactly 1 s.
        AddPeriod(Storage::PtimeOfUnixMs(beginMs), Storage::PtimeOfUnixMs(endMs) - pt::microseconds(1));
    }
    // Any read that reaches frame index `index` or beyond throws, as a damaged file does.
    void FailFrom(std::size_t index) { m_failFrom = index; }
    ChannelSettings& Settings() { return m_settings; }

    std::wstring GetName() const override { return m_name; }
    // Days come out ascending and without duplicates, as the map is keyed by day. They are
    // appended; the caller's vector is not cleared, and GetIntervals does the same.
    void GetDays(std::vector<Day>& days) override {
        for (const auto& [day, periods] : m_periods) days.push_back(day);
    }
    void GetIntervals(const Day& day, std::vector<pt::time_period>& intervals) override {
        const auto found = m_periods.find(day);
        if (found != m_periods.end()) intervals.insert(intervals.end(), found->second.begin(), found->second.end());
    }
    // Without a frame the result is not_a_date_time. Touch is not called, so the current time
    // stays readable when the following frames are set to fail.
    pt::ptime GetCurrentTime() const override {
        return m_current < 0 ? pt::ptime() : Storage::PtimeOfFrame(m_frames[m_current].get());
    }
    pt::ptime GetNextTime() override {
        if (m_current < 0) return pt::ptime();
        const std::size_t next = static_cast<std::size_t>(m_current) + 1;
        // On the last frame the next time equals the current time, so a caller must compare the
        // two or ask IsEnd to notice the end.
        if (next >= m_frames.size()) return GetCurrentTime();
        Touch(next);
        return Storage::PtimeOfFrame(m_frames[next].get());
    }
    // Lands on the last frame at or before t, or on the first frame when t precedes them all. With
    // frames at 1000, 1040 and 1080 ms, 1050 selects index 1 and 500 selects index 0.
    void Seek(const pt::ptime& t) override {
        // Counted before the early return, so a seek with a special time or on an empty reader
        // counts too.
        ++seeks;
        if (t.is_special() || m_frames.empty()) return;
        const int64_t ms = Storage::UnixMsOfPtime(t);
        std::size_t at = 0;
        for (std::size_t i = 0; i < m_frames.size(); ++i)
            if (m_frames[i]->GetTimeMs() <= ms) at = i;
        Touch(at);
        m_current = static_cast<int64_t>(at);
    }
    Storage::FramePtr ReadNextFrame(bool keyOnly) override { return Step(keyOnly, +1); }
    Storage::FramePtr ReadPrevFrame(bool keyOnly) override { return Step(keyOnly, -1); }
    Storage::FramePtr GetCurrentFrame() override { return m_current < 0 ? nullptr : m_frames[m_current]; }
    bool IsEnd() override {
        if (m_current < 0) return true;
        const std::size_t next = static_cast<std::size_t>(m_current) + 1;
        // Looking for the end can throw as well, when the next frame is in the failing range.
        if (next < m_frames.size()) Touch(next);
        return next >= m_frames.size();
    }
    ChannelSettings& GetSettings() override { return m_settings; }
    Storage::IPlayInfo* GetPlayInfo() override { return &m_playInfo; }

    // Atomic so that a test can read the counters while another thread uses the reader; the
    // position and the frame lists have no such protection.
    std::atomic<int> seeks{0};
    std::atomic<int> reads{0};

private:
    void Touch(std::size_t index) {
        if (index >= m_failFrom) throw Storage::InvalidArchiveException();
    }
    // Walks from the neighbour of the current frame to the first one that qualifies. With seven
    // frames and keys at 0, 3 and 6, a key-only step from 1 goes to 3 forwards and to 0 backwards.
    // When none qualifies, the position stays and the current frame is returned again, so a
    // repeated frame, not a null, marks the end.
    Storage::FramePtr Step(bool keyOnly, int direction) {
        ++reads;
        if (m_current < 0) return nullptr;
        int64_t i = m_current + direction;
        while (i >= 0 && i < static_cast<int64_t>(m_frames.size())) {
            // Frames passed over by a key-only step are checked too: with keys at 0 and 3 and
            // FailFrom(2), the step from 0 throws at 2.
            Touch(static_cast<std::size_t>(i));
            if (!keyOnly || m_keys[i]) {
                m_current = i;
                break;
            }
            i += direction;
        }
        return m_frames[m_current];
    }

    std::wstring m_name;
    std::vector<boost::intrusive_ptr<VideoFrame>> m_frames;
    std::vector<bool> m_keys;
    int64_t m_current = -1;
    std::map<Day, std::vector<pt::time_period>> m_periods;
    // The largest size_t, which no real index reaches, so nothing fails by default.
    std::size_t m_failFrom = static_cast<std::size_t>(-1);
    ChannelSettings m_settings;
    FakePlayInfo m_playInfo;
};

// Hands out the readers it was given, by channel identifier; unknown channels get none.
class FakeFileSystem : public Storage::ISentaraFileSystem {
public:
    // Adding an identifier again replaces its factory. Whether two calls get separate readers or a
    // shared one is decided by make.
    void AddChannel(const std::string& id, std::function<boost::shared_ptr<Storage::IChannelReader>()> make) {
        m_channels[id] = std::move(make);
    }
    void Open(bool) override {}
    bool IsReady() const override { return true; }
    void GetChannelIds(std::vector<std::string>& ids) override {
        for (const auto& [id, make] : m_channels) ids.push_back(id);
    }
    std::string GetRootText() const override { return "fake"; }
    boost::shared_ptr<Storage::IChannelReader> CreateChannelReader(const std::string& id) override {
        const auto found = m_channels.find(id);
        return found == m_channels.end() ? nullptr : found->second();
    }
    void EnumerateFiles(const std::vector<std::string>&, const pt::time_period&, Storage::HourIndexRecords&) override {}
    // Reports that nothing was saved.
    bool SaveIndex(const std::string&, const std::vector<ChannelDirEntry>&) override { return false; }
    void SetTimeWindow(const pt::time_period&) override {}

private:
    std::map<std::string, std::function<boost::shared_ptr<Storage::IChannelReader>()>> m_channels;
};

}  // namespace fake_archive
