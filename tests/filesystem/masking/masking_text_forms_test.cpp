// The JSON and message text forms read and written without a property tree or a message: the
// same texts and the same maps as the property tree's JSON reader and writer (boost) and as the
// message's own parameters (Write, the message's text form, Parse, Read) give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "client/msg.h"
#include "filesystem/masking/maskingjson.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/maskingtime.h"
#include "masking_test_support.h"
#include "misc/time/tss.h"
#include "scoped_tz.h"

namespace {

using boost::property_tree::ptree;

using maskingtest::Describe;

// --- the property-tree forms, as boost's reader and writer handle them ---

std::string TreeNumber(double value) {
    char text[64];
    // The digits are enough to read the same double back: 0.1 becomes 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Lets a filter put its parameters straight into the trajectory's own node, beside id and comment,
// in the order in which WriteParams calls it.
class TreeParamsWriter final : public ParamsWriter {
public:
    explicit TreeParamsWriter(ptree& node) : m_node(node) {}
    void WriteInt(MaskingStrings::BinaryIds id, int32_t value) override {
        // The separator '\0' keeps a dot in a field name from being taken as a step into a child
        // node. The value is written unsigned, so -1 becomes 4294967295; ReadInt in
        // TreeParamsReader turns it back.
        m_node.put(ptree::path_type(MaskingFieldName(id), '\0'), std::to_string(static_cast<uint32_t>(value)));
    }
    void WriteEnum(MaskingStrings::BinaryIds id, MaskingStrings::BinaryIds value) override {
        m_node.put(ptree::path_type(MaskingFieldName(id), '\0'), MaskingFieldName(value));
    }

private:
    ptree& m_node;
};

// Builds the reference text that the serializer under test must match byte for byte. The order of
// the put calls is the order of the keys in the text, so moving one changes the expected result.
std::string TreeSerialize(const MaskingTrajectoryMap& map) {
    ptree root;
    ptree list;
    for (const auto& [id, trajectory] : map) {
        ptree node;
        node.put(ptree::path_type("id", '\0'), id);
        node.put(ptree::path_type("comment", '\0'), trajectory.comment);
        TreeParamsWriter writer(node);
        trajectory.filter.WriteParams(writer);
        ptree boxes;
        for (const auto& [time, box] : trajectory.boxes) {
            ptree item;
            item.put("time", MaskingTime::ToText(time));
            item.put("x", TreeNumber(box.x));
            item.put("y", TreeNumber(box.y));
            item.put("w", TreeNumber(box.w));
            item.put("h", TreeNumber(box.h));
            // Children with an empty name are what write_json prints as an array. A trajectory
            // without boxes leaves an empty node, which it prints as "" and not as [].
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

// Gives ReadMaskingFilter the fields of one trajectory node. The first member of each result says
// whether the field could be used, so an absent field is reported and not thrown.
class TreeParamsReader final : public ParamsReader {
public:
    explicit TreeParamsReader(const ptree& node) : m_node(node) {}
    ParamsEnum ReadEnum(MaskingStrings::BinaryIds id) override {
        const auto child = m_node.get_child_optional(ptree::path_type(MaskingFieldName(id), '\0'));
        if (!child) return {false, MaskingStrings::Empty};
        return {true, MaskingFieldId(child->data())};
    }
    ParamsInt ReadInt(MaskingStrings::BinaryIds id) override {
        const auto child = m_node.get_child_optional(ptree::path_type(MaskingFieldName(id), '\0'));
        if (!child) return {false, 0};
        const std::string& text = child->data();
        // Blanks and tabs around the number are allowed, so " 7 " reads as 7, while a text of
        // nothing but blanks counts as no value.
        const std::size_t begin = text.find_first_not_of(" \t");
        const std::size_t end = text.find_last_not_of(" \t");
        if (begin == std::string::npos) return {false, 0};
        uint64_t value = 0;
        for (char c : text.substr(begin, end - begin + 1)) {
            if (c < '0' || c > '9') return {false, 0};
            value = value * 10 + static_cast<uint64_t>(c - '0');
            // Checking after each digit keeps the 64-bit sum from overflowing, however long the
            // text is. 4294967295 is still accepted and comes back as -1; 4294967296 is refused,
            // and so is any sign.
            if (value > UINT32_MAX) return {false, 0};
        }
        return {true, static_cast<int32_t>(static_cast<uint32_t>(value))};
    }

private:
    const ptree& m_node;
};

// get_child throws when the key is missing, so a box without "h" fails the whole document. A text
// such as "abc" or "1x" throws as well, because strtod must reach the end of the text apart from
// trailing blanks.
double TreeCoordinate(const ptree& box, const char* key) {
    const std::string& text = box.get_child(key).data();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number");
    return value;
}

// The reference reader. Syntax errors throw from read_json and missing required nodes throw from
// get_child, so callers need to handle only exceptions. Child names are ignored in both loops,
// which is why an object reads like a list here.
MaskingTrajectoryMap TreeDeserialize(const std::string& text) {
    std::istringstream document(text);
    ptree root;
    boost::property_tree::read_json(document, root);
    MaskingTrajectoryMap map;
    for (const auto& [unused, child] : root.get_child("trajectories")) {
        (void)unused;
        MaskingTrajectory trajectory;
        // data() is the node's own text. For a value that is an object or an array it is empty, so
        // an id given as {"a":"b"} reads as an empty id.
        const std::string id = child.get_child(ptree::path_type("id", '\0')).data();
        trajectory.comment = child.get_child(ptree::path_type("comment", '\0')).data();
        TreeParamsReader reader(child);
        ReadMaskingFilter(reader).AssignTo(trajectory.filter);
        for (const auto& [unusedBox, box] : child.get_child(ptree::path_type("boxes", '\0'))) {
            (void)unusedBox;
            // Assigning by time means that, of two boxes with the same time, the later one in the
            // document stays.
            trajectory.boxes[MaskingTime::FromText(box.get_child("time").data())] =
                MaskingBox{TreeCoordinate(box, "x"), TreeCoordinate(box, "y"), TreeCoordinate(box, "w"),
                           TreeCoordinate(box, "h")};
        }
        // A repeated id is left to MergeTrajectory to settle; a plain assignment here would drop
        // the earlier trajectory.
        MergeTrajectory(map, id, trajectory);
    }
    return map;
}

// Maps with every filter, comments of every byte, odd ids and coordinates.
MaskingTrajectoryMap RandomMap(std::mt19937& random, bool sendable) {
    // All choices come from the caller's generator, so a fixed seed yields the same sequence of
    // maps on each run. Zero objects is one of the outcomes, which covers the empty map.
    MaskingTrajectoryMap map;
    const int objects = static_cast<int>(random() % 5);
    for (int i = 0; i < objects; ++i) {
        MaskingTrajectory t;
        // One case in four sets no filter, so the default state of a trajectory is covered too.
        switch (random() % 4) {
            case 0: MaskingAlgorithmFilterBluring(static_cast<int32_t>(random() % 3), static_cast<int32_t>(random())).AssignTo(t.filter); break;
            case 1: MaskingAlgorithmFilterColor(1, static_cast<int32_t>(random())).AssignTo(t.filter); break;
            case 2: MaskingAlgorithmFilterKuwahara(0, -1).AssignTo(t.filter); break;
            default: break;
        }
        const int length = static_cast<int>(random() % 12);
        // Bytes are drawn from the full range 0 to 255, so comments hold control characters,
        // quotes, angle brackets and broken UTF-8.
        for (int c = 0; c < length; ++c) t.comment += static_cast<char>(random() % 256);
        const int boxes = static_cast<int>(random() % 6);
        for (int b = 0; b < boxes; ++b) {
            // About a third of the times are 0, so several boxes of one object may fall on the
            // same key and leave fewer boxes than were drawn. The others spread over 100000000 ms,
            // about 27.8 hours, and so cross a day boundary.
            const uint64_t time = random() % 3 == 0 ? 0 : 1788300000000ull + (random() % 100000000ull);
            const double values[] = {0.5, 0.1, 1.0 / 3.0, -0.25, 1.5, 1e-300, 0.999};
            auto value = [&] { return sendable ? values[random() % 7] : values[random() % 7] * 10; };
            // Braces evaluate their elements from left to right, so the draws go to x, y, w and h
            // in a fixed order.
            t.boxes[time] = MaskingBox{value(), value(), value(), value()};
        }
        std::string id;
        // The index i is at most 4, so it fits as the single last digit of the first form. The
        // second form holds angle brackets, which also delimit values in the message line. The
        // third takes six characters from 32 to 126, so quotes, dots and backslashes occur.
        switch (random() % 3) {
            case 0: id = "00112233-4455-6677-8899-aabbccddee0" + std::to_string(i); break;
            case 1: id = "id <" + std::to_string(i) + ">"; break;
            default:
                for (int c = 0; c < 6; ++c) id += static_cast<char>(32 + random() % 95);
        }
        map[id] = t;
    }
    return map;
}

TEST(MaskingTextForms, JsonTextIsTheTreeWritersText) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const MaskingTrajectoryMap map = RandomMap(random, true);
        // Compares the texts themselves, so key order, escapes, indentation and number format must
        // all agree. The map is printed on failure because the text alone may not show which field
        // differs.
        ASSERT_EQ(ExportMaskingJsonSerializer::Serialize(map), TreeSerialize(map)) << Describe(map);
    }
}

TEST(MaskingTextForms, JsonReadingIsTheTreeReadersReading) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        // Comments of any bytes: the reader refuses broken UTF-8 sequences, so both must.
        const std::string text = TreeSerialize(RandomMap(random, true));
        std::istringstream in(text);
        std::string tree;
        try {
            // The reference runs first and decides what is expected: if it throws, the reader
            // under test must throw too, otherwise both maps must be equal.
            tree = Describe(TreeDeserialize(text));
        } catch (const std::exception&) {
            EXPECT_ANY_THROW(ExportMaskingJsonSerializer::Deserialize(in)) << text;
            continue;
        }
        EXPECT_EQ(Describe(ExportMaskingJsonSerializer::Deserialize(in)), tree) << text;
    }
    // Hand-made documents: numbers, literals, escapes, duplicates, objects read as lists.
    const char* documents[] = {
        R"({"trajectories":[]})",
        R"({"trajectories":""})",
        R"({"trajectories":{"a":{"id":"x","comment":"c","boxes":{"b":{"time":"02-09-26 09:00:00.000","x":0.5,"y":1e-1,"w":-0,"h":"1"}}}}})",
        R"( {"trajectories" : [ {"id":"x","id":"y","comment":"\u00e9\ud83d\ude00\t\"\\\/","filter":"bluring","delta":" 7 ","mode":"inverted","boxes":[{"time":"","x":"1","y":"2","w":"3","h":"4","x":"9"}]} ] } )",
        R"({"other":1,"trajectories":[{"id":true,"comment":null,"filter":false,"boxes":""}],"trajectories":[]})",
        R"({"trajectories":[{"id":{"a":"b"},"comment":[1,2],"color":"4294967295","filter":"color","boxes":[]}]})",
    };
    // The tree keeps each literal as text, so the id true reads as "true" and 1e-1 goes through
    // strtod like a quoted number. It also keeps repeated keys, as in the document with two ids
    // and two x values, so which of them a lookup returns is part of what must match.
    for (const char* document : documents) {
        std::istringstream in(document);
        EXPECT_EQ(Describe(ExportMaskingJsonSerializer::Deserialize(in)), Describe(TreeDeserialize(document)))
            << document;
    }
}

TEST(MaskingTextForms, JsonRefusesWhatTheTreeReaderRefuses) {
    const char* documents[] = {
        "",
        "{",
        R"({"trajectories":[}])",
        R"({"trajectories":[],})",
        R"({"trajectories":[]} x)",
        R"({"trajectories":[{"id":"a","comment":"b","boxes":[{"time":"","x":"1","y":"2","w":"3"}]}]})",
        R"({"trajectories":[{"comment":"b","boxes":[]}]})",
        R"({"trajectories":[{"id":"a","boxes":[]}]})",
        R"({"trajectories":[{"id":"a","comment":"b"}]})",
        R"({"trajectories":[{"id":"a","comment":"b","boxes":[{"time":"","x":"abc","y":"2","w":"3","h":"4"}]}]})",
        R"({"x":[]})",
        R"([])",
        R"("text")",
        R"({"trajectories":[01]})",
        R"({"trajectories":["a	b"]})",
        R"({"trajectories":["\x"]})",
        R"({"trajectories":["\udc00"]})",
        R"({"trajectories":[tru]})",
        R"({"trajectories":[1.]})",
    };
    for (const char* document : documents) {
        bool treeThrew = false;
        try {
            TreeDeserialize(document);
        } catch (const std::exception&) {
            treeThrew = true;
        }
        std::istringstream in(document);
        // Guards the list itself: an entry that the tree reader accepts fails here, so it cannot
        // demand a refusal that the reference does not make.
        EXPECT_EQ(treeThrew, true) << document;
        EXPECT_ANY_THROW(ExportMaskingJsonSerializer::Deserialize(in)) << document;
    }
}

// The message's own road: parameters set on a message, its sorted text form, parsed back, read.
MaskingTrajectoryMap MessageRoad(const std::string& line) {
    // The empty fields are filled by Parse from the line, so nothing of the sending message
    // reaches Read except through the text.
    Msg message("", "", "");
    Msg::BlockMap blocks;
    Msg::Parse(line.c_str(), message.m_sSourceType, message.m_sSourceId, message.m_sAction, message.m_parameters,
               blocks);
    return ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard());
}

TEST(MaskingTextForms, LineCarriesWhatTheMessageCarries) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(13);
    for (int round = 0; round < 300; ++round) {
        const MaskingTrajectoryMap map = RandomMap(random, true);
        Msg message("CAM", "7", "PUT_MASK");
        ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
        // The two lines are not compared as text. Both go through MessageRoad and the resulting
        // maps are compared, so a difference in parameter order alone would not fail the test.
        const std::string viaMessage = message.ToLine(true, true);
        const std::string line =
            ExportMaskingMsgSerializer::Line("CAM", "7", "PUT_MASK", map, MsgCoordinateScale::Standard());
        // The prefix "CAM|7|PUT_MASK|" is exactly 15 characters long; a longer id here would need
        // a new length.
        EXPECT_EQ(line.substr(0, 15), "CAM|7|PUT_MASK|");
        ASSERT_EQ(Describe(MessageRoad(line)), Describe(MessageRoad(viaMessage))) << line;
        std::string type, id, action;
        // ReadLine takes the line without a Msg and fills type, id and action, which the check
        // after this one needs.
        EXPECT_EQ(Describe(ExportMaskingMsgSerializer::ReadLine(line, MsgCoordinateScale::Standard(), type, id, action)),
                  Describe(MessageRoad(viaMessage)));
        EXPECT_EQ(type + "|" + id + "|" + action, "CAM|7|PUT_MASK");
    }
}

TEST(MaskingTextForms, LineReadingIsTheMessageReading) {
    ScopedTz tz("Europe/Berlin");
    // The lines cover a box given before a lower-numbered one, a parameter given twice, indexes
    // with leading zeros such as 00 and 01, counts far above the items present, an empty entry
    // between commas, lines that end early, a nested < in a value, an impossible day, and a chunk
    // header with a blob. No result is written down: whatever Parse followed by Read gives is the
    // expected one.
    const char* lines[] = {
        "CAM|3|PUT_MASK|trajectories.count<1>,trajectories.0.boxes.count<2>,trajectories.0.boxes.1.x<40>,"
        "trajectories.0.boxes.0.time<02-09-26 09:00:00.000>,trajectories.0.boxes.0.x<10>,trajectories.0.boxes.0.x<20>",
        "CAM|3|PUT_MASK|trajectories.count<2>,trajectories.00.boxes.count<1>,trajectories.0.boxes.count<3>,"
        "trajectories.0.boxes.01.x<50>,trajectories.0.boxes.2.y<abc>,trajectories.0.boxes.2.time<>,"
        "trajectories.1.objId<b>,trajectories.1.filter<color>,trajectories.1.color<255>,trajectories.1.boxes.count<1>,"
        "trajectories.1.boxes.0.h<70>,trajectories.1.boxes.0.time<02-09-26 10:00:00.500>",
        "CAM|x|PUT_MASK|trajectories.count<99>,trajectories.0.boxes.count<99>,trajectories.0.boxes.5.w<30>",
        "CAM|1|PUT_MASK|trajectories.count<1>,trajectories.0.boxes.count<1>,,trajectories.0.boxes.0.x<10>",
        "CAM|1|PUT_MASK",
        "CAM|1",
        "CAM|1|PUT_MASK|trajectories.count<1>,trajectories.0.objId<a<b>c>,trajectories.0.boxes.count<1>,"
        "trajectories.0.boxes.0.x<-5>,trajectories.0.boxes.0.time<31-02-26 09:00:00.000>",
        "CAM|1|PUT_MASK|chunks:3+1|trajectories.count<1>,trajectories.0.boxes.count<1>,trajectories.0.boxes.0.x<33>,"
        "blob<2:ABCD>",
    };
    for (const char* line : lines) {
        std::string type, id, action;
        Msg message("", "", "");
        Msg::BlockMap blocks;
        // Parse fills the message before either reader is compared, and its header fields serve
        // below as the expected type, id and action, also for the lines that stop early.
        Msg::Parse(line, message.m_sSourceType, message.m_sSourceId, message.m_sAction, message.m_parameters, blocks);
        EXPECT_EQ(Describe(ExportMaskingMsgSerializer::ReadLine(line, MsgCoordinateScale::Standard(), type, id, action)),
                  Describe(ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard())))
            << line;
        EXPECT_EQ(type, message.m_sSourceType) << line;
        EXPECT_EQ(id, message.m_sSourceId) << line;
        EXPECT_EQ(action, message.m_sAction) << line;
    }
}

TEST(MaskingTextForms, LineLeavesOutWhatATextCannotCarry) {
    MaskingTrajectoryMap map;
    // Values stand between < and > in the line, so the > in this id and the < in the comment below
    // would be mistaken for delimiters.
    map["id>"] = MaskingTrajectory{};
    map["ok"].comment = "a<b";
    map["ok"].boxes[1788300000000ull] = MaskingBox{0.5, 0.5, 0.5, 0.5};
    Msg message("CAM", "1", "UPDATE_MASK");
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    const std::string line =
        ExportMaskingMsgSerializer::Line("CAM", "1", "UPDATE_MASK", map, MsgCoordinateScale::Standard());
    EXPECT_EQ(line.find("id>"), std::string::npos) << line;
    EXPECT_EQ(line.find("a<b"), std::string::npos) << line;
    // Leaving something out must give the same map on both roads, so the search for the two texts
    // above is not enough on its own.
    EXPECT_EQ(Describe(MessageRoad(line)), Describe(MessageRoad(message.ToLine(true, true))));
    MaskingTrajectoryMap bad;
    // A coordinate that is not a number has no text form; Line throws for it and does not skip the
    // box silently.
    bad["x"].boxes[5] = MaskingBox{std::nan(""), 0, 0, 0};
    EXPECT_THROW(ExportMaskingMsgSerializer::Line("CAM", "1", "PUT_MASK", bad, MsgCoordinateScale::Standard()),
                 std::domain_error);
    // The returned 1 is the number of boxes removed. It also shows that the failed Line call left
    // the box in the map.
    EXPECT_EQ(DropUnsendableBoxes(bad, MsgCoordinateScale::Standard(), "test"), 1u);
    EXPECT_TRUE(bad["x"].boxes.empty());
}

}  // namespace

namespace {

// Checks that ForEachParameterInNameOrder visits the parameters in the order that sorting the full
// names would give. That is text order, not number order: trajectories.10 comes before
// trajectories.2.
TEST(MaskingTextForms, ParametersInNameOrderAreTheSortedNames) {
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        Msg message("CAM", "1", "X");
        const int count = static_cast<int>(random() % 400);
        // "xx" extends "x", and the empty field leaves a name that ends in a dot, so names that
        // are prefixes of others get compared.
        const char* fields[] = {"x", "y", "w", "h", "time", "count", "objId", "xx", ""};
        for (int i = 0; i < count; ++i) {
            // Small numbers are drawn more often so that many parameters share a trajectory, while
            // the rare large ones mix indexes of different lengths.
            const uint32_t trajectory = random() % 3 == 0 ? random() % 2000 : random() % 12;
            const uint32_t box = random() % 4 == 0 ? random() : random() % 120;
            std::string name = "trajectories." + std::to_string(trajectory);
            switch (random() % 6) {
                case 0: name += ".comment"; break;
                case 1: name += ".boxes.count"; break;
                // Puts a 0 in front of the number: box 7 gives trajectories.07, a different name
                // from trajectories.7 that must keep its own place in the order.
                case 2: name = "trajectories.0" + std::to_string(box) + ".boxes.1.x"; break;
                default: name += ".boxes." + std::to_string(box) + "." + fields[random() % 9];
            }
            // A name drawn twice overwrites the earlier value, so the message may hold fewer than
            // count parameters. The expected list is therefore built from the message and not from
            // the draws.
            message.m_parameters[name] = std::to_string(i);
        }
        message.m_parameters["trajectories.count"] = "1";
        // Sorts before everything that starts with "trajectories", because i comes before r, so a
        // name outside the trajectories group must be placed as well.
        message.m_parameters["time1"] = "t";
        std::vector<std::string> expected;
        for (const auto& item : message.m_parameters) expected.push_back(item.first);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> got;
        ForEachParameterInNameOrder(message, [&](const std::string& name, const std::string& value) {
            got.push_back(name);
            // at() throws for a name that the message does not hold, so an invented name fails
            // here and a skipped or repeated one fails in the list comparison.
            EXPECT_EQ(message.m_parameters.at(name), value);
        });
        ASSERT_EQ(got, expected);
    }
}

TEST(MaskingTextForms, TakeReadsAsReadAndEmptiesTheMessage) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(19);
    for (int round = 0; round < 100; ++round) {
        const MaskingTrajectoryMap map = RandomMap(random, true);
        Msg message("CAM", "1", "X");
        ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
        // Read has to come first, since Take empties the message; its result is kept as text for
        // the comparison.
        const std::string read = Describe(ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard()));
        EXPECT_EQ(Describe(ExportMaskingMsgSerializer::Take(message, MsgCoordinateScale::Standard())), read);
        EXPECT_TRUE(message.m_parameters.empty());
    }
}

TEST(MaskingTextForms, JsonStreamIsTheJsonText) {
    ScopedTz tz("Europe/Berlin");
    std::mt19937 random(23);
    MaskingTrajectoryMap big;
    // 30000 boxes at 40 ms steps cover 20 minutes and make a text far longer than the random maps
    // do. The ull suffix makes the product 64 bits wide.
    for (int i = 0; i < 30000; ++i) big["a"].boxes[1788300000000ull + i * 40ull] = MaskingBox{0.1, 0.2, 0.3, 0.4};
    std::ostringstream out;
    ExportMaskingJsonSerializer::Serialize(big, out);
    EXPECT_EQ(out.str(), TreeSerialize(big));
    // The small maps add what the big one lacks: filters, comments, odd ids and the empty map.
    for (int round = 0; round < 20; ++round) {
        const MaskingTrajectoryMap map = RandomMap(random, true);
        std::ostringstream piece;
        ExportMaskingJsonSerializer::Serialize(map, piece);
        EXPECT_EQ(piece.str(), TreeSerialize(map));
    }
}

// The hour-by-hour shortcut of the time texts against the calendar conversions themselves, in zones
// with changes on the hour, on the half hour and by half an hour.
TEST(MaskingTextForms, TimeTextsAreTheCalendarConversions) {
    const char* zones[] = {"Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "Australia/Lord_Howe", "UTC"};
    for (const char* zone : zones) {
        ScopedTz tz(zone);
        // Adds the zone name to failure messages, which otherwise show only a time or a text.
        SCOPED_TRACE(zone);
        // Every 7 minutes 13.017 seconds through 2026 and the first days of 2027.
        for (uint64_t t = 1767225600000ull; t < 1799000000000ull; t += 433017) {
            // CalendarTime counts from another starting point than 1970, so the offset is added
            // here and taken off again after parsing.
            TSS local;
            CalendarTime::FromMilliseconds(local, t + CalendarTime::kUnixEpochMs);
            const std::string slow = CalendarTime::ToString(local, true, true);
            const std::string text = MaskingTime::ToText(t);
            // An ASSERT stops at the first mismatch; with roughly 73000 steps for each zone, a
            // wrong shortcut would otherwise flood the output.
            ASSERT_EQ(text, slow) << t;
            TSS parsed;
            ASSERT_TRUE(CalendarTime::Parse(parsed, text));
            const uint64_t back = CalendarTime::ToMilliseconds(parsed) - CalendarTime::kUnixEpochMs;
            // The value is compared with the calendar's own parse and not with t. When clocks go
            // back, one local text stands for two moments, so the text alone cannot lead back to t
            // in each case; the shortcut only has to choose the same moment as the calendar.
            ASSERT_EQ(MaskingTime::FromText(text), back) << text;
        }
    }
}

}  // namespace
