#pragma once
// Packs a picture that a codec wrote at reduced size into the full-size layout into
// contiguous planes, in place.
#include <cstdint>

namespace codec {

enum class ChromaMode { LumaOnly, Chroma422, Chroma420 };

// The codec wrote a w x h picture with luma rows `pitch` bytes apart from 0, the first chroma
// plane's rows pitch/2 apart from pitch*fullHeight, the second's from pitch*fullHeight*5/4
// (4:2:0) or *3/2 (4:2:2). Afterwards the planes follow each other without gaps.
void PackPlanes(uint8_t* buffer, uint32_t pitch, uint32_t fullHeight, uint32_t width, uint32_t height,
                ChromaMode mode);

}  // namespace codec
