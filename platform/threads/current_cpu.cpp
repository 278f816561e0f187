/*
 * Passes on what sched_getcpu reports, including its -1 on failure.
 */
#include "platform/threads/current_cpu.h"

#include <sched.h>

namespace linuxhost {

int CurrentProcessorNumber() { return ::sched_getcpu(); }

}  // namespace linuxhost
