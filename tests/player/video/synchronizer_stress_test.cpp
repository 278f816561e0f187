// Sixteen decode-ahead sources played by sixteen pin threads on one synchronizer and one real
// waitable clock at a high rate, while a controller thread reads positions, pauses and resumes
// the time line, and stops one pin (and destroys its source) in the middle. Meant for
// ThreadSanitizer as much as for its own checks: every pin that was not stopped shows each of its
// frames once, in time order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player/src/video/decompressedvideosource.h"
#include "player/src/video/timesynchronizer.h"
#include "player/src/video/waitableclock.h"
#include "scoped_tz.h"
#include "synthetic_video_source.h"

namespace {

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kBase = 1704067200000;
constexpr int kPins = 16;
constexpr int kStopped = 5;
constexpr int64_t kLength = 8000;  // 200 frames of 40 ms
constexpr double kRate = 40.0;     // 200 ms of real time

// What a source pin does, without the picture: read the frame, wait until it is due, step on.
class Pin {
public:
    Pin(int index, std::shared_ptr<filters::IVideoSource> source, filters::TimeSynchronizer& sync)
        : m_nIndex(index), m_pSource(std::move(source)), m_sync(sync) {}

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }

    // As the controller stops a player: pause its client, end the worker, drop the source.
    void Stop() {
        {
            std::lock_guard lock(m_stateMutex);
            m_bStop = true;
        }
        m_sync.Pause(m_nIndex);
        m_state.notify_all();
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard pinLock(m_pinLock);
        m_pSource.reset();
    }

    void SetPaused(bool paused) {
        {
            std::lock_guard lock(m_stateMutex);
            m_bPaused = paused;
        }
        m_state.notify_all();
    }

    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

    int Shown() const { return m_nShown.load(); }
    bool InOrder() const { return m_bInOrder.load(); }

private:
    void Run() {
        int64_t last = -1;
        while (true) {
            {
                std::unique_lock lock(m_stateMutex);
                m_state.wait(lock, [this] { return m_bStop || !m_bPaused; });
                if (m_bStop) return;
            }
            std::lock_guard pinLock(m_pinLock);
            if (!m_pSource) return;
            VideoFrame* frame = m_pSource->GetCurrentFrame();
            const int64_t time = m_pSource->GetCurrentTime();
            const int64_t next = m_pSource->GetNextTime();
            const bool ended = m_pSource->IsEnd();
            if (frame && time != last) {
                if (time < last) m_bInOrder = false;
                last = time;
                m_nShown.fetch_add(1);
                m_sync.WaitNormal(m_nIndex, time - kBase, next - kBase, ended);
            }
            if (ended) return;
            m_pSource->NextFrame();
        }
    }

    const int m_nIndex;
    std::shared_ptr<filters::IVideoSource> m_pSource;
    filters::TimeSynchronizer& m_sync;
    std::recursive_mutex m_pinLock;
    std::mutex m_stateMutex;
    std::condition_variable m_state;
    bool m_bStop = false;
    bool m_bPaused = false;
    std::thread m_thread;
    std::atomic<int> m_nShown{0};
    std::atomic<bool> m_bInOrder{true};
};

TEST(SynchronizerStress, SixteenDecodeAheadSourcesWithAStopAmongThem) {
    const ScopedTz tz("UTC");
    auto clock = std::make_shared<utils::WaitableClock>();
    clock->SetRate(kRate);
    filters::TimeSynchronizer sync(clock);
    std::vector<std::shared_ptr<SyntheticVideoSource>> inner;
    std::vector<std::unique_ptr<Pin>> pins;
    for (int i = 0; i < kPins; ++i) {
        SyntheticVideoSource::Options options;
        options.intervals = {{kBase, kLength}};
        options.phase = i;  // 0 to 15 ms
        options.planar = i % 2 == 1;
        options.width = 32;
        options.height = 16;
        inner.push_back(std::make_shared<SyntheticVideoSource>(options));
        auto source = std::make_shared<filters::DecompressedVideoSource>(inner.back(), 5);
        source->Seek(kBase);  // primes decoding ahead
        EXPECT_EQ(sync.AddClient(), i);
        pins.push_back(std::make_unique<Pin>(i, source, sync));
    }
    for (int i = 0; i < kPins; ++i) sync.Resume(i);
    for (auto& pin : pins) pin->Start();

    // The controller: positions, a pause of the time line, and a stop.
    std::atomic<bool> done{false};
    std::thread positions([&] {
        while (!done) {
            for (int i = 0; i < kPins; ++i) EXPECT_GE(sync.GetClientPosition(i), 0);
            std::this_thread::yield();
        }
    });
    while (pins[0]->Shown() < 40) std::this_thread::yield();
    for (auto& pin : pins) pin->SetPaused(true);
    sync.Pause(0);
    const int64_t frozen = sync.GetClientPosition(0);
    EXPECT_EQ(sync.GetClientPosition(0), frozen);
    sync.Resume(0);
    for (auto& pin : pins) pin->SetPaused(false);
    while (pins[kStopped]->Shown() < 60) std::this_thread::yield();
    pins[kStopped]->Stop();

    for (auto& pin : pins) pin->Join();
    done = true;
    positions.join();

    for (int i = 0; i < kPins; ++i) {
        EXPECT_TRUE(pins[i]->InOrder()) << i;
        if (i == kStopped) {
            EXPECT_GE(pins[i]->Shown(), 60);
        } else {
            EXPECT_EQ(static_cast<std::size_t>(pins[i]->Shown()), inner[i]->FrameCount()) << i;
        }
    }
    EXPECT_GE(clock->GetTime(), kLength);
    pins.clear();
}

}  // namespace
