#pragma once
// The processor the calling thread runs on right now (it may move at any moment after).

namespace linuxhost {

// Number of the processor, from 0; -1 when the system cannot tell.
int CurrentProcessorNumber();

}  // namespace linuxhost
