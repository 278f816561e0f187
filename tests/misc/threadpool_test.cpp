/*
 * Checks a thread pool that grows with its load: the growth rule, load checks, holding back of
 * outside posters, failed thread starts and stopping from several sides. Most tests build a
 * PoolFixture with a manual clock and no automatic checks, set the overload by hand and call
 * CheckLoad, so the number of workers is predictable. Gates keep tasks unfinished while the pool
 * is inspected, and the counts from the start and exit callbacks show which workers came and went.
 * The last tests cover the shared global pool, one of them in a separate process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "misc/threads/growthreadpool.h"
#include "platform/threads/thread_names.h"
#include "pool_test_helpers.h"
#include "misc/files/properties.h"
#include "misc/threads/tasksholder.h"
#include "temp_registry.h"
#include "misc/threads/threadlib_env.h"

using namespace multithreading;
using pooltest::Eventually;
using pooltest::Gate;
using pooltest::kMs;
using pooltest::kSec;

namespace {

// A calculator whose overload the test sets; everything per thread stays real.
class FixedOverloadCalculator : public ThreadsPerformanceCalculatorImpl {
public:
    // The overload and reset count are atomic because pool threads can use them while the test
    // does. Reset still calls the base class, so the per-thread bookkeeping stays correct.
    FixedOverloadCalculator() : ThreadsPerformanceCalculatorImpl(std::make_shared<CountersRegister>()) {}
    double GetOverload() override { return overload.load(); }
    void Reset() override {
        ++resets;
        ThreadsPerformanceCalculatorImpl::Reset();
    }
    std::atomic<double> overload{0.0};
    std::atomic<int> resets{0};
};

// Whether a thread of this process carries `name`.
bool ThreadNamed(const std::string& name) {
    // Linux lists one directory per thread here, named after the thread's id.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto tid = static_cast<uint32_t>(std::stoul(entry.path().filename().string()));
        if (linuxhost::ThreadName(tid) == name) return true;
    }
    return false;
}

// With automatic checks off, workers are added just when a test calls CheckLoad, which makes the
// thread counts exact.
GrowThreadPool::Options ManualOptions(pooltest::ManualClock clock = {}) {
    GrowThreadPool::Options options;
    options.clock = clock.Function();
    options.automaticLoadChecks = false;
    return options;
}

// The pool is the last member, so it is built last and destroyed first. Its threads call back into
// the mutex, the index list and the exit counter, which must exist before the first worker starts
// and until the last one has been joined.
struct PoolFixture {
    explicit PoolFixture(size_t maxThreads, GrowThreadPool::Options options = ManualOptions())
        : calculator(std::make_shared<FixedOverloadCalculator>()),
          holder(MakeTasksHolder()),
          pool(std::make_unique<GrowThreadPool>(
              calculator, "TestPool", maxThreads, [this](size_t i) { Started(i); },
              [this](size_t) { ++exited; }, std::move(options))) {}

    void Started(size_t index) {
        std::lock_guard lock(mutex);
        startedIndexes.push_back(index);
    }

    std::shared_ptr<FixedOverloadCalculator> calculator;
    std::shared_ptr<TasksHolder> holder;
    std::mutex mutex;
    std::vector<size_t> startedIndexes;
    std::atomic<int> exited{0};
    std::unique_ptr<GrowThreadPool> pool;
};

}  // namespace

TEST(GrowThreadPool, ExpansionTargetFollowsTheGrowthRule) {
    struct Row {
        size_t threads, tasks;
        double overload;
        size_t maxThreads, target;
    };
    // For 4 threads and 9 tasks, 9 > 2 * 4 holds in two rows, but just the one with overload 0.8
    // passes 0.7 and grows to 5. For 4 threads at overload 1.5, the target is 4 * 1.5 = 6.
    const Row rows[] = {
        {1, 11, 0.5, 100, 12},   // tasks > 5t
        {1, 11, 0.5, 8, 8},      // ... capped by the maximum
        {4, 9, 0.8, 100, 5},     // tasks > 2t and overload > 0.7
        {4, 2, 0.95, 100, 5},    // overload > 0.9 alone: one more
        {10, 35, 0.2, 100, 11},  // tasks > 3t with a low overload
        {4, 2, 0.5, 100, 4},     // no reason to grow
        {4, 9, 0.5, 100, 4},     // tasks > 2t but the threads are not busy enough
        {4, 3, 1.5, 100, 6},     // overload above 1: ceiling of t * overload
        {8, 100, 0.95, 8, 8},    // maximum reached
    };
    for (const Row& r : rows) {
        EXPECT_EQ(GrowThreadPool::ExpansionTarget(r.threads, r.tasks, r.overload, r.maxThreads), r.target)
            << r.threads << " threads, " << r.tasks << " tasks, overload " << r.overload;
    }
}

TEST(GrowThreadPool, StartsWithOneNamedWorkerAndAnObserver) {
    PoolFixture f(8);
    EXPECT_EQ(f.pool->CurrentThreads(), 1u);
    std::promise<std::string> name;
    f.pool->Post([&] { name.set_value(linuxhost::ThreadName(static_cast<uint32_t>(-1))); }, 0, f.holder);
    EXPECT_EQ(name.get_future().get(), "TestPool: 0000");
    // Polled, because the observer may set its name after the constructor has returned.
    EXPECT_TRUE(Eventually([] { return ThreadNamed("TestPool: observerThread"); }));
    f.pool->Stop();
    // Stop has joined the worker, so the exit count read below is final.
    std::lock_guard lock(f.mutex);
    EXPECT_EQ(f.startedIndexes, std::vector<size_t>{0});
    EXPECT_EQ(f.exited.load(), 1);
}

TEST(GrowThreadPool, LoadCheckAddsTheWorkersTheRuleAsksFor) {
    pooltest::ManualClock clock;
    PoolFixture f(16, ManualOptions(clock));
    Gate gate;
    // Eleven unfinished tasks stay below the queue limit, which equals the maximum of 16, so no
    // post is held back although the gate is shut.
    for (int i = 0; i < 11; ++i) f.pool->Post([&] { gate.Wait(); }, 0, f.holder);
    f.calculator->overload = 0.5;
    clock.Set(kSec);
    // The task running at the gate counts as well: 11 tasks > 5 * 1 thread gives a target of 12,
    // so 11 workers are added.
    EXPECT_EQ(f.pool->CheckLoad(kSec), 11u);
    EXPECT_EQ(f.pool->CurrentThreads(), 12u);
    gate.Open();
    f.pool->Stop();
    EXPECT_EQ(f.exited.load(), 12);
}

TEST(GrowThreadPool, LateCheckResetsTheCalculatorAndAddsNothing) {
    PoolFixture f(16);
    Gate gate;
    for (int i = 0; i < 11; ++i) f.pool->Post([&] { gate.Wait(); }, 0, f.holder);
    f.calculator->overload = 0.95;
    // The check was due at one second and comes one unit more than 200 ms late. Its load figures
    // are not used for growth: the calculator is reset instead, despite the overload of 0.95.
    EXPECT_EQ(f.pool->CheckLoad(kSec + 200 * kMs + 1), 0u);
    EXPECT_EQ(f.calculator->resets.load(), 1);
    EXPECT_EQ(f.pool->CurrentThreads(), 1u);
    // The next check on time grows again.
    EXPECT_GT(f.pool->CheckLoad(2 * kSec + 200 * kMs), 0u);
    gate.Open();
}

TEST(GrowThreadPool, NoGrowthBeyondTheMaximum) {
    PoolFixture f(1);
    Gate gate;
    std::promise<void> posted;
    // Posted by the worker itself, which is never held back by the queue limit of 1.
    f.pool->Post([&] {
        for (int i = 0; i < 20; ++i) f.pool->Post([&] { gate.Wait(); }, 0, f.holder);
        posted.set_value();
    }, 0, f.holder);
    // Waits until the 20 tasks are queued, so the check below sees the whole backlog and is held
    // back by the maximum of 1 alone.
    posted.get_future().get();
    f.calculator->overload = 1.0;
    EXPECT_EQ(f.pool->CheckLoad(kSec), 0u);
    EXPECT_EQ(f.pool->CurrentThreads(), 1u);
    gate.Open();
}

TEST(GrowThreadPool, FailedWorkerCreationKeepsTheChecksGoing) {
    std::atomic<int> starts{0};
    std::atomic<bool> refuse{true};
    GrowThreadPool::Options options;  // real clock, automatic checks
    options.startThread = [&](std::function<void()> body) {
        // The first worker and the observer start; growth is refused until allowed.
        if (++starts > 2 && refuse.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    PoolFixture f(4, options);
    f.calculator->overload = 0.95;
    // The third start is the first attempt at growth, made by the pool's own observer since this
    // test uses automatic checks.
    ASSERT_TRUE(Eventually([&] { return starts.load() > 2; }));
    EXPECT_EQ(f.pool->CurrentThreads(), 1u);
    // A worker that could not be started must also leave the calculator's count, or the load would
    // be spread over a thread that does not exist.
    EXPECT_TRUE(Eventually([&] { return f.calculator->GetThreadCount() == 1u; }));
    refuse = false;
    // Growth after the refusals shows that the exception did not end the observer.
    EXPECT_TRUE(Eventually([&] { return f.pool->CurrentThreads() > 1; }));
}

TEST(GrowThreadPool, AFailedStartLeavesTheConstructorByException) {
    // In the second case one thread is already running when the other fails. It has to be joined
    // before the exception leaves, because destroying a joinable std::thread ends the process.
    for (int failingStart : {1, 2}) {
        int starts = 0;
        GrowThreadPool::Options options = ManualOptions();
        options.startThread = [&](std::function<void()> body) {
            if (++starts == failingStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        EXPECT_THROW(PoolFixture f(4, options), std::system_error) << "start " << failingStart;
    }
}

// The first post occupies the single worker, the second brings the count to 2, and the third makes
// 3, above the limit, so its poster waits. The worker's own post is a fourth and still returns at
// once.
TEST(GrowThreadPool, OutsidePosterWaitsWhileAWorkerPosterDoesNot) {
    PoolFixture f(2);  // one worker, queue limit 2
    Gate gate;
    std::atomic<bool> workerPostReturned{false};
    std::atomic<bool> outsidePostReturned{false};
    std::atomic<bool> lateTaskRan{false};
    std::thread outside([&] {
        f.pool->Post(
            [&] {
                // Three tasks are unfinished by now; a worker is never held back.
                ASSERT_TRUE(Eventually([&] { return f.pool->AvailableTasks() >= 3; }));
                f.pool->Post([] {}, 0, f.holder);
                workerPostReturned = true;
                gate.Wait();
            },
            0, f.holder);
        f.pool->Post([] {}, 0, f.holder);
        f.pool->Post([&] { lateTaskRan = true; }, 0, f.holder);  // above the limit: waits for its task
        // Being held back ends when the poster's own task has run, so the flag must already be set
        // when Post returns.
        EXPECT_TRUE(lateTaskRan.load());
        outsidePostReturned = true;
    });
    EXPECT_TRUE(Eventually([&] { return workerPostReturned.load(); }));
    // The single worker is still at the gate, so the late task cannot have run yet.
    EXPECT_FALSE(outsidePostReturned.load());
    gate.Open();
    outside.join();
    EXPECT_TRUE(outsidePostReturned.load());
}

TEST(GrowThreadPool, StopRunsQueuedTasksAndJoins) {
    PoolFixture f(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        f.pool->Post(
            [&] {
                // Slow tasks let a backlog build up, so Stop finds queued work that it must run
                // before joining.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            },
            0, f.holder);
    }
    f.pool->Stop();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(f.pool->AvailableTasks(), 0u);
    EXPECT_EQ(f.holder->PendingCount(), 0u);
    // Each worker that was counted must also have left through the exit callback.
    EXPECT_EQ(f.exited.load(), static_cast<int>(f.pool->CurrentThreads()));
    f.pool->Stop();  // idempotent
}

TEST(GrowThreadPool, StopDuringGrowthJoinsEveryWorker) {
    for (int round = 0; round < 20; ++round) {
        PoolFixture f(64);
        f.calculator->overload = 0.95;  // every check adds one worker
        std::atomic<bool> go{true};
        std::thread observer([&] {
            // The time passed in jumps one second per call, so the checks count as punctual
            // without any real waiting.
            for (int64_t now = kSec; go.load(); now += kSec) f.pool->CheckLoad(now);
        });
        // The delay grows from 0 to 1900 microseconds over the rounds, so Stop meets the growth at
        // different points.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        f.pool->Stop();
        go = false;
        // Joined before the counts are compared, so that no check is still adding a worker.
        observer.join();
        EXPECT_EQ(f.exited.load(), static_cast<int>(f.pool->CurrentThreads())) << "round " << round;
    }
}

TEST(GrowThreadPool, PostAfterStopIsRefusedAndLeavesTheHolderEmpty) {
    PoolFixture f(2);
    f.pool->Stop();
    std::atomic<bool> ran{false};
    // A refused post returns 0, and an id already given to the holder has to be taken back, or a
    // later Stop of the holder would wait for a task that will not run.
    EXPECT_EQ(f.pool->Post([&] { ran = true; }, 0, f.holder), 0u);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(f.holder->PendingCount(), 0u);
    EXPECT_EQ(f.pool->AvailableTasks(), 0u);
}

TEST(GrowThreadPool, StoppedHolderRefusesTheTask) {
    PoolFixture f(2);
    f.holder->Stop();
    std::atomic<bool> ran{false};
    EXPECT_EQ(f.pool->Post([&] { ran = true; }, 0, f.holder), 0u);
    // Stopping the pool runs whatever is queued, so a task that was queued despite the refusal
    // would show in the flag.
    f.pool->Stop();
    EXPECT_FALSE(ran.load());
}

TEST(GrowThreadPool, TaskExceptionsAreSwallowedAndIdentifiersLeaveTheHolder) {
    PoolFixture f(2);
    std::promise<void> second;
    const uint64_t first = f.pool->Post([] { throw std::runtime_error("task failure"); }, 0, f.holder);
    // There is one worker and no automatic growth, so this task can complete only if that worker
    // survived the exception.
    const uint64_t next = f.pool->Post([&] { second.set_value(); }, 0, f.holder);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(next, first + 1);
    second.get_future().get();
    // The promise is set inside the task, before the pool removes its id, so the holder may be
    // empty a moment later.
    EXPECT_TRUE(Eventually([&] { return f.holder->PendingCount() == 0; }));
}

TEST(GrowThreadPool, StopFromInsideATaskLeavesTheJoinToTheOwner) {
    PoolFixture f(2);
    std::promise<void> stopped;
    f.pool->Post([&] {
        // A thread cannot join itself, so Stop from a task marks the pool as stopped and returns;
        // the reset below does the joining from the test's thread.
        f.pool->Stop();
        stopped.set_value();
    }, 0, f.holder);
    stopped.get_future().get();
    EXPECT_TRUE(f.pool->IsStopped());
    f.pool.reset();  // joins from the outside
    EXPECT_EQ(f.exited.load(), 1);
}

// Every post the pool accepts runs, whichever thread stops it: here one of its own tasks stops it
// while outside threads keep posting (and, above the queue limit, wait for their task to run).
TEST(GrowThreadPool, StopFromATaskRunsOrRefusesEveryPost) {
    constexpr int kRounds = 300;
    constexpr int kPosters = 6;
    for (int round = 0; round < kRounds; ++round) {
        PoolFixture f(3);
        // One worker at overload 3.0 gives a target of 1 * 3 = 3, which is also the maximum.
        f.calculator->overload = 3.0;
        f.pool->CheckLoad(kSec);  // three workers
        ASSERT_EQ(f.pool->CurrentThreads(), 3u);
        // Runs from 3 to 31, so the stop arrives at different depths of the posting.
        const int stopAt = 3 + round % 29;
        std::atomic<int> accepted{0};
        std::atomic<int> ran{0};
        std::atomic<int> finished{0};
        // A task that takes a while to copy (as one holding a large buffer would) widens the gap
        // between a post's stop test and its landing in the queue.
        struct SlowCopyTask {
            SlowCopyTask(std::atomic<int>& ran, int stopAt, GrowThreadPool& pool)
                : ran(ran), stopAt(stopAt), pool(pool) {}
            SlowCopyTask(const SlowCopyTask& other) : ran(other.ran), stopAt(other.stopAt), pool(other.pool) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            void operator()() const {
                // The atomic increment gives each task its own number, so exactly one of them
                // calls Stop.
                if (++ran == stopAt) pool.Stop();
            }
            std::atomic<int>& ran;
            int stopAt;
            GrowThreadPool& pool;
        };
        const SlowCopyTask task(ran, stopAt, *f.pool);
        std::vector<std::thread> posters;
        // Six posters against a queue limit of 3 make sure that some are waiting for their task
        // when the stop comes.
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&] {
                while (f.pool->Post(task, 0, f.holder) != 0) ++accepted;
                ++finished;
            });
        }
        if (!Eventually([&] { return finished.load() == kPosters; }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "round " << round << ": posters still wait on accepted tasks that never ran";
            // Every worker has returned: run the stranded tasks here so the posters can be joined.
            if (f.exited.load() != static_cast<int>(f.pool->CurrentThreads())) {
                std::fprintf(stderr, "round %d: posters stuck while workers still run\n", round);
                std::abort();
            }
            // Once a context has run out of work or been stopped, run returns at once until
            // restart is called.
            f.pool->TaskContext().restart();
            f.pool->TaskContext().run();
        }
        for (auto& poster : posters) poster.join();
        f.pool.reset();
        // Compared after both joins: a poster counts its post after Post has returned, and a
        // worker may still be running tasks until the pool is gone.
        EXPECT_EQ(ran.load(), accepted.load()) << "round " << round;
        EXPECT_EQ(f.holder->PendingCount(), 0u) << "round " << round;
        if (HasFailure()) break;
    }
}

TEST(GlobalThreadsPool, SizeIsTheLargerOfHardwareAndSetting) {
    // Created first, so the setting written below goes to a temporary registry.
    TempRegistry registry;
    properties::ReadWriteConfig config(threadlib::kFileSystemKey, 1);
    config.SetInt("FileSystem.PoolSize", 4);
    const size_t hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; the setting of 4 then decides.
    EXPECT_EQ(GlobalPoolSize(), std::max<size_t>(hardware, 4));
    config.SetInt("FileSystem.PoolSize", 1000);
    EXPECT_EQ(GlobalPoolSize(), 1000u);
}

TEST(GlobalThreadsPool, OneSharedPoolRunsTasks) {
    TempRegistry registry;
    ThreadsPool* pool = GetGlobalThreadsPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, GetGlobalThreadsPool());
    EXPECT_EQ(pool->Name(), "GlobalThreadsPool");
    auto holder = MakeTasksHolder();
    std::promise<std::string> name;
    pool->Post([&] { name.set_value(linuxhost::ThreadName(static_cast<uint32_t>(-1))); }, 0, holder);
    // rfind with position 0 tests for a prefix; the worker number after it is left open, because
    // any worker of the shared pool may take the task.
    EXPECT_EQ(name.get_future().get().rfind("GlobalThreadsPool: ", 0), 0u);
}

// Run only by the test below, in a fresh process: closing the registry is for good.
TEST(GlobalThreadsPool, DISABLED_NullInThisProcessAfterTheRegistryClosed) {
    TempRegistry registry;
    ThreadsPool* pool = GetGlobalThreadsPool();
    ASSERT_NE(pool, nullptr);
    std::promise<void> ran;
    // Running a task first shows that the pool was working, so the null below comes from closing
    // the registry.
    pool->Post([&] { ran.set_value(); }, 0, MakeTasksHolder());
    ran.get_future().get();
    // Closing the registry drops the cached pool, which stops and joins it.
    ExternalSingletones::OnExit();
    EXPECT_EQ(GetGlobalThreadsPool(), nullptr);
}

TEST(GlobalThreadsPool, NullAfterTheRegistryClosed) {
    const pooltest::ChildRun child =
        pooltest::RunTestInFreshProcess("GlobalThreadsPool.DISABLED_NullInThisProcessAfterTheRegistryClosed");
    // Tells a child killed by a signal from one that ended with a failing status; the child's
    // error output is attached in both cases.
    ASSERT_TRUE(WIFEXITED(child.status)) << child.stderrText;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.stderrText;
}
