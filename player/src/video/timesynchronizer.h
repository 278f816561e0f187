#pragma once
// Times all source pins of one load on one shared waitable clock. Each pin is a client: it tells
// the synchronizer the time-line position of every frame it is about to show (relative to the
// base, the position of client 0's last seek) and blocks until the clock reaches it. Client 0
// owns the time line: its pause freezes it, its resume shifts it by the paused time.
//
// Lock order: m_lock (recursive), then a client's m_mutex, then the clock's own locks. m_lock is
// never held while a pin blocks on the clock or waits for its turn.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace linuxhost {
class Ticks;
}
namespace utils {
class IWaitableClock;
}

namespace filters {

class TimeSynchronizer {
public:
    struct Client {
        // Guarded by the synchronizer's m_lock; m_bEnded is also written under m_mutex, so
        // either lock reads it.
        int64_t m_nTime = 0;  // relative time of the frame the pin is about to show
        int64_t m_nNext = 0;  // relative time of the frame after it
        bool m_bEnded = false;
        int32_t m_nIndex = 0;
        // Written under both m_lock and m_mutex; read under either.
        bool m_bPaused = true;
        std::mutex m_mutex;
        std::condition_variable m_condition;
        bool m_bWaiting = false;  // under m_mutex only
    };

    // Without a clock a new waitable clock over a new utils::Clock is made. `ticks` times the
    // 200 ms turn wait (and the new clock, when one is made).
    explicit TimeSynchronizer(std::shared_ptr<utils::IWaitableClock> clock = {},
                              std::shared_ptr<linuxhost::Ticks> ticks = {});
    TimeSynchronizer(const TimeSynchronizer&) = delete;
    TimeSynchronizer& operator=(const TimeSynchronizer&) = delete;

    // Appends a client (paused) and gives its index. Clients are added before any pin runs.
    int32_t AddClient();
    std::size_t GetClientCount() const;
    std::shared_ptr<Client> GetClient(int32_t index) const;

    // Client 0 only: relative times count from `base` from now on.
    void Reset(int32_t index, int64_t base);
    // True when the client was running (Pause) or paused (Resume) before.
    bool Pause(int32_t index);
    bool Resume(int32_t index);
    int64_t GetClientPosition(int32_t index);

    // Rate 1 or below, or frame skipping off: a late frame holds the whole time line back.
    void WaitNormal(int32_t index, int64_t time, int64_t next, bool ended);
    // Rate above 1 with frame skipping: a pin running ahead waits up to 200 ms for laggards.
    void WaitFast(int32_t index, int64_t time, int64_t next, bool ended);
    void WakeOthers(int32_t index);
    void WaitTurn(Client& client);
    void Wake(Client& client);
    // Marks the client ended (its source has no further frame) and wakes the others; false
    // when it was already ended.
    bool EndClient(int32_t index);
    bool IsPaused(int32_t index);

    std::recursive_mutex& GetLock() { return m_lock; }
    const std::shared_ptr<utils::IWaitableClock>& GetClock() const { return m_pClock; }
    int64_t GetBase();
    int64_t GetOffset();
    int64_t GetPosition();
    bool IsNormalMode();

private:
    Client* ClientAt(int32_t index) const;
    // With m_lock held: stores the frame the client is about to show.
    void Store(Client& client, int64_t time, int64_t next, bool ended);

    std::shared_ptr<utils::IWaitableClock> m_pClock;
    std::shared_ptr<linuxhost::Ticks> m_pTicks;
    int64_t m_nOffset = 0;     // clock time of relative time 0
    int64_t m_nPauseTime = 0;  // clock time at which client 0 was paused
    int64_t m_nPosition = 0;   // furthest relative position released by the fast path
    int64_t m_nBase = 0;
    std::vector<std::shared_ptr<Client>> m_clients;
    mutable std::recursive_mutex m_lock;
    bool m_bNormalMode = false;
};

}  // namespace filters
