/*
 * Runs one handler at a time on a thread that the first Schedule starts. Schedule stores the
 * handler with its deadline and wakes Run, which sleeps until that deadline, takes the handler out
 * and calls it with the mutex released. Repeating comes from a handler that calls Schedule again;
 * after Cancel such a call does nothing, so the chain ends.
 */
#include "filesystem/engine/enginetimer.h"

#include <utility>

#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"

namespace Halvik_FS {

EngineTimer::~EngineTimer() { Stop(); }

void EngineTimer::Schedule(uint64_t periodMs, Handler handler) {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) return;
    m_handler = std::move(handler);
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    if (!m_thread.joinable()) m_thread = linuxhost::StartThread([this] {
            const linuxhost::AlternateSignalStack signalStack;
            Run();
        });
    m_changed.notify_all();
}

void EngineTimer::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_cancelled) {
        if (!m_handler) {
            m_changed.wait(lock);
            continue;
        }
        // A wake before the deadline, spurious or from a newer Schedule, goes round again, so that
        // the current m_deadline is the one waited for.
        if (m_changed.wait_until(lock, m_deadline) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < m_deadline)
            continue;
        if (m_cancelled || !m_handler) continue;
        Handler run = std::move(m_handler);
        m_handler = nullptr;
        lock.unlock();
        run();  // may Schedule the next run
        lock.lock();
    }
}

void EngineTimer::Cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_handler = nullptr;
    m_changed.notify_all();
}

void EngineTimer::Stop() {
    Cancel();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // the last reference went inside a run; the run ends on its own
    else
        m_thread.join();
}

bool EngineTimer::IsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

}  // namespace Halvik_FS
