#pragma once
// Field ids of the masking encodings, their names, and the params interfaces through which
// filters put their parameters into any of the three forms.
#include <cstdint>
#include <string>

namespace MaskingStrings {

enum BinaryIds : uint16_t {
    Unknown = 0,
    Filter = 1,
    Delta = 2,
    Bluring = 3,
    Kuwahara = 4,
    Color = 5,
    Union = 6,
    Mode = 7,
    Inverted = 8,
    Hidden = 9,
    Trajectories = 10,
    Comment = 11,
    Boxes = 12,
    Time = 13,
    H = 14,
    W = 15,
    X = 16,
    Y = 17,
    ObjId = 18,
    Id = 19,
    Empty = 20,
    IndexRoot = 21,
};

}  // namespace MaskingStrings

// "unknown" for ids without a name (0, 18, 21 and above).
std::string MaskingFieldName(uint16_t id);
// The id named exactly by the text; 20 for the empty text, 0 for any other text (never 18).
MaskingStrings::BinaryIds MaskingFieldId(const std::string& name);

struct ParamsEnum {
    bool present = false;
    MaskingStrings::BinaryIds value = MaskingStrings::Empty;
};
struct ParamsInt {
    bool present = false;
    int32_t value = 0;
};

class ParamsWriter {
public:
    virtual void WriteInt(MaskingStrings::BinaryIds id, int32_t value) = 0;
    virtual void WriteEnum(MaskingStrings::BinaryIds id, MaskingStrings::BinaryIds value) = 0;

protected:
    ~ParamsWriter() = default;
};

class ParamsReader {
public:
    virtual ParamsEnum ReadEnum(MaskingStrings::BinaryIds id) = 0;
    virtual ParamsInt ReadInt(MaskingStrings::BinaryIds id) = 0;

protected:
    ~ParamsReader() = default;
};
