/*
 * Expresses Windows-style priorities as nice values. A thread's priority is its nice offset from
 * the main thread, so reading and setting both start from the main thread's value.
 */
#include "platform/threads/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/threads/thread_id.h"

namespace linuxhost {

namespace {
// Nice of one kernel task; 0 when it cannot be read.
int NiceOf(pid_t id) {
    // A nice value of -1 is valid, so only errno can reveal a failure, and it must be cleared
    // first.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
    return errno ? 0 : nice;
}
}  // namespace

uint32_t GetProcessPriorityClass() {
    const int nice = NiceOf(getpid());  // the main thread's nice stands for the process
    if (nice >= 15) return 0x40;
    if (nice >= 5) return 0x4000;
    if (nice > -3) return 0x20;
    if (nice > -8) return 0x8000;
    if (nice > -15) return 0x80;
    return 0x100;
}

int NiceOffsetOfThreadPriority(int32_t priority) {
    if (priority <= -15) return 19;
    if (priority >= 15) return -10;
    switch (priority) {
        case -2: return 4;
        case -1: return 2;
        case 1: return -2;
        case 2: return -4;
        default: return 0;
    }
}

// Uses ranges because clamping can shrink an offset: at process nice 10, priority -15 asks for 29,
// gets 19, and the offset 9 still reads back as -15.
int32_t ThreadPriorityOfNiceOffset(int offset) {
    if (offset <= -8) return 15;
    if (offset <= -3) return 2;
    if (offset < 0) return 1;
    if (offset == 0) return 0;
    if (offset <= 2) return -1;
    if (offset <= 6) return -2;
    return -15;
}

int32_t GetThreadPriorityOf(uint32_t threadId) {
    if (threadId == static_cast<uint32_t>(-1)) threadId = CurrentThreadId();
    return ThreadPriorityOfNiceOffset(NiceOf(static_cast<pid_t>(threadId)) - NiceOf(getpid()));
}

bool SetThreadPriorityOf(uint32_t threadId, int32_t priority) {
    if (threadId == static_cast<uint32_t>(-1)) threadId = CurrentThreadId();
    // Lowering a nice value usually needs a privilege, so raising a priority may return false.
    const int target = std::clamp(NiceOf(getpid()) + NiceOffsetOfThreadPriority(priority), -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), target) == 0;
}

}  // namespace linuxhost
