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
    const unsigned t = static_cast<unsigned>(levelFromTop) + (planeIndex != 0 ? 1u : 0u);
    qualityOffset = static_cast<int32_t>(std::min<uint64_t>(128, (static_cast<uint64_t>(q) << t) >> 6));
}

bool TComN1::HalvesChromaRows() const { return video->chromaMode == 0x50 && planeIndex != 0; }

int32_t TComN1::SourceStride() const { return rowStride * (HalvesChromaRows() ? 2 : 1); }

// Chroma mode 0x50: the caller's plane has two rows per coded row; each pair is
// averaged into its even row, which the level then reads.
void TComN1::AverageRowPairs(int32_t stride, int32_t width)
{
    for (int32_t r = 0; r < inputHeight; ++r) {
        uint8_t* even = plane + 2 * static_cast<ptrdiff_t>(r) * stride;
        const uint8_t* odd = even + stride;
        for (int32_t x = 0; x < width; ++x)
            even[x] = static_cast<uint8_t>((even[x] + odd[x] + 1) >> 1);
    }
}

const int16_t* TComN1::InputRow(int32_t y, int16_t* tmp)
{
    const uint8_t* src = plane + static_cast<ptrdiff_t>(y) * SourceStride();
    for (int32_t x = 0; x < inputWidth; ++x)
        tmp[x] = static_cast<int16_t>(src[x] - 128);
    return tmp;
}

void TComN1::ForwardLevel()
{
    if (HalvesChromaRows())
        AverageRowPairs(rowStride, inputWidth);
    Forward2D();
    QuantiseBands();
}

}  // namespace kelp
