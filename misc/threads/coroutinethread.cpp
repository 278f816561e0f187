/*
 * Drives one reusable timer on a thread pool. The delayed and timed commands store a callable and
 * a deadline and go through RequestSchedule, which starts a wait in ScheduleTimer or, if one is
 * outstanding, leaves a mark. When the wait ends, TimerFired starts the next one for a marked
 * command; that is how a callable that posts itself repeats. The mutex guards the slot's state and
 * is released around calls into the holder and the timer, with the scheduling flag covering that
 * gap. An immediate run bypasses the timer.
 */
#include "misc/threads/coroutinethread.h"

#include <chrono>
#include <exception>

#include <boost/asio/error.hpp>

#include "misc/base/loghook.h"

namespace multithreading {

// With a delay of 100 and a previous deadline of 1000: at 1030 the result is 1100; at 1150 it is
// still 1100, already past, so the run is immediate but the rhythm is kept; at 1250 it is 1250.
// With a previous deadline of 5000 and now at 1000 it is 1100.
int64_t NextDelayedDeadline(bool hasDeadline, int64_t previousDeadline, int64_t now, int64_t delayNs) {
    if (!hasDeadline) return now + delayNs;
    const int64_t base = now + delayNs < previousDeadline ? now : previousDeadline;
    // More than one period late: run at once and count the schedule from now.
    return now < base + 2 * delayNs ? base + delayNs : now;
}

template <class Pool>
CoroutineThreadImplementation<Pool>::CoroutineThreadImplementation(Pool* pool_, std::shared_ptr<TasksHolder> holder_,
                                                                   int kind_)
    : pending([] {}), pool(pool_), holder(std::move(holder_)), kind(kind_) {}

template <class Pool>
CoroutineThreadImplementation<Pool>::~CoroutineThreadImplementation() {
    std::unique_lock lock(mutex);
    stopping = true;
    // The timer's handler holds a shared_ptr to this object, so an outstanding wait also puts off
    // destruction itself.
    condition.wait(lock, [this] { return !armed && !reschedulePending && !scheduling; });
}

template <class Pool>
int64_t CoroutineThreadImplementation<Pool>::Deadline() {
    std::lock_guard lock(mutex);
    return deadline;
}

template <class Pool>
bool CoroutineThreadImplementation<Pool>::IsArmed() {
    std::lock_guard lock(mutex);
    return armed;
}

template <class Pool>
void CoroutineThreadImplementation<Pool>::Execute(CoroutineThreadCommand command) {
    std::visit(
        [this](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, RunAfterDelay>) {
                PostDelayed(c.delayMs, std::move(c.callable));
            } else if constexpr (std::is_same_v<C, RunAtTimePoint>) {
                PostAt(c.timePointNs, std::move(c.callable));
            } else if constexpr (std::is_same_v<C, RunNow>) {
                PostNow(std::move(c.callable));
            } else {
                Cancel();
            }
        },
        std::move(command));
}

// Called with the mutex held. An outstanding wait is not cut short: a newer command only replaces
// pending and deadline. If B and then C are posted while A is armed, A runs, then C, and B is
// dropped.
template <class Pool>
void CoroutineThreadImplementation<Pool>::RequestSchedule(std::unique_lock<std::mutex>& lock) {
    if (armed || scheduling) {
        if (!stopping) reschedulePending = true;
    } else {
        ScheduleTimer(lock, deadline);
    }
    condition.notify_all();
}

template <class Pool>
void CoroutineThreadImplementation<Pool>::PostDelayed(int64_t delayMs, CoroutineCallable callable) {
    std::unique_lock lock(mutex);
    pending = std::move(callable);
    const int64_t now = SteadyNowNs();
    deadline = NextDelayedDeadline(hasDeadline, deadline, now, delayMs * 1'000'000);
    hasDeadline = true;
    RequestSchedule(lock);
}

template <class Pool>
void CoroutineThreadImplementation<Pool>::PostAt(int64_t timePointNs, CoroutineCallable callable) {
    std::unique_lock lock(mutex);
    pending = std::move(callable);
    deadline = timePointNs;
    hasDeadline = true;
    RequestSchedule(lock);
}

template <class Pool>
void CoroutineThreadImplementation<Pool>::PostNow(CoroutineCallable callable) {
    // Uses only what is fixed at construction; the mutex is not held across Post, which may wait
    // until the task has run while that task commands this coroutine thread.
    auto& calculator = *pool->Calculator();
    // Only an entry granted here is given back after the post; the pending callable and the
    // deadline are untouched.
    if (calculator.TryEnterKind(kind)) {
        pool->Post(std::move(callable), kind, holder);
        LeaveKind(*pool);
    } else {
        pool->Post(std::move(callable), kind, holder);
    }
}

// Acts on an armed wait only. A command queued behind that wait is not withdrawn; it gets its own
// timer once the cancelled wait has reported back.
template <class Pool>
void CoroutineThreadImplementation<Pool>::Cancel() {
    std::unique_lock lock(mutex);
    if (!armed) return;
    const uint64_t id = timerId;
    lock.unlock();
    if (id != 0) holder->CancelById(id);
}

// Enter and leave with the mutex held; it is dropped in between. The callable is moved out of
// pending first, so a command arriving during the gap can store its own without touching this one.
template <class Pool>
bool CoroutineThreadImplementation<Pool>::ScheduleTimer(std::unique_lock<std::mutex>& lock, int64_t timePoint) {
    CoroutineCallable user = std::move(pending);
    pending = nullptr;
    auto self = this->shared_from_this();
    auto enter = [self] { self->pool->Calculator()->EnterKind(self->kind); };
    auto fired = [self](bool leave) { self->TimerFired(leave); };
    if (stopping) return false;

    scheduling = true;
    lock.unlock();
    // Needs no mutex: while scheduling is set, no other thread gets as far as this function.
    if (!timer) timer = std::make_shared<GuardedTimer>(pool->TaskContext());
    uint64_t id = holder->AddCancelAction([waitTimer = timer] {
        boost::system::error_code error;
        std::lock_guard timerLock(waitTimer->lock);
        waitTimer->timer.cancel(error);
        if (error) throw std::system_error(std::make_error_code(std::errc::io_error), "cancel");
    });
    if (id == 0) {
        // Without an id no wait is started and the callable is dropped. The kind was never
        // entered, so it must not be left either.
        fired(false);
    } else {
        std::lock_guard timerLock(timer->lock);
        timer->timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(timePoint)));
        timer->timer.async_wait([calculator = pool->Calculator(), user = std::move(user), enter, fired, id,
                           owner = holder](const boost::system::error_code& error) mutable {
            calculator->TaskBegin();
            enter();
            if (error != boost::asio::error::operation_aborted) {
                // A cancel can come too late to abort the wait, which then ends without an error;
                // a result of 0 here still keeps the callable from running.
                if (const uint64_t running = owner->TakeCancelAction(id)) {
                    try {
                        if (user) user();
                    } catch (const std::exception& e) {
                        // A throwing callable must not leave the slot armed for ever.
                        MISC_LOG_ERROR("Timed callback failed: %s", e.what());
                    } catch (...) {
                        MISC_LOG_ERROR("%s", "Timed callback failed");
                    }
                    owner->Remove(running);
                }
            }
            fired(true);
            calculator->TaskEnd();
        });
    }
    lock.lock();
    if (firedWhileScheduling) {
        // The wait is over already; only a newer command may need a new one.
        firedWhileScheduling = false;
        scheduling = false;
        armed = false;
        if (reschedulePending && !stopping) {
            reschedulePending = false;
            ScheduleTimer(lock, hasDeadline ? deadline : SteadyNowNs());
        }
        condition.notify_all();
        return false;
    }
    if (stopping) {
        // The scheduling flag stays set while the mutex is released, so the destructor goes on
        // waiting until the cancel is done.
        lock.unlock();
        holder->CancelById(id);
        lock.lock();
        scheduling = false;
        condition.notify_all();
        return false;
    }
    scheduling = false;
    if (id != 0) {
        timerId = id;
        armed = true;
        return true;
    }
    condition.notify_all();
    return false;
}

// Runs after the callable, so armed was still set while it ran and a command it posted is waiting
// as reschedulePending. If ScheduleTimer has not finished yet, this only leaves a note and the
// scheduler does the rest.
template <class Pool>
void CoroutineThreadImplementation<Pool>::TimerFired(bool leave) {
    {
        std::unique_lock lock(mutex);
        if (scheduling) {
            firedWhileScheduling = true;
        } else {
            armed = false;
            if (reschedulePending && !stopping) {
                reschedulePending = false;
                ScheduleTimer(lock, hasDeadline ? deadline : SteadyNowNs());
            }
        }
        condition.notify_all();
    }
    if (leave) LeaveKind(*pool);
}

template class CoroutineThreadImplementation<GrowThreadPool>;

std::function<void(CoroutineThreadCommand)> CreateCoroutineThread(GrowThreadPool* pool,
                                                                  const std::shared_ptr<TasksHolder>& holder) {
    // Without a pool or a holder the caller still gets a callable function, one that ignores each
    // command.
    if (!pool || !holder) return [](CoroutineThreadCommand) {};
    auto coroutine = std::make_shared<CoroutineThreadImplementation<GrowThreadPool>>(pool, holder, 0);
    // The captured shared_ptr is also what shared_from_this in ScheduleTimer depends on.
    return [coroutine](CoroutineThreadCommand command) { coroutine->Execute(std::move(command)); };
}

std::function<void(CoroutineThreadCommand)> CreateCoroutineThread(const std::shared_ptr<TasksHolder>& holder) {
    return CreateCoroutineThread(GetGlobalThreadsPool(), holder);
}

}  // namespace multithreading
