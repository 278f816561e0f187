#pragma once
// Which processors a thread may run on.
#include <cstdint>

namespace linuxhost {

// Processors online now; 0 when the system cannot tell.
uint32_t OnlineProcessorCount();
// Binds a thread of this process (kernel id; 0 the calling thread) to the processors whose bits
// are set in `mask` (processors 0..63). False with errno's value in `error` when refused.
bool SetThreadProcessorMask(uint32_t threadId, uint64_t mask, int& error);

}  // namespace linuxhost
