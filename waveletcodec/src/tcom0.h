#pragma once
// TCom0: the coarsest level, head of a plane's chain. Owns the plane's change
// mask, thumbnail and coarsest low band; drives the forward pass and writes the
// decoded plane.

#include "tcom.h"

namespace kelp {

class TCom0 : public TCom {
public:
    using TCom::TCom;

    int32_t AssignStore(int32_t offset, int32_t maskOffset) override;

    // Forward transform of the whole plane into the current store. Returns 0.
    int ForwardPlane();
    // Inverse transform of the current store into the bound plane, at the size
    // the handle's reduction gives. Returns 0.
    int OutputPlane();

    // Coding steps (tcom0_coding.cpp).
    uint32_t EncodeLowBand();
    int DecodeLowBand();
    uint32_t SkipLowBand(unsigned keep, uint32_t* sum, uint32_t errors);
    uint32_t EncodeBand(int band, TBandCoding& ctx) override;
    uint32_t EncodeBandRuns(int band, TBandCoding& ctx) override;
    int DecodeBand(int band, TBandCoding& ctx) override;
    int DecodeBandRuns(int band, TBandCoding& ctx) override;


    // Low band: BandHeight rows of BandWidth signed 16-bit values at bandStride values.
    int16_t* Low(uint8_t* store) const
    {
        return reinterpret_cast<int16_t*>(store + 4 * static_cast<size_t>(lowOffset));
    }
    // Thumbnail: inputHeight rows of ThumbStride bytes.
    uint8_t* Thumb(uint8_t* store) const { return store + 4 * static_cast<size_t>(thumbOffset); }
    int32_t ThumbStride() const { return 2 * BandWidth(); }
    // Change mask: BandHeight rows of BandWidth bytes, packed.
    int32_t MaskStride() const { return BandWidth(); }

    int32_t lowOffset = 0;
    int32_t thumbOffset = 0;

protected:
    bool RasterBands() const override { return true; }

    const int16_t* InputRow(int32_t r) override;
    const int16_t* LowRow(int32_t i) override;

private:
    void WriteLowBandToPlane();
};

}  // namespace kelp
