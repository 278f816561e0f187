#pragma once
// A thread pool that starts with one worker and grows, up to a maximum, when tasks pile up or
// the workers are busy; an observer thread checks the load once a second. Every task is tied to
// its poster's TasksHolder. Posters from outside the pool are held back while too many tasks are
// unfinished; workers never are, so tasks may post tasks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "processglobals/external_singletones.h"
#include "misc/threads/statistic.h"
#include "misc/threads/tasksholder.h"
#include "misc/threads/waiter.h"

namespace multithreading {

constexpr int64_t kLoadCheckPeriodNs = 1'000'000'000;
constexpr int64_t kLoadCheckLateNs = 200'000'000;

class GrowThreadPool {
public:
    using ThreadCallback = std::function<void(size_t index)>;
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // What tests change: the clock of the load checks, whether the observer checks by itself,
    // and how threads are started.
    struct Options {
        NanoClock clock = &SteadyNowNs;
        bool automaticLoadChecks = true;
        ThreadStarter startThread;
    };

    GrowThreadPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator, std::string name, size_t maxThreads,
                   ThreadCallback onThreadStart, ThreadCallback onThreadExit);
    GrowThreadPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator, std::string name, size_t maxThreads,
                   ThreadCallback onThreadStart, ThreadCallback onThreadExit, Options options);
    virtual ~GrowThreadPool();
    GrowThreadPool(const GrowThreadPool&) = delete;
    GrowThreadPool& operator=(const GrowThreadPool&) = delete;

    // Task identifier; 0 when the holder refused the task or the pool has stopped (the callable
    // is then dropped without running).
    template <class F>
    uint64_t Post(F&& callable, int kind, const std::shared_ptr<TasksHolder>& holder);

    // Refuses new tasks, runs the queued ones (every accepted post runs), joins every thread.
    // Idempotent. Called on a pool thread it only stops; the joining is then left to the destructor.
    void Stop();

    // Passed every std::system_error that leaves a run of a context.
    virtual void OnError(const std::system_error& error) {}

    // One load check at `now` (steady nanoseconds): resets the calculator when the check is late,
    // else adds the workers the load asks for. Returns the number of workers added.
    size_t CheckLoad(int64_t now);

    // Target worker count of the growth rule; a value not above `threads` means no growth.
    static size_t ExpansionTarget(size_t threads, size_t tasks, double overload, size_t maxThreads);

    size_t CurrentThreads() const { return currentThreads.load(); }
    size_t AvailableTasks() const { return availableTasks.load(); }
    const std::string& Name() const { return name; }
    bool IsStopped() const { return stopped.load() != 0; }
    const std::shared_ptr<ThreadsPerformanceCalculator>& Calculator() const { return calculator; }
    boost::asio::io_context& TaskContext() { return taskContext; }
    // True on the pool's own workers and observer.
    bool IsPoolThread() const;

private:
    struct Ticket {
        uint64_t id = 0;
        Waiter* waiter = nullptr;
    };

    Ticket BeginPost(const std::shared_ptr<TasksHolder>& holder);
    void EndPost(const Ticket& ticket);
    // Takes back a ticket whose task could not be queued.
    void CancelPost(const Ticket& ticket, const std::shared_ptr<TasksHolder>& holder);
    static void BeforeTask(ThreadsPerformanceCalculator& calc, int kind, uint64_t id);
    static void AfterTask(GrowThreadPool& pool, ThreadsPerformanceCalculator& calc, uint64_t id,
                          const std::shared_ptr<TasksHolder>& holder, Waiter* waiter);

    void AddThread(size_t index);
    void WorkerProcedure(size_t index);
    void StartObserver();
    void ObserverProcedure();
    void ArmLoadTimer();
    void OnLoadTimer(const boost::system::error_code& error);
    void RunUntilStopped(boost::asio::io_context& context);
    void JoinThreads();
    std::thread StartThread(std::function<void()> body);

    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context taskContext;
    WorkGuard taskGuard;
    boost::asio::io_context timerContext;
    WorkGuard timerGuard;
    boost::asio::steady_timer loadTimer;
    std::shared_ptr<ThreadsPerformanceCalculator> calculator;
    std::deque<std::thread> threads;
    size_t maxThreads;
    size_t queueLimit;
    std::mutex threadsLock;
    std::mutex observerLock;
    std::mutex timerLock;  // the load timer is armed on the observer and cancelled by Stop
    std::atomic<uint8_t> stopped{0};
    bool observerStarted = false;
    std::atomic<size_t> currentThreads{0};
    std::atomic<size_t> availableTasks{0};
    std::atomic<size_t> postsInFlight{0};
    ThreadCallback onThreadStart;
    ThreadCallback onThreadExit;
    std::string name;
    std::atomic<int64_t> lastCheck{0};
    Options options;
    std::mutex joinLock;
};

// Pops this thread's activity kind on the pool's calculator.
void LeaveKind(GrowThreadPool& pool);

template <class F>
uint64_t GrowThreadPool::Post(F&& callable, int kind, const std::shared_ptr<TasksHolder>& holder) {
    const Ticket ticket = BeginPost(holder);
    if (ticket.id == 0) return 0;
    try {
        boost::asio::post(taskContext, [pool = this, id = ticket.id, calc = calculator,
                                        task = std::decay_t<F>(std::forward<F>(callable)), kind, holder,
                                        waiter = ticket.waiter]() mutable {
            BeforeTask(*calc, kind, id);
            try {
                task();
            } catch (...) {
                // A task's failure stays inside the task.
            }
            AfterTask(*pool, *calc, id, holder, waiter);
        });
    } catch (...) {
        // Nothing was queued (the copy of the task or the queue's allocation failed).
        CancelPost(ticket, holder);
        throw;
    }
    EndPost(ticket);
    return ticket.id;
}

// The pool shared by every module of the process under "GlobalThreadsPool".
class ThreadsPool : public GrowThreadPool, public ExternalSingletones::ISingletone {
public:
    static constexpr const char* kName = "GlobalThreadsPool";

    ThreadsPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator, size_t maxThreads,
                ThreadCallback onThreadStart, ThreadCallback onThreadExit);
    void OnError(const std::system_error&) override {}

private:
    std::shared_ptr<ThreadsPerformanceCalculator> m_calculator;
};

// The process-wide pool, owned by a cache; null once the singleton registry has closed.
ThreadsPool* GetGlobalThreadsPool();
// Larger of the hardware threads and "FileSystem.PoolSize" (default 100).
size_t GlobalPoolSize();

}  // namespace multithreading
