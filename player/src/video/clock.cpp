/*
 * Time is a base plus the ticks since that base times the rate; folding moves the base forward,
 * and the callers of Fold and Elapsed hold m_mutex.
 */
#include "player/src/video/clock.h"

#include "platform/threads/ticks.h"

namespace utils {

Clock::Clock(std::shared_ptr<linuxhost::Ticks> ticks) : m_pTicks(ticks ? std::move(ticks) : linuxhost::Ticks::System()) {
    m_nLastTick = m_pTicks->NowMs();
    m_nAccumulated = m_nLastTick;
}

int64_t Clock::Elapsed(uint32_t tick) const {
    // Unsigned difference: right across the wrap of the 32-bit count.
    const uint32_t ticks = tick - m_nLastTick;
    return static_cast<int64_t>(static_cast<double>(ticks) * m_dRate);
}

void Clock::Fold(uint32_t tick) {
    m_nAccumulated += Elapsed(tick);
    m_nLastTick = tick;
}

int64_t Clock::GetTime() {
    std::lock_guard lock(m_mutex);
    const uint32_t tick = m_pTicks->NowMs();
    // A count below m_nLastTick has wrapped: from 4294967290 to 10 is 16 ticks. Folding starts a
    // new base on this side of the wrap.
    if (tick < m_nLastTick) Fold(tick);
    return m_nAccumulated + Elapsed(tick);
}

void Clock::SetRate(double rate) {
    std::lock_guard lock(m_mutex);
    // The past is closed at the old rate first; otherwise the new rate would apply to it too and
    // the time would jump.
    Fold(m_pTicks->NowMs());
    if (!(rate > 0.001))
        rate = 0.001;
    else if (!(rate < 1000.0))
        rate = 1000.0;
    m_dRate = rate;
}

double Clock::GetRate() {
    std::lock_guard lock(m_mutex);
    return m_dRate;
}

}  // namespace utils
