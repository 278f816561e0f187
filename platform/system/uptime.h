#pragma once
// How long the machine has been up, suspended time included.
#include <cstdint>

namespace linuxhost {

uint64_t MillisecondsSinceBoot();

}  // namespace linuxhost
