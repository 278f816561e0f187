/*
 * Parks every thread that has to wait on a record in one list sorted by due time, and has a single
 * timer thread wake them as the inner clock reaches those times. WaitUntil queues the record and
 * sleeps on the record's own condition; Run makes passes that call ReleaseDue, then works out how
 * long to sleep. The list, the flags and the pass counters are guarded by m_mutex, while each
 * record's done flag is guarded by its own mutex.
 */
#include "player/src/video/waitableclock.h"

#include <algorithm>
#include <optional>

#include "log/halviklogger.h"
#include "platform/threads/thread_names.h"
#include "platform/threads/thread_priority.h"
#include "platform/threads/thread_start.h"
#include "platform/threads/ticks.h"
#include "player/src/video/clock.h"

namespace utils {

namespace {

constexpr int64_t kMaxSleepMs = 16;
constexpr int32_t kTimeCriticalPriority = 15;

}  // namespace

WaitableClock::WaitableClock(std::shared_ptr<IClock> inner, std::shared_ptr<linuxhost::Ticks> ticks)
    : m_pInner(std::move(inner)), m_pTicks(ticks ? std::move(ticks) : linuxhost::Ticks::System()) {
    if (!m_pInner) m_pInner = std::make_shared<Clock>(m_pTicks);
    // Started only once both clocks are set, because Run uses them; the wait below keeps the
    // constructor from returning before Run holds the mutex and is ready for notifications.
    m_thread = linuxhost::StartThread([this] { Run(); });
    std::unique_lock lock(m_mutex);
    m_passCondition.wait(lock, [this] { return m_bStarted; });
}

WaitableClock::~WaitableClock() {
    {
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
    }
    // m_bRunning is already false here, so the notification ends Run, and queued waiters are let
    // go. The join has to happen without m_mutex, which Run needs in order to leave its wait.
    SetEnabled(false);
    if (m_thread.joinable()) m_thread.join();
}

int64_t WaitableClock::GetTime() { return m_pInner->GetTime(); }

double WaitableClock::GetRate() { return m_pInner->GetRate(); }

void WaitableClock::SetRate(double rate) {
    std::lock_guard lock(m_mutex);
    m_pInner->SetRate(rate);
    // The current sleep was computed from the old rate, so the timer thread must recompute it.
    m_condition.notify_one();
}

void WaitableClock::SetEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_bEnabled = enabled;
    // Disabling frees waiters early, so a return from WaitUntil does not prove that the time was
    // reached.
    if (!enabled) ReleaseDue(true);
    m_condition.notify_one();
}

void WaitableClock::WaitUntil(int64_t time) {
    if (m_pInner->GetTime() >= time) return;
    Waiter waiter;
    waiter.due = time;
    waiter.thread = std::this_thread::get_id();
    {
        std::lock_guard lock(m_mutex);
        if (!m_bEnabled) return;
        // Strictly later keeps equal times in arrival order: a 20 added to 10, 20, 30 goes just
        // before 30.
        const auto at = std::find_if(m_waiters.begin(), m_waiters.end(), [time](const Waiter* w) { return w->due > time; });
        const bool first = at == m_waiters.begin();
        m_waiters.insert(at, &waiter);
        // Only a new head can shorten the timer thread's sleep.
        if (first) m_condition.notify_one();
        m_passCondition.notify_all();
    }
    std::unique_lock lock(waiter.mutex);
    // The release may come before this wait starts; the done flag keeps it from being lost.
    waiter.condition.wait(lock, [&waiter] { return waiter.done; });
}

void WaitableClock::ReleaseDue(bool all) {
    const int64_t now = m_pInner->GetTime();
    while (!m_waiters.empty() && (all || m_waiters.front()->due <= now)) {
        Waiter* waiter = m_waiters.front();
        m_waiters.pop_front();
        // Woken under its own mutex: the waiter may leave (and its stack frame go) right after.
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->condition.notify_one();
        m_passCondition.notify_all();
    }
}

void WaitableClock::Run() {
    SetThreadName(static_cast<uint32_t>(-1), "WaitableClock");
    // Raising a priority needs rights the process may not have; the clock runs on without them.
    if (!linuxhost::SetThreadPriorityOf(static_cast<uint32_t>(-1), kTimeCriticalPriority))
        HALVIK_LOG_INFO("Waitable clock: time-critical priority refused, running at normal priority");

    std::unique_lock lock(m_mutex);
    m_bStarted = true;
    m_passCondition.notify_all();
    std::optional<uint32_t> deadline;  // none: until woken
    while (m_bRunning) {
        if (deadline)
            m_pTicks->WaitUntil(m_condition, lock, *deadline);
        else
            m_pTicks->Wait(m_condition, lock);
        if (!m_bRunning) break;
        ReleaseDue(false);
        if (m_waiters.empty()) {
            deadline.reset();
        } else {
            const int64_t ahead = m_waiters.front()->due - m_pInner->GetTime();
            int64_t ms = 0;
            if (ahead > 0) {
                // Clock time becomes real time through the rate: 20 ahead at rate 2 sleeps 10 ms,
                // 100 ahead at rate 1 is cut to 16, and 1 ahead at rate 4 truncates to 0 and is
                // raised to 1 below.
                ms = std::min(kMaxSleepMs, static_cast<int64_t>(static_cast<double>(ahead) * (1.0 / m_pInner->GetRate())));
                // Due within the next tick at a fast rate: sleep one tick rather than spin.
                ms = std::max<int64_t>(ms, 1);
            }
            deadline = m_pTicks->NowMs() + static_cast<uint32_t>(ms);
        }
        ++m_nPasses;
        m_nPassWaiters = m_waiters.size();
        m_passCondition.notify_all();
    }
    // Leaving the loop counts as a pass too, and wakes the test helpers so that they see
    // m_bRunning is false.
    ++m_nPasses;
    m_passCondition.notify_all();
}

std::vector<std::thread::id> WaitableClock::GetWaitingThreads() {
    std::lock_guard lock(m_mutex);
    std::vector<std::thread::id> threads;
    for (const Waiter* waiter : m_waiters) threads.push_back(waiter->thread);
    return threads;
}

void WaitableClock::WaitForPass(const std::function<bool(uint64_t passes, std::size_t waiters)>& done) {
    std::unique_lock lock(m_mutex);
    m_passCondition.wait(lock, [&] { return !m_bRunning || done(m_nPasses, m_nPassWaiters); });
}

void WaitableClock::WaitForWaiters(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_passCondition.wait(lock, [&] { return !m_bRunning || m_waiters.size() == count; });
}

}  // namespace utils
