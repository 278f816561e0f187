#pragma once
// Lets threads wait for a time of the inner clock. One timer thread releases the waiters in
// order of due time; it sleeps at most 16 ms while anyone waits and re-reads the inner clock's
// time and rate after every sleep, so a rate change or a jump of the inner clock is honoured
// within 16 ms.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player/src/video/iclock.h"

namespace linuxhost {
class Ticks;
}

namespace utils {

class WaitableClock : public IWaitableClock {
public:
    // Without an inner clock a utils::Clock over the same ticks is made. Disabled until SetEnabled(true).
    explicit WaitableClock(std::shared_ptr<IClock> inner = {}, std::shared_ptr<linuxhost::Ticks> ticks = {});
    ~WaitableClock() override;
    WaitableClock(const WaitableClock&) = delete;
    WaitableClock& operator=(const WaitableClock&) = delete;

    int64_t GetTime() override;
    void SetRate(double rate) override;
    double GetRate() override;
    void WaitUntil(int64_t time) override;
    void SetEnabled(bool enabled) override;

    // For tests that step the ticks by hand: blocks until `done` (passes made by the timer thread,
    // waiters it left queued at the end of the last one) holds, checked now and after every pass.
    void WaitForPass(const std::function<bool(uint64_t passes, std::size_t waiters)>& done);
    // For tests: blocks until `count` threads wait in WaitUntil.
    void WaitForWaiters(std::size_t count);
    // For tests: the threads in WaitUntil, in the order they will be released.
    std::vector<std::thread::id> GetWaitingThreads();

private:
    // Lives on the stack of the thread in WaitUntil.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable condition;
        int64_t due = 0;
        bool done = false;
        std::thread::id thread;
    };

    void Run();
    // With m_mutex held: lets go the waiters that are due (every waiter with `all`).
    void ReleaseDue(bool all);

    std::thread m_thread;
    bool m_bRunning = true;
    bool m_bEnabled = false;
    std::condition_variable m_condition;
    std::mutex m_mutex;
    std::list<Waiter*> m_waiters;  // by due time; equal times in the order they came
    std::shared_ptr<IClock> m_pInner;
    std::shared_ptr<linuxhost::Ticks> m_pTicks;
    bool m_bStarted = false;
    uint64_t m_nPasses = 0;
    std::size_t m_nPassWaiters = 0;  // waiters left by the last pass
    std::condition_variable m_passCondition;
};

}  // namespace utils
