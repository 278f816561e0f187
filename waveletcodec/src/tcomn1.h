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

    // Bytes between two source rows the level reads.
    virtual int32_t SourceStride() const;

protected:
    const int16_t* InputRow(int32_t r) override;
    // Chroma mode 0x50: the caller's plane has two rows per coded row.
    bool HalvesChromaRows() const;
    // Source row r (already averaged in mode 0x50).
    const uint8_t* SourceRow(int32_t r, int32_t width);
    // The first 'width' samples of source row r minus 128, in line buffer 0.
    int16_t* CentredSourceRow(int32_t r, int32_t width);
};

}  // namespace kelp
