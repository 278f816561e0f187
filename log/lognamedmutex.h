#pragma once
// The mutex that serialises access to one log file across threads and processes.
#include <chrono>
#include <memory>
#include <string>

namespace linuxhost {
class NamedMutex;
}

namespace HalvikLog {

class NamedMutex {
public:
    // Opens or creates the mutex; a failure leaves it without a handle (every lock then fails).
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();

    // True when the calling thread now owns the mutex; the deadline is a UTC time point.
    bool TimedLock(std::chrono::system_clock::time_point deadline);
    void Release();
    bool HasHandle() const { return static_cast<bool>(m_pHandle); }
    const std::string& Name() const { return m_sName; }

private:
    std::shared_ptr<linuxhost::NamedMutex> m_pHandle;
    std::string m_sName;
};

}  // namespace HalvikLog
