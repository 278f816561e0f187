#pragma once
// An alternate stack for the calling thread's signal handlers. A thread that overflows its own
// stack can only have the crash handler run on another one; the kernel gives each thread its own
// setting, so every thread the system starts makes one.
#include <cstddef>

namespace linuxhost {

// Made on the thread it serves, at its start; at its end (same thread) the stack is switched off
// before it is freed. A thread that already has one (a sanitizer's, or an outer holder's) keeps
// it, and the holder then does nothing.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // True when this holder installed the calling thread's alternate stack.
    bool Installed() const { return m_base != nullptr; }

private:
    void* m_base = nullptr;  // the mapping, guard page first
    std::size_t m_length = 0;
};

// For the thread that installs the crash handler, which may be the process's first and live to
// its end: an alternate stack that is never taken back. Nothing when the thread has one.
void KeepAlternateSignalStack();

// True when the calling thread has an alternate signal stack switched on.
bool HasAlternateSignalStack();

}  // namespace linuxhost
