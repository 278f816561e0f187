#pragma once
// The kernel's id of a thread, as the logs, crash reports and thread tables show it.
#include <cstdint>

namespace linuxhost {

// Kernel id of the calling thread (gettid); differs from the process id on every thread but the first.
uint32_t CurrentThreadId();

}  // namespace linuxhost
