#pragma once
// YCbCr 4:2:0 (video range, BT.601) to 32-bit B,G,R,255 pixels, each chroma sample serving the
// 2x2 luma block above it.
#include <cstdint>

namespace filters {

// planes: Y, Cb, Cr with their row strides; w x h luma pixels; chroma column x/2 and row y/2,
// kept inside w/2 x h/2. Throws std::runtime_error "Error converting YUV to RGB" for a missing
// plane or buffer or a non-positive size.
void ConvertYuv(const uint8_t* const planes[3], const int strides[3], int w, int h, uint8_t* buffer, int pitch);

}  // namespace filters
