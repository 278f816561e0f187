#include "filesystem/masking/maskingjson.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "filesystem/masking/maskingtime.h"

using boost::property_tree::ptree;
using namespace MaskingStrings;

namespace {

std::string NumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class JsonParamsWriter final : public ParamsWriter {
public:
    explicit JsonParamsWriter(ptree& node) : m_node(node) {}
    void WriteInt(BinaryIds id, int32_t value) override {
        m_node.put(ptree::path_type(MaskingFieldName(id), '\0'), std::to_string(static_cast<uint32_t>(value)));
    }
    void WriteEnum(BinaryIds id, BinaryIds value) override {
        m_node.put(ptree::path_type(MaskingFieldName(id), '\0'), MaskingFieldName(value));
    }

private:
    ptree& m_node;
};

class JsonParamsReader final : public ParamsReader {
public:
    explicit JsonParamsReader(const ptree& node) : m_node(node) {}
    ParamsEnum ReadEnum(BinaryIds id) override {
        const auto child = m_node.get_child_optional(ptree::path_type(MaskingFieldName(id), '\0'));
        if (!child) return {false, Empty};
        return {true, MaskingFieldId(child->data())};
    }
    ParamsInt ReadInt(BinaryIds id) override {
        const auto child = m_node.get_child_optional(ptree::path_type(MaskingFieldName(id), '\0'));
        if (!child) return {false, 0};
        // An unsigned 32-bit decimal, blanks allowed around it.
        const std::string& text = child->data();
        std::size_t begin = text.find_first_not_of(" \t");
        std::size_t end = text.find_last_not_of(" \t");
        if (begin == std::string::npos) return {false, 0};
        const std::string digits = text.substr(begin, end - begin + 1);
        uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return {false, 0};
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > UINT32_MAX) return {false, 0};
        }
        return {true, static_cast<int32_t>(static_cast<uint32_t>(value))};
    }

private:
    const ptree& m_node;
};

double Coordinate(const ptree& box, const char* key) {
    const std::string& text = box.get_child(key).data();
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // Blanks around the number are allowed, anything else is not.
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == begin || !end || *end != '\0') {
        throw boost::property_tree::ptree_bad_data(std::string("conversion of data to type \"double\" failed"),
                                                   text);
    }
    return value;
}

// The parser descends once per nesting level; a masking document has five. Deeper text from a
// damaged or foreign file would only spend the stack.
void CheckNesting(const std::string& text) {
    constexpr int kMaxDepth = 32;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) throw std::runtime_error("masking JSON nested too deeply");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

}  // namespace

std::string ExportMaskingJsonSerializer::Serialize(const MaskingTrajectoryMap& map) {
    ptree root;
    ptree list;
    for (const auto& [id, trajectory] : map) {
        ptree node;
        node.put(ptree::path_type("id", '\0'), id);
        node.put(ptree::path_type("comment", '\0'), trajectory.comment);
        JsonParamsWriter writer(node);
        trajectory.filter.WriteParams(writer);
        ptree boxes;
        for (const auto& [time, box] : trajectory.boxes) {
            ptree item;
            item.put("time", MaskingTime::ToText(time));
            item.put("x", NumberText(box.x));
            item.put("y", NumberText(box.y));
            item.put("w", NumberText(box.w));
            item.put("h", NumberText(box.h));
            boxes.push_back({"", item});
        }
        node.add_child(ptree::path_type("boxes", '\0'), boxes);
        list.push_back({"", node});
    }
    root.add_child("trajectories", list);
    std::ostringstream out;
    boost::property_tree::write_json(out, root, true);
    return out.str();
}

MaskingTrajectoryMap ExportMaskingJsonSerializer::Deserialize(std::istream& input) {
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    CheckNesting(text);
    std::istringstream document(text);
    ptree root;
    boost::property_tree::read_json(document, root);
    MaskingTrajectoryMap map;
    for (const auto& [unused, child] : root.get_child("trajectories")) {
        (void)unused;
        const std::string id = child.get_child(ptree::path_type("id", '\0')).data();
        const std::string comment = child.get_child(ptree::path_type("comment", '\0')).data();
        MaskingTrajectory trajectory;
        JsonParamsReader reader(child);
        ReadMaskingFilter(reader).AssignTo(trajectory.filter);
        trajectory.comment = comment;
        for (const auto& [unusedBox, box] : child.get_child(ptree::path_type("boxes", '\0'))) {
            (void)unusedBox;
            const uint64_t time = MaskingTime::FromText(box.get_child("time").data());
            trajectory.boxes[time] =
                MaskingBox{Coordinate(box, "x"), Coordinate(box, "y"), Coordinate(box, "w"), Coordinate(box, "h")};
        }
        MergeTrajectory(map, id, trajectory);
    }
    return map;
}
