/*
 * Runs a plane's wavelet chain from its coarsest level and lays out that level's part of the
 * store. ForwardPlane pulls rows up through the finer levels into the low band, filling the
 * thumbnail on the way; OutputPlane lets the writing level pull rows back out of it. Both use
 * video->current and need the offsets from AssignStore.
 */
#include "tcom0.h"

#include <cstring>

#include "band_quant.h"
#include "tvideo.h"

namespace kelp {

int32_t TCom0::AssignStore(int32_t offset, int32_t)
{
    // Offsets count 4-byte words, so b / 4 words hold b mask bytes. From offset 0 with b = 64:
    // mask 0, thumbnail 16, low band 80, bands 112, next level 160.
    const int32_t b = bandSize;
    const int32_t start = RoundUp4(offset);
    maskOffset = start;
    thumbOffset = RoundUp4(static_cast<int64_t>(start) + b / 4);
    lowOffset = thumbOffset + RoundUp4(b);
    bandOffset = RoundUp4(static_cast<int64_t>(lowOffset) + b / 2);
    return next->AssignStore(bandOffset + 3 * b / 4, start);
}

int TCom0::ForwardPlane()
{
    ResetPass();
    int16_t* low = Low(video->current);
    const size_t bytes = sizeof(int16_t) * static_cast<size_t>(BandWidth());
    // Rows past BandHeight are pulled to complete the last pair of band rows, but not stored.
    for (int32_t i = 0; i < PaddedHeight(); ++i) {
        const int16_t* row = ForwardRow();
        if (i < BandHeight())
            std::memcpy(low + static_cast<ptrdiff_t>(i) * bandStride, row, bytes);
    }
    FinishForward();
    return 0;
}

// The head's input rows also make the thumbnail.
const int16_t* TCom0::InputRow(int32_t r)
{
    const int16_t* row = next->ForwardRow();
    uint8_t* thumb = Thumb(video->current) + static_cast<ptrdiff_t>(r) * ThumbStride();
    for (int32_t x = 0; x < inputWidth; ++x)
        thumb[x] = ClampToByte(row[x]);
    return row;
}

const int16_t* TCom0::LowRow(int32_t i) { return Low(video->current) + static_cast<ptrdiff_t>(i) * bandStride; }

int TCom0::OutputPlane()
{
    if (plane == nullptr)
        return 0;
    if (video->reduce == 1) {
        WriteLowBandToPlane();
        return 0;
    }
    ResetPass();
    TCom* writer = this;
    // The writer pulls its rows from the coarser levels, so they need no call here.
    while (!writer->WritesPlane())
        writer = writer->next;
    writer->InverseToPlane();
    return 0;
}

void TCom0::WriteLowBandToPlane()
{
    const int16_t* low = Low(video->current);
    const int32_t stride = rowStride / 2;
    for (int32_t y = 0; y < BandHeight(); ++y) {
        const int16_t* row = low + static_cast<ptrdiff_t>(y) * bandStride;
        uint8_t* dst = plane + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < BandWidth(); ++x)
            dst[x] = ClampToByte(row[x]);
    }
}

}  // namespace kelp
