#include <gtest/gtest.h>

#include <thread>

#include "pool_test_helpers.h"
#include "misc/threads/statistic.h"

using namespace multithreading;
using pooltest::kMs;
using pooltest::kSec;

namespace {

// Runs `body` on a fresh thread, which has no counters of any calculator yet.
void OnFreshThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

}  // namespace

TEST(LoadCalculator, BusyForTheWholeLastSecondReportsFullWindow) {
    Counter counter(0);
    counter.Begin(0);
    const Counter::Busy busy = counter.BusyTime(2 * kSec);
    EXPECT_EQ(busy.busy, kSec);
    EXPECT_EQ(busy.window, kSec);
}

TEST(LoadCalculator, TasksCloserThanOneMillisecondMergeIntoOneInterval) {
    struct Row {
        int64_t gap;
        size_t intervals;
    };
    for (const Row& row : {Row{kMs / 2, 1}, Row{2 * kMs, 2}}) {
        Counter counter(0);
        counter.Begin(10 * kMs);
        counter.End(20 * kMs);
        // A short second task that ends `gap` after the first one ended.
        counter.Begin(20 * kMs + row.gap / 2);
        counter.End(20 * kMs + row.gap);
        EXPECT_EQ(counter.Intervals().size(), row.intervals) << "gap " << row.gap;
    }
}

TEST(LoadCalculator, WindowGrowsWithTheCounterAgeUpToOneSecond) {
    Counter counter(5 * kSec);
    EXPECT_EQ(counter.BusyTime(5 * kSec + 300 * kMs).window, 300 * kMs);
    EXPECT_EQ(counter.BusyTime(6 * kSec + 1).window, kSec);
    // Once full, the window stays full.
    EXPECT_EQ(counter.BusyTime(6 * kSec).window, kSec);
}

TEST(LoadCalculator, IntervalsOutsideTheWindowAreDroppedOrCut) {
    Counter counter(0);
    counter.Begin(100 * kMs);
    counter.End(400 * kMs);  // 300 ms busy
    counter.Begin(1000 * kMs);
    counter.End(1200 * kMs);  // 200 ms busy
    // At 1.3 s the window starts at 0.3 s: 100 ms of the first interval and all of the second remain.
    EXPECT_EQ(counter.BusyTime(1300 * kMs).busy, 300 * kMs);
    // At 1.5 s the first interval has left the window.
    EXPECT_EQ(counter.BusyTime(1500 * kMs).busy, 200 * kMs);
}

TEST(LoadCalculator, OverloadIsOneWithoutThreadsOrWindow) {
    pooltest::ManualClock clock;
    clock.Set(kSec);
    auto reg = std::make_shared<CountersRegister>(clock.Function());
    ThreadsPerformanceCalculatorImpl calc(reg);
    EXPECT_DOUBLE_EQ(calc.GetOverload(), 1.0);
    calc.SetThreadCount(1);
    OnFreshThread([&] { calc.RegisterThread(); });  // a counter that went away again
    std::atomic<bool> registered{false};
    pooltest::Gate done;
    std::thread worker([&] {
        calc.RegisterThread();
        registered = true;
        done.Wait();
    });
    ASSERT_TRUE(pooltest::Eventually([&] { return registered.load(); }));
    // A fresh counter has an empty window.
    EXPECT_DOUBLE_EQ(calc.GetOverload(), 1.0);
    done.Open();
    worker.join();
}

TEST(LoadCalculator, OverloadIsTheBusyShareOfMeasuredThreads) {
    pooltest::ManualClock clock;
    auto reg = std::make_shared<CountersRegister>(clock.Function());
    ThreadsPerformanceCalculatorImpl calc(reg);
    calc.SetThreadCount(2);
    pooltest::Gate ready1, ready2, finish;
    std::thread busy([&] {
        calc.RegisterThread();
        calc.TaskBegin();
        ready1.Open();
        finish.Wait();
        calc.TaskEnd();
    });
    std::thread idle([&] {
        calc.RegisterThread();
        ready2.Open();
        finish.Wait();
    });
    ready1.Wait();
    ready2.Wait();
    clock.Set(2 * kSec);
    EXPECT_DOUBLE_EQ(calc.GetOverload(), 0.5);
    calc.Reset();
    clock.Set(2 * kSec + 500 * kMs);
    // After a reset the busy thread counts only from the reset on.
    EXPECT_DOUBLE_EQ(calc.GetOverload(), 0.25);
    finish.Open();
    busy.join();
    idle.join();
}

TEST(LoadCalculator, TryEnterKindRefusesADifferentKindOnTop) {
    auto reg = std::make_shared<CountersRegister>();
    ThreadsPerformanceCalculatorImpl calc(reg);
    OnFreshThread([&] {
        calc.EnterKind(3);
        EXPECT_FALSE(calc.TryEnterKind(5));
        EXPECT_TRUE(calc.TryEnterKind(3));
        calc.LeaveKind();
        calc.LeaveKind();
        EXPECT_TRUE(calc.TryEnterKind(5));
        calc.LeaveKind();
    });
}

TEST(LoadCalculator, RegisterAfterTaskBeginLeavesTheThreadUnmeasured) {
    auto reg = std::make_shared<CountersRegister>();
    ThreadsPerformanceCalculatorImpl calc(reg);
    OnFreshThread([&] {
        EXPECT_FALSE(calc.IsRegisteredThread());
        calc.TaskBegin();
        EXPECT_TRUE(calc.IsRegisteredThread());
        calc.RegisterThread();
        EXPECT_TRUE(reg->Snapshot().empty());
        calc.TaskEnd();
    });
    OnFreshThread([&] {
        calc.RegisterThread();
        EXPECT_EQ(reg->Snapshot().size(), 1u);
    });
    // The counter leaves the register with its thread.
    EXPECT_TRUE(reg->Snapshot().empty());
}

TEST(LoadCalculator, RunningTasksAreTrackedPerThread) {
    auto reg = std::make_shared<CountersRegister>();
    ThreadsPerformanceCalculatorImpl calc(reg);
    OnFreshThread([&] {
        const uint64_t id = 42;
        EXPECT_FALSE(calc.IsRunningTask(id));
        calc.TaskFinished(id);  // without a manager: nothing
        calc.TaskStarted(id);
        EXPECT_TRUE(calc.IsRunningTask(id));
        OnFreshThread([&] { EXPECT_FALSE(calc.IsRunningTask(id)); });
        calc.TaskFinished(id);
        EXPECT_FALSE(calc.IsRunningTask(id));
    });
}
