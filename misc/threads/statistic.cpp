/*
 * Measures how busy threads are: a thread gets a thread-local CountersManager on first use, its
 * Counter turns Begin and End calls into busy intervals, and GetOverload sums these over the
 * counters in the register. Only a manager created by RegisterThread enters that register, so
 * RegisterThread has to run on a thread before the calls that would create an unmeasured one. A
 * counter has its own lock because its thread writes it while GetOverload or Reset may reach it
 * from another; kinds and running tasks are used through the thread-local pointer without a lock.
 */
#include "misc/threads/statistic.h"

#include <algorithm>
#include <chrono>

#include "misc/threads/waiter.h"

namespace multithreading {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Counter::Counter(int64_t createdAt) : m_createdAt(createdAt) {}

void Counter::Begin(int64_t now) {
    std::lock_guard lock(m_lock);
    m_busySince = now;
    m_busy = true;
}

void Counter::DropExpired(int64_t now) {
    // Intervals are ordered by end; the first one still inside the window is found by bisection.
    auto keep = std::partition_point(m_intervals.begin(), m_intervals.end(),
                                     [now](const Interval& i) { return i.end + kLoadWindowNs < now; });
    m_intervals.erase(m_intervals.begin(), keep);
}

void Counter::End(int64_t now) {
    std::lock_guard lock(m_lock);
    if (!m_busy) return;
    m_busy = false;
    const int64_t begin = m_busySince;
    DropExpired(now);
    // An end less than 1 ms after the previous end stretches the last interval, idle gap included,
    // which keeps the list short: ends at 10.0 and 10.6 ms leave one interval ending at 10.6.
    if (!m_intervals.empty() && now - m_intervals.back().end < kMergeGapNs) {
        m_intervals.back().end = now;
    } else {
        m_intervals.push_back({begin, now});
    }
}

// A counter younger than the window is measured against its age, so a new thread's load is not
// diluted: 0.4 s after creation the window is 0.4 s. Call with m_lock held, since this writes
// m_windowFull.
int64_t Counter::Window(int64_t now) {
    if (!m_windowFull) {
        const int64_t age = now - m_createdAt;
        if (age <= kLoadWindowNs) return age;
        m_windowFull = true;
    }
    return kLoadWindowNs;
}

Counter::Busy Counter::BusyTime(int64_t now) {
    std::lock_guard lock(m_lock);
    int64_t busy = 0;
    // A stretch still open counts only as far back as the window reaches: 1.5 s of unbroken work
    // gives 1 s.
    if (m_busy) busy = now - std::max(m_busySince, now - kLoadWindowNs);
    DropExpired(now);
    // Cuts the oldest interval at the window's edge: with now at 5.0 s, one from 3.8 to 4.3 s
    // becomes 4.0 to 4.3 s. One that ended exactly on the edge shrinks to nothing and is dropped,
    // and the next is examined.
    while (!m_intervals.empty()) {
        Interval& first = m_intervals.front();
        if (first.begin + kLoadWindowNs < now) first.begin = now - kLoadWindowNs;
        if (first.begin < first.end) break;
        m_intervals.pop_front();
    }
    for (const Interval& i : m_intervals) busy += i.end - i.begin;
    return {busy, Window(now)};
}

void Counter::Reset(int64_t now) {
    std::lock_guard lock(m_lock);
    // An open stretch restarts at now instead of closing, so its End still records the time after
    // the reset.
    if (m_busy) m_busySince = now;
    m_intervals.clear();
}

std::vector<Counter::Interval> Counter::Intervals() const {
    std::lock_guard lock(m_lock);
    return {m_intervals.begin(), m_intervals.end()};
}

bool Counter::IsBusy() const {
    std::lock_guard lock(m_lock);
    return m_busy;
}

CountersRegister::CountersRegister(NanoClock clock) : m_clock(std::move(clock)) {}

void CountersRegister::Add(const std::shared_ptr<Counter>& counter) {
    std::lock_guard lock(m_lock);
    m_measured.insert(counter);
}

void CountersRegister::Remove(const std::shared_ptr<Counter>& counter) {
    std::lock_guard lock(m_lock);
    m_measured.erase(counter);
}

// Copying the pointers lets callers query the counters without holding this lock, and keeps a
// counter alive if its thread ends meanwhile.
std::vector<std::shared_ptr<Counter>> CountersRegister::Snapshot() const {
    std::lock_guard lock(m_lock);
    return {m_measured.begin(), m_measured.end()};
}

CountersManager::CountersManager(std::shared_ptr<CountersRegister> reg_, bool measured)
    : counter(std::make_shared<Counter>(reg_->Now())), reg(std::move(reg_)), m_measured(measured) {
    if (m_measured) reg->Add(counter);
}

CountersManager::~CountersManager() {
    if (m_measured) reg->Remove(counter);
}

namespace {

// A thread belongs to the calculator that touched it first.
thread_local std::shared_ptr<CountersManager> t_manager;
thread_local Waiter t_waiter;

}  // namespace

ThreadsPerformanceCalculatorImpl::ThreadsPerformanceCalculatorImpl(std::shared_ptr<CountersRegister> reg)
    : m_register(std::move(reg)) {}

CountersManager& ThreadsPerformanceCalculatorImpl::EnsureManager(bool measured) {
    // An existing manager is kept whatever its register or measured flag, so both arguments matter
    // only on a thread's first call.
    if (!t_manager) t_manager = std::make_shared<CountersManager>(m_register, measured);
    return *t_manager;
}

double ThreadsPerformanceCalculatorImpl::GetOverload() {
    const auto counters = m_register->Snapshot();
    const int64_t now = m_register->Now();
    int64_t busy = 0;
    int64_t window = 0;
    for (const auto& c : counters) {
        const Counter::Busy b = c->BusyTime(now);
        busy += b.busy;
        window += b.window;
    }
    // Without threads or elapsed time the answer is 1.0, which also avoids dividing by zero.
    // Otherwise two threads with full windows, busy 0.5 s and 0.25 s, give 0.75 / 2 = 0.375.
    if (m_register->threadCount.load() == 0 || window == 0) return 1.0;
    return static_cast<double>(busy) / static_cast<double>(window);
}

void ThreadsPerformanceCalculatorImpl::TaskBegin() {
    CountersManager& m = EnsureManager(false);
    m.counter->Begin(m.reg->Now());
}

void ThreadsPerformanceCalculatorImpl::TaskEnd() {
    if (t_manager) t_manager->counter->End(t_manager->reg->Now());
}

void ThreadsPerformanceCalculatorImpl::Reset() {
    const auto counters = m_register->Snapshot();
    const int64_t now = m_register->Now();
    for (const auto& c : counters) c->Reset(now);
}

// Refuses when the innermost kind on this thread differs: with kind 1 on top, 1 may enter again
// but 2 gets false and changes nothing. EnterKind pushes without this check.
bool ThreadsPerformanceCalculatorImpl::TryEnterKind(int kind) {
    CountersManager& m = EnsureManager(false);
    if (!m.kinds.empty() && m.kinds.back() != kind) return false;
    // Inside a recorded task the counter is left alone, because Begin would move the start of the
    // open stretch to now.
    if (m.runningTasks.empty()) m.counter->Begin(m.reg->Now());
    m.kinds.push_back(kind);
    return true;
}

void ThreadsPerformanceCalculatorImpl::EnterKind(int kind) {
    CountersManager& m = EnsureManager(false);
    if (m.runningTasks.empty()) m.counter->Begin(m.reg->Now());
    m.kinds.push_back(kind);
}

void ThreadsPerformanceCalculatorImpl::LeaveKind() {
    if (!t_manager) return;
    if (!t_manager->kinds.empty()) t_manager->kinds.pop_back();
    if (t_manager->runningTasks.empty()) t_manager->counter->End(t_manager->reg->Now());
}

bool ThreadsPerformanceCalculatorImpl::IsRegisteredThread() { return t_manager != nullptr; }

size_t ThreadsPerformanceCalculatorImpl::GetThreadCount() { return m_register->threadCount.load(); }

void ThreadsPerformanceCalculatorImpl::SetThreadCount(size_t count) { m_register->threadCount.exchange(count); }

void ThreadsPerformanceCalculatorImpl::TaskStarted(const uint64_t& id) { EnsureManager(false).runningTasks.insert(id); }

void ThreadsPerformanceCalculatorImpl::TaskFinished(const uint64_t& id) {
    if (t_manager) t_manager->runningTasks.erase(id);
}

bool ThreadsPerformanceCalculatorImpl::IsRunningTask(const uint64_t& id) {
    return t_manager && t_manager->runningTasks.count(id) != 0;
}

void ThreadsPerformanceCalculatorImpl::RegisterThread() { EnsureManager(true); }

// The pointer refers to the calling thread's own waiter and dangles once that thread ends.
Waiter* ThreadsPerformanceCalculatorImpl::GetThreadWaiter() { return &t_waiter; }

}  // namespace multithreading
