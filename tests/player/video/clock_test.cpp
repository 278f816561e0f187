// The playback clocks on hand-stepped ticks: the rate clock, the clock that follows outside
// times, and the waitable clock with its timer thread. Nothing here sleeps in real time: the
// timer thread is stepped through ManualTicks and observed through its pass counter.
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manual_ticks.h"
#include "player/src/video/clock.h"
#include "player/src/video/externalclock.h"
#include "player/src/video/waitableclock.h"
#include "clock_passes.h"

namespace {

// Steps: advance the ticks by `advance` ms, then set the rate when `rate` is above 0; expect the
// clock's time after the step.
struct ClockStep {
    uint32_t advance;
    double rate;
    int64_t expected;
};

struct ClockRow {
    const char* name;
    uint32_t start;
    std::vector<ClockStep> steps;
};

TEST(ClockTest, FollowsTheTicksAtItsRate) {
    constexpr int64_t kWrapStart = 0xFFFFF000;
    const ClockRow rows[] = {
        {"starts at the tick count", 1000, {{0, 0, 1000}, {250, 0, 1250}}},
        {"double rate", 0, {{0, 2.0, 0}, {100, 0, 200}, {50, 0.5, 300}, {100, 0, 350}}},
        {"fractions truncate", 0, {{0, 0.3, 0}, {10, 0, 3}, {1, 0, 3}, {2, 0, 3}, {1, 0, 4}}},
        {"rate change folds first", 0, {{1000, 3.0, 1000}, {1000, 1.0, 4000}, {1000, 0, 5000}}},
        // The 32-bit count wraps 4096 ms after the start; the clock keeps counting forward.
        {"wrap at rate 1", 0xFFFFF000, {{4095, 0, kWrapStart + 4095}, {1, 0, kWrapStart + 4096}, {8192, 0, kWrapStart + 12288}}},
        {"wrap at rate 2", 0xFFFFF000, {{0, 2.0, kWrapStart}, {4000, 0, kWrapStart + 8000}, {200, 0, kWrapStart + 8400}}},
        {"rate change across the wrap", 0xFFFFF000, {{5000, 0.5, kWrapStart + 5000}, {1000, 0, kWrapStart + 5500}}},
    };
    for (const ClockRow& row : rows) {
        auto ticks = std::make_shared<ManualTicks>(row.start);
        utils::Clock clock(ticks);
        int step = 0;
        for (const ClockStep& s : row.steps) {
            ticks->Advance(s.advance);
            if (s.rate > 0) clock.SetRate(s.rate);
            EXPECT_EQ(clock.GetTime(), s.expected) << row.name << ", step " << step;
            ++step;
        }
    }
}

TEST(ClockTest, ReadingTwiceGivesTheSameTime) {
    auto ticks = std::make_shared<ManualTicks>(0xFFFFFFF0);
    utils::Clock clock(ticks);
    ticks->Advance(0x20);
    const int64_t first = clock.GetTime();
    EXPECT_EQ(clock.GetTime(), first);
    EXPECT_EQ(first, int64_t{0xFFFFFFF0} + 0x20);
}

TEST(ClockTest, RateIsClampedTo0001And1000) {
    const struct {
        double set;
        double expected;
    } rows[] = {
        {0, 0.001},     {5000, 1000},    {-3, 0.001},     {0.001, 0.001}, {0.0011, 0.0011},
        {1000, 1000},   {999.5, 999.5},  {1, 1},          {std::numeric_limits<double>::quiet_NaN(), 0.001},
        {std::numeric_limits<double>::infinity(), 1000}, {-std::numeric_limits<double>::infinity(), 0.001},
    };
    for (const auto& row : rows) {
        utils::Clock clock(std::make_shared<ManualTicks>());
        clock.SetRate(row.set);
        EXPECT_EQ(clock.GetRate(), row.expected) << row.set;
    }
    utils::Clock fresh(std::make_shared<ManualTicks>());
    EXPECT_EQ(fresh.GetRate(), 1.0);
}

class ExternalClockTest : public testing::Test {
protected:
    std::shared_ptr<ManualTicks> m_ticks = std::make_shared<ManualTicks>(5000);
    std::shared_ptr<utils::Clock> m_inner = std::make_shared<utils::Clock>(m_ticks);
    utils::ExternalClock m_clock{m_inner};
};

TEST_F(ExternalClockTest, StartsAtZeroOnItsInnerClock) {
    EXPECT_EQ(m_clock.GetTime(), 0);
    m_ticks->Advance(300);
    EXPECT_EQ(m_clock.GetTime(), 300);
    m_clock.SetRate(2.0);
    EXPECT_EQ(m_clock.GetRate(), 2.0);
    EXPECT_EQ(m_inner->GetRate(), 2.0);
    m_ticks->Advance(100);
    EXPECT_EQ(m_clock.GetTime(), 500);
}

TEST_F(ExternalClockTest, MovesExactlyAsOutsideTimesDo) {
    m_ticks->Advance(700);
    const int64_t before = m_clock.GetTime();
    m_clock.SetExternalTime(1000);
    EXPECT_EQ(m_clock.GetTime(), before);
    m_ticks->Advance(400);  // the inner clock no longer counts
    EXPECT_EQ(m_clock.GetTime(), before);
    m_clock.SetExternalTime(1500);
    EXPECT_EQ(m_clock.GetTime(), before + 500);
    m_clock.SetExternalTime(1480);  // outside times may step back
    EXPECT_EQ(m_clock.GetTime(), before + 480);
}

TEST_F(ExternalClockTest, ResumeInternalGoesOnAtTheInnerPace) {
    m_clock.SetExternalTime(1000);
    m_clock.SetExternalTime(1500);
    const int64_t at = m_clock.GetTime();
    EXPECT_EQ(at, 500);
    m_clock.ResumeInternal();
    EXPECT_EQ(m_clock.GetTime(), at);
    m_ticks->Advance(250);
    EXPECT_EQ(m_clock.GetTime(), at + 250);
    // Back to outside times: the first one only marks the start again.
    m_clock.SetExternalTime(9000);
    EXPECT_EQ(m_clock.GetTime(), at + 250);
    m_clock.SetExternalTime(9040);
    EXPECT_EQ(m_clock.GetTime(), at + 290);
}

TEST_F(ExternalClockTest, SetRateLeavesTheOutsideSource) {
    m_clock.SetExternalTime(100);
    m_clock.SetExternalTime(160);
    m_clock.SetRate(1.0);
    EXPECT_EQ(m_clock.GetTime(), 60);
    m_clock.SetExternalTime(5000);  // a new start, not a jump
    EXPECT_EQ(m_clock.GetTime(), 60);
}

TEST(ExternalClockRefusal, NeedsAnInnerClock) { EXPECT_THROW(utils::ExternalClock(nullptr), std::invalid_argument); }

// A waitable clock over hand-stepped ticks, its inner clock starting at the ticks' value.
class WaitableClockTest : public testing::Test {
protected:
    ~WaitableClockTest() override {
        m_clock.reset();
        for (auto& f : m_futures) f.wait();
    }

    void Restart(uint32_t startTick) {
        m_clock.reset();
        m_ticks = std::make_shared<ManualTicks>(startTick);
        m_clock = std::make_unique<utils::WaitableClock>(nullptr, m_ticks);
    }

    // Starts a thread that waits on the clock for `due`, then records `index` in m_released.
    std::shared_future<void> StartWaiter(int64_t due, int index) {
        auto future = std::async(std::launch::async, [this, due, index] {
                          const std::thread::id self = std::this_thread::get_id();
                          {
                              std::lock_guard lock(m_mutex);
                              m_threads[self] = index;
                          }
                          m_clock->WaitUntil(due);
                          std::lock_guard lock(m_mutex);
                          m_released.push_back(index);
                      }).share();
        m_futures.push_back(future);
        return future;
    }

    uint64_t Passes() { return PassesOf(*m_clock); }

    // Blocks until the timer thread has finished a pass after `passes` that left `waiters` queued.
    uint64_t PassWith(uint64_t passes, std::size_t waiters) {
        uint64_t seen = 0;
        m_clock->WaitForPass([&](uint64_t p, std::size_t w) {
            seen = p;
            return p > passes && w == waiters;
        });
        return seen;
    }

    void WaitersAre(std::size_t waiters) { m_clock->WaitForWaiters(waiters); }

    // A waiter that becomes the first wakes the timer; this returns once the timer has set its
    // sleep by it.
    std::shared_future<void> StartFirstWaiter(int64_t due, int index, std::size_t waitersAfter) {
        const uint64_t before = Passes();
        auto future = StartWaiter(due, index);
        PassWith(before, waitersAfter);
        return future;
    }

    // Moves the ticks on and waits for the timer thread's pass over the new time.
    void Step(uint32_t ms, std::size_t waitersAfter) {
        const uint64_t before = Passes();
        m_ticks->Advance(ms);
        PassWith(before, waitersAfter);
    }

    std::vector<int> Released() {
        std::lock_guard lock(m_mutex);
        return m_released;
    }

    // The indexes of the waiting threads, in the order the clock will release them.
    std::vector<int> Queue() {
        std::vector<int> indexes;
        const std::vector<std::thread::id> threads = m_clock->GetWaitingThreads();
        std::lock_guard lock(m_mutex);
        for (const std::thread::id& thread : threads) indexes.push_back(m_threads.at(thread));
        return indexes;
    }

    std::shared_ptr<ManualTicks> m_ticks = std::make_shared<ManualTicks>(0);
    std::unique_ptr<utils::WaitableClock> m_clock = std::make_unique<utils::WaitableClock>(nullptr, m_ticks);
    std::mutex m_mutex;
    std::vector<int> m_released;
    std::map<std::thread::id, int> m_threads;
    std::vector<std::shared_future<void>> m_futures;
};

TEST_F(WaitableClockTest, TimeAndRateAreTheInnerClocks) {
    EXPECT_EQ(m_clock->GetTime(), 0);
    m_ticks->Advance(40);
    EXPECT_EQ(m_clock->GetTime(), 40);
    m_clock->SetRate(4.0);
    EXPECT_EQ(m_clock->GetRate(), 4.0);
    m_ticks->Advance(10);
    EXPECT_EQ(m_clock->GetTime(), 80);
}

TEST_F(WaitableClockTest, ATimeAlreadyReachedDoesNotBlock) {
    m_clock->SetEnabled(true);
    m_ticks->Advance(100);
    m_clock->WaitUntil(100);
    m_clock->WaitUntil(-5);
    EXPECT_TRUE(m_clock->GetWaitingThreads().empty());
}

TEST_F(WaitableClockTest, ADisabledClockBlocksNobody) {
    m_clock->WaitUntil(1'000'000);
    m_clock->SetEnabled(true);
    m_clock->SetEnabled(false);
    m_clock->WaitUntil(1'000'000);
    EXPECT_EQ(m_clock->GetTime(), 0);
}

TEST_F(WaitableClockTest, AWaiterIsReleasedWhenItsTimeComes) {
    m_clock->SetEnabled(true);
    auto released = StartFirstWaiter(100, 0, 1);
    // The timer sleeps at most 16 ms while anyone waits: six steps reach 96.
    for (int i = 0; i < 6; ++i) Step(16, 1);
    EXPECT_EQ(m_clock->GetTime(), 96);
    EXPECT_TRUE(Released().empty());
    Step(4, 0);
    released.wait();
    EXPECT_EQ(Released(), std::vector<int>{0});
}

TEST_F(WaitableClockTest, TheTimerSleepsLessThan16MsWhenTheWaiterIsDueSooner) {
    m_clock->SetEnabled(true);
    auto released = StartFirstWaiter(20, 0, 1);
    Step(16, 1);
    // Due in 4 ms: the timer sleeps 4, so a step of 4 lets the waiter go.
    Step(4, 0);
    released.wait();
    EXPECT_EQ(m_clock->GetTime(), 20);
}

TEST_F(WaitableClockTest, WaitersOfEqualTimeLeaveInTheOrderTheyCame) {
    m_clock->SetEnabled(true);
    StartFirstWaiter(30, 0, 1);
    StartWaiter(30, 1);
    WaitersAre(2);
    StartWaiter(30, 2);
    WaitersAre(3);
    // Due sooner: it goes before the others although it came last, and wakes the timer.
    auto sooner = StartFirstWaiter(10, 3, 4);
    EXPECT_EQ(Queue(), (std::vector<int>{3, 0, 1, 2}));
    Step(10, 3);
    sooner.wait();
    EXPECT_EQ(Released(), std::vector<int>{3});
    EXPECT_EQ(Queue(), (std::vector<int>{0, 1, 2}));
    Step(16, 3);
    Step(4, 0);
    for (auto& f : m_futures) f.wait();
    EXPECT_EQ(Released().size(), 4u);
}

TEST_F(WaitableClockTest, DisablingReleasesEveryWaiterAtOnce) {
    m_clock->SetEnabled(true);
    StartFirstWaiter(1000, 0, 1);
    for (int i = 1; i < 5; ++i) {
        StartWaiter(1000 + i, i);
        WaitersAre(static_cast<std::size_t>(i + 1));
    }
    m_clock->SetEnabled(false);
    for (auto& f : m_futures) f.wait();
    EXPECT_EQ(Released().size(), 5u);
    EXPECT_EQ(m_clock->GetTime(), 0);
}

TEST_F(WaitableClockTest, ARateChangeIsHonouredAtTheNextPass) {
    m_clock->SetEnabled(true);
    auto released = StartFirstWaiter(400, 0, 1);
    Step(16, 1);
    // At rate 8 the 384 ms left pass in 48 tick milliseconds.
    const uint64_t before = Passes();
    m_clock->SetRate(8.0);
    PassWith(before, 1);
    Step(16, 1);
    Step(16, 1);
    EXPECT_TRUE(Released().empty());
    Step(16, 0);
    released.wait();
    EXPECT_EQ(m_clock->GetTime(), 16 + 48 * 8);
}

TEST_F(WaitableClockTest, AJumpOfTheInnerClockIsHonoured) {
    m_clock.reset();
    auto inner = std::make_shared<utils::ExternalClock>(std::make_shared<utils::Clock>(m_ticks));
    m_clock = std::make_unique<utils::WaitableClock>(inner, m_ticks);
    m_clock->SetEnabled(true);
    auto released = StartFirstWaiter(5000, 0, 1);
    // The sound card's position jumps past the due time; the next pass lets the waiter go.
    inner->SetExternalTime(0);
    inner->SetExternalTime(6000);
    Step(16, 0);
    released.wait();
}

TEST_F(WaitableClockTest, DestructionReleasesEveryWaiter) {
    m_clock->SetEnabled(true);
    StartFirstWaiter(50'000, 0, 1);
    for (int i = 1; i < 3; ++i) {
        StartWaiter(50'000, i);
        WaitersAre(static_cast<std::size_t>(i + 1));
    }
    m_clock.reset();
    for (auto& f : m_futures) f.wait();
    EXPECT_EQ(Released().size(), 3u);
}

TEST_F(WaitableClockTest, KeepsCountingAcrossTheTickWrap) {
    Restart(0xFFFFF000);
    m_clock->SetEnabled(true);
    const int64_t start = m_clock->GetTime();
    EXPECT_EQ(start, 0xFFFFF000);
    // Due 8 s on: 4 s before the wrap of the tick count and 4 s after it.
    auto released = StartFirstWaiter(start + 8000, 0, 1);
    for (int elapsed = 16; elapsed < 8000; elapsed += 16) {
        Step(16, 1);
        ASSERT_EQ(m_clock->GetTime(), start + elapsed);
    }
    EXPECT_TRUE(Released().empty());
    Step(16, 0);
    released.wait();
    EXPECT_EQ(m_clock->GetTime(), start + 8000);
    EXPECT_EQ(m_ticks->NowMs(), 0xFFFFF000u + 8000u);
}

}  // namespace
