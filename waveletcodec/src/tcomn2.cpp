#include "tcomn2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "band_quant.h"
#include "lift53.h"
#include "tvideo.h"

namespace kelp {
namespace {

int32_t RoundUp64(int64_t v) { return static_cast<int32_t>((v + 63) & ~int64_t{63}); }

}  // namespace

TComN2::TComN2(TVideo* owner, int plane, int fromTop, int32_t width, TLevelSize size)
    : TComN1(owner, plane, fromTop, 0, size, TQuantKind::Fine, {}), planeWidth(width)
{
}

bool TComN2::AllocateKept()
{
    if (!TComN1::AllocateKept())
        return false;
    m_keptExtra.reset(new (std::nothrow) int16_t[static_cast<size_t>(ExtraStride()) * std::max(inputHeight, 1)]());
    return m_keptExtra != nullptr;
}

bool TComN2::DropKept()
{
    m_keptExtra.reset();
    return TComN1::DropKept();
}

void TComN2::WorkNeeds(size_t& rows, size_t& bandPlane, size_t& extra, int32_t& line) const
{
    TComN1::WorkNeeds(rows, bandPlane, extra, line);
    extra = std::max(extra, static_cast<size_t>(ExtraStride()) * std::max(inputHeight, 1));
    line = std::max(line, (planeWidth + 16 + 7) & ~7);
}

int16_t* TComN2::Extra() const { return m_keptExtra ? m_keptExtra.get() : video->work.extra.get(); }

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

void TComN2::BuildModels()
{
    BuildModel(0, stats, static_cast<uint32_t>(PaddedWidth()), 3u * static_cast<uint32_t>(PaddedHeight()));
    BuildModel(0, extraStats, static_cast<uint32_t>(inputWidth), static_cast<uint32_t>(inputHeight));
}

int32_t TComN2::SourceStride() const { return 2 * rowStride * (HalvesChromaRows() ? 2 : 1); }

uint32_t TComN2::ExtraWord(const uint8_t* store, int g, int c) const
{
    uint32_t w;
    std::memcpy(&w, store + 4 * (static_cast<size_t>(extraOffset) + static_cast<size_t>(g) * inputWidth + c), 4);
    return w;
}

void TComN2::ForwardLevel()
{
    if (HalvesChromaRows())
        AverageRowPairs(2 * rowStride, planeWidth);
    Forward2D();
    QuantiseExtra();
    QuantiseBands();
}

// Horizontal split of source row y: the high half goes to the extra band, the
// low half is the row of the two-dimensional step.
const int16_t* TComN2::InputRow(int32_t y, int16_t* tmp)
{
    const uint8_t* src = plane + static_cast<ptrdiff_t>(y) * SourceStride();
    int16_t* x = Line(2);
    for (int32_t i = 0; i < planeWidth; ++i)
        x[i] = static_cast<int16_t>(src[i] - 128);
    int16_t* high = Extra() + static_cast<ptrdiff_t>(y) * ExtraStride();
    LiftForwardLine(x, planeWidth, tmp, high, inputWidth, Line(1));
    return tmp;
}

void TComN2::QuantiseExtra()
{
    uint8_t* words = ExtraWords(video->current);
    for (int32_t g = 0; g < ExtraGroups(); ++g) {
        const int16_t* rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = Extra() + static_cast<ptrdiff_t>(Reflect(4 * g + i, inputHeight)) * ExtraStride();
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
}

void TComN2::InverseLevel()
{
    if (levelFromTop + 2 == static_cast<int32_t>(video->reduce)) {
        TCom::InverseLevel();  // the low half alone is the picture
        return;
    }
    if (plane == nullptr)
        return;
    if (!video->keepCoefficients)
        DequantiseBands();
    m_mergeExtra = true;
    Inverse2D(true);
    m_mergeExtra = false;
}

// Row y of the low half, merged with row y of the extra band into the full row.
void TComN2::EmitRow(int32_t y, const int16_t* row, bool toPlane)
{
    if (!m_mergeExtra) {
        TComN1::EmitRow(y, row, toPlane);
        return;
    }
    const int16_t* high = nullptr;
    if (video->keepCoefficients) {
        high = Extra() + static_cast<ptrdiff_t>(y) * ExtraStride();
    } else {
        int16_t* d = Line(2);
        const uint8_t* store = video->current;
        const int shift = 8 * (y & 3);
        for (int32_t c = 0; c < inputWidth; ++c)
            d[c] = DequantiseByte(static_cast<uint8_t>(ExtraWord(store, y >> 2, c) >> shift), levelTable,
                                  levelTableSize);
        high = d;
    }
    int16_t* x = Line(1);
    LiftInverseLine(row, high, planeWidth, x, Line(3));
    uint8_t* dst = plane + static_cast<ptrdiff_t>(y) * 2 * rowStride;
    for (int32_t i = 0; i < planeWidth; ++i)
        dst[i] = ClampToByte(x[i]);
}

}  // namespace kelp
