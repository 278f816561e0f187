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

    bool AllocateKept() override;
    bool DropKept() override;
    void WorkNeeds(size_t& rows, size_t& bandPlane, size_t& extra, int32_t& line) const override;
    int32_t AssignStore(int32_t offset, int32_t maskOffset) override;
    int BeginEncode(const TPlanes* planes) override;
    void SetQuality(unsigned q) override;
    void BuildModels() override;
    void ForwardLevel() override;
    void InverseLevel() override;
    int32_t SourceStride() const override;

    // Coding steps (tcomn2_coding.cpp).
    uint32_t EncodeExtra() override;
    int DecodeExtra() override;
    uint32_t SkipExtra(unsigned keep, uint32_t* sum, uint32_t errors) override;

    // Extra band words: group g (rows 4g..4g+3), column c at word g * inputWidth + c;
    // byte i of a word is row 4g + i.
    uint8_t* ExtraWords(uint8_t* store) const { return store + 4 * static_cast<size_t>(extraOffset); }
    uint32_t ExtraWord(const uint8_t* store, int g, int c) const;
    int32_t ExtraGroups() const { return (inputHeight + 3) / 4; }
    int32_t planeWidth = 0;

    int32_t extraOffset = 0;
    int32_t extraQualityOffset = 0;
    uint32_t extraStats[kStatsCount] = {};

protected:
    const int16_t* InputRow(int32_t y, int16_t* tmp) override;
    void EmitRow(int32_t y, const int16_t* row, bool toPlane) override;

private:
    // High half of the split: inputHeight rows at ExtraStride values.
    int16_t* Extra() const;
    int32_t ExtraStride() const { return (inputWidth + 7) & ~7; }
    void QuantiseExtra();

    std::unique_ptr<int16_t[]> m_keptExtra;
    bool m_mergeExtra = false;
};

}  // namespace kelp
