#pragma once
// The one writer thread of the process: writes every registered channel's queue in batches.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "misc/threads/halvik_thread.h"
#include "log/halviklogger.h"
#include "processglobals/external_singletones.h"

namespace HalvikLog {

class LogWriter : public Thread,
                  public ExternalSingletones::ISingletone,
                  public std::enable_shared_from_this<LogWriter> {
public:
    explicit LogWriter(int32_t flushPeriod);
    ~LogWriter() override;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // startThread false: the caller drives Step itself (tests).
    void Register(const std::shared_ptr<CDebug::Impl>& channel, bool startThread = true);
    void Unregister(const CDebug::Impl* channel);

    // One pass over the channels and the wait after it; false when no channel remains.
    bool Step() override;
    void OnThreadStart() override;

    std::size_t ChannelCount();
    bool LowSpace() const { return m_bLowSpace.load(); }
    // Pause after a pass that met low disk space.
    void SetLowSpaceWait(int32_t milliseconds) { m_nLowSpaceWait = milliseconds; }

private:
    void StartThread();
    void FlushChannel(CDebug::Impl& channel, int32_t& wait);

    std::vector<std::shared_ptr<CDebug::Impl>> m_channels;
    int32_t m_nFlushPeriod;
    int32_t m_nLowSpaceWait = 3000;
    std::atomic<bool> m_bLowSpace{false};
    std::mutex m_lock;
    std::condition_variable m_wakeUp;
    bool m_bEnding = true;  // no thread runs or the running one is about to end; guarded by m_lock
    std::mutex m_startLock;  // serialises restarts
    std::recursive_mutex m_passLock;  // held while a pass flushes its channels
};

// The process's writer (the named singleton "MainLoggerStructLogWriter").
std::shared_ptr<LogWriter> GetWriter(int32_t flushPeriod);

}  // namespace HalvikLog
