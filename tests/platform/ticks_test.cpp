// The millisecond tick count: the system's runs on CLOCK_MONOTONIC, so a step of the wall clock
// moves nothing; the hand-stepped one of the tests wraps like the 32-bit count it stands for.
#include "platform/threads/ticks.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "manual_ticks.h"

namespace {

// The rows fit one rule: the deadline is reached when now - deadline, taken as an unsigned 32-bit
// number, is below 2^31. For 0x10 and 0xFFFFFFF0 the difference is 0x20, so it is reached; the
// other way round it is 0xFFFFFFE0, so it is not.
TEST(TicksTest, ReachedIsCountedAcrossTheWrap) {
    const struct {
        uint32_t now;
        uint32_t deadline;
        bool reached;
    } rows[] = {
        {0, 0, true},
        {5, 4, true},
        {4, 5, false},
        {0xFFFFFFFF, 0xFFFFFFF0, true},
        {0x00000010, 0xFFFFFFF0, true},   // the count wrapped past the deadline
        {0xFFFFFFF0, 0x00000010, false},  // the deadline lies beyond the wrap
        {0x7FFFFFFF, 0, true},
        {0x80000000, 0, false},           // more than 2^31 ahead counts as passed long ago
    };
    for (const auto& row : rows)
        EXPECT_EQ(linuxhost::TickReached(row.now, row.deadline), row.reached) << row.now << " " << row.deadline;
}

TEST(TicksTest, SystemTicksFollowTheMonotonicClock) {
    auto ticks = linuxhost::Ticks::System();
    timespec before{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    const uint32_t now = ticks->NowMs();
    timespec after{};
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    // Multiplies in 64 bits and only then cuts to 32, as the tick count does. Fractions of a
    // millisecond are dropped.
    const auto ms = [](const timespec& t) {
        return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
    };
    // The wall clock plays no part: the count lies between two monotonic readings.
    EXPECT_TRUE(linuxhost::TickReached(now, ms(before)));
    // Compared with TickReached and not with <=, because the count may wrap between the two
    // readings.
    EXPECT_TRUE(linuxhost::TickReached(ms(after), now));
}

TEST(TicksTest, SystemSleepReachesItsDeadline) {
    auto ticks = linuxhost::Ticks::System();
    const uint32_t deadline = ticks->NowMs() + 3;
    ticks->SleepUntil(deadline);
    EXPECT_TRUE(linuxhost::TickReached(ticks->NowMs(), deadline));
    ticks->SleepUntil(deadline - 1000);  // passed: at once
}

TEST(TicksTest, SystemTimedWaitEndsAtItsDeadlineOrWhenWoken) {
    auto ticks = linuxhost::Ticks::System();
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    // The result tells why the wait ended: true when the deadline has passed, false when woken
    // before it. A deadline 5 ms back gives true at once, and the lock is held again on return.
    EXPECT_TRUE(ticks->WaitUntil(condition, lock, ticks->NowMs() - 5));
    EXPECT_TRUE(lock.owns_lock());
    const uint32_t deadline = ticks->NowMs() + 2;
    // A condition variable may wake without a notification, so the wait is repeated. The deadline
    // is an absolute tick, so repeating does not lengthen the wait.
    while (!ticks->WaitUntil(condition, lock, deadline)) {
    }
    EXPECT_TRUE(linuxhost::TickReached(ticks->NowMs(), deadline));
    EXPECT_TRUE(lock.owns_lock());

    // Guarded by the mutex, which this thread already holds. The waker can set the flag only once
    // Wait has released the lock, so its notification cannot be missed.
    bool woken = false;
    std::thread waker([&] {
        std::lock_guard wakerLock(mutex);
        woken = true;
        condition.notify_all();
    });
    while (!woken) ticks->Wait(condition, lock);
    lock.unlock();
    waker.join();
}

TEST(ManualTicksTest, MovesOnlyWhenAdvanced) {
    ManualTicks ticks(0xFFFFF000);
    EXPECT_EQ(ticks.NowMs(), 0xFFFFF000u);
    ticks.Advance(0x800);
    EXPECT_EQ(ticks.NowMs(), 0xFFFFF800u);
    // 0xFFFFF800 + 0x1000 is 0x100000800, of which 32 bits keep 0x800.
    ticks.Advance(0x1000);
    EXPECT_EQ(ticks.NowMs(), 0x800u);
}

TEST(ManualTicksTest, SleepReturnsWhenAdvancePassesTheDeadline) {
    ManualTicks ticks(0xFFFFFFF0);
    std::atomic<bool> awake{false};
    auto sleeper = std::async(std::launch::async, [&] {
        ticks.SleepUntil(0x10);  // beyond the wrap
        awake = true;
    });
    // The count goes from 0xFFFFFFF0 to 0, still 0x10 short of the deadline; the second step
    // reaches it. As the deadline is absolute, it does not matter whether the sleeper has begun to
    // wait by then.
    ticks.Advance(0x10);
    EXPECT_FALSE(awake);
    ticks.Advance(0x10);
    // Advance may return before the sleeper has run on, so the flag is read only after its thread
    // has finished.
    sleeper.wait();
    EXPECT_TRUE(awake);
}

TEST(ManualTicksTest, TimedWaitEndsAtTheDeadlineOrWhenNotified) {
    ManualTicks ticks(100);
    std::mutex mutex;
    std::condition_variable condition;
    bool flag = false;
    auto timed = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        return ticks.WaitUntil(condition, lock, 150);
    });
    ticks.Advance(49);
    // 100 + 49 is 149, one tick short; this step reaches 150.
    ticks.Advance(1);
    EXPECT_TRUE(timed.get());

    auto notified = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        // The flag is tested and set under the mutex, so the waiter either sees it or is already
        // waiting when the notification comes. The count stands at 150, far from 10'000, so false
        // would mean a wait that ended wrongly.
        while (!flag)
            if (ticks.WaitUntil(condition, lock, 10'000)) return false;
        return true;
    });
    {
        std::lock_guard lock(mutex);
        flag = true;
    }
    condition.notify_all();
    EXPECT_TRUE(notified.get());
}

TEST(ManualTicksTest, ShutdownLetsEverySleeperGo) {
    ManualTicks ticks(0);
    std::mutex mutex;
    std::condition_variable condition;
    auto sleeper = std::async(std::launch::async, [&] { ticks.SleepUntil(1'000'000); });
    auto timed = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        return ticks.WaitUntil(condition, lock, 1'000'000);
    });
    // The count is still 0 here. Both waits must end all the same, and the timed one must answer
    // true, as if its deadline had passed.
    ticks.Shutdown();
    sleeper.wait();
    EXPECT_TRUE(timed.get());
    ticks.SleepUntil(5'000'000);  // at once from now on
}

}  // namespace
