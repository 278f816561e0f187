// One thread takes the queued work in order; each piece splits its rows over the device's bands
// as a call made on the caller's thread would.
#include "platform/d3d9sw/queue.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/threads/thread_names.h"
#include "platform/threads/thread_start.h"

namespace d3d9sw::detail {

namespace {

// The calls of one frame come a fraction of a millisecond apart: a thread that has just emptied
// the queue looks out for the next piece this long before it sleeps.
constexpr auto kLookOut = std::chrono::microseconds(100);

}  // namespace

DrawQueue::DrawQueue() : m_thread(linuxhost::StartThread([this] { Run(); })) {}

DrawQueue::~DrawQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DrawQueue::Push(std::function<void()> work, std::vector<const Image*> uses) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(Item{std::move(work), std::move(uses)});
        wake = m_bSleeping;
    }
    if (wake) m_wake.notify_one();
}

void DrawQueue::Finish() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_items.empty(); });
}

void DrawQueue::FinishIfUsing(const Image* image) {
    std::unique_lock lock(m_mutex);
    auto inUse = [&] {
        return std::any_of(m_items.begin(), m_items.end(), [&](const Item& item) {
            return std::find(item.uses.begin(), item.uses.end(), image) != item.uses.end();
        });
    };
    if (inUse()) m_done.wait(lock, [&] { return m_items.empty(); });
}

void DrawQueue::Run() {
    SetThreadName(static_cast<uint32_t>(-1), "d3d9sw queue");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_items.empty() && !m_bStopping) {
            // A short look-out without the lock, then sleep.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kLookOut;
            for (int i = 1;; ++i) {
                if (i % 64 == 0) {
                    lock.lock();
                    if (!m_items.empty() || m_bStopping || std::chrono::steady_clock::now() >= until) break;
                    lock.unlock();
                }
#if defined(__SSE2__)
                _mm_pause();
#endif
            }
            while (m_items.empty() && !m_bStopping) {
                m_bSleeping = true;
                m_wake.wait(lock);
                m_bSleeping = false;
            }
        }
        if (m_items.empty()) return;  // stopping, nothing left
        std::function<void()> work = std::move(m_items.front().work);
        lock.unlock();
        try {
            work();
        } catch (...) {
            // Only an allocation can fail here; the picture stays as far as it got.
        }
        work = nullptr;
        lock.lock();
        m_items.pop_front();
        if (m_items.empty()) m_done.notify_all();
    }
}

}  // namespace d3d9sw::detail
