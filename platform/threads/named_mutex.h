#pragma once
// Named mutex shared across processes: a robust, process-shared, recursive pthread mutex in a
// shm_open segment. The segment name carries the user id, so another local user cannot hold
// our mutexes. An owner that died leaves the mutex "abandoned": the next locker gets it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace linuxhost {

enum class MutexWait {
    Acquired,
    Abandoned,  // acquired; the previous owner ended without releasing it
    TimedOut,
    Failed,
};

class NamedMutex {
public:
    // Opens the mutex of that name, creating it when it does not exist yet. Null on failure,
    // with the Windows error number in `error` when given.
    static std::shared_ptr<NamedMutex> Open(const std::string& name, uint32_t* error = nullptr);
    // Removes the name (tests); holders keep working on their mapping.
    static void Unlink(const std::string& name);
    // The shm object name used for `name`.
    static std::string SegmentName(const std::string& name);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeout` (zero: a single try). The owning thread may lock again.
    MutexWait Lock(std::chrono::milliseconds timeout);
    // errno of the last Failed wait.
    int LastError() const { return m_nLastErrno; }
    void Unlock();
    const std::string& Name() const { return m_sName; }

private:
    struct Segment;
    NamedMutex(std::string name, Segment* segment);

    std::string m_sName;
    Segment* m_pSegment;  // mapping owned by this object (munmap in the destructor)
    int m_nLastErrno = 0;
};

}  // namespace linuxhost
