/*
 * Keeps the boxes of a masking reply as integer codes beside the ordinary message parameters, and
 * names them as parameters only when a byte or text form is asked for. SetTrajectories fills
 * m_boxes and ExpandLocked moves it into the parameters, while the ordered walk and Take work from
 * the codes directly. The public members take m_expandLock, which is not recursive, so
 * ExpandLocked expects it held and takes no lock itself.
 */
#include "filesystem/masking/maskingreply.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "filesystem/masking/maskingtime.h"

MaskingReplyEvent::MaskingReplyEvent(int32_t camera, const std::string& action)
    : Event("CAM", std::to_string(camera).c_str(), action.c_str()) {}

void MaskingReplyEvent::SetTrajectories(const MaskingTrajectoryMap& map, const MsgCoordinateScale& scale) {
    std::lock_guard lock(m_expandLock);
    // Boxes kept from an earlier call become parameters first, as they would be had Write filled
    // the message both times.
    ExpandLocked();
    ExportMaskingMsgSerializer::WriteApartFromBoxes(*this, map, scale, m_boxes);
}

void MaskingReplyEvent::Expand() {
    std::lock_guard lock(m_expandLock);
    ExpandLocked();
}

void MaskingReplyEvent::ExpandLocked() {
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        ExportMaskingMsgSerializer::WriteBoxes(*this, i, m_boxes[i]);
        // Swapping with a temporary frees the memory at once, where clear() would keep the
        // capacity; codes and named parameters overlap for one trajectory at a time.
        std::vector<MsgBoxCodes>().swap(m_boxes[i]);
    }
    // The emptied inner vectors still count as entries, so HoldsBoxes would stay true without
    // this.
    m_boxes.clear();
}

bool MaskingReplyEvent::HoldsBoxes() const {
    std::lock_guard lock(m_expandLock);
    return !m_boxes.empty();
}

namespace {

// Calls `visit` for 0..count-1 in the order of their decimal texts: 0, 1, 10, 100, ..., 11, ...
template <typename Visit>
void InTextOrder(uint64_t count, Visit&& visit) {
    if (count == 0) return;
    visit(uint64_t{0});
    // Depth-first over decimal prefixes; texts carry no leading zero.
    uint64_t stack[9 + 10 * 20];  // nine more per level at most, twenty digits at most
    int depth = 0;
    // Pushed from 9 down so that 1 is popped first. For count 12 the visits run 0, 1, 10, 11, 2,
    // ..., 9.
    for (uint64_t first = 9; first >= 1; --first) stack[depth++] = first;
    while (depth > 0) {
        const uint64_t value = stack[--depth];
        // Longer numbers with this prefix are larger still, so the whole branch can be dropped.
        if (value >= count) continue;
        visit(value);
        if (value * 10 < count) {
            for (uint64_t digit = 10; digit-- > 0;) stack[depth++] = value * 10 + digit;
        }
    }
}

}  // namespace

void MaskingReplyEvent::ForEachParameterInNameOrder(
    const std::function<void(std::string_view name, std::string_view value)>& visit) const {
    // The lock is held through every call of `visit`, which therefore must not call a member that
    // takes it.
    std::lock_guard lock(m_expandLock);
    std::vector<const ParamMap::value_type*> others;
    others.reserve(m_parameters.size());
    for (const auto& item : m_parameters) others.push_back(&item);
    std::sort(others.begin(), others.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    // The names of one trajectory's boxes sit together between the other names: each begins with
    // "trajectories.I.boxes." and a digit, which no other name does.
    struct Block {
        std::string prefix;
        std::string first;  // the least name of the block's
        std::size_t trajectory;
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        if (m_boxes[i].empty()) continue;
        const std::string prefix = "trajectories." + std::to_string(i) + ".boxes.";
        // Box 0 and field h come first in text order, so this name decides where the whole block
        // goes.
        blocks.push_back({prefix, prefix + "0.h", i});
    }
    // Text order differs from index order: trajectory 10 comes before 2, and 1 before 10 because
    // '.' sorts below '0'.
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.prefix < b.prefix; });

    // One buffer serves all box names, so the views given to `visit` hold only during the call.
    std::string name;
    char digits[16];
    auto visitBlock = [&](const Block& block) {
        const std::vector<MsgBoxCodes>& boxes = m_boxes[block.trajectory];
        InTextOrder(boxes.size(), [&](uint64_t n) {
            const MsgBoxCodes& box = boxes[n];
            name = block.prefix;
            name += std::to_string(n);
            name += '.';
            const std::size_t length = name.size();
            auto visitInt = [&](char field, int32_t value) {
                name.resize(length);
                name += field;
                // An int32_t takes at most 11 characters, sign included, so the conversion always
                // fits.
                const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                visit(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
            };
            // Field names in text order: h, time, w, x, y.
            visitInt('h', box.h);
            name.resize(length);
            name += "time";
            visit(name, MaskingTime::ToText(box.time));
            visitInt('w', box.w);
            visitInt('x', box.x);
            visitInt('y', box.y);
        });
    };
    auto block = blocks.begin();
    for (const auto* other : others) {
        // Merges two sorted sequences: blocks that begin before this name go out first, the
        // remaining ones after the loop.
        for (; block != blocks.end() && block->first < other->first; ++block) {
            visitBlock(*block);
        }
        visit(other->first, other->second);
    }
    for (; block != blocks.end(); ++block) visitBlock(*block);
}

MaskingTrajectoryMap MaskingReplyEvent::Take(const MsgCoordinateScale& scale) {
    std::lock_guard lock(m_expandLock);
    // Both stores are emptied only after the map is built, so an exception here leaves the message
    // as it was.
    MaskingTrajectoryMap map = ExportMaskingMsgSerializer::ReadWithBoxes(*this, m_boxes, scale);
    m_boxes.clear();
    m_parameters.clear();
    return map;
}

std::shared_ptr<Platform::IAsyncSerializer> MaskingReplyEvent::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                                   boost::system::error_code& ec) {
    // The codes must be among the parameters before the base class builds its serializer, as
    // m_boxes is private to this class.
    Expand();
    return Event::MakeAsyncSerializer(fabric, ec);
}

void MaskingReplyEvent::Serialize(Platform::ONetStream& stream, uint16_t format) const {
    // The byte form is written from the parameters themselves.
    const_cast<MaskingReplyEvent*>(this)->Expand();
    Event::Serialize(stream, format);
}

std::string MaskingReplyEvent::ToString() const {
    const_cast<MaskingReplyEvent*>(this)->Expand();
    return Event::ToString();
}
