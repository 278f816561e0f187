#pragma once
// The wavelet codec wrapper shared by the three generations (3.5, 6.5 and 7.1).
#include <cstdint>

namespace wavelet {

class Wavelet {
public:
    virtual ~Wavelet() = default;
    // Decodes `frame` into the planes of `picture` (null: the stream state only). Returns
    // (height << 16) | width of the picture produced, or 0.
    virtual int Decode(const uint8_t* frame, uint8_t* picture, int reduction) = 0;
    // Encodes the planar picture into `output`; the frame length with its trailer, or 0.
    virtual int Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) = 0;
    virtual int GetLevels() = 0;
};

}  // namespace wavelet
