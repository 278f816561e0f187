#pragma once
// A video source that makes its frames up: within each recorded interval a frame every `period`
// ms from the interval's start plus `phase`, each a luma-only picture (format 0) or 4:2:0 planes
// (format -3) whose luma is the frame's number modulo 256. Used by one thread at a time, as the
// sources of the player are.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/videofrm.h"
#include "misc/time/tss.h"
#include "player/src/video/ivideosource.h"

class SyntheticVideoSource : public filters::IVideoSource {
public:
    struct Options {
        filters::Intervals intervals;  // ms since 1970, sorted
        int64_t period = 40;
        int64_t phase = 0;
        int32_t width = 64;
        int32_t height = 48;
        bool planar = false;
        std::wstring name = L"synthetic";
        int32_t timeZone = 0;
    };

    explicit SyntheticVideoSource(Options options) : m_options(std::move(options)) {
        for (const filters::Interval& interval : m_options.intervals)
            for (int64_t t = interval.start + m_options.phase; t < interval.End(); t += m_options.period)
                m_times.push_back(t);
    }

    std::size_t FrameCount() const { return m_times.size(); }
    int64_t FrameTime(std::size_t index) const { return m_times.at(index); }
    std::size_t Index() const { return m_nIndex; }

    const std::wstring& GetName() const override { return m_options.name; }
    const std::wstring& GetId() const override { return m_options.name; }
    const filters::Intervals& GetIntervals() const override { return m_options.intervals; }
    int64_t GetCurrentTime() override { return m_times.empty() ? 0 : m_times[m_nIndex]; }
    // At the last frame: its own time.
    int64_t GetNextTime() override {
        if (m_times.empty()) return 0;
        return m_times[m_nIndex + 1 < m_times.size() ? m_nIndex + 1 : m_nIndex];
    }
    VideoFrame* GetCurrentFrame() override { return Current(); }
    VideoFrame* NextFrame() override {
        if (m_nIndex + 1 >= m_times.size()) return nullptr;
        ++m_nIndex;
        return Current();
    }
    VideoFrame* PrevFrame() override {
        if (m_nIndex == 0 || m_times.empty()) return nullptr;
        --m_nIndex;
        return Current();
    }
    // The last frame at or before t; the first frame for a time before it.
    void Seek(int64_t t) override {
        m_nIndex = 0;
        for (std::size_t i = 0; i < m_times.size() && m_times[i] <= t; ++i) m_nIndex = i;
    }
    bool IsEnd() override { return m_times.empty() || m_nIndex + 1 >= m_times.size(); }
    Storage::IPlayInfo* GetPlayInfo() override { return nullptr; }
    bool IsWatermarked() override { return false; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void UpdateTitles() override {}
    const CameraSettings& GetCameraSettings() const override { return m_camera; }
    const filters::FrameInfo* GetFrameInfo() override { return nullptr; }
    int32_t GetTimeZone() const override { return m_options.timeZone; }

private:
    // The frame at the current index, made when the index last changed; the pointer handed out
    // stays valid until the source moves.
    VideoFrame* Current() {
        if (m_times.empty()) return nullptr;
        if (!m_frame || m_nFrameIndex != m_nIndex) {
            m_frame = Make(m_nIndex);
            m_nFrameIndex = m_nIndex;
        }
        return m_frame.get();
    }

    VideoFramePtr Make(std::size_t index) const {
        VideoFramePtr frame(new VideoFrame("synthetic", 1), false);
        const uint32_t area = static_cast<uint32_t>(m_options.width * m_options.height);
        const uint32_t chroma = static_cast<uint32_t>((m_options.width / 2) * (m_options.height / 2));
        frame->AllocateData(m_options.planar ? area + 2 * chroma : area);
        std::memset(frame->m_pData, static_cast<int>(index % 256), area);
        if (m_options.planar) std::memset(frame->m_pData + area, 128, 2 * chroma);
        frame->m_nFormat = m_options.planar ? VideoFrame::kFormatYuv420 : VideoFrame::kFormatPlanar;
        frame->m_bColor = m_options.planar;
        frame->m_nWidth = m_options.width;
        frame->m_nHeight = m_options.height;
        frame->m_nFrameNumber = static_cast<uint32_t>(index);
        frame->m_nTimeMs = m_times[index];
        CalendarTime::FromMilliseconds(frame->m_tssTime, static_cast<uint64_t>(m_times[index]) + CalendarTime::kUnixEpochMs);
        return frame;
    }

    Options m_options;
    std::vector<int64_t> m_times;
    std::size_t m_nIndex = 0;
    VideoFramePtr m_frame;
    std::size_t m_nFrameIndex = 0;
    CameraSettings m_camera;
};
