// Players playing on the shared clock stepped by hand: sixteen channels keep in step frame by
// frame, a channel whose reader fails or whose frames stop decoding keeps its last picture while
// the others keep time, and random seeks while playing (with a stop among them) end cleanly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "player_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr uint32_t kStep = 4;
// The clock's timer releases due frames on a beat of at most 16 ms.
constexpr int64_t kBeat = 16;

// A source whose reader fails after frame `failAt` (no further frame), or whose frames from
// `badFrom` on are too short for their size and give no picture.
class FailingSource : public SyntheticVideoSource {
public:
    FailingSource(Options options, std::size_t failAt, std::size_t badFrom)
        : SyntheticVideoSource(std::move(options)), m_nFailAt(failAt), m_nBadFrom(badFrom) {}

    VideoFrame* GetCurrentFrame() override { return Spoil(SyntheticVideoSource::GetCurrentFrame()); }
    VideoFrame* NextFrame() override {
        if (Index() >= m_nFailAt) return nullptr;
        return Spoil(SyntheticVideoSource::NextFrame());
    }
    bool IsEnd() override { return Index() >= m_nFailAt || SyntheticVideoSource::IsEnd(); }

private:
    VideoFrame* Spoil(VideoFrame* frame) {
        if (frame && Index() >= m_nBadFrom) frame->m_nWidth = 4096;
        return frame;
    }
    std::size_t m_nFailAt;
    std::size_t m_nBadFrom;
};

// Moves the clock on by one step and waits until every checked channel shows at least the frame
// due one beat ago and `ready` holds, then until `waiting` workers wait on the clock again (none
// when 0). Gives the clock's position.
int64_t Step(PlayerRig& rig, const std::function<std::size_t(int64_t)>& waiting, const std::vector<int>& checked,
             const std::function<bool(int64_t)>& ready = {}) {
    rig.rig.ticks->Advance(kStep);
    const int64_t c = rig.group->Synchronizer()->GetClientPosition(0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < limit) {
        settled = !ready || ready(c);
        for (int i : checked) {
            const int64_t due = c - kBeat;
            if (due >= 0 && rig.Shown(i) < LastAtOrBefore(*rig.sources[i], kT0 + due)) settled = false;
        }
        if (!settled) std::this_thread::yield();
    }
    EXPECT_TRUE(settled) << "clock " << c;
    if (const std::size_t count = waiting(c)) rig.group->Clock()->WaitForWaiters(count);
    return c;
}

struct Variant {
    const char* name;
    int gapChannel;        // -1: none
    int lateChannel = -1;  // starts 4 s after the others; -1: none
};

class PlayInStep : public testing::TestWithParam<Variant> {};

TEST_P(PlayInStep, SixteenChannelsShowEveryFrameOnTime) {
    const Variant& v = GetParam();
    PlayerRig rig;
    constexpr int kChannels = 16;
    std::vector<int> all;
    for (int i = 0; i < kChannels; ++i) {
        if (i == v.gapChannel)
            rig.Add({{kT0, 5'000}, {kT0 + 5'000 + kHourMs, 10'000}}, i);
        else if (i == v.lateChannel)
            rig.Add({{kT0 + 4'000, 16'000}}, i);
        else
            rig.Add({{kT0, 20'000}}, i);
        all.push_back(i);
    }
    rig.Load();
    rig.group->Play();
    rig.group->Clock()->WaitForWaiters(kChannels);
    std::vector<uint64_t> delivered(kChannels, 0);
    for (int s = 0; s < 10'000 / static_cast<int>(kStep) && !testing::Test::HasFailure(); ++s) {
        const int64_t c = Step(rig, [](int64_t) { return std::size_t(kChannels); }, all);
        ASSERT_EQ(c, (s + 1) * static_cast<int64_t>(kStep));
        for (int i = 0; i < kChannels; ++i) {
            const SyntheticVideoSource& source = *rig.sources[i];
            const int64_t shown = rig.Shown(i);
            ASSERT_EQ(shown, LastAtOrBefore(source, shown));
            std::size_t k = 0;
            while (source.FrameTime(k) != shown) ++k;
            // Never early (but for the first frame, which the seek to the start shows), and
            // never more than one frame behind.
            if (k > 0) ASSERT_LE(shown, kT0 + c) << i;
            if (k + 1 < source.FrameCount() && source.FrameTime(k + 1) < kT0 + 10'000)
                ASSERT_LT(kT0 + c, source.FrameTime(k + 1) + kBeat) << i;
            // Every frame up to the one shown was handed over (the clock's timer may be releasing
            // later ones meanwhile); none is stepped over, checked at the end.
            const uint64_t d = rig.group->Players()[i]->m_worker.Delivered();
            ASSERT_GE(d, k) << i;
            ASSERT_GE(d, delivered[i]);
            delivered[i] = d;
        }
    }
    EXPECT_GE(rig.Shown(0), kT0 + 9'960);
    rig.group->Stop();
    for (int i = 0; i < kChannels; ++i) {
        const filters::SentaraSourcePin::Figures figures = rig.group->Players()[i]->Pin().GetFigures();
        EXPECT_EQ(figures.dropped, 0u) << i;
        EXPECT_EQ(figures.undecoded, 0u) << i;
        // Shown frames are exactly the frames read: the seek's first frame, then one per frame.
        EXPECT_EQ(rig.group->Players()[i]->m_worker.Delivered(), figures.delivered) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PlayInStep, testing::Values(Variant{"rate 1", -1}, Variant{"1 h gap", 7},
                                                                   Variant{"a channel that starts later", -1, 9}),
                         [](const testing::TestParamInfo<Variant>& info) { return std::to_string(info.index); });

TEST(Play, AFailingChannelKeepsItsLastPictureAndTheOthersKeepTime) {
    PlayerRig rig;
    rig.Add({{kT0, 10'000}});
    SyntheticVideoSource::Options options;
    options.intervals = {{kT0, 10'000}};
    options.phase = 3;
    auto reader = std::make_shared<FailingSource>(options, 20, 1'000'000);
    options.phase = 5;
    auto undecodable = std::make_shared<FailingSource>(options, 1'000'000, 30);
    rig.sources.push_back(reader);
    rig.sources.push_back(undecodable);
    rig.Load();
    rig.group->Play();
    rig.group->Clock()->WaitForWaiters(3);
    // The reader's last frame is due at 803; within a beat after it, it may still be waiting.
    const int64_t last = 803;
    const auto waiting = [&](int64_t c) -> std::size_t { return c < last ? 3 : c < last + kBeat ? 0 : 2; };
    // Frames taken in hand (shown or not) must keep up with the clock, so the test never steps
    // ahead of the clock's timer.
    const auto handled = [&](int i) {
        const filters::SentaraSourcePin::Figures figures = rig.group->Players()[i]->Pin().GetFigures();
        return static_cast<int64_t>(figures.delivered + figures.undecoded);
    };
    const auto ready = [&](int64_t c) {
        const int64_t due = c - kBeat;
        if (due < 0) return true;
        // Frames at 3 + 40 k (21 of them) and 5 + 40 k.
        if (handled(1) < std::min<int64_t>(due >= 3 ? (due - 3) / 40 + 1 : 0, 21)) return false;
        if (handled(2) < (due >= 5 ? (due - 5) / 40 + 1 : 0)) return false;
        return c < last + kBeat ||
               (rig.Shown(1) == kT0 + last && rig.group->Players()[1]->m_worker.IsPaused());
    };
    int64_t c = 0;
    for (int s = 0; s < 500; ++s) {
        c = Step(rig, waiting, {0}, ready);
        ASSERT_EQ(c, (s + 1) * int64_t(kStep)) << rig.Shown(0) - kT0 << " " << rig.Shown(1) - kT0 << " " << rig.Shown(2) - kT0;
    }
    EXPECT_EQ(c, 2'000);
    EXPECT_GE(rig.Shown(0), kT0 + 1'960);
    EXPECT_LE(rig.Shown(0), kT0 + 2'000);
    // The reader stopped after frame 20; the undecodable frames from 30 on are waited for but not shown.
    EXPECT_EQ(rig.Shown(1), kT0 + 3 + 20 * 40);
    EXPECT_TRUE(rig.SamplePin(1).HasSample());
    EXPECT_EQ(rig.Shown(2), kT0 + 5 + 29 * 40);
    EXPECT_EQ(rig.group->Players()[2]->Pin().GetFigures().undecoded, 20u);
    // The master's position is not held back by the channel that stopped.
    EXPECT_GE(rig.group->GetPosition(), 1'960);
    rig.group->Stop();
}

// A source that stops moving without saying it ended (its decode-ahead failed).
class StalledSource : public SyntheticVideoSource {
public:
    StalledSource(Options options, std::size_t stallAt) : SyntheticVideoSource(std::move(options)), m_nStallAt(stallAt) {}
    VideoFrame* NextFrame() override { return Index() >= m_nStallAt ? nullptr : SyntheticVideoSource::NextFrame(); }

private:
    std::size_t m_nStallAt;
};

TEST(Play, AStalledSourceDoesNotSpin) {
    PlayerRig rig;
    rig.Add({{kT0, 10'000}});
    SyntheticVideoSource::Options options;
    options.intervals = {{kT0, 10'000}};
    rig.sources.push_back(std::make_shared<StalledSource>(options, 5));
    rig.Load();
    rig.group->Play();
    rig.group->Clock()->WaitForWaiters(2);
    // Frames 0 to 5 (the last at 200 ms) come; then the source stays put.
    for (int s = 0; s < 100; ++s)
        Step(rig, [](int64_t c) -> std::size_t { return c < 200 ? 2 : c < 200 + kBeat ? 0 : 1; }, {0});
    Player& stalled = *rig.group->Players()[1];
    // Its worker stops by itself (bounded in real time).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stalled.m_worker.IsPaused() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_TRUE(stalled.m_worker.IsPaused());
    EXPECT_EQ(stalled.Pin().GetFigures().delivered, 6u);
    EXPECT_EQ(rig.Shown(1), kT0 + 200);
    EXPECT_GE(rig.group->GetPosition(), 400 - kBeat);
}

TEST(Play, RandomSeeksWhilePlayingEndCleanly) {
    PlayerRig rig(linuxhost::Ticks::System());
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}}, 13);
    rig.Add({{kT0 + 2'000, 8'000}});
    rig.Add({{kT0, 4'000}, {kT0 + 4'000 + kHourMs, 6'000}}, 21);
    rig.Load();
    rig.group->Play();
    std::mt19937 random(36);
    std::uniform_int_distribution<int64_t> times(kT0, kT0 + 9'000);
    for (int i = 0; i < 100; ++i) {
        const int64_t t = times(random);
        if (i == 50) {
            rig.group->Stop();
            rig.group->SetTimelinePosition(t);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.Shown(k), LastAtOrBefore(*rig.sources[k], t)) << k;
            rig.group->Play();
            continue;
        }
        rig.group->SetTimelinePosition(t);
        ASSERT_TRUE(rig.group->IsPlaying());
        // Playing on from the frame sought: never before it.
        EXPECT_GE(rig.Shown(0), LastAtOrBefore(*rig.sources[0], t)) << i;
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    rig.group->Stop();
    rig.group->SetTimelinePosition(kT0 + 5'555);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.Shown(k), LastAtOrBefore(*rig.sources[k], kT0 + 5'555)) << k;
}

}  // namespace
