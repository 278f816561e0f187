/*
 * Tests delayed and repeated work on a thread pool: a coroutine thread that arms one callable at a
 * time, and a task that merges triggers arriving while it runs. Work is posted through a tasks
 * holder, and once that holder is stopped nothing new runs. Since callbacks run on pool threads,
 * the tests collect results under a mutex or in atomics and wait by polling or on a promise. Where
 * a test expects that nothing happens, it sleeps past the moment when the work would have run.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "misc/threads/coroutinethread.h"
#include "pool_test_helpers.h"
#include "misc/threads/restartabletask.h"

using namespace multithreading;
using pooltest::Eventually;
using pooltest::Gate;
using pooltest::kMs;

namespace {

// The coroutine keeps a pointer to the pool. Members are destroyed in reverse order, so the pool
// is declared first and outlives the coroutine and the holder.
struct CoroFixture {
    CoroFixture()
        : pool(std::make_shared<ThreadsPerformanceCalculatorImpl>(std::make_shared<CountersRegister>()), "CoroPool", 4,
               nullptr, nullptr),
          holder(MakeTasksHolder()),
          coroutine(std::make_shared<CoroutineThreadImplementation<GrowThreadPool>>(&pool, holder)) {}
    ~CoroFixture() { holder->Stop(); }

    GrowThreadPool pool;
    std::shared_ptr<TasksHolder> holder;
    std::shared_ptr<CoroutineThreadImplementation<GrowThreadPool>> coroutine;
};

// All three times are nanoseconds on the SteadyNowNs clock, so they can be compared directly.
struct TimedRun {
    int64_t deadline;  // the deadline the run was scheduled for
    int64_t started;
    int64_t reposted;  // when the run asked for its next one
};

}  // namespace

TEST(CoroutineThread, DelayedDeadlineCountsFromThePreviousDeadline) {
    struct Row {
        bool hasDeadline;
        int64_t previous, now, delay, expected;
    };
    // With previous 100 and delay 10 the next deadline is 110, and it stays 110 up to now = 119,
    // though it has then already passed. From 120 on, two delays after the previous deadline, the
    // result is now itself.
    const Row rows[] = {
        {false, 0, 100, 10, 110},    // first delay counts from now
        {true, 100, 95, 10, 110},    // on time: previous + delay
        {true, 100, 105, 10, 110},   // late by less than a period: still no drift
        {true, 100, 125, 10, 125},   // more than a period late: at once
        {true, 100, 119, 10, 110},   // just inside one period late
        {true, 100, 120, 10, 120},   // exactly one period late: at once
        {true, 200, 100, 10, 110},   // previous deadline far ahead: from now
    };
    for (const Row& r : rows) {
        EXPECT_EQ(NextDelayedDeadline(r.hasDeadline, r.previous, r.now, r.delay), r.expected)
            << r.previous << " " << r.now << " " << r.delay;
    }
}

TEST(CoroutineThread, PeriodicCallbackKeepsItsPeriodAndRunsOnceAfterAStall) {
    CoroFixture f;
    constexpr int64_t kPeriodMs = 30;
    constexpr int64_t kPeriod = kPeriodMs * kMs;
    constexpr int kRuns = 7;
    // Run index 3 sleeps for 90 ms, three periods, so its repost comes too late for the regular
    // schedule.
    constexpr int kStalledRun = 3;
    std::mutex mutex;
    std::vector<TimedRun> runs;
    std::promise<void> done;
    // The callable posts itself again, so it is a named std::function captured by reference and
    // must stay alive until the last run.
    std::function<void()> tick = [&] {
        TimedRun run{f.coroutine->Deadline(), SteadyNowNs(), 0};
        // Work inside the callback must not push the schedule back.
        std::this_thread::sleep_for(std::chrono::milliseconds(runs.size() == kStalledRun ? 3 * kPeriodMs : 5));
        // Taken before the repost, so the moment from which the next deadline is worked out cannot
        // be earlier. The check for a restarted schedule below relies on this.
        run.reposted = SteadyNowNs();
        std::lock_guard lock(mutex);
        runs.push_back(run);
        // The last run signals and returns without posting again, so no further run can touch the
        // locals of the test.
        if (runs.size() == kRuns) {
            done.set_value();
            return;
        }
        f.coroutine->PostDelayed(kPeriodMs, tick);
    };
    f.coroutine->PostDelayed(kPeriodMs, tick);
    done.get_future().get();
    // The last run sets the promise while it still holds the mutex, so this lock also waits until
    // that run lets go.
    std::lock_guard lock(mutex);
    for (size_t k = 1; k < runs.size(); ++k) {
        const TimedRun& prev = runs[k - 1];
        const TimedRun& run = runs[k];
        EXPECT_GE(run.started, run.deadline) << "run " << k << " started early";
        // Either the next period after the previous deadline, or, when the repost came more than
        // a period late, one immediate run from which the schedule restarts; nothing else.
        const bool onSchedule = run.deadline == prev.deadline + kPeriod;
        // In numbers: with a deadline at 100 ms and a repost at 190 ms, the regular 130 ms is
        // given up because 190 is beyond 160. The next deadline must then be 190 ms or later.
        const bool restarted = run.deadline >= prev.reposted && run.deadline >= prev.deadline + 2 * kPeriod;
        EXPECT_TRUE(onSchedule || restarted) << "run " << k << " drifted";
        if (prev.reposted > prev.deadline + 2 * kPeriod) {
            EXPECT_TRUE(restarted) << "run " << k;
        }
    }
    // The stalled run was more than one period late for its successor.
    EXPECT_GT(runs[kStalledRun].reposted, runs[kStalledRun].deadline + 2 * kPeriod);
    // Waits for the holder's tasks to finish before the locals that the callback refers to go out
    // of scope.
    f.holder->WaitEmpty();
}

TEST(CoroutineThread, TwoTimePointsRunTheirOwnCallablesInOrder) {
    CoroFixture f;
    const int64_t start = SteadyNowNs();
    std::mutex mutex;
    std::vector<std::pair<int, int64_t>> runs;
    auto record = [&](int which) {
        std::lock_guard lock(mutex);
        runs.emplace_back(which, SteadyNowNs());
    };
    f.coroutine->PostAt(start + 60 * kMs, [&] { record(1); });
    // This is posted while the first time point is still armed, and must neither replace it nor be
    // lost.
    f.coroutine->PostAt(start + 120 * kMs, [&] { record(2); });
    // The predicate takes the lock only for each look, so the callbacks can get in between two
    // polls.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return runs.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs[0].first, 1);
    EXPECT_EQ(runs[1].first, 2);
    EXPECT_GE(runs[0].second, start + 60 * kMs);
    EXPECT_GE(runs[1].second, start + 120 * kMs);
}

TEST(CoroutineThread, OnlyTheNewestCommandWhileArmedRunsAfterTheArmedOne) {
    CoroFixture f;
    const int64_t start = SteadyNowNs();
    std::mutex mutex;
    std::vector<int> runs;
    auto record = [&](int which) {
        std::lock_guard lock(mutex);
        runs.push_back(which);
    };
    // The 300 ms give the two later posts time to arrive while this one is still armed.
    f.coroutine->PostAt(start + 300 * kMs, [&] { record(1); });
    f.coroutine->PostAt(start + 600 * kMs, [&] { record(2); });
    // The third post takes the place of the waiting second one, so the callables that run are 1
    // and then 3.
    f.coroutine->PostAt(start + 700 * kMs, [&] { record(3); });
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return runs.size() == 2;
    }));
    // Once nothing is armed, no further callable is waiting, and the list can be compared as
    // final.
    EXPECT_TRUE(Eventually([&] { return !f.coroutine->IsArmed(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, (std::vector<int>{1, 3}));
}

TEST(CoroutineThread, CancelWhileArmedDropsTheCallable) {
    CoroFixture f;
    std::atomic<bool> ran{false};
    const int64_t due = SteadyNowNs() + 1000 * kMs;
    f.coroutine->PostAt(due, [&] { ran = true; });
    EXPECT_TRUE(f.coroutine->IsArmed());
    f.coroutine->Cancel();
    // The armed state is polled because it need not have changed by the time Cancel returns.
    EXPECT_TRUE(Eventually([&] { return !f.coroutine->IsArmed(); }));
    // Past the time it would have run.
    std::this_thread::sleep_for(std::chrono::nanoseconds(due + 300 * kMs - SteadyNowNs()));
    EXPECT_FALSE(ran.load());
    // The cancelled callable must also leave no task behind in the holder.
    EXPECT_EQ(f.holder->PendingCount(), 0u);
}

TEST(CoroutineThread, RunNowPostsAnOrdinaryTask) {
    CoroFixture f;
    // The result is a function that takes either command type, so one object serves both immediate
    // and delayed work.
    auto command = CreateCoroutineThread(&f.pool, f.holder);
    std::promise<void> ran;
    command(RunNow{[&] { ran.set_value(); }});
    ran.get_future().get();
    std::promise<void> delayed;
    command(RunAfterDelay{10, [&] { delayed.set_value(); }});
    delayed.get_future().get();
}

TEST(CoroutineThread, StoppedHolderArmsNothing) {
    CoroFixture f;
    f.holder->Stop();
    std::atomic<bool> ran{false};
    f.coroutine->PostDelayed(1, [&] { ran = true; });
    EXPECT_FALSE(f.coroutine->IsArmed());
    f.coroutine->PostNow([&] { ran = true; });
    // Gives a task that was posted in spite of the stop time to run and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
}

TEST(RestartableTask, TriggersDuringARunGiveOneExtraRun) {
    GrowThreadPool pool(std::make_shared<ThreadsPerformanceCalculatorImpl>(std::make_shared<CountersRegister>()),
                        "TaskPool", 4, nullptr, nullptr);
    auto holder = MakeTasksHolder();
    std::atomic<int> runs{0};
    std::atomic<bool> firstRunStarted{false};
    std::atomic<bool> sawStopRequest{false};
    auto task = std::make_shared<RestartableTask<GrowThreadPool>>(
        &pool,
        [&](std::atomic<bool>& keepRunning) {
            // Only the first run waits. The extra run returns at once, which lets the task become
            // idle.
            if (++runs == 1) {
                firstRunStarted = true;
                // The first run lasts until someone asks it to finish.
                sawStopRequest = Eventually([&] { return !keepRunning.load(); });
            }
        },
        holder);
    auto trigger = RestartableTask<GrowThreadPool>::MakeTrigger(task);
    trigger();
    ASSERT_TRUE(Eventually([&] { return firstRunStarted.load(); }));
    // The first of these triggers has to clear the flag that the running body watches. All three
    // together must add one run, so the total is 2 and not 4.
    trigger();
    trigger();
    trigger();
    ASSERT_TRUE(Eventually([&] { return !task->IsRunning(); }));
    EXPECT_TRUE(sawStopRequest.load());
    EXPECT_EQ(runs.load(), 2);
    holder->Stop();
}

TEST(RestartableTask, TriggerAfterTheHolderStoppedLeavesTheTaskIdle) {
    GrowThreadPool pool(std::make_shared<ThreadsPerformanceCalculatorImpl>(std::make_shared<CountersRegister>()),
                        "TaskPool", 2, nullptr, nullptr);
    auto holder = MakeTasksHolder();
    holder->Stop();
    std::atomic<int> runs{0};
    auto task = std::make_shared<RestartableTask<GrowThreadPool>>(
        &pool, [&](std::atomic<bool>&) { ++runs; }, holder);
    task->Trigger();
    EXPECT_FALSE(task->IsRunning());
    task.reset();  // does not wait
    // Stopping the pool before the count is read leaves no worker that could still raise it.
    pool.Stop();
    EXPECT_EQ(runs.load(), 0);
}

TEST(RestartableTask, AThrowingBodyEndsTheRun) {
    GrowThreadPool pool(std::make_shared<ThreadsPerformanceCalculatorImpl>(std::make_shared<CountersRegister>()),
                        "TaskPool", 2, nullptr, nullptr);
    auto holder = MakeTasksHolder();
    std::atomic<int> runs{0};
    auto task = std::make_shared<RestartableTask<GrowThreadPool>>(
        &pool, [&](std::atomic<bool>&) { ++runs; throw std::runtime_error("body"); }, holder);
    task->Trigger();
    // The counter goes up before the throw, so the count alone does not show that the run is over.
    // A trigger sent too early would arrive during the run and not start a separate one.
    ASSERT_TRUE(Eventually([&] { return runs.load() == 1 && !task->IsRunning(); }));
    task->Trigger();
    ASSERT_TRUE(Eventually([&] { return runs.load() == 2 && !task->IsRunning(); }));
    holder->Stop();
}
