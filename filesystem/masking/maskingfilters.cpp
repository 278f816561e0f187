/*
 * Gives the masking filters their text names, writes them out as parameters, reads them back and
 * places them in the union that a trajectory holds. One name table serves both directions:
 * WriteParams hands field ids to a ParamsWriter, and ReadMaskingFilter asks a ParamsReader for
 * those ids and fills in defaults for absent ones. A concrete filter puts itself into a union
 * through AssignTo, and the union passes its calls on to the filter it holds, or answers with
 * fixed values when empty. MergeTrajectory joins the boxes of trajectories that share an id.
 */
#include "filesystem/masking/maskingfilters.h"

#include "filesystem/masking/maskingrecords.h"

using namespace MaskingStrings;

// The id is the index into the table, so moving an entry changes the text of its id. An id above
// 20, the last index, gives "unknown".
std::string MaskingFieldName(uint16_t id) {
    static const char* const kNames[] = {"unknown", "filter", "delta", "bluring", "kuwahara", "color", "union",
                                         "mode", "inverted", "hidden", "trajectories", "comment", "boxes", "time",
                                         "h", "w", "x", "y", "unknown", "id", ""};
    if (id < sizeof kNames / sizeof kNames[0]) return kNames[id];
    return "unknown";
}

// Searches the name table in reverse. Empty text is answered before the loop, which stops at 19
// and so leaves out the empty entry at 20. Text without a match gives Unknown.
BinaryIds MaskingFieldId(const std::string& name) {
    if (name.empty()) return Empty;
    for (uint16_t id = 1; id <= 19; ++id) {
        if (id != ObjId && MaskingFieldName(id) == name) return static_cast<BinaryIds>(id);
    }
    return Unknown;
}

// For an id already in the map only the boxes are taken over: its filter and comment stay, and at
// an equal time the incoming box replaces the old one.
void MergeTrajectory(MaskingTrajectoryMap& map, const std::string& id, const MaskingTrajectory& trajectory) {
    auto found = map.find(id);
    if (found == map.end()) {
        map.emplace(id, trajectory);
        return;
    }
    for (const auto& [time, box] : trajectory.boxes) found->second.boxes[time] = box;
}

// Moves the trajectory in when the id is new, which spares copying its boxes. The merge rule for a
// known id is that of the copying overload.
void MergeTrajectory(MaskingTrajectoryMap& map, const std::string& id, MaskingTrajectory&& trajectory) {
    auto found = map.find(id);
    if (found == map.end()) {
        map.emplace(id, std::move(trajectory));
        return;
    }
    for (const auto& [time, box] : trajectory.boxes) found->second.boxes[time] = box;
}

// ModeNone and unlisted values become the empty text, which ReadMaskingFilter takes as hidden.
BinaryIds MaskingAlgorithmFilter::ModeValueId(int32_t mode) {
    if (mode == ModeInverted) return Inverted;
    if (mode == ModeHidden) return Hidden;
    return Empty;
}

// Concrete filters.

MaskingAlgorithmFilterKuwahara::MaskingAlgorithmFilterKuwahara(int32_t mode, int32_t delta)
    : MaskingAlgorithmFilter(KindKuwahara, MaskingFieldName(Kuwahara), mode), m_delta(delta) {}

void MaskingAlgorithmFilterKuwahara::AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitKuwahara(argument, m_delta);
}
void MaskingAlgorithmFilterKuwahara::AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitKuwaharaSecond(argument, m_delta);
}
// The filter's own type picks the alternative, so callers need only the base class. If the target
// already holds this type it is assigned in place. That also covers a filter living inside the
// target itself, which emplace would destroy before copying from it.
void MaskingAlgorithmFilterKuwahara::AssignTo(UnionMaskingAlgorithmFilter& target) const {
    if (auto* held = std::get_if<MaskingAlgorithmFilterKuwahara>(&target.m_held)) {
        *held = *this;
        return;
    }
    target.m_held.emplace<MaskingAlgorithmFilterKuwahara>(*this);
}
// The order of the calls is the order of the keys in the JSON text, because its writer keeps
// members as they are set.
void MaskingAlgorithmFilterKuwahara::WriteParams(ParamsWriter& writer) const {
    writer.WriteEnum(MaskingStrings::Filter, Kuwahara);
    writer.WriteInt(Delta, m_delta);
    writer.WriteEnum(MaskingStrings::Mode, ModeValueId(m_mode));
}

MaskingAlgorithmFilterBluring::MaskingAlgorithmFilterBluring(int32_t mode, int32_t delta)
    : MaskingAlgorithmFilter(KindBluring, MaskingFieldName(Bluring), mode), m_delta(delta) {}

void MaskingAlgorithmFilterBluring::AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitBluring(argument, m_delta);
}
void MaskingAlgorithmFilterBluring::AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitBluringSecond(argument, m_delta);
}
void MaskingAlgorithmFilterBluring::AssignTo(UnionMaskingAlgorithmFilter& target) const {
    if (auto* held = std::get_if<MaskingAlgorithmFilterBluring>(&target.m_held)) {
        *held = *this;
        return;
    }
    target.m_held.emplace<MaskingAlgorithmFilterBluring>(*this);
}
void MaskingAlgorithmFilterBluring::WriteParams(ParamsWriter& writer) const {
    writer.WriteEnum(MaskingStrings::Filter, Bluring);
    writer.WriteInt(Delta, m_delta);
    writer.WriteEnum(MaskingStrings::Mode, ModeValueId(m_mode));
}

MaskingAlgorithmFilterColor::MaskingAlgorithmFilterColor(int32_t mode, int32_t color)
    : MaskingAlgorithmFilter(KindColor, MaskingFieldName(Color), mode), m_color(color) {}

void MaskingAlgorithmFilterColor::AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitColor(argument, m_color);
}
void MaskingAlgorithmFilterColor::AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    visitor.VisitColorSecond(argument, m_color);
}
void MaskingAlgorithmFilterColor::AssignTo(UnionMaskingAlgorithmFilter& target) const {
    if (auto* held = std::get_if<MaskingAlgorithmFilterColor>(&target.m_held)) {
        *held = *this;
        return;
    }
    target.m_held.emplace<MaskingAlgorithmFilterColor>(*this);
}
// Here the mode goes before the parameter, unlike in the other two filters, so the order of the
// written keys differs.
void MaskingAlgorithmFilterColor::WriteParams(ParamsWriter& writer) const {
    writer.WriteEnum(MaskingStrings::Filter, Color);
    writer.WriteEnum(MaskingStrings::Mode, ModeValueId(m_mode));
    // The same id is the filter's value above and the key of its parameter here.
    writer.WriteInt(Color, m_color);
}

// The union.

UnionMaskingAlgorithmFilter::UnionMaskingAlgorithmFilter()
    : MaskingAlgorithmFilter(KindUnion, MaskingFieldName(Union), ModeNone), m_held(std::monostate{}) {}

// The delegated constructor has already made m_held empty, so AssignTo finds a complete variant to
// emplace into.
UnionMaskingAlgorithmFilter::UnionMaskingAlgorithmFilter(const MaskingAlgorithmFilter& filter)
    : UnionMaskingAlgorithmFilter() {
    filter.AssignTo(*this);
}

// The pointer leads into m_held and dangles once another type of filter is assigned to the union.
const MaskingAlgorithmFilter* UnionMaskingAlgorithmFilter::Get() const {
    return std::visit(
        [](const auto& held) -> const MaskingAlgorithmFilter* {
            // The branch must be constexpr: a pointer to monostate does not convert to a filter
            // pointer.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
                return nullptr;
            } else {
                return &held;
            }
        },
        m_held);
}

// An empty union is named "color", in line with what WriteParams writes for it.
std::string UnionMaskingAlgorithmFilter::GetName() const {
    const MaskingAlgorithmFilter* held = Get();
    return held ? held->GetName() : MaskingFieldName(Color);
}

int32_t UnionMaskingAlgorithmFilter::GetMode() const {
    const MaskingAlgorithmFilter* held = Get();
    return held ? held->GetMode() : 0;
}

void UnionMaskingAlgorithmFilter::AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    if (const MaskingAlgorithmFilter* held = Get()) held->AcceptVisitor(visitor, argument);
}

void UnionMaskingAlgorithmFilter::AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const {
    if (const MaskingAlgorithmFilter* held = Get()) held->AcceptSecondVisitor(visitor, argument);
}

// An empty union leaves the target's filter as it was; it does not clear it.
void UnionMaskingAlgorithmFilter::AssignTo(UnionMaskingAlgorithmFilter& target) const {
    if (&target == this) return;
    if (const MaskingAlgorithmFilter* held = Get()) held->AssignTo(target);
}

void UnionMaskingAlgorithmFilter::WriteParams(ParamsWriter& writer) const {
    if (const MaskingAlgorithmFilter* held = Get()) {
        held->WriteParams(writer);
        return;
    }
    // An empty union is written as colour 0, hidden, so reading it back gives a union that holds a
    // colour filter.
    MaskingAlgorithmFilterColor(ModeHidden, 0).WriteParams(writer);
}

int32_t UnionMaskingAlgorithmFilter::GetKind() const {
    const MaskingAlgorithmFilter* held = Get();
    return held ? held->GetKind() : 0;
}

// Never returns an empty union: a missing or unknown filter becomes colour 0, hidden. The colour
// branch asks for the colour before the mode although they are written the other way round, so
// fields must be found by id, not by position.
UnionMaskingAlgorithmFilter ReadMaskingFilter(ParamsReader& reader) {
    const ParamsEnum filter = reader.ReadEnum(Filter);
    auto readMode = [&reader] {
        const ParamsEnum mode = reader.ReadEnum(Mode);
        // Only "inverted" is told apart; a missing, empty or unknown mode reads as hidden.
        return mode.present && mode.value == Inverted ? MaskingAlgorithmFilter::ModeInverted
                                                      : MaskingAlgorithmFilter::ModeHidden;
    };
    if (filter.present && filter.value == Kuwahara) {
        const ParamsInt delta = reader.ReadInt(Delta);
        const int32_t mode = readMode();
        // With only the filter "kuwahara" given, the result is delta 25 and mode hidden.
        return UnionMaskingAlgorithmFilter(MaskingAlgorithmFilterKuwahara(mode, delta.present ? delta.value : 25));
    }
    if (filter.present && filter.value == Bluring) {
        const ParamsInt delta = reader.ReadInt(Delta);
        const int32_t mode = readMode();
        return UnionMaskingAlgorithmFilter(MaskingAlgorithmFilterBluring(mode, delta.present ? delta.value : 25));
    }
    if (filter.present && filter.value == Color) {
        const ParamsInt color = reader.ReadInt(Color);
        const int32_t mode = readMode();
        return UnionMaskingAlgorithmFilter(MaskingAlgorithmFilterColor(mode, color.present ? color.value : 0));
    }
    return UnionMaskingAlgorithmFilter(MaskingAlgorithmFilterColor(MaskingAlgorithmFilter::ModeHidden, 0));
}
