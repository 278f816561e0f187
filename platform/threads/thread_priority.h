#pragma once
// Windows priority numbers over nice values. A process priority class is the nice value of the
// process; a thread priority is the thread's nice value relative to the process.
#include <cstdint>

namespace linuxhost {

// Priority class numbers (0x20 NORMAL, 0x40 IDLE, 0x80 HIGH, 0x100 REALTIME, 0x4000 BELOW_NORMAL,
// 0x8000 ABOVE_NORMAL).
uint32_t GetProcessPriorityClass();
// Thread priority numbers (-15 IDLE, -2 LOWEST, -1 BELOW_NORMAL, 0 NORMAL, 1 ABOVE_NORMAL,
// 2 HIGHEST, 15 TIME_CRITICAL) of a thread of this process (kernel id; (uint32_t)-1 the calling thread).
int32_t GetThreadPriorityOf(uint32_t threadId);
// setpriority on the thread; false when the system refuses (raising priority needs rights).
bool SetThreadPriorityOf(uint32_t threadId, int32_t priority);

// The nice offset a thread priority number stands for, and back.
int NiceOffsetOfThreadPriority(int32_t priority);
int32_t ThreadPriorityOfNiceOffset(int offset);

}  // namespace linuxhost
