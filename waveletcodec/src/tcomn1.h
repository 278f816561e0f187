#pragma once
// TComN1: the finest two-dimensional level; its input is the caller's plane of
// 8-bit samples.

#include "tcom.h"

namespace kelp {

class TComN1 : public TCom {
public:
    using TCom::TCom;

    int BeginEncode(const TPlanes* planes) override;
    void SetQuality(unsigned q) override;
    void ForwardLevel() override;

    // Bytes between two source rows the level reads.
    virtual int32_t SourceStride() const;

protected:
    const int16_t* InputRow(int32_t y, int16_t* tmp) override;
    // Averages chroma row pairs in place for chroma mode 0x50.
    bool HalvesChromaRows() const;
    void AverageRowPairs(int32_t stride, int32_t width);
};

}  // namespace kelp
