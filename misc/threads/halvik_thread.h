#pragma once
// A named system thread that runs a subclass's work step in a loop until the step says it is
// done or a stop is requested.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "misc/threads/platform_event.h"

namespace PlatformMfc::ThreadContext {

class CiclicObject {
public:
    virtual ~CiclicObject() = default;
    virtual bool Run() = 0;
};

}  // namespace PlatformMfc::ThreadContext

class Thread : public PlatformMfc::ThreadContext::CiclicObject {
public:
    // Windows creation flag honoured by Start: the thread waits for Resume before it runs.
    static constexpr uint32_t kCreateSuspended = 0x00000004;
    static constexpr size_t kStackReservation = 0x40000;
    static constexpr uint32_t kResumeFailed = 0xFFFFFFFFu;

    // A null or empty name gives the type name of Thread; at most 63 characters are kept.
    explicit Thread(const char* name = nullptr);
    // Stops without force. A subclass must stop the thread in its own destructor: its Step cannot
    // run once its part of the object is gone.
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The step loop; a subclass may replace it.
    bool Run() override;
    // Destroys the object.
    virtual void Release();
    // Runs last on the thread, after OnThreadExit; the default does nothing.
    virtual std::function<void()> GetExitAction();
    // One unit of work; false ends the loop.
    virtual bool Step() = 0;
    virtual void AfterStep();
    virtual void OnThreadStart();
    virtual void OnThreadExit();

    // Starts the thread; a non-empty name replaces the stored one. False when the thread cannot be
    // created (or one is already running for this object).
    bool Start(uint32_t flags = 0, const char* name = nullptr);
    // Asks the thread to end and, unless called from the thread itself, waits for it. With force
    // the wait gives up after about 10 s: the error is logged and the thread is left running,
    // detached (there is no forced termination). False when no thread exists.
    bool Stop(bool force = false);
    // Resumes once; the previous suspend count, or kResumeFailed when no thread exists.
    uint32_t Resume();
    // Adds one suspension; the thread pauses before its next step until resumed as many times.
    // The new suspend count, or kResumeFailed when no thread exists.
    uint32_t Suspend();
    // A Windows thread priority (-15..15); false when no thread exists or the system refuses it.
    bool SetPriority(int priority);

    uint32_t GetThreadId() const { return threadId.load(); }
    const char* GetName() const { return name; }
    bool IsRunning() const;

    struct Control;

protected:
    // How long Stop waits; tests shorten them.
    struct WaitTimings {
        std::chrono::milliseconds m_forcePoll{10};
        int m_nForceRounds = 1000;
        std::chrono::milliseconds m_idleWait{100};
        int m_nWarnEvery = 100;
    };
    WaitTimings m_waitTimings;

    std::atomic<uint32_t> threadId{0};
    std::atomic<bool> stopRequested{false};
    Platform::Event activityEvent{false, true};
    int32_t lastDosError = 0;
    int32_t lastErrno = 0;
    char name[64] = {};

private:
    static void* ThreadProcedure(void* argument);
    void WaitWhileSuspended();
    std::shared_ptr<Control> CurrentHandle() const;
    void WaitForEnd(bool force);

    mutable std::recursive_timed_mutex handleLock;
    std::shared_ptr<Control> handle;  // null: no thread
    std::shared_ptr<Control> lastStarted;  // until its thread has completely ended
};

// Where Thread's own diagnostics go: the main log channel unless replaced (tests capture them).
// level: 0 error, 1 warning, 2 information.
namespace ThreadDiagnostics {
using Sink = std::function<void(int level, const std::string& text)>;
void SetSink(Sink sink);
}  // namespace ThreadDiagnostics
