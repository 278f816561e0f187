#pragma once
// The clock that paces playback: milliseconds that run at a rate (1.0 real time, 2.0 twice as
// fast), and the waitable form that source pins block on until a frame is due.
#include <cstdint>

namespace utils {

class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t GetTime() = 0;
    virtual void SetRate(double rate) = 0;
    virtual double GetRate() = 0;
};

class IWaitableClock : public IClock {
public:
    // Blocks until the clock reaches `time`, the clock is disabled or it is destroyed.
    virtual void WaitUntil(int64_t time) = 0;
    // A disabled clock lets every waiter go and blocks nobody.
    virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace utils
