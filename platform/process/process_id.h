#pragma once
// The id of this process, as the logs and crash reports show it.
#include <cstdint>

namespace linuxhost {

uint32_t CurrentProcessId();

}  // namespace linuxhost
