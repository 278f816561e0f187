/*
 * Turns a map of masking trajectories into message parameters or one line of text, and back. On
 * the way out coordinates become integer codes through MsgCoordinateScale, and trajectories and
 * their boxes are numbered from 0 in the order the map gives them, so that
 * "trajectories.2.boxes.5.x" names one code. On the way in, parameters are gathered in a
 * ParameterStore in whatever order they come, and the map is built from it once they are all
 * there. Encode throws on a coordinate without a finite code, so DropUnsendableBoxes has to run
 * before writing if such boxes may occur.
 */
#include "filesystem/masking/maskingmsg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/msg.h"
#include "misc/base/text_helpers.h"
#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingtime.h"
#include "platform/memory/process_memory.h"

using namespace MaskingStrings;

namespace {

std::string Join(const std::string& prefix, int index) { return prefix + "." + std::to_string(index); }
std::string Join(const std::string& prefix, const std::string& key) { return prefix + "." + key; }

// Lets a filter write its fields under one trajectory's prefix without knowing that prefix. It
// holds the message by reference, so it must not outlive it.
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

// Mirror of MsgParamsWriter: the same prefix and field names, so what one writes the other finds.
// Each result pairs a presence flag with the value, because the value alone does not tell an
// absent parameter from a stored one.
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

// Maps linearly, rounds, then clamps to the code range. With lowValue 0, lowCode 0, step 0.5 and
// highCode 100, the value 1.25 gives 2.5 and is sent as 3, while 70 gives 140 and is sent as 100.
int32_t MsgCoordinateScale::Encode(double value) const {
    const double code = (value - lowValue) / step + lowCode;
    // Must come before the comparisons: a NaN fails both of them and would reach the cast to
    // int32_t, which is undefined for it.
    if (!std::isfinite(code)) throw std::domain_error("Error in function boost::math::round<double>: Value is not finite");
    const double rounded = std::round(code);  // half away from zero
    // The scale may run downwards, with lowCode above highCode, so the bounds are put in order
    // first. The comparisons are made on doubles, so a code too large for int32_t is clamped
    // before the cast.
    const int32_t low = std::min(lowCode, highCode);
    const int32_t high = std::max(lowCode, highCode);
    if (rounded <= low) return low;
    if (rounded >= high) return high;
    return static_cast<int32_t>(rounded);
}

// Must keep the same formula as Encode: true here means that Encode will not throw. A finite value
// far outside the range still passes, since Encode clamps it.
bool MsgCoordinateScale::CanEncode(double value) const {
    return std::isfinite((value - lowValue) / step + lowCode);
}

bool CanSendBox(const MaskingBox& box, const MsgCoordinateScale& scale) {
    return scale.CanEncode(box.x) && scale.CanEncode(box.y) && scale.CanEncode(box.w) && scale.CanEncode(box.h);
}

// Removes the boxes that Encode would throw on and returns how many went. A trajectory that loses
// all its boxes stays in the map with its filter and comment; `what` only heads the log lines.
std::size_t DropUnsendableBoxes(MaskingTrajectoryMap& map, const MsgCoordinateScale& scale, const char* what) {
    std::size_t dropped = 0;
    for (auto& [id, trajectory] : map) {
        for (auto box = trajectory.boxes.begin(); box != trajectory.boxes.end();) {
            if (CanSendBox(box->second, scale)) {
                ++box;
                continue;
            }
            // Logged before the erase, because the message reads the box that the erase destroys.
            Masking::Log(Masking::LogLevel::Warning,
                         "%s: box of object %s at %s left out, its coordinates x=%g y=%g w=%g h=%g have no code", what,
                         id.c_str(), MaskingTime::ToText(box->first).c_str(), box->second.x, box->second.y,
                         box->second.w, box->second.h);
            // erase hands back the next box, so this path must not advance the iterator as well.
            box = trajectory.boxes.erase(box);
            ++dropped;
        }
    }
    return dropped;
}

// Inverse of Encode up to rounding: with lowValue 0, lowCode 0 and step 0.5, the code 3 gives 1.5,
// so a value sent as 1.25 comes back as 1.5. The code is widened to double first so that the
// subtraction cannot overflow, and a code outside the range ends at the nearer end of the values.
double MsgCoordinateScale::Decode(int32_t code) const {
    const double value = (static_cast<double>(code) - lowCode) * step + lowValue;
    return std::clamp(value, std::min(lowValue, highValue), std::max(lowValue, highValue));
}

// Writes everything but the boxes' own parameters and hands their codes back in `boxes`, where
// entry i belongs to "trajectories.i". The caller passes these on to WriteBoxes or ReadWithBoxes
// under the same index. If Encode throws, the message is left partly filled.
void ExportMaskingMsgSerializer::WriteApartFromBoxes(Msg& message, const MaskingTrajectoryMap& map,
                                                     const MsgCoordinateScale& scale,
                                                     std::vector<std::vector<MsgBoxCodes>>& boxes) {
    boxes.clear();
    boxes.reserve(map.size());
    int index = 0;
    for (const auto& [id, trajectory] : map) {
        const std::string prefix = Join("trajectories", index);
        message.SetParam(Join(prefix, "objId").c_str(), id.c_str());
        MsgParamsWriter writer(message, prefix);
        trajectory.filter.WriteParams(writer);
        message.SetParam(Join(prefix, "comment").c_str(), trajectory.comment.c_str());
        // This reference holds for the rest of the round, since `boxes` grows only here.
        std::vector<MsgBoxCodes>& codes = boxes.emplace_back();
        codes.reserve(trajectory.boxes.size());
        for (const auto& [time, box] : trajectory.boxes) {
            codes.push_back({time, scale.Encode(box.x), scale.Encode(box.y), scale.Encode(box.w), scale.Encode(box.h)});
        }
        // Written for a trajectory without boxes too. The reading side walks indexes up to this
        // count and does not search for box names.
        message.SetParamInt(Join(Join(prefix, "boxes"), "count"), static_cast<int32_t>(codes.size()));
        ++index;
    }
    message.SetParamInt(std::string("trajectories.count"), index);
}

// `trajectory` has to be the index WriteApartFromBoxes gave, as nothing here checks it against the
// message. Box numbers follow the order of `boxes`.
void ExportMaskingMsgSerializer::WriteBoxes(Msg& message, std::size_t trajectory,
                                            const std::vector<MsgBoxCodes>& boxes) {
    // Five parameters per box: four coordinates and the time.
    message.m_parameters.reserve(message.m_parameters.size() + 5 * boxes.size());
    const std::string boxesPrefix = Join(Join("trajectories", static_cast<int>(trajectory)), "boxes");
    int n = 0;
    for (const MsgBoxCodes& box : boxes) {
        const std::string boxPrefix = Join(boxesPrefix, n);
        message.SetParamInt(Join(boxPrefix, "x"), box.x);
        message.SetParamInt(Join(boxPrefix, "y"), box.y);
        message.SetParamInt(Join(boxPrefix, "w"), box.w);
        message.SetParamInt(Join(boxPrefix, "h"), box.h);
        message.SetParam(Join(boxPrefix, "time").c_str(), MaskingTime::ToText(box.time).c_str());
        ++n;
    }
}

void ExportMaskingMsgSerializer::Write(Msg& message, const MaskingTrajectoryMap& map,
                                       const MsgCoordinateScale& scale) {
    std::size_t expected = message.m_parameters.size() + 1;
    // An estimate to spare rehashing: eight per trajectory for its id, comment, box count and
    // filter fields, and five per box. A filter that writes more costs only a rehash.
    for (const auto& entry : map) expected += 8 + 5 * entry.second.boxes.size();
    message.m_parameters.reserve(expected);
    std::vector<std::vector<MsgBoxCodes>> boxes;
    WriteApartFromBoxes(message, map, scale, boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i) WriteBoxes(message, i, boxes[i]);
}

namespace {

// The parameters one filter writes, in order; a name written again replaces its value.
class ItemsParamsWriter final : public ParamsWriter {
public:
    explicit ItemsParamsWriter(std::vector<std::pair<std::string, std::string>>& items) : m_items(items) {}
    void WriteInt(BinaryIds id, int32_t value) override { Put(MaskingFieldName(id), std::to_string(value)); }
    void WriteEnum(BinaryIds id, BinaryIds value) override { Put(MaskingFieldName(id), MaskingFieldName(value)); }

private:
    // A repeated name keeps the place of its first write: writing a, b, a leaves a with its newer
    // value, then b. The text line has no map behind it to fold repeats, so it is done here.
    void Put(const std::string& name, std::string value) {
        for (auto& item : m_items) {
            if (item.first == name) {
                item.second = std::move(value);
                return;
            }
        }
        m_items.emplace_back(name, std::move(value));
    }
    std::vector<std::pair<std::string, std::string>>& m_items;
};

// Appends items in the form the message reader takes: name, '<', value, '>', with commas between,
// as in "a<1>,b<2>". Text and header are held by reference and must outlive the writer; the header
// serves only the log.
class LineWriter {
public:
    LineWriter(std::string& text, const std::string& header) : m_text(text), m_header(header) {}
    // A text parameter keeps what comes before a NUL, as the message's own setter does.
    void Item(const std::string& name, const std::string& text) {
        const std::string value(text.c_str());
        // Checked before Open, so an item left out leaves neither a name nor a stray comma behind.
        if (!IsWritableMessageValue(value)) {
            Masking::Log(Masking::LogLevel::Error, "Msg %s: parameter \"%s\" cannot be written in the text form, left out",
                         m_header.c_str(), name.c_str());
            return;
        }
        Open(name);
        m_text += value;
        m_text += '>';
    }
    void Item(const std::string& name, int32_t value) {
        Open(name);
        // The longest int32_t, -2147483648, takes 11 characters, so to_chars cannot run out of
        // room and its error code needs no check.
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_text.append(digits, static_cast<std::size_t>(end - digits));
        m_text += '>';
    }

private:
    void Open(const std::string& name) {
        if (!m_first) m_text += ',';
        m_first = false;
        m_text += name;
        m_text += '<';
    }
    std::string& m_text;
    const std::string& m_header;
    bool m_first = true;
};

// ReadItem stops looking for '<' after this many characters of a name.
constexpr std::size_t kMaxNameLength = 100;

// Both views point into the text given to ReadItem and are valid only as long as it is.
struct Item {
    std::string_view name;
    std::string_view value;
};

// One item at `pos` exactly as the message reader takes it; advances past ">" and one separator.
Item ReadItem(std::string_view text, std::size_t& pos) {
    Item item;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '<' && pos - start < kMaxNameLength) ++pos;
    item.name = text.substr(start, pos - start);
    // The text ended before a '<': what was read is a name with an empty value, and the caller's
    // loop ends as pos is at the end.
    if (pos >= text.size()) return item;
    // Steps over the '<', or over whatever character follows a name cut at the limit: of 120
    // characters without '<', the first 100 are the name and the next one is lost.
    ++pos;
    const std::size_t valueStart = pos;
    // Brackets inside a value are counted, so "a<1<2>3>,b<4>" gives a the value "1<2>3". A value
    // that is never closed runs to the end of the text.
    int depth = 1;
    while (pos < text.size()) {
        if (text[pos] == '<') ++depth;
        else if (text[pos] == '>' && --depth == 0) break;
        ++pos;
    }
    item.value = text.substr(valueStart, pos - valueStart);
    if (pos < text.size()) ++pos;
    // The separator is skipped whatever character it is.
    if (pos < text.size()) ++pos;
    return item;
}

// A decimal as std::to_string writes a non-negative int32: no sign, no leading zero.
bool TakeIndex(std::string_view& text, uint32_t& value) {
    std::size_t n = 0;
    uint64_t v = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[n] - '0');
        // Tested at each digit, so v stays small enough that the multiplication cannot overflow
        // however long the digits run.
        if (v > INT32_MAX) return false;
        ++n;
    }
    if (n == 0 || (n > 1 && text[0] == '0')) return false;
    value = static_cast<uint32_t>(v);
    text.remove_prefix(n);
    return true;
}

bool TakeText(std::string_view& text, std::string_view part) {
    if (text.substr(0, part.size()) != part) return false;
    text.remove_prefix(part.size());
    return true;
}

// Single bits, so that BoxSlot::present can hold the set of fields seen.
enum BoxField : uint8_t { FieldX = 1, FieldY = 2, FieldW = 4, FieldH = 8, FieldTime = 16 };

// "trajectories.I.boxes.N.F" with F one of x, y, w, h, time: the names Read asks for boxes.
bool ParseBoxName(std::string_view name, uint32_t& trajectory, uint32_t& box, BoxField& field) {
    // "trajectories.3.boxes.12.x" gives 3, 12 and FieldX. "trajectories.3.boxes.count" fails at
    // the second index and is thus kept as an ordinary parameter. The outputs may be partly set
    // when the result is false.
    if (!TakeText(name, "trajectories.") || !TakeIndex(name, trajectory) || !TakeText(name, ".boxes.") ||
        !TakeIndex(name, box) || !TakeText(name, "."))
        return false;
    if (name == "x") field = FieldX;
    else if (name == "y") field = FieldY;
    else if (name == "w") field = FieldW;
    else if (name == "h") field = FieldH;
    else if (name == "time") field = FieldTime;
    else return false;
    return true;
}

// The zeros stand for fields that never arrived; `present` holds the BoxField bits of those that
// did.
struct BoxSlot {
    uint64_t time = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint8_t present = 0;
};

int32_t IntOf(std::string_view value) { return value.empty() ? 0 : StringToInt(std::string(value), 0); }


// What Read asks of a message's parameters: box parameters kept as their values (a day of boxes
// would take many times its size as texts), every other parameter as the message keeps it.
class ParameterStore {
public:
    void Add(std::string_view name, std::string_view value) {
        uint32_t trajectory = 0;
        uint32_t box = 0;
        BoxField field = FieldX;
        if (!ParseBoxName(name, trajectory, box, field)) {
            m_others.m_parameters[std::string(name)] = std::string(value);
            return;
        }
        // Trajectory in the upper 32 bits, box in the lower: trajectory 2, box 5 has the key
        // 8589934597. TakeIndex keeps both within 31 bits, so they cannot overlap.
        BoxSlot& slot = m_slots[static_cast<uint64_t>(trajectory) << 32 | box];
        // A name given twice counts once, as it would in a message's parameter map. Trajectories
        // relies on this count for its limit.
        if (!(slot.present & field)) ++m_boxParameters;
        slot.present |= field;
        switch (field) {
            case FieldX: slot.x = IntOf(value); break;
            case FieldY: slot.y = IntOf(value); break;
            case FieldW: slot.w = IntOf(value); break;
            case FieldH: slot.h = IntOf(value); break;
            case FieldTime: slot.time = MaskingTime::FromText(std::string(value)); break;
        }
    }

    // Boxes set as WriteBoxes sets them, over any box parameters already added; read where they
    // lie, not copied.
    void SetBoxes(const std::vector<std::vector<MsgBoxCodes>>& boxes) {
        // Only the address is kept, so the caller's vectors must stay alive and unchanged until
        // Trajectories has returned.
        m_boxes = &boxes;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            m_boxParameters += 5 * boxes[i].size();
            if (m_slots.empty()) continue;
            for (std::size_t n = 0; n < boxes[i].size(); ++n) {
                const auto found = m_slots.find(static_cast<uint64_t>(i) << 32 | n);
                if (found == m_slots.end()) continue;
                // The box was just counted with all five parameters, so those already counted in
                // its slot come off. A slot holding x and y has present 3, two bits, and takes off
                // 2.
                m_boxParameters -= static_cast<std::size_t>(__builtin_popcount(found->second.present));
                m_slots.erase(found);
            }
        }
    }

    // Read's steps over the two stores.
    MaskingTrajectoryMap Trajectories(const MsgCoordinateScale& scale) const {
        MaskingTrajectoryMap map;
        // Counts come from the input, so they are capped by the number of parameters held: a count
        // of 2000000000 among 12 parameters gives at most 12 rounds. A negative count gives none.
        const int64_t limit = static_cast<int64_t>(m_others.m_parameters.size() + m_boxParameters);
        const int32_t count =
            static_cast<int32_t>(std::min<int64_t>(m_others.GetParamInt(std::string("trajectories.count")), limit));
        for (int32_t i = 0; i < count; ++i) {
            const std::string prefix = Join("trajectories", i);
            const std::string id = m_others.GetParam(Join(prefix, "objId"));
            const std::string comment = m_others.GetParam(Join(prefix, "comment"));
            const int32_t boxCount = static_cast<int32_t>(
                std::min<int64_t>(m_others.GetParamInt(Join(Join(prefix, "boxes"), "count")), limit));
            MaskingTrajectory trajectory;
            MsgParamsReader reader(m_others, prefix);
            ReadMaskingFilter(reader).AssignTo(trajectory.filter);
            trajectory.comment = comment;
            for (int32_t n = 0; n < boxCount; ++n) {
                // A box within the count but without any parameters keeps these zeros: it gets
                // time 0 and the coordinates that code 0 decodes to.
                BoxSlot slot;
                if (m_boxes && static_cast<std::size_t>(i) < m_boxes->size() &&
                    static_cast<std::size_t>(n) < (*m_boxes)[i].size()) {
                    const MsgBoxCodes& codes = (*m_boxes)[i][n];
                    // The time goes through its text and back so that it comes out just as it
                    // would from a message that carried it as text.
                    slot = BoxSlot{MaskingTime::FromText(MaskingTime::ToText(codes.time)), codes.x, codes.y, codes.w,
                                   codes.h, 0};
                } else {
                    const auto found = m_slots.find(static_cast<uint64_t>(i) << 32 | static_cast<uint32_t>(n));
                    if (found != m_slots.end()) slot = found->second;
                }
                // Boxes are keyed by time, so of two boxes with the same time the later index
                // wins.
                trajectory.boxes[slot.time] =
                    MaskingBox{scale.Decode(slot.x), scale.Decode(slot.y), scale.Decode(slot.w), scale.Decode(slot.h)};
            }
            // Two indexes may carry the same objId, so the trajectory is merged in and not simply
            // inserted.
            MergeTrajectory(map, id, std::move(trajectory));
        }
        return map;
    }

private:
    // A Msg of its own, so that lookups and number conversion are those of a real message.
    Msg m_others{"", "", ""};
    std::unordered_map<uint64_t, BoxSlot> m_slots;
    // Not owned; null unless SetBoxes was called. A box found here takes precedence over m_slots.
    const std::vector<std::vector<MsgBoxCodes>>* m_boxes = nullptr;
    std::size_t m_boxParameters = 0;
};

}  // namespace

MaskingTrajectoryMap ExportMaskingMsgSerializer::Read(const Msg& message, const MsgCoordinateScale& scale) {
    ParameterStore store;
    for (const auto& [name, value] : message.m_parameters) store.Add(name, value);
    return store.Trajectories(scale);
}

// Reads what WriteApartFromBoxes produced without the codes ever becoming parameters; the result
// is as if WriteBoxes had put them into the message.
MaskingTrajectoryMap ExportMaskingMsgSerializer::ReadWithBoxes(const Msg& message,
                                                               const std::vector<std::vector<MsgBoxCodes>>& boxes,
                                                               const MsgCoordinateScale& scale) {
    ParameterStore store;
    for (const auto& [name, value] : message.m_parameters) store.Add(name, value);
    // Has to follow the Add calls, since it takes the slots they filled out of the count.
    store.SetBoxes(boxes);
    return store.Trajectories(scale);
}

// Gives the same map as Read but empties the message's parameters while doing so, to keep peak
// memory down.
MaskingTrajectoryMap ExportMaskingMsgSerializer::Take(Msg& message, const MsgCoordinateScale& scale) {
    ParameterStore store;
    // Each parameter goes as soon as it is kept, and what they held goes back to the system now and
    // then: the message and the map never stand whole together.
    constexpr std::size_t kReturnEvery = 1000000;
    std::size_t taken = 0;
    for (auto item = message.m_parameters.begin(); item != message.m_parameters.end();) {
        store.Add(item->first, item->second);
        // Add has made its own copy or parsed the value by now, so the parameter can go.
        item = message.m_parameters.erase(item);
        if (++taken % kReturnEvery == 0) linuxhost::ReturnFreeMemory();
    }
    return store.Trajectories(scale);
}

// Builds the text straight from the map, without a Msg in between. Counts follow the things they
// count, which ReadLine allows because it gathers all items before using any. A coordinate without
// a finite code makes Encode throw, and no text is returned.
std::string ExportMaskingMsgSerializer::Line(const std::string& sourceType, const std::string& sourceId,
                                             const std::string& action, const MaskingTrajectoryMap& map,
                                             const MsgCoordinateScale& scale) {
    const std::string header = sourceType + "|" + sourceId + "|" + action;
    std::string text = header + "|";
    std::size_t boxes = 0;
    for (const auto& entry : map) boxes += entry.second.boxes.size();
    // A rough size per trajectory and per box; longer content only makes the string grow again.
    text.reserve(text.size() + 64 + map.size() * 256 + boxes * 200);
    LineWriter line(text, header);
    int index = 0;
    for (const auto& [id, trajectory] : map) {
        const std::string prefix = Join("trajectories", index);
        line.Item(Join(prefix, "objId"), id);
        // Collected first, because a name the filter writes twice may appear only once in the
        // line, and text already appended is not revised.
        std::vector<std::pair<std::string, std::string>> filterItems;
        ItemsParamsWriter writer(filterItems);
        trajectory.filter.WriteParams(writer);
        for (const auto& [name, value] : filterItems) line.Item(Join(prefix, name), value);
        line.Item(Join(prefix, "comment"), trajectory.comment);
        const std::string boxesPrefix = Join(prefix, "boxes");
        int n = 0;
        std::string boxPrefix;
        for (const auto& [time, box] : trajectory.boxes) {
            boxPrefix = boxesPrefix;
            boxPrefix += '.';
            boxPrefix += std::to_string(n);
            boxPrefix += '.';
            // The part shared by a box's five names, such as "trajectories.0.boxes.7.". Cutting
            // back to this length before each field name reuses one buffer instead of building a
            // string for every name.
            const std::size_t length = boxPrefix.size();
            const std::pair<char, double> values[] = {{'x', box.x}, {'y', box.y}, {'w', box.w}, {'h', box.h}};
            for (const auto& [key, value] : values) {
                boxPrefix.resize(length);
                boxPrefix += key;
                line.Item(boxPrefix, scale.Encode(value));
            }
            boxPrefix.resize(length);
            boxPrefix += "time";
            line.Item(boxPrefix, MaskingTime::ToText(time));
            ++n;
        }
        line.Item(Join(boxesPrefix, "count"), n);
        ++index;
    }
    line.Item(std::string("trajectories.count"), index);
    return text;
}

// Splits the header at the first three bars and reads the rest item by item into the store.
// Missing parts come out empty: "A|B" gives the type A, the id B and no action, and an empty map.
MaskingTrajectoryMap ExportMaskingMsgSerializer::ReadLine(const std::string& line, const MsgCoordinateScale& scale,
                                                          std::string& sourceType, std::string& sourceId,
                                                          std::string& action) {
    // The message reader takes the text up to its first NUL.
    const std::string_view view(line.c_str());
    const std::size_t first = view.find('|');
    // Each search depends on the one before having found a bar: npos + 1 wraps to 0 and would
    // start again from the head of the line.
    const std::size_t second = first == std::string_view::npos ? first : view.find('|', first + 1);
    const std::size_t third = second == std::string_view::npos ? second : view.find('|', second + 1);
    const std::string_view rest = third == std::string_view::npos ? std::string_view() : view.substr(third + 1);
    if (rest.substr(0, 7) == "chunks:") {
        // Blocks ride along: the message reader's own road.
        Msg message("", "", "");
        // Parse needs somewhere to put the blocks; they are dropped on return, as the map is built
        // from the parameters alone.
        Msg::BlockMap blocks;
        Msg::Parse(line.c_str(), message.m_sSourceType, message.m_sSourceId, message.m_sAction, message.m_parameters,
                   blocks);
        sourceType = message.m_sSourceType;
        sourceId = message.m_sSourceId;
        action = message.m_sAction;
        return Read(message, scale);
    }
    sourceType.assign(view.substr(0, first));
    sourceId.clear();
    action.clear();
    if (first != std::string_view::npos)
        sourceId.assign(view.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    if (second != std::string_view::npos)
        action.assign(view.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));

    ParameterStore store;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const Item item = ReadItem(rest, pos);
        // An item without a name ends the reading: in "a<1>,<2>,b<3>" only a is taken.
        if (item.name.empty()) break;
        store.Add(item.name, item.value);
    }
    return store.Trajectories(scale);
}

namespace {

// A decimal's place among decimals compared as texts: the digits padded to ten, then the length.
uint64_t TextOrderKey(uint32_t value) {
    int digits = 1;
    for (uint32_t v = value; v >= 10; v /= 10) ++digits;
    uint64_t scaled = value;
    for (int i = digits; i < 10; ++i) scaled *= 10;
    return scaled << 4 | static_cast<uint64_t>(digits);
}

// Field names in text order: h, time, w, x, y.
uint64_t FieldRank(BoxField field) {
    switch (field) {
        case FieldH: return 0;
        case FieldTime: return 1;
        case FieldW: return 2;
        case FieldX: return 3;
        default: return 4;
    }
}

}  // namespace

// Visits the parameters as if sorted by name, but sorts box names by number keys, which is cheaper
// than comparing long texts with equal beginnings. It works on pointers into the message, so
// `visit` must not add or remove its parameters.
void ForEachParameterInNameOrder(const Msg& message,
                                 const std::function<void(const std::string& name, const std::string& value)>& visit) {
    using Param = Msg::ParamMap::value_type;
    struct Keyed {
        uint64_t trajectory;
        uint64_t box;
        const Param* param;
    };
    std::vector<Keyed> boxes;
    std::vector<const Param*> others;
    boxes.reserve(message.m_parameters.size());
    for (const auto& param : message.m_parameters) {
        uint32_t trajectory = 0;
        uint32_t box = 0;
        BoxField field = FieldX;
        if (ParseBoxName(param.first, trajectory, box, field))
            boxes.push_back({TextOrderKey(trajectory), TextOrderKey(box) << 3 | FieldRank(field), &param});
        else
            others.push_back(&param);
    }
    // Two separate keys, as one number could not hold both: a trajectory key takes up to 38 bits
    // and a box key with its field rank up to 41.
    std::sort(boxes.begin(), boxes.end(), [](const Keyed& a, const Keyed& b) {
        return a.trajectory != b.trajectory ? a.trajectory < b.trajectory : a.box < b.box;
    });
    std::sort(others.begin(), others.end(), [](const Param* a, const Param* b) { return a->first < b->first; });
    auto box = boxes.begin();
    auto other = others.begin();
    while (box != boxes.end() || other != others.end()) {
        // The merge compares the real names, because other parameters fall between boxes:
        // "trajectories.0.boxes.count" comes after "trajectories.0.boxes.9.y" and before
        // "trajectories.1.boxes.0.h".
        if (other == others.end() || (box != boxes.end() && box->param->first < (*other)->first)) {
            visit(box->param->first, box->param->second);
            ++box;
        } else {
            visit((*other)->first, (*other)->second);
            ++other;
        }
    }
}

// True if ReadItem would give the value back whole. "a<b>c" and an empty value pass; "a>b" fails,
// as the value would end at the '>', and "a<b" fails, as its open bracket would swallow the items
// after it. A NUL would end the whole line.
bool IsWritableMessageValue(std::string_view value) {
    int64_t depth = 0;
    for (char c : value) {
        if (c == '\0') return false;
        if (c == '<') ++depth;
        else if (c == '>' && --depth < 0) return false;
    }
    return depth == 0;
}
