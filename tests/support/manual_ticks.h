#pragma once
// A tick source that moves only when the test says so. Sleepers and timed waits return when
// Advance() carries the count to their deadline, or once Shutdown() has been called; nothing in
// a test that uses it sleeps in real time. Untimed waits end when their condition is notified.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads/ticks.h"

class ManualTicks final : public linuxhost::Ticks {
public:
    explicit ManualTicks(uint32_t start = 0) : m_nNow(start) {}
    ~ManualTicks() override { Shutdown(); }

    uint32_t NowMs() override {
        std::lock_guard lock(m_mutex);
        return m_nNow;
    }

    // Moves the count on (across the 32-bit wrap too) and wakes every sleep whose deadline it reached.
    void Advance(uint32_t ms) {
        std::vector<std::shared_ptr<Entry>> due;
        {
            std::lock_guard lock(m_mutex);
            m_nNow += ms;
            for (const auto& entry : m_entries)
                if (entry->deadline && linuxhost::TickReached(m_nNow, *entry->deadline)) due.push_back(entry);
            m_sleep.notify_all();
        }
        Wake(due);
    }

    // From now on every sleep and wait made through this source returns at once.
    void Shutdown() {
        std::vector<std::shared_ptr<Entry>> all;
        {
            std::lock_guard lock(m_mutex);
            m_bShutdown = true;
            all = m_entries;
            m_sleep.notify_all();
        }
        Wake(all);
    }

    void SleepUntil(uint32_t deadline) override {
        std::unique_lock lock(m_mutex);
        m_sleep.wait(lock, [&] { return m_bShutdown || linuxhost::TickReached(m_nNow, deadline); });
    }

    bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t deadline) override {
        return Park(condition, lock, deadline);
    }

    void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock) override {
        Park(condition, lock, std::nullopt);
    }

private:
    // One timed wait in progress. `guard` keeps Advance from touching the waiter's mutex and
    // condition once the wait has ended and they may be gone.
    struct Entry {
        std::condition_variable* condition;
        std::mutex* mutex;
        std::optional<uint32_t> deadline;
        std::mutex guard;
        bool alive = true;
    };

    static void Wake(const std::vector<std::shared_ptr<Entry>>& entries) {
        for (const auto& entry : entries) {
            std::lock_guard guard(entry->guard);
            if (!entry->alive) continue;
            // Taking the waiter's own mutex means it is inside its wait (it held the mutex from
            // its deadline check until then), so the wake-up cannot slip past it.
            std::lock_guard waiterLock(*entry->mutex);
            entry->condition->notify_all();
        }
    }

    // An untimed wait ends only when its condition is notified (Shutdown wakes it once), so a
    // loop that waits untimed does not spin after a shutdown.
    bool Reached(const std::optional<uint32_t>& deadline) const {
        return deadline && (m_bShutdown || linuxhost::TickReached(m_nNow, *deadline));
    }

    bool Park(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, std::optional<uint32_t> deadline) {
        auto entry = std::make_shared<Entry>();
        entry->condition = &condition;
        entry->mutex = lock.mutex();
        entry->deadline = deadline;
        {
            std::lock_guard own(m_mutex);
            if (Reached(deadline)) return true;
            m_entries.push_back(entry);
        }
        condition.wait(lock);
        // Leave the entry without the waiter's mutex held: Wake takes the guard before that mutex.
        lock.unlock();
        {
            std::lock_guard guard(entry->guard);
            entry->alive = false;
        }
        bool reached;
        {
            std::lock_guard own(m_mutex);
            m_entries.erase(std::find(m_entries.begin(), m_entries.end(), entry));
            reached = Reached(deadline);
        }
        lock.lock();
        return reached;
    }

    std::mutex m_mutex;
    std::condition_variable m_sleep;
    uint32_t m_nNow;
    bool m_bShutdown = false;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
