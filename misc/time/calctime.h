#pragma once
// Elapsed-time probe: warns on the main log channel when an operation took longer than its limit.
#include <cstdint>
#include <functional>
#include <string>

class CalcTime {
public:
    using Callback = std::function<void(uint64_t elapsedMs)>;
    using ClockFunction = std::function<uint32_t()>;

    // name: kept by pointer (callers pass literals); text: copied.
    CalcTime(const char* name, uint32_t limitMs, const char* text, Callback callback = nullptr);
    CalcTime(const char* name, uint32_t limitMs, const std::string& text, Callback callback = nullptr);
    ~CalcTime();
    CalcTime(const CalcTime&) = delete;
    CalcTime& operator=(const CalcTime&) = delete;

    // Milliseconds since construction.
    uint32_t Elapsed() const;

    // Millisecond clock of every probe; an empty function restores the monotonic clock (tests).
    static void SetClockForTest(ClockFunction clock);
    static uint32_t Now();

private:
    std::string m_sText;
    const char* m_szName;
    uint32_t m_nLimit;
    uint32_t m_nStart;
    Callback m_callback;
};
