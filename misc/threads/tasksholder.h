#pragma once
// The record of the tasks an owner has handed to a thread pool: the identifiers in flight,
// the cancel actions of pending timer waits and of queued items, and the stop that waits
// for the running tasks and cancels the rest.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "misc/memory/stlnumaallocator.h"

namespace multithreading {

// Process-wide task identifiers: pool posts and holder cancel actions draw from one counter,
// which starts at a pseudo-random value from 1 to 65535 (first draw of mt19937, default seed).
uint64_t NextTaskId();
// The counter's start value, the same at every start and with every compiler.
uint64_t FirstTaskId();
// Sets the counter to its start value unless a task has drawn from it already.
void InitTaskCounter();

class TasksHolder {
public:
    using Action = std::function<void()>;
    // True when the task `id` runs on the calling thread (Stop must not wait for itself).
    using RunningTest = std::function<bool(uint64_t id)>;
    // Extra busy condition of the owner; Stop also waits while it answers true. Both tests run
    // under the holder's lock and must not call back into the holder.
    using BusyTest = std::function<bool()>;

    TasksHolder() = default;
    TasksHolder(const TasksHolder&) = delete;
    TasksHolder& operator=(const TasksHolder&) = delete;

    // Records a task identifier; false (nothing added) once the holder is stopped.
    bool Push(uint64_t id);
    // Forgets a task identifier; the last one gone after Stop runs the on-empty action once.
    void Remove(uint64_t id);

    // Cancel action of a pending timer wait under a new identifier; 0 when stopped.
    uint64_t AddCancelAction(Action cancel);
    // Removes that entry; 0 when stopped or gone, else a fresh identifier added to the pending set.
    uint64_t TakeCancelAction(uint64_t id);
    // Removes the entry and runs its cancel action outside the lock; nothing when absent.
    void CancelById(uint64_t id);

    // Queued items carry only their cancel action; false once stopped.
    bool Enqueue(Action cancel);
    // Oldest queued item's cancel action handed back to the runner (empty when none).
    Action Dequeue();

    // Called once when stopping, either at Stop (nothing pending) or by the last Remove after it.
    void SetOnEmpty(Action onEmpty);
    void SetRunningTest(RunningTest test);
    void SetBusyTest(BusyTest test);

    // Refuses new identifiers, waits until no pending task runs elsewhere, runs the on-empty
    // action at most once, then cancels the delayed and queued items outside the lock.
    // A second call does nothing.
    void Stop();

    bool IsStopped() const;
    std::size_t PendingCount() const;
    bool IsPending(uint64_t id) const;
    // Blocks until no identifier is pending (used by owners that drain without stopping).
    void WaitEmpty();

private:
    bool HasForeignPendingLocked() const;
    Action TakeOnEmptyLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::set<uint64_t, std::less<uint64_t>, StlNumaAllocator<uint64_t>> m_pending;
    NumaMap<uint64_t, Action> m_delayed;
    std::deque<Action, StlNumaAllocator<Action>> m_queue;
    RunningTest m_runningTest;
    BusyTest m_busyTest;
    Action m_onEmpty;
    bool m_bStopped = false;
    bool m_bNotified = false;  // the on-empty action has been taken
};

// A holder in one allocation from the process allocator.
std::shared_ptr<TasksHolder> MakeTasksHolder();

}  // namespace multithreading
