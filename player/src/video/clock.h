#pragma once
// The tick count read at a rate: the clock starts at the tick count's value and moves
// `rate` milliseconds per tick millisecond, across the 32-bit wrap of the count.
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/src/video/iclock.h"

namespace linuxhost {
class Ticks;
}

namespace utils {

class Clock : public IClock {
public:
    explicit Clock(std::shared_ptr<linuxhost::Ticks> ticks = {});

    int64_t GetTime() override;
    // Rates not above 0.001 (NaN too) become 0.001; rates not below 1000 become 1000.
    void SetRate(double rate) override;
    double GetRate() override;

private:
    // Adds the time since m_nLastTick at the current rate and moves m_nLastTick to `tick`.
    void Fold(uint32_t tick);
    int64_t Elapsed(uint32_t tick) const;

    std::shared_ptr<linuxhost::Ticks> m_pTicks;
    uint32_t m_nLastTick = 0;
    int64_t m_nAccumulated = 0;
    double m_dRate = 1.0;
    std::mutex m_mutex;
};

}  // namespace utils
