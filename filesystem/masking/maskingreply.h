#pragma once
// A reply of the set and update commands whose box parameters stay as codes until something asks
// for them as message parameters: a day of boxes would take many times its size as named texts.
// Its line, its byte forms and what Read gives are those of the message that Write fills.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/msg.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/maskingrecords.h"

class MaskingReplyEvent final : public Event {
public:
    MaskingReplyEvent(int32_t camera, const std::string& action);

    // The parameters Write sets for the map, the boxes kept as codes. Throws std::domain_error
    // where Write does.
    void SetTrajectories(const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale);

    // Puts the kept boxes among the message parameters, as Write would have; afterwards the
    // message is a plain one. Readers of the parameters themselves call this first.
    void Expand();
    bool HoldsBoxes() const;

    // Every parameter, the kept boxes included, in the order of the names (the sorted text form).
    void ForEachParameterInNameOrder(
        const std::function<void(std::string_view name, std::string_view value)>& visit) const;
    // What ExportMaskingMsgSerializer::Take gives for the expanded message; the message is emptied.
    MaskingTrajectoryMap Take(const MsgCoordinateScale& scale);

    // The byte and text forms are those of the expanded message.
    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    void Serialize(Platform::ONetStream& stream, uint16_t format) const override;
    std::string ToString() const override;

private:
    void ExpandLocked();

    // Per trajectory index, its boxes in index order.
    std::vector<std::vector<MsgBoxCodes>> m_boxes;
    mutable std::mutex m_expandLock;
};
