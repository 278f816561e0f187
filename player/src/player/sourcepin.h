#pragma once
// A player's worker thread: calls its source pin over and over and hands each finished picture to
// the channel's renderer pin; sleeps while paused, and pauses itself when the pin has nothing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace render {
class IMediaSample;
class MediaSamplePin;
}

namespace filters {

class ISourcePin;

class SourcePin {
public:
    explicit SourcePin(std::shared_ptr<ISourcePin> pin);
    virtual ~SourcePin();
    SourcePin(const SourcePin&) = delete;
    SourcePin& operator=(const SourcePin&) = delete;

    // With `wait`, returns once the worker has passed its sleep point after this call.
    void SetPaused(bool paused, bool wait);
    int64_t GetStepPosition(bool forward);
    // Two pictures: the one at `t` and the one after it (snapshots and printing).
    void ReadPair(render::IMediaSample& first, render::IMediaSample& second, int64_t t);

    // Held around every call into the pin.
    std::recursive_mutex& PinLock() { return m_pinLock; }
    void SetSamplePin(std::shared_ptr<render::MediaSamplePin> pin);
    // Full pictures for filtered drawing; off, the decoder may reduce them to the tile.
    void SetAntialiasing(bool on) { m_bAntialiasing.store(on); }
    // Pictures handed to the renderer.
    uint64_t Delivered() const { return m_nDelivered.load(); }
    bool IsPaused();

private:
    void Run();

    std::recursive_mutex m_pinLock;
    std::shared_ptr<ISourcePin> m_pPin;
    std::thread m_thread;
    bool m_bRunning = true;
    std::mutex m_stateMutex;
    std::condition_variable m_wakeCondition;
    bool m_bPaused = true;
    std::condition_variable m_ackCondition;
    bool m_bAckPending = false;
    uint64_t m_nWakes = 0;    // SetPaused calls so far
    uint64_t m_nAckWake = 0;  // the call a waiting caller made
    std::shared_ptr<render::MediaSamplePin> m_pSamplePin;
    std::atomic<bool> m_bAntialiasing{true};
    std::atomic<uint64_t> m_nDelivered{0};
};

}  // namespace filters
