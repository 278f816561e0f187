#include "filesystem/masking/maskingmsg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "client/msg.h"
#include "filesystem/masking/maskingtime.h"

using namespace MaskingStrings;

namespace {

std::string Join(const std::string& prefix, int index) { return prefix + "." + std::to_string(index); }
std::string Join(const std::string& prefix, const std::string& key) { return prefix + "." + key; }

class MsgParamsWriter final : public ParamsWriter {
public:
    MsgParamsWriter(Msg& message, std::string prefix) : m_message(message), m_prefix(std::move(prefix)) {}
    void WriteInt(BinaryIds id, int32_t value) override {
        m_message.SetParamInt(Join(m_prefix, MaskingFieldName(id)), value);
    }
    void WriteEnum(BinaryIds id, BinaryIds value) override {
        m_message.SetParam(Join(m_prefix, MaskingFieldName(id)).c_str(), MaskingFieldName(value).c_str());
    }

private:
    Msg& m_message;
    std::string m_prefix;
};

class MsgParamsReader final : public ParamsReader {
public:
    MsgParamsReader(const Msg& message, std::string prefix) : m_message(message), m_prefix(std::move(prefix)) {}
    ParamsEnum ReadEnum(BinaryIds id) override {
        const std::string name = Join(m_prefix, MaskingFieldName(id));
        return {m_message.HasParam(name), MaskingFieldId(m_message.GetParam(name))};
    }
    ParamsInt ReadInt(BinaryIds id) override {
        const std::string name = Join(m_prefix, MaskingFieldName(id));
        return {m_message.HasParam(name), m_message.GetParamInt(name)};
    }

private:
    const Msg& m_message;
    std::string m_prefix;
};

}  // namespace

int32_t MsgCoordinateScale::Encode(double value) const {
    const double code = (value - lowValue) / step + lowCode;
    if (!std::isfinite(code)) throw std::domain_error("Error in function boost::math::round<double>: Value is not finite");
    const double rounded = std::round(code);  // half away from zero
    const int32_t low = std::min(lowCode, highCode);
    const int32_t high = std::max(lowCode, highCode);
    if (rounded <= low) return low;
    if (rounded >= high) return high;
    return static_cast<int32_t>(rounded);
}

double MsgCoordinateScale::Decode(int32_t code) const {
    const double value = (static_cast<double>(code) - lowCode) * step + lowValue;
    return std::clamp(value, std::min(lowValue, highValue), std::max(lowValue, highValue));
}

void ExportMaskingMsgSerializer::Write(Msg& message, const MaskingTrajectoryMap& map,
                                       const MsgCoordinateScale& scale) {
    std::size_t expected = message.m_parameters.size() + 1;
    for (const auto& entry : map) expected += 8 + 5 * entry.second.boxes.size();
    message.m_parameters.reserve(expected);
    int index = 0;
    for (const auto& [id, trajectory] : map) {
        const std::string prefix = Join("trajectories", index);
        message.SetParam(Join(prefix, "objId").c_str(), id.c_str());
        MsgParamsWriter writer(message, prefix);
        trajectory.filter.WriteParams(writer);
        message.SetParam(Join(prefix, "comment").c_str(), trajectory.comment.c_str());
        const std::string boxesPrefix = Join(prefix, "boxes");
        int n = 0;
        for (const auto& [time, box] : trajectory.boxes) {
            const std::string boxPrefix = Join(boxesPrefix, n);
            message.SetParamInt(Join(boxPrefix, "x"), scale.Encode(box.x));
            message.SetParamInt(Join(boxPrefix, "y"), scale.Encode(box.y));
            message.SetParamInt(Join(boxPrefix, "w"), scale.Encode(box.w));
            message.SetParamInt(Join(boxPrefix, "h"), scale.Encode(box.h));
            message.SetParam(Join(boxPrefix, "time").c_str(), MaskingTime::ToText(time).c_str());
            ++n;
        }
        message.SetParamInt(Join(boxesPrefix, "count"), n);
        ++index;
    }
    message.SetParamInt(std::string("trajectories.count"), index);
}

MaskingTrajectoryMap ExportMaskingMsgSerializer::Read(const Msg& message, const MsgCoordinateScale& scale) {
    MaskingTrajectoryMap map;
    // A count can name no more entries than the message has parameters; a larger one would
    // only spin out default records.
    const int64_t limit = static_cast<int64_t>(message.m_parameters.size());
    const int32_t count =
        static_cast<int32_t>(std::min<int64_t>(message.GetParamInt(std::string("trajectories.count")), limit));
    for (int32_t i = 0; i < count; ++i) {
        const std::string prefix = Join("trajectories", i);
        const std::string id = message.GetParam(Join(prefix, "objId"));
        const std::string comment = message.GetParam(Join(prefix, "comment"));
        const std::string boxesPrefix = Join(prefix, "boxes");
        const int32_t boxCount =
            static_cast<int32_t>(std::min<int64_t>(message.GetParamInt(Join(boxesPrefix, "count")), limit));
        MaskingTrajectory trajectory;
        MsgParamsReader reader(message, prefix);
        ReadMaskingFilter(reader).AssignTo(trajectory.filter);
        trajectory.comment = comment;
        for (int32_t n = 0; n < boxCount; ++n) {
            const std::string boxPrefix = Join(boxesPrefix, n);
            const uint64_t time = MaskingTime::FromText(message.GetParam(Join(boxPrefix, "time")));
            trajectory.boxes[time] = MaskingBox{scale.Decode(message.GetParamInt(Join(boxPrefix, "x"))),
                                                scale.Decode(message.GetParamInt(Join(boxPrefix, "y"))),
                                                scale.Decode(message.GetParamInt(Join(boxPrefix, "w"))),
                                                scale.Decode(message.GetParamInt(Join(boxPrefix, "h")))};
        }
        MergeTrajectory(map, id, trajectory);
    }
    return map;
}
