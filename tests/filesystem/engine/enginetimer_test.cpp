// The engine's periodic timers: re-armed only after a run, never overlapping, silent once stopped.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "filesystem/engine/enginesignal.h"
#include "filesystem/engine/enginetimer.h"

namespace {

using Halvik_FS::EngineTimer;

TEST(EngineTimer, RearmedRunsNeverOverlapAndStopEndsThem) {
    EngineTimer timer;
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::function<void()> task;
    // The task captures itself by reference to re-arm the timer. Locals declared after timer are
    // destroyed before it, so the timer has to be stopped before the test returns.
    task = [&] {
        // fetch_add returns the value before the addition: 0 when no other run is inside, 1 or
        // more when two overlap.
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            std::lock_guard lock(mutex);
            ++runs;
            changed.notify_all();
        }
        inside.fetch_sub(1);
        timer.Schedule(1, task);
    };
    timer.Schedule(1, task);
    {
        std::unique_lock lock(mutex);
        // The test has scheduled once, so the fifth run proves that the task re-armed the timer
        // four times.
        changed.wait(lock, [&] { return runs >= 5; });
    }
    timer.Stop();
    int after;
    {
        std::lock_guard lock(mutex);
        after = runs;
    }
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(timer.IsCancelled());
    timer.Schedule(0, task);  // refused once cancelled
    timer.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, after);
}

TEST(EngineTimer, CancelledBeforeItIsDueNeverRuns) {
    std::atomic<bool> ran{false};
    {
        EngineTimer timer;
        // The flag is declared outside the block so that it outlives the timer whose task would
        // write it.
        timer.Schedule(3600000, [&] { ran = true; });
        timer.Cancel();
    }
    EXPECT_FALSE(ran);
}

TEST(EngineSignal, SlotsRunInConnectionOrderAndCanLeave) {
    Halvik_FS::Signal<int> signal;
    std::vector<int> calls;
    const uint64_t first = signal.Connect([&](int v) { calls.push_back(v); });
    signal.Connect([&](int v) { calls.push_back(v * 10); });
    // Passing 1 appends 1 and then 10; after the first slot has left, passing 2 appends just 20.
    signal(1);
    signal.Disconnect(first);
    signal(2);
    EXPECT_EQ(calls, (std::vector<int>{1, 10, 20}));
}

}  // namespace
