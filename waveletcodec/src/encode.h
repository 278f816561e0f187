#pragma once
// The encoder's entry with an output capacity.

#include <cstddef>
#include <cstdint>

#include "kelplib3.h"

namespace kelp {

class TVideo;

// Largest frame the stream can give: the frame header, 4 bytes for every coefficient
// of the three planes with a margin of 4 rows and columns, and 64 KB for the chunk
// headers and code descriptions. Raw streams give their plane bytes.
uint64_t WorstCaseFrameBytes(const TVideo& v);

// Encodes into frame[0, capacity). Returns the frame size, or 0 when a call argument is
// missing or the frame would not fit (nothing is written past capacity; the reference
// store is then left as it was).
uint32_t EncodeFrame(TVideo& v, uint8_t** planes, uint8_t* frame, size_t capacity, unsigned q, uint32_t threshold,
                     KelpCallback callback);

}  // namespace kelp
