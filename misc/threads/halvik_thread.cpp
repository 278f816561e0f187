#include "misc/threads/halvik_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "misc/base/loghook.h"
#include "platform/threads/native_thread.h"
#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_names.h"
#include "platform/threads/thread_priority.h"

// Shared by the object and its thread; the thread holds it until its very last step, so the
// object may be gone (its exit action may even delete it) while waiters still see the end.
struct Thread::Control {
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_nThreadId = 0;
    bool m_bIdKnown = false;
    bool m_bEnded = false;
    uint32_t m_nSuspendCount = 0;
};

namespace {

constexpr int32_t kErrorInvalidHandle = 6;

std::mutex g_sinkMutex;
ThreadDiagnostics::Sink g_sink;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void Report(int level, const std::string& text)
{
    ThreadDiagnostics::Sink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(level, text);
        return;
    }
    switch (level) {
    case 0: MISC_LOG_ERROR("%s", text.c_str()); break;
    case 1: MISC_LOG_WARNING("%s", text.c_str()); break;
    default: MISC_LOG_INFO("%s", text.c_str()); break;
    }
}

struct StartArguments {
    Thread* m_pThread;
    std::shared_ptr<Thread::Control> m_pControl;
};

size_t StackSize()
{
#if defined(HALVIK_SANITIZED)
    // Sanitizers make frames larger; the reservation grows with them.
    constexpr size_t kSize = Thread::kStackReservation * 4;
#else
    constexpr size_t kSize = Thread::kStackReservation;
#endif
    return std::max<size_t>(kSize, linuxhost::MinimumThreadStackSize());
}

}  // namespace

namespace ThreadDiagnostics {

void SetSink(Sink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace ThreadDiagnostics

Thread::Thread(const char* threadName)
{
    const char* text = threadName && *threadName ? threadName : typeid(Thread).name();
    std::snprintf(name, sizeof name, "%s", text);
}

Thread::~Thread()
{
    Stop(false);
    // The thread gives up its handle before its exit action runs; the object must outlive that
    // action too, unless the action itself is what destroys the object.
    std::shared_ptr<Control> last;
    {
        std::lock_guard lock(handleLock);
        last = std::move(lastStarted);
    }
    if (!last)
        return;
    std::unique_lock lock(last->m_mutex);
    if (last->m_nThreadId != linuxhost::CurrentThreadId())
        last->m_changed.wait(lock, [&] { return last->m_bEnded; });
}

void Thread::Release()
{
    delete this;
}

std::function<void()> Thread::GetExitAction()
{
    return [] {};
}

void Thread::AfterStep() {}
void Thread::OnThreadStart() {}
void Thread::OnThreadExit() {}

bool Thread::Run()
{
    while (!stopRequested.load()) {
        WaitWhileSuspended();
        if (stopRequested.load())
            break;
        activityEvent.Set();
        if (!Step())
            break;
        AfterStep();
    }
    return false;
}

void Thread::WaitWhileSuspended()
{
    std::shared_ptr<Control> control = CurrentHandle();
    if (!control)
        return;
    std::unique_lock lock(control->m_mutex);
    control->m_changed.wait(lock, [&] { return control->m_nSuspendCount == 0; });
}

bool Thread::IsRunning() const
{
    return CurrentHandle() != nullptr;
}

std::shared_ptr<Thread::Control> Thread::CurrentHandle() const
{
    std::lock_guard lock(handleLock);
    return handle;
}

bool Thread::Start(uint32_t flags, const char* threadName)
{
    std::lock_guard lock(handleLock);
    // One thread per object at a time. A refused start leaves the running thread alone: its name,
    // and a stop already asked of it, stay as they are.
    if (handle)
        return false;
    if (threadName && *threadName)
        std::snprintf(name, sizeof name, "%s", threadName);
    stopRequested.exchange(false);
    auto control = std::make_shared<Control>();
    control->m_nSuspendCount = (flags & kCreateSuspended) ? 1 : 0;

    auto arguments = std::make_unique<StartArguments>(StartArguments{this, control});
    const int result = linuxhost::StartDetachedThread(StackSize(), &Thread::ThreadProcedure, arguments.get());
    if (result != 0) {
        lastErrno = result;
        lastDosError = result == EAGAIN ? 8 /* not enough memory */ : result;
        return false;
    }
    static_cast<void>(arguments.release());  // the thread owns them now
    handle = control;
    lastStarted = control;
    // There is no dynamic priority boost to switch on: the scheduler has none to turn off.
    std::unique_lock wait(control->m_mutex);
    control->m_changed.wait(wait, [&] { return control->m_bIdKnown; });
    threadId = control->m_nThreadId;
    return true;
}

void* Thread::ThreadProcedure(void* argument)
{
    // A stack overflow on this thread still gets its crash report.
    const linuxhost::AlternateSignalStack signalStack;
    std::unique_ptr<StartArguments> arguments(static_cast<StartArguments*>(argument));
    Thread* self = arguments->m_pThread;
    std::shared_ptr<Control> control = arguments->m_pControl;
    {
        std::unique_lock lock(control->m_mutex);
        control->m_nThreadId = linuxhost::CurrentThreadId();
        control->m_bIdKnown = true;
        control->m_changed.notify_all();
        control->m_changed.wait(lock, [&] { return control->m_nSuspendCount == 0; });
    }
    if (self->name[0] != '\0')
        SetThreadName(static_cast<uint32_t>(-1), self->name);
    self->OnThreadStart();
    std::function<void()> exitAction = self->GetExitAction();
    // No application module state to make current here: the body runs as it is.
    const bool result = self->Run();
    self->OnThreadExit();
    {
        std::lock_guard lock(self->handleLock);
        if (self->handle == control)
            self->handle.reset();
    }
    if (exitAction)
        exitAction();
    {
        std::lock_guard lock(control->m_mutex);
        control->m_bEnded = true;
    }
    control->m_changed.notify_all();
    return reinterpret_cast<void*>(static_cast<intptr_t>(result ? 1 : 0));
}

uint32_t Thread::Resume()
{
    std::shared_ptr<Control> control = CurrentHandle();
    if (!control) {
        errno = EBADF;
        return kResumeFailed;
    }
    uint32_t previous;
    {
        std::lock_guard lock(control->m_mutex);
        previous = control->m_nSuspendCount;
        if (control->m_nSuspendCount > 0)
            --control->m_nSuspendCount;
    }
    control->m_changed.notify_all();
    if (previous >= 2)
        Report(2, Format("Resume (%04u) by %04u. Thread hasn't been resumed. Just decreased suspend count=%u",
                         threadId.load(), linuxhost::CurrentThreadId(), previous - 1));
    return previous;
}

uint32_t Thread::Suspend()
{
    std::shared_ptr<Control> control = CurrentHandle();
    if (!control)
        return kResumeFailed;
    std::lock_guard lock(control->m_mutex);
    return ++control->m_nSuspendCount;
}

bool Thread::SetPriority(int priority)
{
    std::shared_ptr<Control> control = CurrentHandle();
    if (!control)
        return false;
    if (linuxhost::SetThreadPriorityOf(threadId.load(), priority))
        return true;
    // Raising a priority needs rights the process may not have; the thread runs on unchanged.
    Report(1, Format("[THREAD] Priority %d refused for thread '%s' (%04u), errno=%d", priority, name,
                     threadId.load(), errno));
    return false;
}

bool Thread::Stop(bool force)
{
    if (!CurrentHandle())
        return false;
    stopRequested.exchange(true);
    uint32_t count = Resume();
    if (count == kResumeFailed) {
        Report(1, Format("Resume thread error (first attempt) (%04u) GetLastError=%d", threadId.load(),
                         kErrorInvalidHandle));
    } else if (count >= 2) {
        Report(1, Format("Thread (%04u) has being suspended %u times. Forced wake up.", threadId.load(), count));
        do {
            count = Resume();
        } while (count != kResumeFailed && count > 1);
        if (count == kResumeFailed)
            Report(1, Format("Resume thread error (next attempts) (%04u) GetLastError=%d", threadId.load(),
                             kErrorInvalidHandle));
    }
    if (linuxhost::CurrentThreadId() != threadId.load())
        WaitForEnd(force);
    return true;
}

void Thread::WaitForEnd(bool force)
{
    std::shared_ptr<Control> control = CurrentHandle();
    if (!control)
        return;
    std::unique_lock lock(control->m_mutex);
    auto ended = [&] { return control->m_bEnded; };
    if (force) {
        for (int round = 0; round < m_waitTimings.m_nForceRounds; ++round)
            if (control->m_changed.wait_for(lock, m_waitTimings.m_forcePoll, ended))
                return;
        lock.unlock();
        // No thread can be killed from outside here: stop waiting and leave it running detached.
        Report(0, Format("Abnormal thread %s (%04u) termination by thread %04u", name, threadId.load(),
                         linuxhost::CurrentThreadId()));
        std::lock_guard handleGuard(handleLock);
        if (handle == control)
            handle.reset();
        if (lastStarted == control)
            lastStarted.reset();
        return;
    }
    for (int timeouts = 0; !control->m_changed.wait_for(lock, m_waitTimings.m_idleWait, ended);) {
        ++timeouts;
        if (timeouts % m_waitTimings.m_nWarnEvery == 0) {
            lock.unlock();
            Report(1, Format("Thread '%s' (%04u) is not stopped (possible deadlock), attempt=%d", name,
                             threadId.load(), timeouts));
            lock.lock();
        }
    }
}
