#pragma once
// Copies for pixels that this core will not read back soon: streaming stores write them past the
// caches, so a large picture neither evicts what the caller works on nor pays for reading its
// destination in first.
#include <cstddef>
#include <cstdint>

namespace linuxhost {

void StreamBytes(uint8_t* out, const uint8_t* in, std::size_t length);

// Orders the streamed bytes before whatever hands them to another thread.
void StreamFence();

}  // namespace linuxhost
