#pragma once
// A coroutine thread: one timer slot for one callable on a thread pool. Its owner runs a callable
// after a delay, at a time point, at once, or cancels the pending one. A callable that posts itself
// again with a delay runs periodically without drift: the delay counts from the previous deadline.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "misc/threads/growthreadpool.h"
#include "misc/threads/tasksholder.h"

namespace multithreading {

using CoroutineCallable = std::function<void()>;

struct RunAfterDelay {
    int64_t delayMs;
    CoroutineCallable callable;
};
struct RunAtTimePoint {
    int64_t timePointNs;  // steady clock
    CoroutineCallable callable;
};
struct RunNow {
    CoroutineCallable callable;
};
struct CancelPending {};

using CoroutineThreadCommand = std::variant<RunAfterDelay, RunAtTimePoint, RunNow, CancelPending>;

// Deadline of a delayed run: `delayNs` after the previous deadline, at once when that is more than
// one period behind, and never before now + delay when the previous deadline lies further ahead.
int64_t NextDelayedDeadline(bool hasDeadline, int64_t previousDeadline, int64_t now, int64_t delayNs);

template <class Pool>
class CoroutineThreadImplementation : public std::enable_shared_from_this<CoroutineThreadImplementation<Pool>> {
public:
    CoroutineThreadImplementation(Pool* pool, std::shared_ptr<TasksHolder> holder, int kind = 0);
    ~CoroutineThreadImplementation();
    CoroutineThreadImplementation(const CoroutineThreadImplementation&) = delete;
    CoroutineThreadImplementation& operator=(const CoroutineThreadImplementation&) = delete;

    void PostDelayed(int64_t delayMs, CoroutineCallable callable);
    void PostAt(int64_t timePointNs, CoroutineCallable callable);
    void PostNow(CoroutineCallable callable);
    void Cancel();
    void Execute(CoroutineThreadCommand command);

    // The current deadline (steady nanoseconds); 0 before the first.
    int64_t Deadline();
    bool IsArmed();

private:
    void RequestSchedule(std::unique_lock<std::mutex>& lock);
    bool ScheduleTimer(std::unique_lock<std::mutex>& lock, int64_t timePoint);
    void TimerFired(bool leave);

    CoroutineCallable pending;
    Pool* pool;
    std::shared_ptr<TasksHolder> holder;
    // The timer is set up by the scheduling thread and cancelled through the holder from any
    // thread, so both go through the timer's own lock.
    struct GuardedTimer {
        explicit GuardedTimer(boost::asio::io_context& context) : timer(context) {}
        std::mutex lock;
        boost::asio::steady_timer timer;
    };
    std::shared_ptr<GuardedTimer> timer;
    uint64_t timerId = 0;
    bool armed = false;
    int64_t deadline = 0;
    bool hasDeadline = false;
    std::mutex mutex;
    std::condition_variable condition;
    bool stopping = false;
    bool scheduling = false;
    bool reschedulePending = false;
    bool firedWhileScheduling = false;  // the wait completed before its scheduler took the mutex back
    int kind;
};

extern template class CoroutineThreadImplementation<GrowThreadPool>;

// A coroutine thread on the global pool; the callable keeps it alive and dispatches each command.
std::function<void(CoroutineThreadCommand)> CreateCoroutineThread(const std::shared_ptr<TasksHolder>& holder);
// The same on a given pool.
std::function<void(CoroutineThreadCommand)> CreateCoroutineThread(GrowThreadPool* pool,
                                                                  const std::shared_ptr<TasksHolder>& holder);

}  // namespace multithreading
