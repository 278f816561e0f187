#pragma once
// Pictures that carry their own frame number: the top 60/1920 of the picture's width in rows holds
// 16 blocks, each 100/1920 of the width, black for a 0 bit and white for a 1, least significant bit
// first; the rest of that band is mid grey (128), and its chroma neutral. ffmpeg draws the same
// band with geq (tests/support/make_barcode_clip.sh) and tools/read_barcode.py reads both.
#include <cstdint>
#include <string>

namespace barcode_pattern {

constexpr int kBits = 16;

// Whether picture row y lies in the band of a picture `width` wide.
inline bool InBand(int y, int width) { return int64_t{y} * 1920 < int64_t{60} * width; }
// The bit a column shows; kBits and more for the grey rest of the band.
inline int BlockOf(int x, int width) { return static_cast<int>(int64_t{x} * 1920 / (int64_t{100} * width)); }

// The number a picture shows: frames counted in steps of `stepMs` from `originMs`, modulo 2^16.
inline uint32_t FrameNumber(int64_t utcMs, int64_t originMs, int stepMs) {
    return static_cast<uint32_t>(((utcMs - originMs) / stepMs) & 0xFFFF);
}

// Draws one 4:2:0 picture: the band with `number`, below it a background tinted per camera with
// the camera and the frame's local time stamped in digits (for people looking at it).
void DrawPicture(uint32_t number, int camera, int64_t utcMs, int width, int height, uint8_t* const planes[3],
                 const int lineSizes[3]);

// "WxH" with both even and the width at least 160, the height at least 32; false otherwise.
bool ParseSize(const std::string& text, int& width, int& height);

}  // namespace barcode_pattern
