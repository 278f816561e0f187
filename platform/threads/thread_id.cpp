/*
 * Obtains the kernel's thread id through the raw gettid system call.
 */
#include "platform/threads/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace linuxhost {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace linuxhost
