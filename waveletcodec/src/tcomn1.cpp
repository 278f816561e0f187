/*
 * Feeds the finest two-dimensional level with the caller's 8-bit samples. BeginEncode comes first
 * in a pass: it sets the plane pointer, or returns 0 when there is none. InputRow then goes
 * through CentredSourceRow to SourceRow, which in chroma mode 0x50 writes its averages back into
 * the caller's buffer.
 */
#include "tcomn1.h"

#include <algorithm>

#include "tvideo.h"

namespace kelp {

int TComN1::BeginEncode(const TPlanes* planes)
{
    ResetStats();
    plane = nullptr;
    if (planes == nullptr)
        return 0;
    if (planes->flags & 0x60u) {
        plane = planes->plane[0];
        if (plane == nullptr)
            return 0;
        if (planeIndex == 1)
            plane += 2 * static_cast<ptrdiff_t>(rowStride);
        return 1;
    }
    plane = planes->plane[planeIndex];
    return plane != nullptr ? 1 : 0;
}

void TComN1::SetQuality(unsigned q)
{
    // The scale doubles per level and once more for chroma: q 100 at levelFromTop 2 gives 400 >> 6
    // = 6 for plane 0, 800 >> 6 = 12 for the others.
    const unsigned t = static_cast<unsigned>(levelFromTop) + (planeIndex != 0 ? 1u : 0u);
    qualityOffset = static_cast<int32_t>(std::min<uint64_t>(128, (static_cast<uint64_t>(q) << t) >> 6));
}

bool TComN1::HalvesChromaRows() const { return video->chromaMode == 0x50 && planeIndex != 0; }

int32_t TComN1::SourceStride() const { return rowStride * (HalvesChromaRows() ? 2 : 1); }

// Each row pair is averaged into its even row just before its first use (once per
// pass), and the level reads the even rows.
const uint8_t* TComN1::SourceRow(int32_t r, int32_t width)
{
    uint8_t* row = plane + static_cast<ptrdiff_t>(r) * SourceStride();
    if (HalvesChromaRows()) {
        // SourceStride is virtual and already doubled here, so half of it reaches the paired row
        // in derived levels too.
        const uint8_t* odd = row + SourceStride() / 2;
        for (int32_t x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>((row[x] + odd[x] + 1) >> 1);
    }
    return row;
}

int16_t* TComN1::CentredSourceRow(int32_t r, int32_t width)
{
    const uint8_t* src = SourceRow(r, width);
    int16_t* x = LineBuf(0);
    for (int32_t i = 0; i < width; ++i)
        x[i] = static_cast<int16_t>(src[i] - 128);
    return x;
}

const int16_t* TComN1::InputRow(int32_t r) { return CentredSourceRow(r, inputWidth); }

}  // namespace kelp
