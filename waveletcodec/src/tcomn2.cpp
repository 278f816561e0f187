#include "tcomn2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "band_quant.h"
#include "lift53.h"
#include "lift53_simd.h"
#include "tvideo.h"

namespace kelp {
namespace {

int32_t RoundUp64(int64_t v) { return static_cast<int32_t>((v + 63) & ~int64_t{63}); }

}  // namespace

TComN2::TComN2(TVideo* owner, int plane, int fromTop, int32_t width, TLevelSize size)
    : TComN1(owner, plane, fromTop, 0, size, TQuantKind::Fine, {}), planeWidth(width)
{
}

bool TComN2::Allocate()
{
    m_lineCount = 4;
    m_lineWidth = planeWidth;
    if (!TComN1::Allocate())
        return false;
    m_extraRing.reset(new (std::nothrow) int16_t[8 * static_cast<size_t>(ExtraStride())]());
    return m_extraRing != nullptr;
}

bool TComN2::AllocateKept()
{
    if (!TComN1::AllocateKept())
        return false;
    m_keptExtra.reset(new (std::nothrow) int16_t[static_cast<size_t>(ExtraStride()) * std::max(inputHeight, 1)]());
    return m_keptExtra != nullptr;
}

void TComN2::DropKept()
{
    m_keptExtra.reset();
    TComN1::DropKept();
}

int32_t TComN2::AssignStore(int32_t offset, int32_t mask)
{
    bandOffset = offset;
    maskOffset = mask;
    extraOffset = offset + 3 * bandSize / 4;
    return extraOffset + RoundUp64(static_cast<int64_t>(BandWidth()) * (BandHeight() + 4));
}

int TComN2::BeginEncode(const TPlanes* planes)
{
    std::memset(extraStats, 0, sizeof(extraStats));
    return TComN1::BeginEncode(planes);
}

void TComN2::SetQuality(unsigned q)
{
    TComN1::SetQuality(q);
    const unsigned t = static_cast<unsigned>(levelFromTop) + (planeIndex != 0 ? 1u : 0u);
    extraQualityOffset = static_cast<int32_t>(std::min<uint64_t>(128, (static_cast<uint64_t>(q) << t) >> 3));
}

// The extra statistics count only the groups that are coded (whole groups of four rows),
// so the model is given exactly those coefficients.
void TComN2::BuildModels()
{
    BuildModel(0, stats, static_cast<uint32_t>(PaddedWidth()), 3u * static_cast<uint32_t>(PaddedHeight()));
    BuildModel(0, extraStats, static_cast<uint32_t>(inputWidth), 4u * static_cast<uint32_t>(CodedGroups()));
}

int32_t TComN2::SourceStride() const { return 2 * rowStride * (HalvesChromaRows() ? 2 : 1); }

uint32_t TComN2::ExtraWord(const uint8_t* store, int g, int c) const
{
    uint32_t w;
    std::memcpy(&w, store + 4 * (static_cast<size_t>(extraOffset) + static_cast<size_t>(g) * inputWidth + c), 4);
    return w;
}

// Horizontal split of source row r: the high half goes to the extra band (a group
// of four rows at a time), the low half is the row of the two-dimensional step.
const int16_t* TComN2::InputRow(int32_t r)
{
    const int16_t* x = CentredSourceRow(r, planeWidth);
    int16_t* low = LineBuf(1);
    int16_t* high = ExtraRow(r);
    LiftForwardLine(x, planeWidth, low, high, inputWidth, LineBuf(2));
    if (m_keptExtra)
        std::memcpy(m_keptExtra.get() + static_cast<size_t>(r) * ExtraStride(), high,
                    sizeof(int16_t) * static_cast<size_t>(inputWidth));
    if ((r & 3) == 3 || r == inputHeight - 1)
        QuantiseExtraGroup(r >> 2);
    return low;
}

// Rows past the bottom are mirrored rows, at most five back, still in the ring.
void TComN2::QuantiseExtraGroup(int32_t g)
{
    uint8_t* words = ExtraWords(video->current);
    const int16_t* rows[4];
    for (int i = 0; i < 4; ++i)
        rows[i] = ExtraRow(Reflect(4 * g + i, inputHeight));
    uint32_t seen = 0, zeros = 0, ones = 0, sum = 0;
    uint32_t laneMax[4] = {0, 0, 0, 0};
    for (int32_t c = 0; c < inputWidth; ++c) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            const int16_t d = rows[i][c];
            int32_t a = d < 0 ? -static_cast<int32_t>(d) : d;
            a = std::min(a, 255);
            const uint32_t index = quantLut[a];
            word |= ((index << 1) | (d < 0 ? 1u : 0u)) << (8 * i);
            zeros += index == 0;
            ones += index == 1;
            sum += index;
            if (index < 32)
                seen |= 1u << index;
            laneMax[i] = std::max(laneMax[i], index);
        }
        std::memcpy(words + 4 * (static_cast<size_t>(g) * inputWidth + c), &word, 4);
    }
    // The rows of an incomplete last group are not coded: they must not shape the code.
    if (g >= CodedGroups())
        return;
    for (; seen != 0; seen &= seen - 1)
        ++extraStats[std::countr_zero(seen)];
    extraStats[kStatZeros] += zeros;
    extraStats[kStatOnes] += ones;
    extraStats[kStatSum] += sum;
    uint32_t folded = 0;
    for (int i = 0; i < 4; ++i)
        folded |= std::max((extraStats[kStatMax] >> (8 * i)) & 0xFFu, laneMax[i]) << (8 * i);
    extraStats[kStatMax] = folded;
}

// Row y of the extra band as values.
const int16_t* TComN2::ExtraValues(int32_t y)
{
    if (video->keepCoefficients && m_keptExtra)
        return m_keptExtra.get() + static_cast<size_t>(y) * ExtraStride();
    int16_t* d = LineBuf(2);
    const uint8_t* store = video->current;
    const int shift = 8 * (y & 3);
    for (int32_t c = 0; c < inputWidth; ++c)
        d[c] = m_dequant.values[static_cast<uint8_t>(ExtraWord(store, y >> 2, c) >> shift)];
    return d;
}

void TComN2::InverseToPlane()
{
    if (levelFromTop + 2 == static_cast<int32_t>(video->reduce)) {
        TComN1::InverseToPlane();  // the low half alone is the picture
        return;
    }
    if (plane == nullptr)
        return;
    const int32_t stride = 2 * rowStride;
    for (int32_t y = 0; y < inputHeight; ++y) {
        const int16_t* low = InverseRow();
        const int16_t* high = ExtraValues(y);
        int16_t* x = LineBuf(1);
        (video->plainDecode ? LiftInverseLine : LiftInverseLineFast)(low, high, planeWidth, x, LineBuf(3));
        WritePlaneRow(y, x, stride, planeWidth);
    }
}

}  // namespace kelp
