/*
 * Paces several clients against one clock by turning each frame's relative time into a due time,
 * relative time plus m_nOffset. The normal path moves the offset when a frame is late, which
 * delays everyone; the fast path leaves the offset alone and makes a client that is ahead wait for
 * those behind. Shared times and the client list are guarded by m_lock, while the turn wait uses
 * the client's own mutex and condition. A client has to be added and resumed before its waits take
 * part in this.
 */
#include "player/src/video/timesynchronizer.h"

#include <algorithm>

#include "platform/threads/ticks.h"
#include "player/src/video/clock.h"
#include "player/src/video/waitableclock.h"

namespace filters {

namespace {

// How long a pin that ran ahead on the fast path waits for the others before it goes on.
constexpr uint32_t kTurnWaitMs = 200;

}  // namespace

TimeSynchronizer::TimeSynchronizer(std::shared_ptr<utils::IWaitableClock> clock, std::shared_ptr<linuxhost::Ticks> ticks)
    : m_pClock(std::move(clock)), m_pTicks(ticks ? std::move(ticks) : linuxhost::Ticks::System()) {
    if (!m_pClock) m_pClock = std::make_shared<utils::WaitableClock>(std::make_shared<utils::Clock>(m_pTicks), m_pTicks);
    Reset(0, 0);
}

// The index is the position in the list. Since clients are never removed, an index and the raw
// pointers from ClientAt stay good.
int32_t TimeSynchronizer::AddClient() {
    std::lock_guard lock(m_lock);
    auto client = std::make_shared<Client>();
    client->m_nIndex = static_cast<int32_t>(m_clients.size());
    m_clients.push_back(client);
    return client->m_nIndex;
}

std::size_t TimeSynchronizer::GetClientCount() const {
    std::lock_guard lock(m_lock);
    return m_clients.size();
}

std::shared_ptr<TimeSynchronizer::Client> TimeSynchronizer::GetClient(int32_t index) const {
    std::lock_guard lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_clients.size()) return {};
    return m_clients[static_cast<std::size_t>(index)];
}

// Call with m_lock held; a bad index gives null instead of an error.
TimeSynchronizer::Client* TimeSynchronizer::ClientAt(int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_clients.size()) return nullptr;
    return m_clients[static_cast<std::size_t>(index)].get();
}

void TimeSynchronizer::Reset(int32_t index, int64_t base) {
    if (index != 0) return;
    std::lock_guard lock(m_lock);
    m_nBase = base;
    // Setting both to the same moment makes the position 0, also for a paused client, which reads
    // m_nPauseTime.
    m_nOffset = m_nPauseTime = m_pClock->GetTime();
    m_nPosition = 0;
    m_bNormalMode = false;
}

bool TimeSynchronizer::Pause(int32_t index) {
    std::lock_guard lock(m_lock);
    Client* client = ClientAt(index);
    if (!client || client->m_bPaused) return false;
    if (index == 0) {
        m_nPauseTime = m_pClock->GetTime();
        // Lets every pin blocked on the clock go, so the controller can take their pin locks.
        m_pClock->SetEnabled(false);
        m_bNormalMode = false;
    }
    std::lock_guard clientLock(client->m_mutex);
    client->m_bPaused = true;
    // Ends a turn wait in progress: WaitTurn loops on this flag, so the notification alone would
    // not release it.
    client->m_bWaiting = false;
    client->m_condition.notify_all();
    return true;
}

bool TimeSynchronizer::Resume(int32_t index) {
    std::lock_guard lock(m_lock);
    Client* client = ClientAt(index);
    if (!client || !client->m_bPaused) return false;
    if (index == 0) {
        m_pClock->SetEnabled(true);
        const int64_t now = m_pClock->GetTime();
        // The time line does not move while paused.
        m_nOffset += now - m_nPauseTime;
        m_nPosition = 0;
        m_bNormalMode = false;
    }
    std::lock_guard clientLock(client->m_mutex);
    client->m_bPaused = false;
    // A next time of 0 keeps the client out of the lag test in WaitFast until it has stored a
    // frame again.
    client->m_nTime = client->m_nNext = 0;
    client->m_bWaiting = false;
    client->m_condition.notify_all();
    return true;
}

int64_t TimeSynchronizer::GetClientPosition(int32_t index) {
    std::lock_guard lock(m_lock);
    const Client* client = ClientAt(index);
    // A paused client reads the moment client 0 was paused or reset, not the moment of its own
    // pause.
    const int64_t at = client && client->m_bPaused ? m_nPauseTime : m_pClock->GetTime();
    return std::max<int64_t>(0, at - m_nOffset);
}

void TimeSynchronizer::Store(Client& client, int64_t time, int64_t next, bool ended) {
    client.m_nTime = time;
    client.m_nNext = next;
    // WaitTurn reads m_bEnded under the client's mutex alone, so m_lock is not enough for this
    // write.
    std::lock_guard clientLock(client.m_mutex);
    client.m_bEnded = ended;
}

void TimeSynchronizer::WaitNormal(int32_t index, int64_t time, int64_t next, bool ended) {
    int64_t due;
    {
        std::lock_guard lock(m_lock);
        m_bNormalMode = true;
        Client* client = ClientAt(index);
        if (client) Store(*client, time, next, ended);
        const int64_t position = GetClientPosition(index);
        // A late frame is not dropped: the whole time line is held back to it.
        if (time > 0 && time < position) m_nOffset += position - time;
        std::vector<Client*> running;
        for (const auto& c : m_clients)
            if (!c->m_bPaused && !c->m_bEnded) running.push_back(c.get());
        std::stable_sort(running.begin(), running.end(),
                         [](const Client* a, const Client* b) { return a->m_nTime < b->m_nTime; });
        // The client with the earliest frame may still be in a turn wait left from the fast path;
        // it is released so that it can catch up.
        if (!running.empty() && running.front() != client) Wake(*running.front());
        due = time + m_nOffset;
    }
    // Waits after m_lock is released, so that other pins and the controller can work meanwhile.
    m_pClock->WaitUntil(due);
}

void TimeSynchronizer::WaitFast(int32_t index, int64_t time, int64_t next, bool ended) {
    int64_t due;
    {
        std::lock_guard lock(m_lock);
        m_bNormalMode = false;
        // Unlike in WaitNormal, the offset is not adjusted for a late frame.
        due = time + m_nOffset;
    }
    m_pClock->WaitUntil(due);
    bool lagging = false;
    Client* client = nullptr;
    {
        std::lock_guard lock(m_lock);
        client = ClientAt(index);
        if (!client) return;
        Store(*client, time, next, ended);
        // A client whose next frame lies before the released position is behind itself, so it
        // neither waits nor moves the position.
        if (next >= m_nPosition || ended) {
            for (const auto& other : m_clients) {
                if (other.get() == client || other->m_bEnded || other->m_bPaused || other->m_nNext == 0) continue;
                // At position 1000, a client showing 1200 is ahead of another whose next frame is
                // 1100 and has to wait for it.
                if (other->m_nNext < m_nPosition || (time > m_nPosition && other->m_nNext < time)) lagging = true;
            }
            if (!lagging) {
                const int64_t at = client->m_bPaused ? m_nPauseTime : m_pClock->GetTime();
                // The released position follows the clock but never steps back between resets and
                // resumes.
                m_nPosition = std::max(m_nPosition, std::max<int64_t>(0, at - m_nOffset));
                WakeOthers(index);
            }
        }
    }
    // The client list never shrinks, so the client outlives the wait.
    if (lagging) WaitTurn(*client);
}

// Lets go the clients that have no more reason to wait for this one. The lock is recursive, so
// callers may already hold it.
void TimeSynchronizer::WakeOthers(int32_t index) {
    std::lock_guard lock(m_lock);
    const Client* self = ClientAt(index);
    const int64_t selfNext = self ? self->m_nNext : 0;
    for (const auto& other : m_clients) {
        if (other.get() == self) continue;
        // At position 1000, a client showing 1200 with next 1240 stays waiting while this one's
        // next frame is 1100, and is woken once that reaches 1200. One whose next frame is before
        // the position is woken in either case.
        if (other->m_nNext >= m_nPosition && selfNext < other->m_nTime) continue;
        Wake(*other);
    }
}

void TimeSynchronizer::WaitTurn(Client& client) {
    std::unique_lock lock(client.m_mutex);
    if (client.m_bPaused || client.m_bEnded) return;
    client.m_bWaiting = true;
    // Fixed before the loop, so a spurious wake-up does not start the 200 ms again. It also bounds
    // the wait when a wake came before the flag was set.
    const uint32_t deadline = m_pTicks->NowMs() + kTurnWaitMs;
    while (client.m_bWaiting) {
        if (m_pTicks->WaitUntil(client.m_condition, lock, deadline)) break;
    }
    client.m_bWaiting = false;
}

void TimeSynchronizer::Wake(Client& client) {
    std::lock_guard lock(client.m_mutex);
    client.m_bWaiting = false;
    client.m_condition.notify_all();
}

bool TimeSynchronizer::EndClient(int32_t index) {
    std::lock_guard lock(m_lock);
    Client* client = ClientAt(index);
    if (!client || client->m_bEnded) return false;
    {
        std::lock_guard clientLock(client->m_mutex);
        client->m_bEnded = true;
    }
    // An ended client no longer counts as lagging, so those waiting for it can go on.
    WakeOthers(index);
    return true;
}

bool TimeSynchronizer::IsPaused(int32_t index) {
    std::lock_guard lock(m_lock);
    const Client* client = ClientAt(index);
    return client && client->m_bPaused;
}

int64_t TimeSynchronizer::GetBase() {
    std::lock_guard lock(m_lock);
    return m_nBase;
}

int64_t TimeSynchronizer::GetOffset() {
    std::lock_guard lock(m_lock);
    return m_nOffset;
}

int64_t TimeSynchronizer::GetPosition() {
    std::lock_guard lock(m_lock);
    return m_nPosition;
}

bool TimeSynchronizer::IsNormalMode() {
    std::lock_guard lock(m_lock);
    return m_bNormalMode;
}

}  // namespace filters
