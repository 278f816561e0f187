/*
 * Tracks an owner's work in three collections under one mutex: ids of tasks in flight, cancel
 * actions of timer waits and cancel actions of queued items. A timer wait enters through
 * AddCancelAction, turns into a pending task in TakeCancelAction and leaves through Remove. Stop
 * closes all entrances, waits for tasks on other threads and cancels what is left. Cancel and
 * on-empty actions are moved out under the lock and called after its release, so they may call the
 * holder again.
 */
#include "misc/threads/tasksholder.h"

#include <exception>

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "misc/base/loghook.h"

namespace multithreading {

namespace {

// Made on first use, so posts from other start-up initialisers see the seeded value.
std::atomic<uint64_t>& TaskIdCounter() {
    static std::atomic<uint64_t> counter{FirstTaskId()};
    return counter;
}

}  // namespace

uint64_t FirstTaskId() {
    // Boost's distribution, unlike the standard library's, draws the same on every compiler.
    boost::random::mt19937 generator(5489u);
    // Starting at 1 or above keeps 0 free as the "no entry" answer of AddCancelAction and
    // TakeCancelAction.
    boost::random::uniform_int_distribution<uint32_t> distribution(1, 65535);
    return distribution(generator);
}

void InitTaskCounter() { TaskIdCounter(); }

uint64_t NextTaskId() {
    // Relaxed order is enough, as only the uniqueness of the number matters; the first caller gets
    // the start value itself.
    return TaskIdCounter().fetch_add(1, std::memory_order_relaxed);
}

bool TasksHolder::Push(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) {
        return false;
    }
    m_pending.insert(id);
    m_cond.notify_all();
    return true;
}

// Call with m_mutex held. Yields the action only when stopped, with nothing pending and for the
// first time; the caller runs it after unlocking.
TasksHolder::Action TasksHolder::TakeOnEmptyLocked() {
    if (!m_bStopped || !m_pending.empty() || m_bNotified) {
        return {};
    }
    m_bNotified = true;
    return std::exchange(m_onEmpty, Action());
}

void TasksHolder::Remove(uint64_t id) {
    Action onEmpty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.erase(id);
        onEmpty = TakeOnEmptyLocked();
        // Stop may be waiting for this identifier even when there is no on-empty action.
        m_cond.notify_all();
    }
    if (onEmpty) {
        onEmpty();
    }
}

uint64_t TasksHolder::AddCancelAction(Action cancel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) {
        return 0;
    }
    const uint64_t id = NextTaskId();
    m_delayed.emplace(id, std::move(cancel));
    return id;
}

// Called when a timer wait is due. Erasing the entry under the lock decides the race with
// CancelById: whichever comes first gets it, the other finds nothing. The returned id is pending
// and has to be given to Remove, or Stop and WaitEmpty keep waiting.
uint64_t TasksHolder::TakeCancelAction(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) {
        return 0;
    }
    if (m_delayed.erase(id) == 0) {
        return 0;
    }
    const uint64_t running = NextTaskId();
    m_pending.insert(running);
    m_cond.notify_all();
    return running;
}

void TasksHolder::CancelById(uint64_t id) {
    Action cancel;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_delayed.find(id);
        if (found == m_delayed.end()) {
            return;
        }
        cancel = std::move(found->second);
        m_delayed.erase(found);
    }
    if (cancel) {
        cancel();
    }
}

bool TasksHolder::Enqueue(Action cancel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped) {
        return false;
    }
    m_queue.push_back(std::move(cancel));
    return true;
}

// An empty result means an empty queue or an item queued without a cancel action.
TasksHolder::Action TasksHolder::Dequeue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        return {};
    }
    Action front = std::move(m_queue.front());
    m_queue.pop_front();
    return front;
}

// Has to be set before the holder runs empty after Stop; m_bNotified stays true from then on, so a
// later action is not called.
void TasksHolder::SetOnEmpty(Action onEmpty) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onEmpty = std::move(onEmpty);
}

void TasksHolder::SetRunningTest(RunningTest test) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runningTest = std::move(test);
}

void TasksHolder::SetBusyTest(BusyTest test) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyTest = std::move(test);
}

// Call with m_mutex held. Without a running test every pending id counts as foreign, so a Stop
// made from inside a task needs the test to recognise that task.
bool TasksHolder::HasForeignPendingLocked() const {
    if (m_busyTest && m_busyTest()) {
        return true;
    }
    for (uint64_t id : m_pending) {
        if (!m_runningTest || !m_runningTest(id)) {
            return true;
        }
    }
    return false;
}

namespace {

void RunCancel(const TasksHolder::Action& cancel) {
    if (!cancel) {
        return;
    }
    try {
        cancel();
    } catch (const std::exception& e) {
        MISC_LOG_ERROR("TasksHolder: cancel action failed: %s", e.what());
    }
}

}  // namespace

void TasksHolder::Stop() {
    Action onEmpty;
    NumaMap<uint64_t, Action> delayed;
    std::deque<Action, StlNumaAllocator<Action>> queue;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A second caller returns at once, even while the first is still waiting.
        if (m_bStopped) {
            return;
        }
        // Set before the wait, which releases the lock: from here Push and TakeCancelAction
        // refuse, so the pending set can only shrink. If Stop is called from task 7, id 7 is not
        // foreign and the wait ends with it still pending; Remove(7) later runs the on-empty
        // action.
        m_bStopped = true;
        // The busy test may change without a wake-up, so look again now and then.
        while (!m_cond.wait_for(lock, std::chrono::milliseconds(20), [this] { return !HasForeignPendingLocked(); })) {
        }
        // With a task of the caller still pending, its Remove runs the on-empty action.
        onEmpty = TakeOnEmptyLocked();
        // Emptying the members under the lock gives Stop sole hold of these actions, so a late
        // CancelById or Dequeue finds nothing to run twice.
        delayed.swap(m_delayed);
        queue.swap(m_queue);
        m_cond.notify_all();
    }
    if (onEmpty) {
        onEmpty();
    }
    // One failing cancel (a timer that cannot be cancelled throws) must not leave the others uncalled.
    for (auto& item : delayed) {
        RunCancel(item.second);
    }
    for (auto& cancel : queue) {
        RunCancel(cancel);
    }
}

bool TasksHolder::IsStopped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopped;
}

std::size_t TasksHolder::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

bool TasksHolder::IsPending(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.count(id) != 0;
}

// Looks at pending ids only, not at timer waits or queued items. A pending task that calls this
// would wait for itself, and new ids may arrive as soon as it returns.
void TasksHolder::WaitEmpty() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_pending.empty(); });
}

std::shared_ptr<TasksHolder> MakeTasksHolder() {
    return std::allocate_shared<TasksHolder>(StlNumaAllocator<TasksHolder>());
}

}  // namespace multithreading
