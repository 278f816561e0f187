/*
 * Reads CLOCK_MONOTONIC in milliseconds and waits on it. Callers pass wrapping 32-bit ticks; each
 * timed wait first turns its deadline into a 64-bit time on the same clock, so the wrap never
 * reaches the system calls. The object holds no data, so threads can share it.
 */
#include "platform/threads/ticks.h"

#include <time.h>

#include <cerrno>
#include <chrono>

namespace linuxhost {
namespace {

uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The CLOCK_MONOTONIC millisecond at which NowMs() reaches `deadline`, or 0 when it already has.
uint64_t AbsoluteDeadline(uint32_t deadline) {
    const uint64_t now = MonotonicMs();
    // The difference read as signed survives the wrap: at tick 0xFFFFFFF0, deadline 0x10 lies 32
    // ms ahead.
    const int32_t ahead = static_cast<int32_t>(deadline - static_cast<uint32_t>(now));
    return ahead <= 0 ? 0 : now + static_cast<uint64_t>(ahead);
}

class SystemTicks final : public Ticks {
public:
    uint32_t NowMs() override { return static_cast<uint32_t>(MonotonicMs()); }

    void SleepUntil(uint32_t deadline) override {
        const uint64_t target = AbsoluteDeadline(deadline);
        if (target == 0) return;
        const timespec at{static_cast<time_t>(target / 1000), static_cast<long>(target % 1000) * 1000000};
        // The target is absolute, so a sleep broken by a signal resumes with the same value and
        // does not grow longer.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

    bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t deadline) override {
        const uint64_t target = AbsoluteDeadline(deadline);
        if (target == 0) return true;
        // steady_clock is CLOCK_MONOTONIC, and the wait is made on that clock's absolute time.
        const std::chrono::steady_clock::time_point at{std::chrono::milliseconds(target)};
        // False also covers spurious wake-ups, so callers must recheck what they wait for.
        return condition.wait_until(lock, at) == std::cv_status::timeout;
    }

    void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock) override { condition.wait(lock); }
};

}  // namespace

std::shared_ptr<Ticks> Ticks::System() {
    static const std::shared_ptr<Ticks> ticks = std::make_shared<SystemTicks>();
    return ticks;
}

}  // namespace linuxhost
