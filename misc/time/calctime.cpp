/*
 * Measures the time between a probe's construction and its destruction. The destructor logs a
 * warning when the limit was exceeded, then hands the elapsed time to the callback whether or not
 * it was.
 */
#include "misc/time/calctime.h"

#include <chrono>

#include "misc/base/loghook.h"

namespace {

// A function-local static is built on first use, so a probe in another file's static initialiser
// can already read it.
CalcTime::ClockFunction& ClockOverride() {
    static CalcTime::ClockFunction clock;
    return clock;
}

}  // namespace

void CalcTime::SetClockForTest(ClockFunction clock) { ClockOverride() = std::move(clock); }

uint32_t CalcTime::Now() {
    if (const auto& clock = ClockOverride()) return clock();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Cut to 32 bits: differences are taken in 32-bit unsigned arithmetic.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

CalcTime::CalcTime(const char* name, uint32_t limitMs, const char* text, Callback callback)
    : m_sText(text ? text : ""), m_szName(name), m_nLimit(limitMs), m_nStart(Now()), m_callback(std::move(callback)) {}

CalcTime::CalcTime(const char* name, uint32_t limitMs, const std::string& text, Callback callback)
    : CalcTime(name, limitMs, text.c_str(), std::move(callback)) {}

// Unsigned subtraction survives a wrap of the clock: start 4294967290 and now 10 give 16 ms.
uint32_t CalcTime::Elapsed() const { return Now() - m_nStart; }

CalcTime::~CalcTime() {
    try {
        const uint32_t elapsed = Elapsed();
        // An operation that takes exactly its limit stays quiet.
        if (elapsed > m_nLimit)
            MISC_LOG_WARNING("------> CALCTIME(%s) %lu ms - %s", m_szName ? m_szName : "",
                               static_cast<unsigned long>(elapsed), m_sText.c_str());
        if (m_callback) m_callback(elapsed);
    } catch (...) {
        // a probe never throws out of a destructor
    }
}
