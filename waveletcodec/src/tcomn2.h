#pragma once
// TComN2: the finest level with one more horizontal split of every source row;
// the high half is the extra band, the low half the input of the finest
// two-dimensional step.

#include "tcomn1.h"

namespace kelp {

class TComN2 : public TComN1 {
public:
    // planeWidth: the full width of the plane (the level's input is half of it).
    TComN2(TVideo* owner, int plane, int fromTop, int32_t planeWidth, TLevelSize size);

    bool Allocate() override;
    bool AllocateKept() override;
    void DropKept() override;
    int32_t AssignStore(int32_t offset, int32_t maskOffset) override;
    int BeginEncode(const TPlanes* planes) override;
    void SetQuality(unsigned q) override;
    void BuildModels() override;
    void InverseToPlane() override;
    int32_t SourceStride() const override;

    // Coding steps (tcomn2_coding.cpp).
    uint32_t EncodeExtra() override;
    int DecodeExtra() override;
    // DecodeExtra without the clear-after-read bookkeeping.
    int DecodeExtraChunk();
    // Bytes of the coded words (whole groups of four rows), the only ones a decode writes.
    size_t CodedExtraBytes() const { return 4 * static_cast<size_t>(CodedGroups()) * static_cast<size_t>(inputWidth); }
    uint32_t SkipExtra(unsigned keep, uint32_t* sum, uint32_t errors) override;

    // Extra band words: group g (rows 4g..4g+3), column c at word g * inputWidth + c;
    // byte i of a word is row 4g + i.
    uint8_t* ExtraWords(uint8_t* store) const { return store + 4 * static_cast<size_t>(extraOffset); }
    uint32_t ExtraWord(const uint8_t* store, int g, int c) const;
    int32_t ExtraGroups() const { return (inputHeight + 3) / 4; }
    // Groups the extra chunk codes: only whole groups of four rows.
    int32_t CodedGroups() const { return inputHeight / 4; }
    int32_t planeWidth = 0;

    int32_t extraOffset = 0;
    int32_t extraQualityOffset = 0;
    uint32_t extraStats[kStatsCount] = {};

protected:
    const int16_t* InputRow(int32_t r) override;

private:
    int32_t ExtraStride() const { return (inputWidth + 7) & ~7; }
    // High half of source row r, kept in a ring of eight rows for the groups.
    int16_t* ExtraRow(int32_t r) const { return m_extraRing.get() + static_cast<size_t>(r & 7) * ExtraStride(); }
    void QuantiseExtraGroup(int32_t g);
    const int16_t* ExtraValues(int32_t y);

    std::unique_ptr<int16_t[]> m_extraRing;
    std::unique_ptr<int16_t[]> m_keptExtra;  // inputHeight rows, coefficient-keeping hook only
};

}  // namespace kelp
