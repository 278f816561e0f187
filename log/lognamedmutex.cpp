/*
 * Wraps the platform's named mutex so that callers get a plain yes or no, with the reasons sent to
 * the debugger output. The constructor opens the handle, TimedLock turns an absolute deadline into
 * a waiting time, and Release gives the mutex back. A failed open doesn't throw here: the object
 * stays usable, but each lock attempt returns false.
 */
#include "log/lognamedmutex.h"

#include "misc/base/halvik_exceptions.h"
#include "platform/process/debug_output.h"
#include "platform/threads/named_mutex.h"
#include "platform/text/win_errors.h"

namespace HalvikLog {

NamedMutex::NamedMutex(const std::string& name) : m_sName(name) {
    uint32_t error = 0;
    m_pHandle = linuxhost::NamedMutex::Open(name, &error);
    if (!m_pHandle)
        linuxhost::DebugOutput("named_mutex '" + name + "' failed to open. Error: " + FormatErrorCode(error) + "\n");
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::TimedLock(std::chrono::system_clock::time_point deadline) {
    if (!m_pHandle) return false;
    const auto now = std::chrono::system_clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count() / 1000;
    // A deadline already past becomes a wait of 0 instead of a negative one.
    if (wait < 0) wait = 0;
    switch (m_pHandle->Lock(std::chrono::milliseconds(wait))) {
        case linuxhost::MutexWait::Acquired: return true;
        // The previous owner ended without releasing. The caller owns the mutex now and must
        // release it as usual.
        case linuxhost::MutexWait::Abandoned:
            linuxhost::DebugOutput("named_mutex got ownership of the abandoned mutex object\n");
            return true;
        case linuxhost::MutexWait::TimedOut:
            linuxhost::DebugOutput("named_mutex cannot get mutex ownership due to time-out\n");
            return false;
        case linuxhost::MutexWait::Failed:
        default:
            linuxhost::DebugOutput("named_mutex ownership of the mutex '" + m_sName +
                                  "' object error. Error: " + FormatErrorCode(linuxhost::WindowsErrorFromErrno(m_pHandle->LastError())) +
                                  "\n");
            return false;
    }
}

void NamedMutex::Release() {
    if (m_pHandle) m_pHandle->Unlock();
}

}  // namespace HalvikLog
