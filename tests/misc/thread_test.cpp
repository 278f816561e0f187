/*
 * Runs real threads through the life cycle of the Thread base class: start, suspend, resume, stop,
 * restart and release. Small subclasses supply the steps and hooks, and record through atomics or
 * locked state what the worker did; the tests poll that state with a time limit instead of relying
 * on exact timing. A subclass destructor that stops its thread first opens whatever its step may
 * be blocked on. Diagnostics are caught by a sink, so that warnings can be counted by their text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "misc/threads/halvik_thread.h"
#include "platform/threads/thread_names.h"

namespace {

// Collects Thread's diagnostics while a test runs.
class CapturedDiagnostics {
public:
    CapturedDiagnostics()
    {
        // The sink captures this and can be called from the thread under test, hence the lock here
        // and the removal of the sink in the destructor.
        ThreadDiagnostics::SetSink([this](int level, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(level, text);
        });
    }
    ~CapturedDiagnostics() { ThreadDiagnostics::SetSink(nullptr); }

    // Returns a copy, so a caller can walk the lines without the lock while threads go on logging.
    std::vector<std::pair<int, std::string>> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Counts matching lines, not occurrences within a line. It must not hold the mutex itself,
    // because Lines() locks it and a std::mutex cannot be locked twice by one thread.
    size_t Count(const std::string& fragment)
    {
        size_t count = 0;
        for (const auto& [level, text] : Lines())
            count += text.find(fragment) != std::string::npos;
        return count;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A negative limit means the steps go on until a stop; otherwise the step that reaches the limit
// is the last.
class CountingThread : public Thread {
public:
    explicit CountingThread(const char* name = nullptr, int steps = -1) : Thread(name), m_nLimit(steps) {}
    // Stops here and not in the base class, because the worker calls the overrides and uses the
    // members of this class, which are gone once this destructor has finished.
    ~CountingThread() override { Stop(false); }

    bool Step() override
    {
        const int done = ++m_nSteps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // With a limit of 2, the first step sees 1 < 2 and goes on; the second sees 2 < 2 fail and
        // ends the loop, so exactly two steps run.
        return m_nLimit < 0 || done < m_nLimit;
    }
    void OnThreadStart() override
    {
        // Written before m_bStarted is set: the string is not atomic, and a test that has seen the
        // flag may then read it.
        m_threadName = linuxhost::ThreadName(static_cast<uint32_t>(-1));
        m_bStarted = true;
    }
    void OnThreadExit() override { m_bExited = true; }
    std::function<void()> GetExitAction() override
    {
        return [this] { m_bExitActionRan = true; };
    }

    std::atomic<int> m_nSteps{0};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bExited{false};
    std::atomic<bool> m_bExitActionRan{false};
    std::string m_threadName;
    int m_nLimit;
};

// A step that never returns until released: the stop waits are shortened for tests.
class StuckThread : public Thread {
public:
    StuckThread() : Thread("stuck")
    {
        // Short waits bring the forced stop's surrender and the periodic warnings within a test's
        // reach; a warning interval of 10 is why the texts below mention attempts 10 and 20.
        m_waitTimings.m_forcePoll = std::chrono::milliseconds(1);
        m_waitTimings.m_nForceRounds = 20;
        m_waitTimings.m_idleWait = std::chrono::milliseconds(1);
        m_waitTimings.m_nWarnEvery = 10;
    }
    ~StuckThread() override
    {
        // The release must come first: an unforced Stop waits for the step to return, and the step
        // is blocked until it is released.
        Release(true);
        Stop(false);
    }
    bool Step() override
    {
        m_bInStep = true;
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return m_bRelease; });
        return false;
    }
    std::function<void()> GetExitAction() override
    {
        // Captures the shared flag instead of this, so the flag stays valid even if the test
        // destroys the object as soon as it reads true.
        return [done = m_pDone] { *done = true; };
    }
    // The flag changes under the lock, so a step that has tested it but not yet gone to sleep
    // cannot miss the notification. The using declaration below keeps the base class's Release
    // visible beside this overload.
    void Release(bool release)
    {
        {
            std::lock_guard lock(m_mutex);
            m_bRelease = release;
        }
        m_released.notify_all();
    }
    using Thread::Release;

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bRelease = false;
    std::atomic<bool> m_bInStep{false};
    std::shared_ptr<std::atomic<bool>> m_pDone = std::make_shared<std::atomic<bool>>(false);
};

// Polls up to 5000 times with 2 ms between, so a failing condition costs at least 10 seconds and a
// true one returns at once. The last call covers a change during the final sleep.
template <class Predicate>
bool Eventually(Predicate predicate)
{
    for (int i = 0; i < 5000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return predicate();
}

TEST(Thread, StopOfNeverStartedThreadReturnsFalseAndLogsNothing)
{
    CapturedDiagnostics diagnostics;
    CountingThread thread("idle");
    EXPECT_FALSE(thread.Stop(false));
    EXPECT_EQ(thread.Resume(), Thread::kResumeFailed);
    EXPECT_FALSE(thread.SetPriority(-1));
    // Nothing was started, so a refused call here is an ordinary result and must leave no message.
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST(Thread, RunsStepsUntilStoppedWithHooksInOrder)
{
    CountingThread thread("worker");
    ASSERT_TRUE(thread.Start(0, nullptr));
    EXPECT_NE(thread.GetThreadId(), 0u);
    ASSERT_TRUE(Eventually([&] { return thread.m_nSteps >= 3; }));
    EXPECT_TRUE(thread.Stop(false));
    EXPECT_TRUE(thread.m_bStarted);
    EXPECT_TRUE(thread.m_bExited);
    EXPECT_TRUE(thread.m_bExitActionRan);
    EXPECT_FALSE(thread.IsRunning());
    // The same call that returned true above now returns false, as there is no longer a thread to
    // stop.
    EXPECT_FALSE(thread.Stop(false));
}

TEST(Thread, StepReturningFalseEndsTheThread)
{
    CountingThread thread("short", 2);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.m_nSteps.load(), 2);
    EXPECT_FALSE(thread.Stop(false));
}

TEST(Thread, CanBeStartedAgainAfterItEnded)
{
    CountingThread thread("again", 1);
    ASSERT_TRUE(thread.Start());
    // Waits for the exit action too, since it writes to the object; the second run should not
    // begin while the first is still finishing.
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning() && thread.m_bExitActionRan; }));
    thread.m_nSteps = 0;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.m_nSteps.load(), 1);
}

struct NameRow {
    const char* given;
    std::string expected;
};

TEST(Thread, NamesAreKeptCutOrDefaulted)
{
    const std::string longName(80, 'n');
    // The temporary thread object dies at the end of this statement, so its name has to be copied
    // into a string.
    const std::string defaultName = CountingThread(nullptr).GetName();
    EXPECT_FALSE(defaultName.empty());
    const NameRow rows[] = {
        {"LogWriter", "LogWriter"},
        {"", defaultName},
        {nullptr, defaultName},
        {longName.c_str(), std::string(63, 'n')},
    };
    for (const NameRow& row : rows)
        EXPECT_EQ(CountingThread(row.given).GetName(), row.expected) << (row.given ? row.given : "(null)");
}

// The 26 characters exceed the 15 that Linux keeps as a thread's name, so the full text must
// survive by another route. The name given to Start also replaces the one from the constructor.
TEST(Thread, StartNamesTheThreadWithItsFullName)
{
    CountingThread thread("initial");
    ASSERT_TRUE(thread.Start(0, "FileReader: 12345678901234"));
    ASSERT_TRUE(Eventually([&] { return thread.m_bStarted.load(); }));
    EXPECT_EQ(thread.m_threadName, "FileReader: 12345678901234");
    EXPECT_STREQ(thread.GetName(), "FileReader: 12345678901234");
    thread.Stop(false);
}

TEST(Thread, SuspendedStartWaitsForResume)
{
    CountingThread thread("suspended");
    ASSERT_TRUE(thread.Start(Thread::kCreateSuspended));
    // Gives a thread that wrongly ignores the flag time to reach its start hook.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(thread.m_bStarted);
    EXPECT_EQ(thread.Resume(), 1u);
    ASSERT_TRUE(Eventually([&] { return thread.m_nSteps > 0; }));
    thread.Stop(false);
}

TEST(Thread, StopWakesAThreadSuspendedThreeTimes)
{
    CapturedDiagnostics diagnostics;
    CountingThread thread("sleeper");
    ASSERT_TRUE(thread.Start(Thread::kCreateSuspended));
    // A suspended start already counts as one, so these two calls return 2 and 3.
    EXPECT_EQ(thread.Suspend(), 2u);
    EXPECT_EQ(thread.Suspend(), 3u);
    EXPECT_TRUE(thread.Stop(false));
    EXPECT_EQ(diagnostics.Count("has being suspended 3 times. Forced wake up."), 1u);
    // The resumes from 3 and from 2 each only lower the count.
    EXPECT_EQ(diagnostics.Count("Just decreased suspend count=2"), 1u);
    EXPECT_EQ(diagnostics.Count("Just decreased suspend count=1"), 1u);
    // The stop request has to be in place before the last resume, or the woken thread could still
    // take a step.
    EXPECT_FALSE(thread.m_bStarted && thread.m_nSteps > 0);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, ForcedStopGivesUpAndLeavesTheThreadDetached)
{
    CapturedDiagnostics diagnostics;
    auto thread = std::make_unique<StuckThread>();
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(Eventually([&] { return thread->m_bInStep.load(); }));
    EXPECT_TRUE(thread->Stop(true));
    EXPECT_EQ(diagnostics.Count("Abnormal thread stuck ("), 1u);
    // The object has given the thread up, although its step is still blocked.
    EXPECT_FALSE(thread->IsRunning());
    // The thread still runs; let it end before the object goes. Its exit action is the last thing
    // that touches the object.
    thread->Release(true);
    ASSERT_TRUE(Eventually([&] { return thread->m_pDone->load(); }));
}

TEST(Thread, StopWithoutForceWarnsAndKeepsWaiting)
{
    // Declared before the thread and so destroyed after it; the sink is still in place while the
    // thread's destructor runs.
    CapturedDiagnostics diagnostics;
    StuckThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return thread.m_bInStep.load(); }));
    // Stop(false) blocks this thread until the step ends, so another one has to watch for three
    // warnings and then release the step.
    std::thread releaser([&] {
        Eventually([&] { return diagnostics.Count("is not stopped (possible deadlock)") >= 3; });
        thread.Release(true);
    });
    EXPECT_TRUE(thread.Stop(false));
    releaser.join();
    EXPECT_GE(diagnostics.Count("Thread 'stuck' ("), 3u);
    EXPECT_EQ(diagnostics.Count("attempt=10"), 1u);
    EXPECT_EQ(diagnostics.Count("attempt=20"), 1u);
    EXPECT_FALSE(thread.IsRunning());
}

// The exit action drops the object's reference, which destroys it, so the test has no delete. The
// flag is shared because it must be readable after the object is gone.
TEST(Thread, ExitActionMayReleaseTheObject)
{
    class SelfReleasing : public Thread {
    public:
        explicit SelfReleasing(std::shared_ptr<std::atomic<bool>> destroyed)
            : Thread("selfrelease"), m_pDestroyed(std::move(destroyed)) {}
        ~SelfReleasing() override { *m_pDestroyed = true; }
        bool Step() override { return false; }
        std::function<void()> GetExitAction() override
        {
            return [this] { Release(); };
        }
        std::shared_ptr<std::atomic<bool>> m_pDestroyed;
    };
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto* thread = new SelfReleasing(destroyed);
    ASSERT_TRUE(thread->Start());
    EXPECT_TRUE(Eventually([&] { return destroyed->load(); }));
}

// The first step waits at a gate; later steps go on until the loop is stopped (1000 at most).
class GateThread : public Thread {
public:
    GateThread() : Thread("gate") {}
    ~GateThread() override
    {
        Open();
        Stop(false);
    }
    bool Step() override
    {
        if (++m_nSteps == 1) {
            m_bAtGate = true;
            std::unique_lock lock(m_mutex);
            m_opened.wait(lock, [this] { return m_bOpen; });
        }
        // The cap ends the loop even if a stop request gets lost, so that mistake shows up as a
        // wrong step count and not as a hang.
        return m_nSteps < 1000;
    }
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bOpen = true;
        }
        m_opened.notify_all();
    }
    // Makes the inherited flag readable, so a test can tell that Stop has made its request while
    // the worker is still at the gate.
    bool StopAsked() const { return stopRequested.load(); }

    std::atomic<int> m_nSteps{0};
    std::atomic<bool> m_bAtGate{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

// A refused Start must change neither the name nor the pending stop. If it cleared the request,
// the opened gate would let the loop run on to 1000 steps instead of ending after one.
TEST(Thread, StartWhileRunningIsRefusedAndKeepsAPendingStop)
{
    GateThread thread;
    ASSERT_TRUE(thread.Start(0, "gate"));
    ASSERT_TRUE(Eventually([&] { return thread.m_bAtGate.load(); }));
    // Runs on its own thread because Stop cannot return before the gate opens.
    auto stopping = std::async(std::launch::async, [&] { return thread.Stop(false); });
    ASSERT_TRUE(Eventually([&] { return thread.StopAsked(); }));
    EXPECT_FALSE(thread.Start(0, "renamed"));
    EXPECT_STREQ(thread.GetName(), "gate");
    thread.Open();
    EXPECT_TRUE(stopping.get());
    EXPECT_EQ(thread.m_nSteps.load(), 1);
}

TEST(Thread, StopFromInsideTheThreadDoesNotWait)
{
    class SelfStopping : public Thread {
    public:
        SelfStopping() : Thread("self") {}
        ~SelfStopping() override { Stop(false); }
        bool Step() override
        {
            // Waiting for its own thread would block forever. The step returns true afterwards, so
            // it is the stop request that ends the loop.
            m_bStopResult = Stop(false);
            return true;
        }
        std::atomic<bool> m_bStopResult{false};
    } thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_TRUE(thread.m_bStopResult);
}

TEST(Thread, LowerPriorityIsAccepted)
{
    CountingThread thread("low");
    ASSERT_TRUE(thread.Start());
    // The same call fails on the idle thread at the top, which has no running thread to act on.
    EXPECT_TRUE(thread.SetPriority(-1));
    thread.Stop(false);
}

TEST(Thread, ActivityEventIsSetBeforeSteps)
{
    class Probe : public CountingThread {
    public:
        Probe() : CountingThread("probe") {}
        // Opens the inherited event to the test; the bounded wait turns a missing signal into a
        // failure and not a hang.
        bool Signalled() { return activityEvent.Wait(2000); }
    } thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Signalled());
    thread.Stop(false);
}

}  // namespace
