/*
 * Gives the process id as an unsigned 32-bit number.
 */
#include "platform/process/process_id.h"

#include <unistd.h>

namespace linuxhost {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace linuxhost
