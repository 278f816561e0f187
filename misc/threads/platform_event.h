#pragma once
// An event object: signalled or not; an auto-reset event releases one waiter and clears itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Platform {

class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Event(bool manualReset = false, bool initialState = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time (milliseconds, kInfinite for no limit).
    bool Wait(uint32_t milliseconds = kInfinite);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    const bool m_bManualReset;
    bool m_bSignalled;
};

}  // namespace Platform
