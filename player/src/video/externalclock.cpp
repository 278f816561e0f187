/*
 * Adds the time run since the last fold to a stored total; that time comes from the inner clock
 * or, while outside times arrive, from the difference between the latest and the first of them.
 * Each switch of source and each rate change folds first, so the reported time does not jump. Fold
 * takes no lock itself and relies on its callers holding the mutex.
 */
#include "player/src/video/externalclock.h"

#include <stdexcept>

namespace utils {

ExternalClock::ExternalClock(std::shared_ptr<IClock> inner) : m_pInner(std::move(inner)) {
    if (!m_pInner) throw std::invalid_argument("Invalid arguments");
    m_nInnerBase = m_pInner->GetTime();
}

void ExternalClock::Fold() {
    // The inner clock is read once, so no millisecond falls between the sum and the new base.
    const int64_t inner = m_pInner->GetTime();
    m_nTotal += m_nExternalStart == -1 ? inner - m_nInnerBase : m_nExternalTime - m_nExternalStart;
    m_nInnerBase = inner;
}

int64_t ExternalClock::GetTime() {
    std::lock_guard lock(m_mutex);
    const int64_t elapsed =
        m_nExternalStart == -1 ? m_pInner->GetTime() - m_nInnerBase : m_nExternalTime - m_nExternalStart;
    return m_nTotal + elapsed;
}

void ExternalClock::SetRate(double rate) {
    std::lock_guard lock(m_mutex);
    Fold();
    m_nExternalStart = -1;
    m_pInner->SetRate(rate);
}

double ExternalClock::GetRate() { return m_pInner->GetRate(); }

void ExternalClock::SetExternalTime(int64_t time) {
    std::lock_guard lock(m_mutex);
    if (m_nExternalStart == -1) {
        Fold();
        m_nExternalStart = time;
    }
    // Set on the first call too, so the difference starts at 0 and not from a leftover outside
    // time.
    m_nExternalTime = time;
}

void ExternalClock::ResumeInternal() {
    std::lock_guard lock(m_mutex);
    Fold();
    m_nExternalStart = -1;
}

}  // namespace utils
