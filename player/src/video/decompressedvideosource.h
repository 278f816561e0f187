#pragma once
// Wraps a source and decodes its frames ahead on a thread of its own, so that the reader gets
// frames that are already pictures. Frames older than the last seek's position never come out,
// and a frame taken before a seek is dropped once decoded.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "client/videofrm.h"
#include "player/src/video/decoder.h"
#include "player/src/video/ivideosource.h"

namespace filters {

class DecompressedVideoSource : public IVideoSource {
public:
    // Fewest frames kept ready: reading the next frame waits for two.
    static constexpr int32_t kMinDepth = 2;
    static constexpr int32_t kMaxDepth = 64;

    // depth: how many decoded frames to keep ready (the FrameBufferForDecode setting), kept within
    // kMinDepth..kMaxDepth.
    DecompressedVideoSource(std::shared_ptr<IVideoSource> inner, int32_t depth);
    ~DecompressedVideoSource() override;
    DecompressedVideoSource(const DecompressedVideoSource&) = delete;
    DecompressedVideoSource& operator=(const DecompressedVideoSource&) = delete;

    const std::wstring& GetName() const override;
    const std::wstring& GetId() const override;
    const Intervals& GetIntervals() const override;
    int64_t GetCurrentTime() override;
    int64_t GetNextTime() override;
    VideoFrame* GetCurrentFrame() override;
    VideoFrame* NextFrame() override;
    VideoFrame* PrevFrame() override;
    void Seek(int64_t time) override;
    bool IsEnd() override;
    Storage::IPlayInfo* GetPlayInfo() override;
    bool IsWatermarked() override;
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) override;
    void UpdateTitles() override;
    const CameraSettings& GetCameraSettings() const override;
    const FrameInfo* GetFrameInfo() override;
    int32_t GetTimeZone() const override;

    int32_t Depth() const { return m_nDepth; }
    // Decoded frames waiting (tests and benchmarks).
    std::size_t Queued();

private:
    struct Entry {
        VideoFramePtr decoded;
        VideoFramePtr compressed;
        int64_t time = 0;
    };

    void Run();
    // Called with the lock held; see the source file.
    // unlessFailing: also stop while the thread meets frame after frame that does not decode.
    bool WaitForFrames(std::unique_lock<std::mutex>& lock, std::size_t n, bool unlessFailing = false);
    void Wake() { m_condition.notify_all(); }

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_thread;
    bool m_bRunning = true;
    bool m_bAtEnd = false;  // the thread queued everything up to the inner source's end
    bool m_bSeeked = false;
    bool m_bFailing = false;  // the last frame the thread decoded gave no picture
    std::shared_ptr<IVideoSource> m_pInner;
    Decoder m_decoder;
    std::deque<Entry> m_queue;
    int32_t m_nDepth;
    int64_t m_nPosition = 0;
    FrameInfo m_frameInfo;
};

}  // namespace filters
