#pragma once
// The message form of a masking map: dotted parameter names, box coordinates as integer codes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    // False where Encode would throw.
    bool CanEncode(double value) const;
    double Decode(int32_t code) const;
};

// One box of a message as Write sets it: the time and the four coordinate codes.
struct MsgBoxCodes {
    uint64_t time = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
};

class ExportMaskingMsgSerializer {
public:
    // Adds the map's parameters; the message's other parameters stay.
    static void Write(Msg& message, const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale);
    // Write in two steps: every parameter but the boxes', the boxes handed back as codes per
    // trajectory index; then the boxes of one trajectory index.
    static void WriteApartFromBoxes(Msg& message, const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale,
                                    std::vector<std::vector<MsgBoxCodes>>& boxes);
    static void WriteBoxes(Msg& message, std::size_t trajectory, const std::vector<MsgBoxCodes>& boxes);
    // What Read gives for the message once WriteBoxes has set `boxes` in it.
    static MaskingTrajectoryMap ReadWithBoxes(const Msg& message, const std::vector<std::vector<MsgBoxCodes>>& boxes,
                                              const MsgCoordinateScale& scale);
    // Absent parameters read as empty texts and zeros.
    static MaskingTrajectoryMap Read(const Msg& message, const MsgCoordinateScale& scale);
    // Read, emptying the message's parameters as it goes.
    static MaskingTrajectoryMap Take(Msg& message, const MsgCoordinateScale& scale);

    // The text form of a message ("type|id|action|" and its parameter items) that Write would
    // fill with the map, made without the message: large maps would need many times their size
    // as message parameters. Parameters a text cannot carry are left out, as the message's own
    // text form leaves them out. Throws std::domain_error where Write does.
    static std::string Line(const std::string& sourceType, const std::string& sourceId, const std::string& action,
                            const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale);
    // What Read gives for the message that a text form parses to, and the text's three parts,
    // read without keeping the box parameters as message parameters.
    static MaskingTrajectoryMap ReadLine(const std::string& line, const MsgCoordinateScale& scale,
                                         std::string& sourceType, std::string& sourceId, std::string& action);
};

// Calls `visit` for every parameter of the message in the order of the names, the order of its
// sorted text form; for a message of many boxes far quicker than comparing the names.
void ForEachParameterInNameOrder(const Msg& message,
                                 const std::function<void(const std::string& name, const std::string& value)>& visit);

// True when every coordinate of the box has a code on the scale.
bool CanSendBox(const MaskingBox& box, const MsgCoordinateScale& scale);

// Takes out the boxes that cannot travel in a message (a coordinate without a finite code, such
// as NaN or 1e308), one log line each naming `what`; returns how many went.
std::size_t DropUnsendableBoxes(MaskingTrajectoryMap& map, const MsgCoordinateScale& scale, const char* what);

// Would the message reader end this text parameter exactly at the writer's ">"?
bool IsWritableMessageValue(std::string_view value);
