#pragma once
// Stand-ins for the decode tests: a decompressor that makes flat pictures from tiny payloads (and
// can be held inside a decode), a source of scripted compressed frames, and a sample that keeps
// what the decoder writes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "compress_1/src/decompressor.h"
#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "log/logwriter.h"
#include "misc/time/tss.h"
#include "player/src/video/decompressorregistry.h"
#include "player/src/video/ivideosource.h"
#include "render/mediasample.h"

namespace decodefakes {

// 2024-01-01 00:00:00 UTC.
inline constexpr int64_t kBase = 1704067200000;

inline void SetFrameTime(VideoFrame& frame, int64_t unixMs) {
    CalendarTime::FromMilliseconds(frame.m_tssTime, static_cast<uint64_t>(unixMs) + CalendarTime::kUnixEpochMs);
}

// Payload: kind byte ('G' good, 'X' damaged), luma byte, filler, key byte, "H264".
inline VideoFramePtr Compressed(int64_t unixMs, uint8_t luma, bool key, char kind = 'G', int w = 32, int h = 16) {
    VideoFramePtr frame(new VideoFrame("fake", 1), false);
    const uint8_t bytes[] = {static_cast<uint8_t>(kind), luma, 0, static_cast<uint8_t>(key ? 1 : 0), 'H', '2', '6', '4'};
    frame->AllocateData(sizeof bytes);
    std::memcpy(frame->m_pData, bytes, sizeof bytes);
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    frame->m_nWidth = w;
    frame->m_nHeight = h;
    SetFrameTime(*frame, unixMs);
    return frame;
}

// A planar 4:2:0 picture (format -3) or, with `grey`, a luma-only one (format 0).
inline VideoFramePtr Picture(int w, int h, uint8_t luma, uint8_t cb, uint8_t cr, bool grey = false) {
    VideoFramePtr frame(new VideoFrame("fake", 1), false);
    const uint32_t area = static_cast<uint32_t>(w * h);
    // The decompressors' layout: Cb at w*h, Cr at 5*w*h/4, each (w/2) x (h/2).
    const uint32_t length = grey ? area : 5 * area / 4 + static_cast<uint32_t>((w / 2) * (h / 2));
    frame->AllocateData(length);
    std::memset(frame->m_pData, luma, area);
    if (!grey) {
        std::memset(frame->m_pData + area, cb, (w / 2) * (h / 2));
        std::memset(frame->m_pData + 5 * area / 4, cr, (w / 2) * (h / 2));
    }
    frame->m_nFormat = grey ? VideoFrame::kFormatPlanar : VideoFrame::kFormatYuv420;
    frame->m_bColor = !grey;
    frame->m_nWidth = w;
    frame->m_nHeight = h;
    return frame;
}

// What the fake decompressors share with the test: calls, and a gate that holds decodes.
struct DecodeGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int holdFrom = 1;  // decodes from this one on (counted from 1) are held
    int entered = 0;   // decodes that reached the gate
    int left = 0;      // decodes that returned
    std::atomic<int> calls{0};

    void Hold(int from = 1) {
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
        holdFrom = from;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
    // Waits (without a clock) until `n` decodes have reached the gate.
    void WaitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered >= n; });
    }
    void WaitLeft(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return left >= n; });
    }
};

class FakeDecompressor : public CDecompressor {
public:
    explicit FakeDecompressor(std::shared_ptr<DecodeGate> gate) : CDecompressor(""), m_gate(std::move(gate)) {}

    VideoFramePtr Decompress(VideoFrame* frame, int) override {
        m_gate->calls.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(m_gate->mutex);
            const int number = ++m_gate->entered;
            m_gate->changed.notify_all();
            m_gate->changed.wait(lock, [&] { return !m_gate->hold || number < m_gate->holdFrom; });
        }
        VideoFramePtr picture;
        if (frame && frame->m_pData && frame->m_nDataLen >= 8 && frame->m_pData[0] == 'G') {
            picture = Picture(frame->m_nWidth, frame->m_nHeight, frame->m_pData[1], 128, 128);
            picture->m_tssTime = frame->m_tssTime;
            picture->m_nFrameNumber = frame->m_nFrameNumber;
            HALVIK_LOG_INFO("Fake decompressor: picture %d", frame->m_pData[1]);
        } else if (frame && frame->m_pData && frame->m_nDataLen >= 8) {
            // As the real ones do: the decoder itself says what went wrong.
            HALVIK_LOG_ERROR("Fake decompressor: frame %d damaged", frame->m_pData[1]);
        }
        {
            std::lock_guard<std::mutex> lock(m_gate->mutex);
            ++m_gate->left;
        }
        m_gate->changed.notify_all();
        return picture;
    }

private:
    std::shared_ptr<DecodeGate> m_gate;
};

// Puts fake decompressors behind every new registry entry for the life of the object.
class FakeRegistry {
public:
    FakeRegistry() : gate(std::make_shared<DecodeGate>()) {
        filters::DecompressorRegistry::Instance().Clear();
        auto shared = gate;
        filters::DecompressorRegistry::Instance().SetFactory(
            [shared] { return std::make_shared<FakeDecompressor>(shared); });
    }
    ~FakeRegistry() {
        gate->Open();
        filters::DecompressorRegistry::Instance().SetFactory(nullptr);
        filters::DecompressorRegistry::Instance().Clear();
    }
    std::shared_ptr<DecodeGate> gate;
};

// Compressed frames at given times; every call counted. Used by one thread at a time.
class ScriptedSource : public filters::IVideoSource {
public:
    struct Row {
        int64_t time;
        uint8_t luma;
        bool key;
        char kind;
    };

    // Given frames, each with its own time.
    explicit ScriptedSource(const std::vector<VideoFramePtr>& frames, const std::vector<int64_t>& times)
        : m_frames(frames), m_times(times) {
        if (!times.empty()) m_intervals.push_back({times.front(), times.back() + 40 - times.front()});
    }

    explicit ScriptedSource(const std::vector<Row>& rows) {
        for (const Row& row : rows) m_frames.push_back(Compressed(row.time, row.luma, row.key, row.kind));
        for (const Row& row : rows) m_times.push_back(row.time);
        if (!rows.empty()) m_intervals.push_back({rows.front().time, rows.back().time + 40 - rows.front().time});
    }

    // Evenly spaced frames: a key frame every `gop`, lumas 10, 11, ...
    static std::vector<Row> Regular(int count, int64_t start = kBase, int64_t step = 40, int gop = 1) {
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({start + i * step, static_cast<uint8_t>(10 + i), i % gop == 0, 'G'});
        return rows;
    }

    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetId() const override { return m_id; }
    const filters::Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override { return m_times.empty() ? 0 : m_times[m_nIndex]; }
    int64_t GetNextTime() override {
        return m_times.empty() ? 0 : m_times[std::min(m_nIndex + 1, m_times.size() - 1)];
    }
    VideoFrame* GetCurrentFrame() override { return m_frames.empty() ? nullptr : m_frames[m_nIndex].get(); }
    VideoFrame* NextFrame() override {
        ++nextCalls;
        if (failAt >= 0 && m_nIndex + 1 >= static_cast<std::size_t>(failAt)) throw std::runtime_error("reader failed");
        if (m_nIndex + 1 >= m_frames.size()) return nullptr;
        return m_frames[++m_nIndex].get();
    }
    VideoFrame* PrevFrame() override {
        if (m_nIndex == 0 || m_frames.empty()) return nullptr;
        return m_frames[--m_nIndex].get();
    }
    // The frame at or before t; the first one before it.
    void Seek(int64_t t) override {
        ++seekCalls;
        lastSeek = t;
        m_nIndex = 0;
        for (std::size_t i = 0; i < m_times.size(); ++i)
            if (m_times[i] <= t) m_nIndex = i;
    }
    bool IsEnd() override { return m_frames.empty() || m_nIndex + 1 >= m_frames.size(); }
    Storage::IPlayInfo* GetPlayInfo() override { return nullptr; }
    bool IsWatermarked() override { return false; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void UpdateTitles() override { ++titleUpdates; }
    const CameraSettings& GetCameraSettings() const override { return m_camera; }
    const filters::FrameInfo* GetFrameInfo() override { return nullptr; }
    int32_t GetTimeZone() const override { return 3600; }

    std::atomic<int> seekCalls{0};
    std::atomic<int> nextCalls{0};
    std::atomic<int> titleUpdates{0};
    std::atomic<int64_t> lastSeek{0};
    // Stepping onto this index throws, as a failing reader does; -1 never.
    int failAt = -1;

private:
    std::vector<VideoFramePtr> m_frames;
    std::vector<int64_t> m_times;
    std::size_t m_nIndex = 0;
    filters::Intervals m_intervals;
    std::wstring m_name = L"scripted";
    std::wstring m_id = L"cam-1";
    CameraSettings m_camera;
};

// Keeps what the decoder writes: 32-bit rows or the planes, at the size it asked for.
class RecordingSample : public render::IMediaSample {
public:
    explicit RecordingSample(bool planes = false, bool accept = false) : m_bPlanes(planes), m_bAccept(accept) {}

    uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) override {
        ++locks;
        lockedSize = size;
        lockedPlanar = planar;
        if (refuse) return nullptr;
        pitch = planar ? size.width() + 6 : size.width() * 4 + 8;  // padded rows, as textures have
        const int rows = size.height();
        const std::size_t bytes =
            planar ? static_cast<std::size_t>(pitch) * rows + 2 * static_cast<std::size_t>((pitch + 1) / 2) * ((rows + 1) / 2)
                   : static_cast<std::size_t>(pitch) * rows;
        buffer.assign(bytes, 0xEE);
        lockedPitch = pitch;
        return buffer.data();
    }
    void UnlockBuffer() override { ++unlocks; }
    void SetTime(int64_t t) override { time = t; }
    int64_t GetTime() const override { return time; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void SetWatermarked(bool) override {}
    bool AcceptFrame(VideoFramePtr frame) override {
        if (!m_bAccept) return false;
        accepted = std::move(frame);
        return true;
    }
    bool TakesPlanes() const override { return m_bPlanes; }
    void SetTimeZone(int) override {}
    int GetTimeZone() const override { return 0; }

    // Pixel (x, y) of a 32-bit picture: blue, green, red, fourth.
    const uint8_t* At(int x, int y) const { return buffer.data() + y * lockedPitch + x * 4; }

    std::vector<uint8_t> buffer;
    QSize lockedSize;
    bool lockedPlanar = false;
    int lockedPitch = 0;
    int locks = 0;
    int unlocks = 0;
    bool refuse = false;
    int64_t time = 0;
    VideoFramePtr accepted;

private:
    bool m_bPlanes;
    bool m_bAccept;
};

// The main channel's lines, kept in memory while the object lives.
class LogLines {
public:
    LogLines() {
        m_channel = HalvikLog::MainLogger();
        m_channel->GetImpl()->Unregister();
        m_channel->GetImpl()->ClearQueue();
        m_level = m_channel->GetLevel();
        m_channel->SetLevel(4);
    }
    ~LogLines() {
        m_channel->SetLevel(m_level);
        m_channel->GetImpl()->ClearQueue();
        HalvikLog::GetWriter(0)->Register(m_channel->GetImpl());
    }
    int Count(const std::string& text) {
        int count = 0;
        for (const auto& line : m_channel->GetImpl()->QueueSnapshot())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }

private:
    HalvikLog::CDebug* m_channel = nullptr;
    int32_t m_level = 0;
};

}  // namespace decodefakes
