#pragma once
// Copies for pixels that this core will not read back soon: streaming stores write them past the
// caches, so a large picture neither evicts what the caller works on nor pays for reading its
// destination in first.
#include <cstddef>
#include <cstdint>

namespace linuxhost {

// A copy of at least this many bytes would push out most of what a core had cached (half of the
// second-level cache of the machines we run on): pictures that large go past the caches.
constexpr std::size_t kStreamCopyBytes = 512 * 1024;

void StreamBytes(uint8_t* out, const uint8_t* in, std::size_t length);

// Orders the streamed bytes before whatever hands them to another thread.
void StreamFence();

}  // namespace linuxhost
