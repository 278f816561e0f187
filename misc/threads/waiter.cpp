#include "misc/threads/waiter.h"

namespace multithreading {

void Waiter::Arm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = false;
}

void Waiter::Signal() {
    // Wake under the lock: the waiter's thread may end, and take the waiter with it, right after.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
    m_cond.notify_all();
}

void Waiter::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_bDone; });
}

}  // namespace multithreading
