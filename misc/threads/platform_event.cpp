/*
 * Builds the event from a mutex, a condition variable and one flag: Set raises the flag and wakes
 * waiters, and Wait sleeps until it is up.
 */
#include "misc/threads/platform_event.h"

namespace Platform {

Event::Event(bool manualReset, bool initialState) : m_bManualReset(manualReset), m_bSignalled(initialState) {}

void Event::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_bSignalled = true;
    }
    if (m_bManualReset)
        m_changed.notify_all();
    else
        m_changed.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

bool Event::Wait(uint32_t milliseconds)
{
    std::unique_lock lock(m_mutex);
    auto signalled = [this] { return m_bSignalled; };
    if (milliseconds == kInfinite)
        m_changed.wait(lock, signalled);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled))
        return false;
    // Cleared under the same lock that saw it set, so one waiter consumes the signal; two Set
    // calls before a Wait count as one.
    if (!m_bManualReset)
        m_bSignalled = false;
    return true;
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
}

}  // namespace Platform
