#pragma once
// The count of passes a waitable clock's timer thread has finished so far.
#include <cstdint>

#include "player/src/video/waitableclock.h"

inline uint64_t PassesOf(utils::WaitableClock& clock) {
    uint64_t seen = 0;
    clock.WaitForPass([&](uint64_t p, std::size_t) {
        seen = p;
        return true;
    });
    return seen;
}
