#pragma once
// Change masks of a delta frame: plane 0's from the thumbnails, the chroma planes'
// derived from plane 0's.

#include <cstdint>

namespace kelp {

class TVideo;

// Fills plane 0's mask (0x0F everywhere for a key frame). Returns 1 when a delta frame
// is worthwhile.
int MakeLumaMask(TVideo& v, bool keyFrame, uint32_t threshold);

// Mask byte (X, Y) of plane p is the OR of the plane-0 bytes it covers.
void DeriveChromaMask(TVideo& v, int p);

}  // namespace kelp
