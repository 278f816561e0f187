#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace pg {

// Creation stacks: capture and symbolisation share one mutex.
class StackCapture {
public:
    std::deque<uint64_t> Capture();
    // The text of a stack; empty when no stack was ever captured.
    std::string Describe(const std::deque<uint64_t>& stack);

private:
    std::mutex m_mutex;
    bool m_bInitialised = false;
};

// The creation record of every live object while stack tracing is on.
class LiveObjectTraces {
public:
    struct Record {
        std::deque<uint64_t> m_stack;  // innermost first
        int64_t m_nCreated = 0;        // 100 ns units since 1970-01-01 UTC
    };

    std::mutex m_mutex;
    std::map<const void*, Record> m_records;
};

}  // namespace pg
