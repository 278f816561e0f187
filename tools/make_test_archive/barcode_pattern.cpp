/*
 * Draws test pictures in planar YUV with half-size chroma, where a band of black and white blocks
 * at the top carries the frame number in binary. Below it come a readable stamp and a flat colour
 * that depends on the camera. ParseSize reads picture sizes and holds them to even numbers, which
 * the halved chroma planes need.
 */
#include "barcode_pattern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive_writer/picture_payloads.h"

namespace barcode_pattern {

// Planes are luma, then the two chroma planes at half width and height. Line sizes are the byte
// steps between rows and may exceed the width; the padding is not written.
void DrawPicture(uint32_t number, int camera, int64_t utcMs, int width, int height, uint8_t* const planes[3],
                 const int lineSizes[3]) {
    // Runs from 48 for camera 0 to 160 for camera 7, then repeats, so it stays clear of the band's
    // 0 and 255.
    const uint8_t background = static_cast<uint8_t>(48 + 16 * (camera % 8));
    int bandRows = 0;
    while (bandRows < height && InBand(bandRows, width)) ++bandRows;
    // One band row, built once: the blocks, then grey.
    std::vector<uint8_t> bandRow(static_cast<std::size_t>(width), 128);
    for (int x = 0; x < width; ++x) {
        const int bit = BlockOf(x, width);
        // Block 0 holds the lowest bit: number 5 makes blocks 0 and 2 white and block 1 black.
        if (bit < kBits) bandRow[static_cast<std::size_t>(x)] = (number >> bit) & 1 ? 255 : 0;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = planes[0] + static_cast<std::ptrdiff_t>(y) * lineSizes[0];
        if (y < bandRows)
            std::memcpy(row, bandRow.data(), bandRow.size());
        else
            std::memset(row, background, static_cast<std::size_t>(width));
    }
    // The stamp, scaled up by whole steps, just below the band.
    const std::vector<uint8_t> stamp =
        archive_writer::StampedPicture(archive_writer::StampDigits(camera, utcMs));
    // A width of 1920 gives 4; below 960 the stamp keeps its own size.
    const int scale = std::max(1, width / 480);
    const int top = bandRows + 8;
    // A stamp that does not fit is left out whole rather than cut off.
    if (top + archive_writer::kStampHeight * scale <= height && archive_writer::kStampWidth * scale <= width) {
        for (int y = 0; y < archive_writer::kStampHeight * scale; ++y) {
            uint8_t* row = planes[0] + static_cast<std::ptrdiff_t>(top + y) * lineSizes[0];
            const uint8_t* from = stamp.data() + static_cast<std::size_t>(y / scale) * archive_writer::kStampWidth;
            for (int x = 0; x < archive_writer::kStampWidth * scale; ++x) row[x] = from[x / scale];
        }
    }
    // Neutral chroma over the band, so that the band reads the same after a trip through RGB.
    const uint8_t tint[2] = {static_cast<uint8_t>(128 + (camera * 37) % 64 - 32),
                             static_cast<uint8_t>(128 + (camera * 53) % 64 - 32)};
    // For camera 1 the tints are 128 + 37 - 32 = 133 and 128 + 53 - 32 = 149.
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y) {
            // Chroma row y covers luma rows 2y and 2y + 1, so a row that only half overlaps the
            // band is neutral too.
            const bool band = y * 2 < bandRows;
            std::memset(planes[plane] + static_cast<std::ptrdiff_t>(y) * lineSizes[plane], band ? 128 : tint[plane - 1],
                        static_cast<std::size_t>(width / 2));
        }
}

bool ParseSize(const std::string& text, int& width, int& height) {
    int w = 0, h = 0;
    char end = 0;
    // The extra %c catches trailing text: "640x480" fills two fields and passes, "640x480p" fills
    // three and fails.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &end) != 2) return false;
    if (w < 160 || h < 32 || w % 2 || h % 2 || w > 8192 || h > 8192) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace barcode_pattern
