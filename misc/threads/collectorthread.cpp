/*
 * Runs a callback on a thread of its own, first at once and then after each period, until Stop
 * sets a flag, wakes the wait and joins.
 */
#include "misc/threads/collectorthread.h"

#include <chrono>

#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"
#include "platform/threads/thread_names.h"

namespace multithreading {

void CollectorThread::Start(std::string name, int32_t periodSeconds, std::function<void()> pass) {
    if (m_thread.joinable()) return;
    m_thread = linuxhost::StartThread([this, name = std::move(name), periodSeconds, pass = std::move(pass)] {
        Loop(name, periodSeconds, pass);
    });
}

void CollectorThread::Stop() {
    {
        std::lock_guard lock(m_stopLock);
        m_stop = true;
    }
    m_stopCondition.notify_all();
    // A pass may itself call Stop: a thread cannot join itself, so the loop then ends once the
    // pass returns.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CollectorThread::Loop(const std::string& name, int32_t periodSeconds, const std::function<void()>& pass) {
    const linuxhost::AlternateSignalStack signalStack;  // a crash report also for an overflow here
    SetThreadName(static_cast<uint32_t>(-1), name.c_str());
    std::unique_lock stopLock(m_stopLock);
    while (!m_stop) {
        stopLock.unlock();
        pass();
        stopLock.lock();
        // Counted from the end of the pass: with a period of 10 seconds and passes of 3, starts
        // lie 13 seconds apart.
        const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(periodSeconds);
        m_stopCondition.wait_until(stopLock, deadline, [this] { return m_stop; });
    }
}

}  // namespace multithreading
