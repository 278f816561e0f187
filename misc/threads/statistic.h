/*
 * Splits load measurement into a Counter holding one thread's busy history, a CountersRegister
 * listing the counters to be summed, and a CountersManager tying the two to a thread's lifetime.
 * The calculator interface sits on top, and its implementation finds the caller's manager through
 * a thread-local pointer. Times are nanoseconds from the register's clock, so counters and queries
 * have to use the same one.
 */
#pragma once
// Load calculator of the thread pools: per-thread busy time over a sliding one-second window,
// the tasks a thread is inside, its stack of activity kinds and its back-pressure waiter.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace multithreading {

class Waiter;

// Steady-clock nanoseconds; tests put a manual clock in its place.
using NanoClock = std::function<int64_t()>;
int64_t SteadyNowNs();

constexpr int64_t kLoadWindowNs = 1'000'000'000;
// Busy stretches whose ends lie closer together than this (1 ms) are stored as one interval.
constexpr int64_t kMergeGapNs = 1'000'000;

class ThreadsPerformanceCalculator {
public:
    virtual ~ThreadsPerformanceCalculator() = default;
    virtual double GetOverload() = 0;
    virtual void TaskBegin() = 0;
    virtual void TaskEnd() = 0;
    virtual void Reset() = 0;
    virtual bool TryEnterKind(int kind) = 0;
    virtual void EnterKind(int kind) = 0;
    virtual void LeaveKind() = 0;
    virtual bool IsRegisteredThread() = 0;
    virtual size_t GetThreadCount() = 0;
    virtual void SetThreadCount(size_t count) = 0;
    virtual void TaskStarted(const uint64_t& id) = 0;
    virtual void TaskFinished(const uint64_t& id) = 0;
    virtual bool IsRunningTask(const uint64_t& id) = 0;
    virtual void RegisterThread() = 0;
    virtual Waiter* GetThreadWaiter() = 0;
};

// Busy history of one thread.
class Counter {
public:
    // A finished busy stretch, in clock nanoseconds.
    struct Interval {
        int64_t begin;
        int64_t end;
    };
    // Busy time together with the span it was measured over; the span is below one second for a
    // young counter, so both are needed to form a ratio.
    struct Busy {
        int64_t busy;
        int64_t window;
    };

    explicit Counter(int64_t createdAt);

    void Begin(int64_t now);
    void End(int64_t now);
    Busy BusyTime(int64_t now);
    void Reset(int64_t now);

    std::vector<Interval> Intervals() const;
    bool IsBusy() const;

private:
    // Needs m_lock held by the caller, as does Window.
    void DropExpired(int64_t now);
    int64_t Window(int64_t now);

    mutable std::mutex m_lock;
    int64_t m_busySince = 0;
    bool m_busy = false;
    // Ordered by end time, which the bisection in DropExpired relies on.
    std::deque<Interval> m_intervals;
    int64_t m_createdAt;
    // Latched once the counter is older than the window; Reset leaves it set.
    bool m_windowFull = false;
};

class CountersRegister {
public:
    explicit CountersRegister(NanoClock clock = &SteadyNowNs);

    void Add(const std::shared_ptr<Counter>& counter);
    void Remove(const std::shared_ptr<Counter>& counter);
    std::vector<std::shared_ptr<Counter>> Snapshot() const;

    // Takes no lock: m_clock is set in the constructor and not replaced afterwards.
    int64_t Now() const { return m_clock(); }

    // Set through SetThreadCount and independent of how many counters are registered; zero makes
    // GetOverload answer 1.0.
    std::atomic<size_t> threadCount{0};

private:
    mutable std::mutex m_lock;
    // Shares ownership, so a counter stays valid until Remove; adding one twice keeps a single
    // entry.
    std::set<std::shared_ptr<Counter>> m_measured;
    NanoClock m_clock;
};

// One per thread, kept in a thread-local pointer until the thread ends.
class CountersManager {
public:
    CountersManager(std::shared_ptr<CountersRegister> reg, bool measured);
    ~CountersManager();
    CountersManager(const CountersManager&) = delete;
    CountersManager& operator=(const CountersManager&) = delete;

    // Declared before reg on purpose: members are initialised in this order, and the constructor
    // reads the clock through its parameter before moving that into reg.
    std::shared_ptr<Counter> counter;
    std::shared_ptr<CountersRegister> reg;
    // Innermost kind last; TryEnterKind compares against that one.
    std::vector<int> kinds;
    std::set<uint64_t> runningTasks;

private:
    // Remembers whether the constructor added the counter, so the destructor removes it only then.
    bool m_measured;
};

// Per-thread state lives outside the object, so several calculators used on one thread share the
// manager made by the first.
class ThreadsPerformanceCalculatorImpl : public ThreadsPerformanceCalculator {
public:
    explicit ThreadsPerformanceCalculatorImpl(std::shared_ptr<CountersRegister> reg);

    double GetOverload() override;
    void TaskBegin() override;
    void TaskEnd() override;
    void Reset() override;
    bool TryEnterKind(int kind) override;
    void EnterKind(int kind) override;
    void LeaveKind() override;
    bool IsRegisteredThread() override;
    size_t GetThreadCount() override;
    void SetThreadCount(size_t count) override;
    void TaskStarted(const uint64_t& id) override;
    void TaskFinished(const uint64_t& id) override;
    bool IsRunningTask(const uint64_t& id) override;
    void RegisterThread() override;
    Waiter* GetThreadWaiter() override;

    const std::shared_ptr<CountersRegister>& Register() const { return m_register; }

private:
    CountersManager& EnsureManager(bool measured);

    std::shared_ptr<CountersRegister> m_register;
};

}  // namespace multithreading
