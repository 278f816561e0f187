#pragma once
// The JSON form of a masking map: every value a string, four-blank indent, numbers as %.17g.
#include <istream>
#include <ostream>
#include <string>

#include "filesystem/masking/maskingrecords.h"

class ExportMaskingJsonSerializer {
public:
    static std::string Serialize(const MaskingTrajectoryMap& map);
    // The same text, written into the stream as it is made.
    static void Serialize(const MaskingTrajectoryMap& map, std::ostream& stream);
    // Throws on a syntax error, a missing key or a coordinate that is not a number.
    static MaskingTrajectoryMap Deserialize(std::istream& input);
};
