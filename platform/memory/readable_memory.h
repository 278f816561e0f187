#pragma once
#include <cstddef>

namespace linuxhost {

// True when every byte of [bytes, bytes + length) can be read by this process. Asks the kernel
// to copy the range, so an unmapped or protected page gives false without any signal.
bool IsMemoryReadable(const void* bytes, std::size_t length);

}  // namespace linuxhost
