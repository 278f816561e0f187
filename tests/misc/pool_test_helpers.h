#pragma once
// Small synchronisation helpers for the pool, timer and allocator tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace pooltest {

// Opens once; every waiter passes from then on.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Polls `condition` until it holds or the generous timeout passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Manual steady clock in nanoseconds.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    std::function<int64_t()> Function() const {
        return [n = now] { return n->load(); };
    }
    void Set(int64_t value) { now->store(value); }
    void Advance(int64_t delta) { now->fetch_add(delta); }
};

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

}  // namespace pooltest
