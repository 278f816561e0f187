#pragma once
// Copies of a 4:2:0 picture's three planes into one buffer that holds them one after another,
// taking every n-th pixel when the destination is smaller.
#include <cstdint>

#include <QSize>

namespace render {

// planes/pitches: Y and the two chroma planes in the order the destination wants them; a null
// plane fills its destination plane with 128. destination: plane 0 with `pitch` and `rows`, then
// each chroma plane at half pitch and half rows (rounded half up). `target` must not exceed
// `source` in either dimension; the steps are the whole quotients source / target.
void CopyPlanes(const uint8_t* const planes[3], const int pitches[3], const QSize& source, uint8_t* destination,
                int pitch, int rows, const QSize& target);

}  // namespace render
