#pragma once
// A millisecond tick count that wraps every 2^32 ms, as the multimedia timer's does, and sleeps
// on it. Periodic loops take their time from here rather than from the wall clock, so a step of
// the system time neither stalls nor speeds them; tests hand in a tick source they step by hand.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace linuxhost {

// Whether `now` has reached `deadline`, across the 32-bit wrap: a deadline counts as ahead while
// it lies less than 2^31 ms in front.
inline bool TickReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

class Ticks {
public:
    virtual ~Ticks() = default;

    // Milliseconds on a steady count; wraps to 0 after 0xFFFFFFFF.
    virtual uint32_t NowMs() = 0;
    // Returns once NowMs() has reached `deadline` (at once when it has).
    virtual void SleepUntil(uint32_t deadline) = 0;
    // Waits on `condition`, `lock` held on entry and on return, until it is woken (spurious
    // wake-ups included) or NowMs() reaches `deadline`. True when the deadline was reached.
    virtual bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           uint32_t deadline) = 0;
    // The same without a deadline: returns when woken. A tick source stepped by hand also lets
    // it go when it shuts down.
    virtual void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock) = 0;

    // The process's tick source: CLOCK_MONOTONIC in milliseconds, sleeps to absolute deadlines on it.
    static std::shared_ptr<Ticks> System();
};

}  // namespace linuxhost
