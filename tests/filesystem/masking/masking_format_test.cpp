// Masking records in their binary, JSON and message forms; the filters; the period cut.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "client/msg.h"
#include "filesystem/masking/maskingbinaryformat.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "filesystem/masking/maskingjson.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/trajectorycut.h"
#include "masking_test_support.h"
#include "scoped_tz.h"
#include "row_names.h"

namespace {

using maskingtest::Hex;
using maskingtest::ToBytes;

// Lower case with hyphens is the form in which ids come back from the binary reader, so this text
// can be used directly as a key after a round trip.
const char kId[] = "00112233-4455-6677-8899-aabbccddeeff";
// The same id in the GUID layout: the first three groups little-endian.
const char kIdBytes[] = "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF";

MaskingTrajectoryMap Read(const std::vector<uint8_t>& bytes) {
    return ExportMaskingBinarySerializer::Deserialize(bytes.data(), bytes.size());
}

// One trajectory, blur 25 hidden, empty comment, one box at 1000 ms.
std::vector<uint8_t> OneBoxFile() {
    // Each length counts the bytes after it. A box is five 15-byte fields, 0x4B = 75; its 5-byte
    // header makes the list 0x50 = 80. Id 23, comment 7, three numbers of 11 and the list with its
    // header 87 give 0x96 = 150, and the element header makes the root 0x9B = 155. The width field
    // 0F comes before the height field 0E.
    return Hex(std::string("0A 00 34 9B 00 00 00"
                           "33 96 00 00 00"
                           "12 00 36 10 00 00 00") +
               kIdBytes +
               "0B 00 35 00 00 00 00"
               "07 00 36 04 00 00 00 00 00 00 00"
               "01 00 36 04 00 00 00 01 00 00 00"
               "02 00 36 04 00 00 00 19 00 00 00"
               "0C 00 34 50 00 00 00"
               "33 4B 00 00 00"
               "0D 00 36 08 00 00 00 E8 03 00 00 00 00 00 00"
               "10 00 36 08 00 00 00 00 00 00 00 00 00 E0 3F"
               "11 00 36 08 00 00 00 00 00 00 00 00 00 D0 3F"
               "0F 00 36 08 00 00 00 00 00 00 00 00 00 C0 3F"
               "0E 00 36 08 00 00 00 00 00 00 00 00 00 F0 3F");
}

// The same record as OneBoxFile() in memory; change the two together. The coordinates are powers
// of two, which a double holds exactly, so they can be compared for equality.
MaskingTrajectoryMap OneBoxMap() {
    MaskingTrajectoryMap map;
    map[kId] = maskingtest::Trajectory({{1000, {0.5, 0.25, 0.125, 1.0}}},
                                       MaskingAlgorithmFilterBluring(MaskingAlgorithmFilter::ModeHidden, 25));
    return map;
}

TEST(MaskingBinary, EmptyMapIsSevenBytesAndReadsBack) {
    const std::string bytes = ExportMaskingBinarySerializer::Serialize({});
    EXPECT_EQ(ToBytes(bytes), Hex("0A 00 34 00 00 00 00"));
    EXPECT_TRUE(Read(ToBytes(bytes)).empty());
}

TEST(MaskingBinary, OneBoxTrajectoryMatchesTheLayoutByHand) {
    // Writing and reading are each checked against the bytes laid out by hand, so a matching
    // mistake in writer and reader cannot hide the way it could in a plain round trip.
    EXPECT_EQ(ToBytes(ExportMaskingBinarySerializer::Serialize(OneBoxMap())), OneBoxFile());
    const MaskingTrajectoryMap back = Read(OneBoxFile());
    ASSERT_EQ(back.size(), 1u);
    const MaskingTrajectory& t = back.at(kId);
    ASSERT_EQ(t.boxes.size(), 1u);
    EXPECT_EQ(t.boxes.at(1000), (MaskingBox{0.5, 0.25, 0.125, 1.0}));
    EXPECT_EQ(t.filter.GetKind(), MaskingAlgorithmFilter::KindBluring);
    EXPECT_EQ(t.filter.GetMode(), MaskingAlgorithmFilter::ModeHidden);
}

TEST(MaskingBinary, ElementSizesFollowCommentOptionalFieldsAndBoxes) {
    struct Row {
        std::string comment;
        bool colour;
        int boxes;
        uint32_t elementLength;  // T
    };
    // 52 is the id field (23), an empty comment (7) and the mode and algorithm fields (11 each).
    // The filter parameter adds 11, the header of the box list 7, each comment character 1 and
    // each box 80. So "abc" without boxes gives 55 + 11 + 7 = 73.
    const Row rows[] = {{"", false, 0, 52 + 11 + 7}, {"abc", false, 0, 55 + 11 + 7}, {"", true, 2, 52 + 11 + 7 + 160},
                        {"xy", false, 3, 54 + 11 + 7 + 240}};
    for (const Row& row : rows) {
        MaskingTrajectoryMap map;
        MaskingTrajectory t;
        // The times differ by a millisecond because boxes are keyed by time; equal times would
        // leave one box.
        for (int i = 0; i < row.boxes; ++i) t.boxes[1000u + i] = MaskingBox{0.1, 0.2, 0.3, 0.4};
        // A colour filter writes a colour field and Kuwahara writes a delta field. Both take 11
        // bytes, so the choice does not change the size.
        if (row.colour) MaskingAlgorithmFilterColor(2, 0xFF00).AssignTo(t.filter);
        else MaskingAlgorithmFilterKuwahara(1, 7).AssignTo(t.filter);
        t.comment = row.comment;
        map[kId] = t;
        const std::string bytes = ExportMaskingBinarySerializer::Serialize(map);
        // 7 bytes of root header and 5 of element header come on top of the element's own length.
        ASSERT_EQ(bytes.size(), 7u + 5u + row.elementLength) << row.comment;
        EXPECT_EQ(static_cast<uint8_t>(bytes[7]), 0x33);
        uint32_t length = 0;
        // The length sits right behind the marker byte at offset 7, so it starts at the unaligned
        // offset 8; copying avoids a misaligned read. The comparison expects a little-endian
        // machine.
        std::memcpy(&length, bytes.data() + 8, 4);
        EXPECT_EQ(length, row.elementLength);
    }
}

TEST(MaskingBinary, EmptyTrajectoryHasAnEmptyBoxField) {
    MaskingTrajectoryMap map;
    map[kId] = MaskingTrajectory{};
    const std::string bytes = ExportMaskingBinarySerializer::Serialize(map);
    // An empty union writes itself as colour, hidden, colour 0: 52 + 11 (colour field) + 7.
    ASSERT_EQ(bytes.size(), 7u + 5u + 70u);
    // The box list is written even when empty, as a header with length zero, and comes last. The
    // 11 bytes before it are the colour field, hence the offset 18 = 7 + 11.
    EXPECT_EQ(ToBytes(bytes.substr(bytes.size() - 7)), Hex("0C 00 34 00 00 00 00"));
    EXPECT_EQ(ToBytes(bytes.substr(bytes.size() - 18, 11)), Hex("05 00 36 04 00 00 00 00 00 00 00"));
}

// The first bytes tell a day file, 0A, from an index, 15. The wrong root and empty input both
// throw, so they cannot be mistaken for a valid file with no trajectories.
TEST(MaskingBinary, IndexRootRaisesReadFormat) {
    EXPECT_THROW(Read(Hex("15 00 34 00 00 00 00")), MaskingBinaryFormat::ReadFormatException);
    EXPECT_THROW(Read({}), MaskingBinaryFormat::ReadFormatException);
}

TEST(MaskingBinary, WrongTypesUnknownIdsAndOddWidthsAreSkippedByLength) {
    // Delta of type '5', an unknown field 19, a 12-byte time and a 4-byte x.
    const auto bytes = Hex(std::string("0A 00 34 73 00 00 00"
                                       "33 6E 00 00 00"
                                       "12 00 36 10 00 00 00") +
                           kIdBytes +
                           "02 00 35 02 00 00 00 41 42"
                           "13 00 36 03 00 00 00 01 02 03"
                           "01 00 36 04 00 00 00 02 00 00 00"
                           "0C 00 34 32 00 00 00"
                           "33 2D 00 00 00"
                           "0D 00 36 0C 00 00 00 10 00 00 00 00 00 00 00 FF FF FF FF"
                           "10 00 36 04 00 00 00 00 00 80 3F"
                           "11 00 36 08 00 00 00 00 00 00 00 00 00 E0 3F");
    // ParseRaw gives the records before they are turned into filters and a map, so the test can
    // see which fields were found and what was read from them.
    const auto raw = ExportMaskingBinarySerializer::ParseRaw(bytes.data(), bytes.size());
    ASSERT_EQ(raw.size(), 1u);
    // The delta field counts as present, but its value stays 0 because the text type is not read
    // as a number.
    EXPECT_TRUE(raw[0].hasDelta);
    EXPECT_EQ(raw[0].delta, 0);
    // This field follows the badly typed delta and the unknown field 19, so reading 2 here proves
    // that both were passed over by their lengths.
    EXPECT_EQ(raw[0].algorithm, ExportMaskingBinarySerializer::Algorithm::Kuwahara);
    ASSERT_EQ(raw[0].boxes.size(), 1u);
    // Only the first eight of the twelve bytes are used, 0x10 = 16. The FF bytes behind them are
    // ignored.
    EXPECT_EQ(raw[0].boxes[0].time, 16u);
    // The bits are compared instead of the value: four bytes copied into a zeroed double give a
    // tiny number that has little to do with the 1.0 they would mean as a float.
    uint64_t xBits = 0;
    std::memcpy(&xBits, &raw[0].boxes[0].x, 8);
    EXPECT_EQ(xBits, 0x3F800000u);  // the upper four bytes stay zero
    // y comes after both odd-sized fields and is still read correctly.
    EXPECT_EQ(raw[0].boxes[0].y, 0.5);
}

TEST(MaskingBinary, ParsingStopsAtTheEndWhateverALengthSays) {
    // The lengths in a file are claims, not facts. The parser has to limit each one to the bytes
    // it really has, and the three parts of this test push on the root, on every level of nesting
    // and on the comment.
    std::vector<uint8_t> bytes = OneBoxFile();
    // Claims 4 GB of trajectories; holds one.
    bytes[3] = bytes[4] = bytes[5] = bytes[6] = 0xFF;
    const auto raw = ExportMaskingBinarySerializer::ParseRaw(bytes.data(), bytes.size());
    EXPECT_EQ(raw.size(), 1u);
    // Cut inside the box: the trajectory is there, no phantom records follow.
    for (std::size_t cut = 7; cut < bytes.size(); cut += 9) {
        const auto part = ExportMaskingBinarySerializer::ParseRaw(bytes.data(), cut);
        // An upper limit and not an exact count, because an early cut may leave no trajectory at
        // all while a later one leaves a partly filled one.
        EXPECT_LE(part.size(), 1u) << cut;
        if (!part.empty()) {
            EXPECT_LE(part[0].boxes.size(), 1u) << cut;
        }
    }
    // A comment that says 1 GB gives the bytes that are there.
    const auto comment = Hex(std::string("0A 00 34 FF FF FF FF 33 FF FF FF FF 0B 00 35 00 00 00 40 61 62"));
    const auto rawComment = ExportMaskingBinarySerializer::ParseRaw(comment.data(), comment.size());
    ASSERT_EQ(rawComment.size(), 1u);
    EXPECT_EQ(rawComment[0].comment, "ab");
}

TEST(MaskingBinary, EqualIdsMergeFirstFilterStaysLaterBoxWins) {
    // Builds a complete element in which only the algorithm and x vary. Id and box time are the
    // same in both, so the two elements collide on purpose.
    auto element = [](const char* algorithm, const char* x) {
        return Hex(std::string("33 96 00 00 00 12 00 36 10 00 00 00") + kIdBytes +
                   "0B 00 35 00 00 00 00 07 00 36 04 00 00 00 00 00 00 00 01 00 36 04 00 00 00" + algorithm +
                   "02 00 36 04 00 00 00 19 00 00 00 0C 00 34 50 00 00 00 33 4B 00 00 00"
                   "0D 00 36 08 00 00 00 E8 03 00 00 00 00 00 00 10 00 36 08 00 00 00" +
                   x +
                   "11 00 36 08 00 00 00 00 00 00 00 00 00 00 00 0F 00 36 08 00 00 00 00 00 00 00 00 00 00 00"
                   "0E 00 36 08 00 00 00 00 00 00 00 00 00 00 00");
    };
    // 0x136 = 310 is two elements of 155 bytes.
    std::vector<uint8_t> bytes = Hex("0A 00 34 36 01 00 00");
    for (const auto& e : {element("01 00 00 00", "00 00 00 00 00 00 E0 3F"),
                          element("02 00 00 00", "00 00 00 00 00 00 F0 3F")}) {
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    const MaskingTrajectoryMap map = Read(bytes);
    ASSERT_EQ(map.size(), 1u);
    // Algorithm 1 from the first element stays although the second says 2. The box at 1000 ms,
    // however, takes x = 1.0 from the second. The order of equal ids in a file therefore matters.
    EXPECT_EQ(map.at(kId).filter.GetKind(), MaskingAlgorithmFilter::KindBluring);
    EXPECT_EQ(map.at(kId).boxes.at(1000).x, 1.0);
}

TEST(MaskingBinary, IdsKeepTheirCanonicalText) {
    MaskingTrajectoryMap map;
    // Text that is not a GUID is stored as the zero id. Because equal ids merge on reading, two
    // keys that both turn into the zero id would come back as a single object.
    map["abc"] = MaskingTrajectory{};
    map["00112233-4455-6677-8899-AABBCCDDEEFF"] = MaskingTrajectory{};
    const std::string bytes = ExportMaskingBinarySerializer::Serialize(map);
    const MaskingTrajectoryMap back = Read(ToBytes(bytes));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back.count("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(back.count(kId));
}

// 0 is the answer for a name that is not in the table, so it has no name of its own. Id 20 is the
// exception among the empty-looking results: it really has the empty name, and "" maps back to it.
// The lookup is case-sensitive, and "objId" is not in the table although messages use it as a key.
TEST(MaskingStrings, NamesAndIds) {
    EXPECT_EQ(MaskingFieldName(18), "unknown");
    EXPECT_EQ(MaskingFieldName(21), "unknown");
    EXPECT_EQ(MaskingFieldName(0), "unknown");
    EXPECT_EQ(MaskingFieldName(3), "bluring");
    EXPECT_EQ(MaskingFieldName(20), "");
    EXPECT_EQ(MaskingFieldId("objId"), 0);
    EXPECT_EQ(MaskingFieldId(""), 20);
    EXPECT_EQ(MaskingFieldId("hidden"), 9);
    EXPECT_EQ(MaskingFieldId("Hidden"), 0);
    EXPECT_EQ(MaskingFieldId("id"), 19);
}

// Filters through the message form, which lets every key be present or absent.
struct FilterRow {
    const char* filter;  // null: absent
    const char* mode;
    const char* delta;
    const char* color;
    // 1 is colour, 2 is blur and 3 is Kuwahara; 0 is left for a union that holds no filter.
    int32_t kind;
    // 1 is inverted and 2 is hidden, which is also what a missing mode becomes.
    int32_t wantMode;
    // The delta for blur and Kuwahara, the colour for a colour filter.
    int32_t parameter;
};

class FilterRead : public ::testing::TestWithParam<FilterRow> {};

// Picks out the one number a filter carries, whichever method it is handed to. The counter tells a
// real visit from an untouched value of -1 and would show a filter that visits twice.
struct ParameterVisitor final : MaskingFilterVisitor {
    int32_t value = -1;
    int calls = 0;
    void VisitKuwahara(void*, int32_t p) override { value = p, ++calls; }
    void VisitBluring(void*, int32_t p) override { value = p, ++calls; }
    void VisitColor(void*, int32_t p) override { value = p, ++calls; }
    void VisitKuwaharaSecond(void*, int32_t p) override { value = p, ++calls; }
    void VisitBluringSecond(void*, int32_t p) override { value = p, ++calls; }
    void VisitColorSecond(void*, int32_t p) override { value = p, ++calls; }
};

TEST_P(FilterRead, BuildsTheFilter) {
    const FilterRow& row = GetParam();
    Msg message("", "", "");
    message.SetParam("trajectories.count", "1");
    message.SetParam("trajectories.0.objId", kId);
    // A null in the row leaves the key out altogether, which is a different case from an empty
    // text.
    if (row.filter) message.SetParam("trajectories.0.filter", row.filter);
    if (row.mode) message.SetParam("trajectories.0.mode", row.mode);
    if (row.delta) message.SetParam("trajectories.0.delta", row.delta);
    if (row.color) message.SetParam("trajectories.0.color", row.color);
    // Reads from parameters alone, without boxes; the trajectory is still created, with an empty
    // box list.
    const MaskingTrajectoryMap map = ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard());
    const UnionMaskingAlgorithmFilter& f = map.at(kId).filter;
    EXPECT_EQ(f.GetKind(), row.kind);
    EXPECT_EQ(f.GetMode(), row.wantMode);
    ParameterVisitor visitor;
    // The second argument is passed through to the visit method, which ignores it here, so null
    // will do.
    f.AcceptVisitor(visitor, nullptr);
    EXPECT_EQ(visitor.value, row.parameter);
    EXPECT_EQ(visitor.calls, 1);
}

// An unknown name such as "union" and a missing filter lead to the same result: colour 0, hidden.
// The other keys are then not looked at, so "inverted" and the 9s have no effect. For a known
// filter only the missing parts get defaults: Kuwahara without mode and delta becomes hidden with
// 25.
INSTANTIATE_TEST_SUITE_P(
    Rows, FilterRead,
    ::testing::Values(FilterRow{"kuwahara", nullptr, nullptr, nullptr, 3, 2, 25},
                      FilterRow{"color", "inverted", nullptr, nullptr, 1, 1, 0},
                      FilterRow{"union", "inverted", nullptr, nullptr, 1, 2, 0},
                      FilterRow{nullptr, "inverted", "9", "9", 1, 2, 0},
                      FilterRow{"bluring", "hidden", "40", nullptr, 2, 2, 40},
                      FilterRow{"color", "inverted", nullptr, "16711680", 1, 1, 16711680}),
    testrows::NameBy([](const FilterRow& r) { return testrows::Text(r.filter) + " " + testrows::Text(r.mode); }));

TEST(MaskingFilters, EmptyUnionAndAssignment) {
    UnionMaskingAlgorithmFilter empty;
    // An empty union answers with the colour name although its kind is 0, so test for emptiness by
    // kind and not by name.
    EXPECT_EQ(empty.GetName(), "color");
    EXPECT_EQ(empty.GetMode(), 0);
    EXPECT_EQ(empty.GetKind(), 0);
    Msg message("", "", "");
    MaskingTrajectoryMap map;
    map[kId] = MaskingTrajectory{};
    // Writing the empty union gives a hidden colour filter with colour 0. The name "color" is read
    // back as kind 1, so the difference between empty and black is lost in a message.
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    EXPECT_EQ(message.GetParam("trajectories.0.filter"), "color");
    EXPECT_EQ(message.GetParam("trajectories.0.mode"), "hidden");
    EXPECT_EQ(message.GetParam("trajectories.0.color"), "0");

    UnionMaskingAlgorithmFilter u(MaskingAlgorithmFilterKuwahara(1, 5));
    // AssignTo replaces the Kuwahara filter held before. The index does not follow the kind:
    // colour has index 2 but kind 1, so the two numbers must not be mixed.
    MaskingAlgorithmFilterColor(2, 7).AssignTo(u);
    EXPECT_EQ(u.Index(), 2u);
    EXPECT_EQ(u.GetName(), "color");

    Msg blur("", "", "");
    // Mode 0 is neither inverted nor hidden and so has no name. The key is still written, with an
    // empty value, which is why HasParam is checked as well.
    map[kId] = maskingtest::Trajectory({}, MaskingAlgorithmFilterBluring(0, 3));
    ExportMaskingMsgSerializer::Write(blur, map, MsgCoordinateScale::Standard());
    EXPECT_EQ(blur.GetParam("trajectories.0.mode"), "");
    EXPECT_TRUE(blur.HasParam("trajectories.0.mode"));
}

TEST(MaskingMessage, CoordinateCodes) {
    const MsgCoordinateScale s = MsgCoordinateScale::Standard();
    EXPECT_EQ(s.Encode(0.5), 50);
    EXPECT_EQ(s.Encode(1.0), 100);
    EXPECT_EQ(s.Encode(1.5), 100);
    EXPECT_EQ(s.Encode(-0.25), 0);
    EXPECT_EQ(s.Encode(0.004), 0);
    EXPECT_DOUBLE_EQ(s.Decode(37), 0.37);
    EXPECT_EQ(s.Decode(150), 1.0);
    // NaN compares false with both ends of the range, so limiting cannot bring it onto the scale;
    // the caller has to be ready for the exception.
    EXPECT_THROW(s.Encode(std::numeric_limits<double>::quiet_NaN()), std::domain_error);
}

TEST(MaskingMessage, EmptyMapAndMissingBoxes) {
    Msg empty("", "", "");
    ExportMaskingMsgSerializer::Write(empty, {}, MsgCoordinateScale::Standard());
    // The count is the only parameter, so a receiver can tell an empty result from a message that
    // has no trajectories key.
    EXPECT_EQ(empty.m_parameters.size(), 1u);
    EXPECT_EQ(empty.GetParam("trajectories.count"), "0");

    // Message times are local wall-clock text without a zone, so the result depends on the process
    // zone.
    ScopedTz tz("Europe/Berlin");
    Msg message("", "", "");
    message.SetParam("trajectories.count", "1");
    message.SetParam("trajectories.0.objId", kId);
    message.SetParam("trajectories.0.comment", "c");
    // Announces two boxes but sends fields for only one. The second is still created, with time 0
    // and all coordinates zero, and sorts first.
    message.SetParam("trajectories.0.boxes.count", "2");
    message.SetParam("trajectories.0.boxes.0.time", "07-05-23 12:34:56.789");
    message.SetParam("trajectories.0.boxes.0.x", "50");
    const MaskingTrajectoryMap map = ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard());
    const MaskingTrajectory& t = map.at(kId);
    ASSERT_EQ(t.boxes.size(), 2u);
    EXPECT_EQ(t.boxes.at(0), (MaskingBox{}));
    // 2023-05-07 12:34:56.789 CEST = 10:34:56.789 UTC.
    EXPECT_EQ(t.boxes.begin()->first, 0u);
    EXPECT_EQ(t.boxes.rbegin()->first, maskingtest::UtcMs(2023, 5, 7, 10, 34, 56) + 789);
    // Only x was sent for this box. Code 50 becomes 0.5, and the fields that are missing stay at
    // zero.
    EXPECT_EQ(t.boxes.rbegin()->second.x, 0.5);
}

TEST(MaskingJson, TextByTheLayoutAndPythonReadsIt) {
    ScopedTz tz("Europe/Berlin");
    MaskingTrajectoryMap map;
    // Time 0 is written as an empty text, and 0.1 with 17 significant digits, enough to get the
    // same double back.
    map[kId] = maskingtest::Trajectory({{0, {0.5, 0.1, 0.125, 1.0}},
                                        {maskingtest::UtcMs(2023, 5, 7, 10, 34, 56) + 789, {0.25, 0, 0, 0}}},
                                       MaskingAlgorithmFilterBluring(2, -1), "c");
    // JSON keeps an id that is not a GUID as it is, where the binary form would turn it into the
    // zero id.
    map["x"] = MaskingTrajectory{};
    const std::string text = ExportMaskingJsonSerializer::Serialize(map);
    // All values are texts, numbers included. The delta -1 appears as its unsigned 32-bit form,
    // 4294967295. A delta stands before the mode but a colour after it, and an empty box list is
    // written as "" and not as [].
    const std::string expected =
        "{\n"
        "    \"trajectories\": [\n"
        "        {\n"
        "            \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
        "            \"comment\": \"c\",\n"
        "            \"filter\": \"bluring\",\n"
        "            \"delta\": \"4294967295\",\n"
        "            \"mode\": \"hidden\",\n"
        "            \"boxes\": [\n"
        "                {\n"
        "                    \"time\": \"\",\n"
        "                    \"x\": \"0.5\",\n"
        "                    \"y\": \"0.10000000000000001\",\n"
        "                    \"w\": \"0.125\",\n"
        "                    \"h\": \"1\"\n"
        "                },\n"
        "                {\n"
        "                    \"time\": \"07-05-23 12:34:56.789\",\n"
        "                    \"x\": \"0.25\",\n"
        "                    \"y\": \"0\",\n"
        "                    \"w\": \"0\",\n"
        "                    \"h\": \"0\"\n"
        "                }\n"
        "            ]\n"
        "        },\n"
        "        {\n"
        "            \"id\": \"x\",\n"
        "            \"comment\": \"\",\n"
        "            \"filter\": \"color\",\n"
        "            \"mode\": \"hidden\",\n"
        "            \"color\": \"0\",\n"
        "            \"boxes\": \"\"\n"
        "        }\n"
        "    ]\n"
        "}\n";
    EXPECT_EQ(text, expected);

    maskingtest::TempFolder folder;
    const std::string path = folder.Path() + "/m.json";
    maskingtest::WriteAll(path, ToBytes(text));
    // The hook keeps each object as a list of key and value pairs, so the printed result also
    // shows the order of the keys. t[0][5] is the boxes entry of the first trajectory, and [1][1]
    // after it takes the list and then its second box.
    const std::string keys = maskingtest::Output(
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1]), object_pairs_hook=lambda kv: kv); "
        "t=d[0][1]; print([k for k,_ in t[0]]); print(t[0][5][1][1]); print(t[1][5])\" '" +
        path + "' 2>&1");
    EXPECT_EQ(keys,
              "['id', 'comment', 'filter', 'delta', 'mode', 'boxes']\n"
              "[('time', '07-05-23 12:34:56.789'), ('x', '0.25'), ('y', '0'), ('w', '0'), ('h', '0')]\n"
              "('boxes', '')\n");

    std::istringstream in(text);
    const MaskingTrajectoryMap back = ExportMaskingJsonSerializer::Deserialize(in);
    ASSERT_EQ(back.size(), 2u);
    // Compared exactly, not within a tolerance, which holds because of the 17 digits.
    EXPECT_EQ(back.at(kId).boxes, map.at(kId).boxes);
    EXPECT_EQ(back.at(kId).filter.GetKind(), MaskingAlgorithmFilter::KindBluring);
    ParameterVisitor visitor;
    back.at(kId).filter.AcceptVisitor(visitor, nullptr);
    // The unsigned text 4294967295 has to wrap back to the signed -1.
    EXPECT_EQ(visitor.value, -1);
    EXPECT_TRUE(back.at("x").boxes.empty());
}

TEST(MaskingJson, EmptyMapAndRequiredKeys) {
    // As with boxes, no trajectories means an empty text in place of the array, and the reader has
    // to accept that.
    const std::string text = ExportMaskingJsonSerializer::Serialize({});
    EXPECT_EQ(text, "{\n    \"trajectories\": \"\"\n}\n");
    std::istringstream in(text);
    EXPECT_TRUE(ExportMaskingJsonSerializer::Deserialize(in).empty());
    std::istringstream noComment(R"({"trajectories":[{"id":"a","boxes":""}]})");
    // The comment key is required, even if its value is empty.
    EXPECT_ANY_THROW(ExportMaskingJsonSerializer::Deserialize(noComment));
    std::istringstream badDelta(R"({"trajectories":[{"id":"a","comment":"","filter":"kuwahara","delta":"12z","boxes":""}]})");
    const MaskingTrajectoryMap map = ExportMaskingJsonSerializer::Deserialize(badDelta);
    ParameterVisitor visitor;
    map.at("a").filter.AcceptVisitor(visitor, nullptr);
    // The digits at the start of "12z" are not used. A delta that is not a number as a whole
    // counts as absent and gives the default 25.
    EXPECT_EQ(visitor.value, 25);
    std::istringstream badX(R"({"trajectories":[{"id":"a","comment":"","boxes":[{"time":"","x":"q","y":"0","w":"0","h":"0"}]}]})");
    // A coordinate is treated more strictly than a delta: bad text throws, since there is no
    // default position for a box. The empty time before it is allowed.
    EXPECT_ANY_THROW(ExportMaskingJsonSerializer::Deserialize(badX));
}

TEST(MaskingFile, EachFormReadsBackWhole) {
    ScopedTz tz("Europe/Berlin");
    maskingtest::TempFolder folder;
    MaskingTrajectoryMap map;
    map[kId] = maskingtest::Trajectory({{maskingtest::UtcMs(2026, 3, 5, 9, 0), {0.5, 0.25, 0.75, 1.0}},
                                        {maskingtest::UtcMs(2026, 3, 5, 9, 1), {0.12, 0.34, 0.56, 0.78}}},
                                       MaskingAlgorithmFilterColor(1, 255), "a comment");
    const std::string path = folder.Path() + "/f.msk";
    ASSERT_TRUE(ExportMaskingFileSerializer::Serialize(path, map));
    // The binary file is the serializer's output and nothing else, with no wrapper or checksum
    // around it.
    EXPECT_EQ(maskingtest::ReadAll(path), ToBytes(ExportMaskingBinarySerializer::Serialize(map)));

    // JSON and the message's parameter text, as the fallbacks leave them.
    maskingtest::WriteAll(path, ToBytes(ExportMaskingJsonSerializer::Serialize(map)));
    // The path still ends in .msk, so the reader has to tell the form from the content and not
    // from the name.
    MaskingTrajectoryMap back = ExportMaskingFileSerializer::Deserialize(path);
    EXPECT_EQ(back.at(kId).boxes, map.at(kId).boxes);
    EXPECT_EQ(back.at(kId).comment, "a comment");

    Msg message("", "", "");
    // A message keeps hundredths only. The coordinates in this map have at most two decimals, so
    // nothing is lost on this way.
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    maskingtest::WriteAll(path, ToBytes(message.ToText(true, true)));
    back = ExportMaskingFileSerializer::Deserialize(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.at(kId).boxes.size(), 2u);
    EXPECT_EQ(back.at(kId).comment, "a comment");
    EXPECT_EQ(back.at(kId).filter.GetKind(), MaskingAlgorithmFilter::KindColor);
    // 0.75 has gone through the code 75 and back, hence the comparison that allows for rounding.
    EXPECT_DOUBLE_EQ(back.at(kId).boxes.begin()->second.w, 0.75);

    // A file that does not exist reads as an empty map, without an exception. The caller cannot
    // tell it from an existing file without trajectories.
    EXPECT_TRUE(ExportMaskingFileSerializer::Deserialize(folder.Path() + "/none.msk").empty());
    // Missing folders are not created; the failure is reported through the return value.
    EXPECT_FALSE(ExportMaskingFileSerializer::Serialize(folder.Path() + "/no/such/folder.msk", map));
}

// The period cut.
struct CutRow {
    // Both ends belong to the window: 60000 to 180000 keeps the boxes at exactly these times.
    uint64_t from, to;
    // Times of the boxes in the cut, in order. Empty means that there is no cut at all.
    std::vector<uint64_t> times;
};

TEST(TrajectoryCut, WindowsAgainstABoxSeries) {
    MaskingTrajectory t = maskingtest::Trajectory(
        {{60000, {0.2, 0.2, 0.2, 0.2}}, {180000, {0.6, 0.1, 0.2, 0.2}}, {300000, {0.6, 0.1, 0.2, 0.2}}},
        MaskingAlgorithmFilterKuwahara(1, 9), "k");
    // A window beside the series gives nothing. Where an end falls between two boxes, a computed
    // box is added there, so 100000 to 120000 has two boxes though none is stored in it. Where an
    // end is beyond the series, nothing is added: 0 to 400000 returns just the three stored boxes.
    const CutRow rows[] = {
        {0, 59999, {}},
        {300001, 400000, {}},
        {100000, 120000, {100000, 120000}},
        {0, 400000, {60000, 180000, 300000}},
        {60000, 180000, {60000, 180000}},
        {120000, 240000, {120000, 180000, 240000}},
    };
    for (const CutRow& row : rows) {
        const auto cut = CutTrajectory(t, row.from, row.to);
        std::vector<uint64_t> times;
        if (cut) {
            for (const auto& [time, box] : cut->boxes) times.push_back(time);
            // A cut changes only the boxes; comment and filter are carried over.
            EXPECT_EQ(cut->comment, "k");
            EXPECT_EQ(cut->filter.GetKind(), MaskingAlgorithmFilter::KindKuwahara);
        }
        EXPECT_EQ(times, row.times) << row.from << ".." << row.to;
    }
    // A window of one instant gives one box, as both ends have the same time. 120000 is halfway
    // from 60000 to 180000, so x is (0.2 + 0.6) / 2 = 0.4 and y is (0.2 + 0.1) / 2 = 0.15.
    const auto half = CutTrajectory(t, 120000, 120000);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->boxes.at(120000).x, 0.4, 1e-12);
    EXPECT_NEAR(half->boxes.at(120000).y, 0.15, 1e-12);
    // With a single box there is no neighbour to interpolate with; it is returned as it is when it
    // lies within the window. The empty filter stays empty and does not become a colour filter.
    const auto one = CutTrajectory(maskingtest::Trajectory({{5, {0.1, 0.1, 0.1, 0.1}}}, UnionMaskingAlgorithmFilter()), 0, 10);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->boxes.size(), 1u);
    EXPECT_TRUE(one->filter.IsEmpty());
    // Interpolation stays between its two boxes.
    const MaskingBox outside = InterpolateBox(500, {0, {0.2, 0.2, 0.2, 0.2}}, {100, {0.6, 0.6, 0.6, 0.6}});
    // Time 500 is five times the distance between the boxes. Without a limit x would run on to 0.2
    // + 5 * 0.4 = 2.2; it stops at the later box's 0.6 instead.
    EXPECT_EQ(outside.x, 0.6);
}

}  // namespace
