/*
 * Closes the gaps between rows and planes inside one buffer, luma first and then both chroma
 * planes.
 */
#include "compress_1/src/packplanes.h"

#include <cstring>
#include <initializer_list>

namespace codec {

void PackPlanes(uint8_t* buffer, uint32_t pitch, uint32_t fullHeight, uint32_t width, uint32_t height,
                ChromaMode mode) {
    if (!buffer || width == 0 || height == 0) return;
    // memmove: with a pitch equal to the width the rows overlap themselves.
    for (uint32_t row = 1; row < height; ++row)
        std::memmove(buffer + static_cast<size_t>(row) * width, buffer + static_cast<size_t>(row) * pitch, width);
    if (mode == ChromaMode::LumaOnly) return;

    const size_t lumaFull = static_cast<size_t>(pitch) * fullHeight;
    const size_t firstChroma = lumaFull;
    const size_t secondChroma = mode == ChromaMode::Chroma420 ? lumaFull * 5 / 4 : lumaFull * 3 / 2;
    const uint32_t rows = mode == ChromaMode::Chroma420 ? height / 2 : height;
    const uint32_t rowLength = width / 2;
    const size_t chromaPitch = pitch / 2;
    // Pitch 8, full height 4 and a 4x2 picture in 4:2:0: chroma is read from 32 and 40 and written
    // to 8 and 10, ending at 12. Writing front to back keeps unread rows intact.
    size_t out = static_cast<size_t>(width) * height;
    for (const size_t plane : {firstChroma, secondChroma}) {
        for (uint32_t row = 0; row < rows; ++row, out += rowLength)
            std::memmove(buffer + out, buffer + plane + row * chromaPitch, rowLength);
    }
}

}  // namespace codec
