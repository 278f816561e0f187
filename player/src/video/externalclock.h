#pragma once
// A clock that runs on its inner clock until outside times arrive (the sound card's position),
// then advances exactly as they do; it starts at 0.
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/src/video/iclock.h"

namespace utils {

class ExternalClock : public IClock {
public:
    explicit ExternalClock(std::shared_ptr<IClock> inner);

    int64_t GetTime() override;
    // Leaves the outside source and sets the inner clock's rate.
    void SetRate(double rate) override;
    double GetRate() override;

    // The latest outside time; the first one after running on the inner clock only marks the start.
    void SetExternalTime(int64_t time);
    // Goes on from the current time at the inner clock's pace.
    void ResumeInternal();

private:
    // Adds the time run since the last fold to m_nTotal and restarts counting on the inner clock.
    void Fold();

    std::shared_ptr<IClock> m_pInner;
    std::mutex m_mutex;
    int64_t m_nExternalStart = -1;  // -1 while the inner clock drives
    int64_t m_nExternalTime = 0;
    int64_t m_nInnerBase = 0;
    int64_t m_nTotal = 0;
};

}  // namespace utils
