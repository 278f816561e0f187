#pragma once
// The message form of a masking map: dotted parameter names, box coordinates as integer codes.
#include <cstdint>

#include "filesystem/masking/maskingrecords.h"

class Msg;

struct MsgCoordinateScale {
    double step;
    int32_t lowCode;
    int32_t highCode;
    double lowValue;
    double highValue;

    // 0.0 to 1.0 as whole percentages 0 to 100.
    static MsgCoordinateScale Standard() { return {0.01, 0, 100, 0.0, 1.0}; }
    // Throws std::domain_error for a value whose code is not finite.
    int32_t Encode(double value) const;
    double Decode(int32_t code) const;
};

class ExportMaskingMsgSerializer {
public:
    // Adds the map's parameters; the message's other parameters stay.
    static void Write(Msg& message, const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale);
    // Absent parameters read as empty texts and zeros.
    static MaskingTrajectoryMap Read(const Msg& message, const MsgCoordinateScale& scale);
};
