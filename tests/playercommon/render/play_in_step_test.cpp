// Sixteen 25 fps channels with phases of 0 to 15 ms play on one time synchronizer over a waitable
// clock, all on hand-stepped ticks, and deliver into the renderer's pins on the recording device.
// The ticks move 4 ms at a time for 10 s; after every step no channel shows a frame ahead of the
// clock or one missed by more than the clock's 16 ms beat, deliveries rise frame by frame, the
// time line is never held back, and each render pass draws all sixteen tiles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player/src/video/timesynchronizer.h"
#include "player/src/video/waitableclock.h"
#include "renderer_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kBase = 1704067200000;
constexpr int kChannels = 16;
constexpr int64_t kFrame = 40;
constexpr int64_t kRun = 10'000;
constexpr uint32_t kStep = 4;
constexpr int64_t kHour = 3'600'000;

struct Variant {
    const char* name;
    double rate;
    int gapChannel;  // -1: none
    int64_t gapAt;   // frames at or after this time move one hour on
};

// One channel's frames: phase + 40 k, with an optional hour-long hole.
struct Schedule {
    int64_t phase;
    int64_t gapAt = -1;
    int64_t At(int64_t k) const {
        const int64_t t = phase + kFrame * k;
        return gapAt >= 0 && t >= gapAt ? t + kHour : t;
    }
    // Index of the last frame at or before `time`; -1 when none.
    int64_t LastAtOrBefore(int64_t time) const {
        if (time < phase) return -1;
        int64_t k = (time - phase) / kFrame;
        while (k >= 0 && At(k) > time) --k;
        return k;
    }
};

// What a source pin does with a synthetic source: wait for the frame, fill the sample, deliver.
class Channel {
public:
    Channel(int index, Schedule schedule, filters::TimeSynchronizer& sync, render::MediaSamplePin& pin)
        : m_nIndex(index), m_schedule(schedule), m_sync(sync), m_pin(pin) {}

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void RequestStop() { m_bStop = true; }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

    int64_t Delivered() const { return m_nDelivered.load(); }  // frame index, -1 none
    int64_t Waits() const { return m_nWaits.load(); }
    bool Early() const { return m_bEarly.load(); }

private:
    void Run() {
        for (int64_t k = 0; !m_bStop; ++k) {
            const int64_t t = m_schedule.At(k);
            ++m_nWaits;
            m_sync.WaitNormal(m_nIndex, t, m_schedule.At(k + 1), false);
            if (m_bStop) return;
            if (m_sync.GetClientPosition(m_nIndex) < t) m_bEarly = true;
            int pitch = 0;
            m_pin.Sample().LockBuffer(QSize(160, 120), pitch, false);
            m_pin.Sample().UnlockBuffer();
            m_pin.Sample().SetTime(kBase + t);
            m_pin.Deliver();
            m_nDelivered = k;
        }
    }

    const int m_nIndex;
    const Schedule m_schedule;
    filters::TimeSynchronizer& m_sync;
    render::MediaSamplePin& m_pin;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int64_t> m_nDelivered{-1};
    std::atomic<int64_t> m_nWaits{0};
    std::atomic<bool> m_bEarly{false};
};

void PlayInStep(const Variant& v) {
    SCOPED_TRACE(v.name);
    RendererRig rig;
    auto clock = std::make_shared<utils::WaitableClock>(nullptr, rig.ticks);
    filters::TimeSynchronizer sync(clock, rig.ticks);
    rig.Start(QRect(0, 0, 1600, 1200));
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<Schedule> schedules;
    for (int i = 0; i < kChannels; ++i) {
        sync.AddClient();
        auto pin = std::static_pointer_cast<render::MediaSamplePin>(rig.renderer->CreatePin(i));
        rig.renderer->AddPin(pin);
        rig.renderer->SetTileRect(i, QRect((i % 4) * 400, (i / 4) * 300, 400, 300));
        Schedule schedule{i};
        if (i == v.gapChannel) schedule.gapAt = v.gapAt;
        schedules.push_back(schedule);
        channels.push_back(std::make_unique<Channel>(i, schedule, sync, *pin));
    }
    clock->SetRate(v.rate);
    for (int i = 0; i < kChannels; ++i) sync.Resume(i);
    // However a check ends, the channels are let go and joined.
    struct Stopper {
        std::vector<std::unique_ptr<Channel>>& channels;
        filters::TimeSynchronizer& sync;
        ~Stopper() {
            for (auto& channel : channels) channel->RequestStop();
            for (int i = 0; i < kChannels; ++i) sync.Pause(i);
            for (auto& channel : channels) channel->Join();
        }
    } stopper{channels, sync};
    for (auto& channel : channels) channel->Start();
    // Every channel blocks on its first frame (channel 0 after showing its frame at 0) before
    // the clock moves, or a slow thread would find its first frame late and hold the line back.
    clock->WaitForWaiters(kChannels);

    const int steps = static_cast<int>(kRun / kStep);
    for (int s = 0; s < steps && !testing::Test::HasFailure(); ++s) {
        rig.ticks->Advance(kStep);
        // The clock's timer releases due frames on its beat of at most 16 ms: wait until every
        // channel shows at least the last frame due 16 ms ago (bounded in real time).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const int64_t c = sync.GetClientPosition(0);
        const int64_t beat = static_cast<int64_t>(16 * v.rate);
        bool settled = false;
        while (!settled && std::chrono::steady_clock::now() < limit) {
            settled = true;
            for (int i = 0; i < kChannels && settled; ++i)
                settled = channels[i]->Delivered() >= schedules[i].LastAtOrBefore(c - beat);
            if (!settled) std::this_thread::yield();
        }
        if (!settled)
            for (int i = 0; i < kChannels; ++i)
                ADD_FAILURE() << "channel " << i << " shows frame " << channels[i]->Delivered() << ", due "
                              << schedules[i].LastAtOrBefore(c) << ", waits " << channels[i]->Waits();
        ASSERT_TRUE(settled) << "step " << s << " clock " << c;
        // Every channel waits on the clock again before it moves: a thread slow to ask for its
        // next frame would otherwise find it late.
        clock->WaitForWaiters(kChannels);
        for (int i = 0; i < kChannels; ++i) {
            // Waits first: a channel whose frame falls due within the beat may be released between
            // the two reads, and its wait count never runs more than two ahead of its last delivery.
            const int64_t waits = channels[i]->Waits();
            const int64_t k = channels[i]->Delivered();
            if (k < 0) continue;
            // d <= C < n, n within one beat of the clock: never early, never a frame behind.
            ASSERT_LE(schedules[i].At(k), c) << i;
            ASSERT_LT(c, schedules[i].At(k + 1) + beat) << i;
            ASSERT_FALSE(channels[i]->Early()) << i;
            // Each frame was waited for once: nothing skipped, nothing spinning.
            ASSERT_LE(waits, k + 2) << i;
        }
        ASSERT_EQ(c, static_cast<int64_t>((s + 1) * kStep * v.rate));
        // The render loop started its 16 ms beat at the first pass: every fourth step is a pass,
        // and it draws every tile's picture.
        if ((s + 1) % 4 == 0) {
            ASSERT_TRUE(rig.renderer->WaitForPasses(1 + (s + 1) / 4, std::chrono::seconds(20)));
            std::size_t pictures = 0;
            for (const recording::Call& call : rig.device->LastFrame())
                if (call.kind == recording::Call::DrawRect && call.colour == 0xFFFFFFFFu &&
                    call.destination.size() == QSizeF(400, 300))
                    ++pictures;
            ASSERT_EQ(pictures, static_cast<std::size_t>(kChannels)) << "step " << s;
        }
    }
}

}  // namespace

TEST(PlayInStep, SixteenChannelsAtRateOne) { PlayInStep({"rate 1", 1.0, -1, 0}); }

TEST(PlayInStep, SixteenChannelsAtRateTwo) { PlayInStep({"rate 2", 2.0, -1, 0}); }

TEST(PlayInStep, OneChannelWithAnHourLongGap) { PlayInStep({"1 h gap", 1.0, 7, 5000}); }
