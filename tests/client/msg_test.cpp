/*
 * Pins the text form of a Msg, the line "type|id|action|parameters", in both directions, and the
 * helpers that fill its parameters or build one message from another. ParseLine gathers the
 * results of the static Msg::Parse into one struct, so that a line made by ToLine can be read back
 * and compared. One test reads the main log's files, so it depends on the logger's level and path
 * and is skipped when logging is off.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "log/halviklogger.h"
#include "client/msg.h"

namespace {

FrameDataHolder Block(const std::vector<uint8_t>& bytes) {
    FrameDataHolder holder = MakeFrameData();
    holder->Reserve(bytes.size());
    holder->Append(bytes.data(), bytes.data() + bytes.size());
    return holder;
}

std::vector<uint8_t> BytesOf(const FrameDataHolder& holder) {
    return std::vector<uint8_t>(holder.Data(), holder.Data() + holder.Size());
}

struct Parsed {
    bool ok = false;
    std::string type, id, action;
    Msg::ParamMap params;
    Msg::BlockMap blocks;
};

Parsed ParseLine(const std::string& line) {
    Parsed parsed;
    parsed.ok = Msg::Parse(line.c_str(), parsed.type, parsed.id, parsed.action, parsed.params, parsed.blocks);
    return parsed;
}

// b is set first but a is written first, so the order comes from the sort. The value <x> keeps its
// own brackets inside the item's, and the reader gives it back whole.
TEST(MsgText, SortedLineNestsBracketsAndParsesBack) {
    Msg msg("EV", "7", "SET");
    msg.SetParam("b", "<x>");
    msg.SetParam("a", "1");
    EXPECT_EQ(msg.ToLine(true, true), "EV|7|SET|a<1>,b<<x>>");
    const Parsed parsed = ParseLine(msg.ToLine(true, true));
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.type, "EV");
    EXPECT_EQ(parsed.id, "7");
    EXPECT_EQ(parsed.action, "SET");
    EXPECT_EQ(parsed.params, msg.m_parameters);
}

// Commas and brackets inside balanced brackets belong to the value, so the mask comes back whole.
// In "a,b>c<d" the numbers of brackets match, but the first one closes what the value never
// opened.
TEST(MsgText, DeeplyNestedValuesRoundTrip) {
    Msg msg("T", "", "A");
    msg.SetParam("mask", "<poly<1,2><3,4>><rect<0,0,5,5>>");
    msg.SetParam("name", "a,b>c<d");  // unbalanced: refused
    msg.SetParam("empty", "");
    const Parsed parsed = ParseLine(msg.ToLine(true, false));
    EXPECT_EQ(parsed.params.at("mask"), "<poly<1,2><3,4>><rect<0,0,5,5>>");
    EXPECT_EQ(parsed.params.at("empty"), "");
    EXPECT_EQ(parsed.params.count("name"), 0u);
}

// These pairs hold a bracket that closes too early or stays open, a bracket in the name, an empty
// name, a name past the 100 characters the parser keeps, and one that looks like a chunk header.
// Only that parameter is dropped; a bar in the type, id or action would shift the later parts, so
// it empties the whole line.
TEST(MsgText, WriterRefusesWhatTheReaderWouldSplitDifferently) {
    const std::vector<std::pair<std::string, std::string>> refused{
        {"x", "a>b"}, {"x", "<<a>"}, {"x", "a<"}, {"n<m", "v"}, {"", "v"}, {std::string(101, 'n'), "v"},
        {"chunks:1", "v"},
    };
    for (const auto& [name, value] : refused) {
        Msg msg("T", "I", "A");
        msg.m_parameters[name] = value;
        msg.SetParam("ok", "1");
        EXPECT_EQ(msg.ToLine(true, false), "T|I|A|ok<1>") << name << " = " << value;
    }
    Msg pipe("T|X", "I", "A");
    EXPECT_EQ(pipe.ToLine(true, false), "");
    for (const auto& [type, id, action] : {std::tuple{"T", "I|X", "A"}, std::tuple{"T", "I", "A|X"}}) {
        Msg part(type, id, action);
        part.SetParam("ok", "1");
        EXPECT_EQ(part.ToLine(true, false), "") << type << " " << id << " " << action;
    }
    // A "|" after the first three parts is ordinary text of the parameter list.
    Msg tail("T", "I", "A");
    tail.SetParam("v", "a|b");
    EXPECT_EQ(tail.ToLine(true, false), "T|I|A|v<a|b>");
    EXPECT_EQ(ParseLine(tail.ToLine(true, false)).params.at("v"), "a|b");
}

// The main log file and its rotated copy: a line may land in either.
std::string MainLogText() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    log->Flush();
    std::string text;
    // The older file is read first, so the text stays in time order; a file that does not exist
    // adds nothing.
    for (const std::string& path : {log->GetLogPath() + ".BAK", log->GetLogPath()}) {
        std::ifstream in(path, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

TEST(MsgText, RefusalsAreLoggedAsErrors) {
    if (HalvikLog::MainLogger()->GetLevel() < 1 || HalvikLog::MainLogger()->GetLogPath().empty())
        GTEST_SKIP() << "the main log is switched off";
    const std::string mark = "refusal" + std::to_string(::getpid()) + "x" + std::to_string(std::random_device{}());
    Msg value(mark.c_str(), "I", "A");
    value.SetParam("bad", "a>b");
    EXPECT_EQ(value.ToLine(true, false), value.m_sSourceType + "|I|A|");
    Msg part(mark.c_str(), "I|X", "A");
    EXPECT_EQ(part.ToLine(true, false), "");
    const std::string text = MainLogText();
    EXPECT_NE(text.find("Msg " + mark + "|I|A: parameter \"bad\" cannot be written in the text form, left out"),
              std::string::npos);
    EXPECT_NE(text.find("Msg " + mark + "|I|X|A: a part holds \"|\", the line is not written"), std::string::npos);
}

// The header counts parameters and blocks, here 0+2; each block is its byte count and two
// uppercase hex digits per byte. The order of blocks is not fixed, so both are accepted. The last
// call leaves blocks out, and the header goes with them.
TEST(MsgText, BlocksGoBehindAChunkHeader) {
    Msg msg("T", "I", "A");
    msg.SetBlock("b1", Block({0x00, 0xAB, 0x10}));
    msg.SetBlock("b2", Block({0xFF}));
    const std::string text = msg.ToText(true, false);
    EXPECT_TRUE(text == "chunks:0+2|b1<3:00AB10>,b2<1:FF>" || text == "chunks:0+2|b2<1:FF>,b1<3:00AB10>") << text;
    const Parsed parsed = ParseLine("T|I|A|" + text);
    ASSERT_EQ(parsed.blocks.size(), 2u);
    EXPECT_EQ(BytesOf(parsed.blocks.at("b1")), (std::vector<uint8_t>{0x00, 0xAB, 0x10}));
    EXPECT_EQ(BytesOf(parsed.blocks.at("b2")), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(msg.ToText(true, true), "");
}

// Two bars are enough; a third with nothing behind it changes nothing. With fewer the result is
// false, yet the parts found so far are filled in.
TEST(MsgParse, LinesWithTooFewBars) {
    Parsed one = ParseLine("EV|7");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.id, "7");
    EXPECT_EQ(one.action, "");
    Parsed none = ParseLine("EV");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.type, "EV");
    for (const char* line : {"EV|7|SET", "EV|7|SET|"}) {
        Parsed two = ParseLine(line);
        EXPECT_TRUE(two.ok) << line;
        EXPECT_EQ(two.action, "SET");
        EXPECT_TRUE(two.params.empty());
    }
    std::string type, id, action;
    Msg::ParamMap params;
    Msg::BlockMap blocks;
    EXPECT_FALSE(Msg::Parse(nullptr, type, id, action, params, blocks));
}

// The counts must be bare digits with a plus between them and a bar behind: a letter, sign or
// space is refused, and so is a missing bar or second count.
TEST(MsgParse, MalformedChunkHeadersThrow) {
    for (const char* line : {"T|I|A|chunks:1x+0|a<1>", "T|I|A|chunks:1+0", "T|I|A|chunks:1", "T|I|A|chunks:1+2x|",
                             "T|I|A|chunks:-1+0|", "T|I|A|chunks: 1+0|"}) {
        EXPECT_THROW(ParseLine(line), InvalidChunksHeaderException) << line;
    }
    try {
        ParseLine("T|I|A|chunks:1+0");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Invalid chunks header in parse string to msg");
    }
}

// One parameter and two blocks may be read. "bad" claims 3 bytes but has 8 hex digits, which make
// 4, so it is dropped and still uses up a place; "good" takes the second, with hex digits in
// either case, and "extra" comes too late.
TEST(MsgParse, ChunkHeaderCountsBoundTheItems) {
    const Parsed parsed = ParseLine("T|I|A|chunks:1+2|a<1>,bad<3:AABBCCDD>,good<2:0a0B>,extra<1:00>");
    EXPECT_EQ(parsed.params.size(), 1u);
    EXPECT_EQ(parsed.blocks.count("bad"), 0u);
    ASSERT_EQ(parsed.blocks.count("good"), 1u);
    EXPECT_EQ(BytesOf(parsed.blocks.at("good")), (std::vector<uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(parsed.blocks.count("extra"), 0u);
}

// x has no byte count, so reading ends there and the valid y is lost too, unlike a wrong count,
// which costs only its own item.
TEST(MsgParse, BlockItemWithoutCountEndsTheBlocks) {
    const Parsed parsed = ParseLine("T|I|A|chunks:0+3|x<zz>,y<1:01>");
    EXPECT_TRUE(parsed.blocks.empty());
}

// 120 characters come back as 100, the same bound above which the writer refuses a name.
TEST(MsgParse, LongNamesAreCutAtOneHundred) {
    const std::string name(120, 'n');
    const Parsed parsed = ParseLine("T|I|A|" + name + "<v>");
    ASSERT_FALSE(parsed.params.empty());
    EXPECT_EQ(parsed.params.begin()->first.size(), 100u);
}

// Two readers treat the same text differently: Parse stops at the empty name and keeps only a,
// while SetParamsFromText stores 2 under the empty name and goes on to b.
TEST(MsgParse, EmptyNameStopsTheParameterList) {
    const Parsed parsed = ParseLine("T|I|A|a<1>,<2>,b<3>");
    EXPECT_EQ(parsed.params.size(), 1u);
    Msg msg("", "", "");
    msg.SetParamsFromText("a<1>,<2>,b<3>");
    EXPECT_EQ(msg.m_parameters.size(), 3u);
    EXPECT_EQ(msg.GetParam(""), "2");
}

// A double is written with a point and six decimals whatever the numeric locale. A null value
// leaves the old one in place. GetParamInt takes leading digits and gives 0 both for other text
// and for a missing name, so HasParam is needed to tell those apart.
TEST(MsgParams, NumbersListsAndNull) {
    Msg msg("", "", "");
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where one is installed
    msg.SetParamDouble("d", 2.5);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(msg.GetParam("d"), "2.500000");
    msg.SetParamList("L", {"x", "y"});
    EXPECT_EQ(msg.GetParam("L.0"), "x");
    EXPECT_EQ(msg.GetParam("L.1"), "y");
    EXPECT_EQ(msg.GetParam("L.count"), "2");
    msg.SetParam("p", "1");
    msg.SetParam("p", nullptr);
    EXPECT_EQ(msg.GetParam("p"), "1");
    msg.SetParam("n", "12abc");
    EXPECT_EQ(msg.GetParamInt("n"), 12);
    msg.SetParam("w", "abc");
    EXPECT_EQ(msg.GetParamInt("w"), 0);
    EXPECT_EQ(msg.GetParamInt("missing"), 0);
    EXPECT_TRUE(msg.HasParam("p"));
    EXPECT_FALSE(msg.HasParam("missing"));
}

// 250 microseconds become .000250, and a time without a fraction gets no decimals. The vector
// turns into list entries, as with SetParamList.
TEST(MsgParams, VariantValuesTakeTheirTextForms) {
    Msg msg("", "", "");
    using boost::posix_time::ptime;
    const ptime when(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(6, 7, 8) +
                                                             boost::posix_time::microseconds(250));
    msg.ApplyVariantParams({{"s", std::string("text")},
                            {"i", int32_t{-4}},
                            {"l", long{7}},
                            {"d", 0.5},
                            {"t", when},
                            {"t0", ptime(boost::gregorian::date(2024, 3, 5))},
                            {"nt", ptime(boost::posix_time::not_a_date_time)},
                            {"v", std::vector<std::string>{"a"}}});
    EXPECT_EQ(msg.GetParam("s"), "text");
    EXPECT_EQ(msg.GetParam("i"), "-4");
    EXPECT_EQ(msg.GetParam("l"), "7");
    EXPECT_EQ(msg.GetParam("d"), "0.500000");
    EXPECT_EQ(msg.GetParam("t"), "2024-03-05T06:07:08.000250");
    EXPECT_EQ(msg.GetParam("t0"), "2024-03-05T00:00:00");
    EXPECT_EQ(msg.GetParam("nt"), "not-a-date-time");
    EXPECT_EQ(msg.GetParam("v.count"), "1");
}

// ++visits < 1 is already false at the first call, so one of the two parameters is visited.
TEST(MsgParams, ForEachStopsAtTheFirstFalse) {
    Msg msg("", "", "");
    msg.SetParam("a", "1");
    msg.SetParam("b", "2");
    int visits = 0;
    EXPECT_FALSE(msg.ForEachParam([&](const auto&) { return ++visits < 1; }));
    EXPECT_EQ(visits, 1);
    EXPECT_TRUE(msg.ForEachParam([](const auto&) { return true; }));
}

// The 70000-byte block is named and counted, but its data is not carried; the 2-byte one is, and
// its equal pointers show that it is shared, not copied. The size at which this changes is not
// pinned here.
TEST(MsgCoreReact, ListsParametersAndSmallBlocks) {
    Msg source("CAM", "3", "MOTION");
    source.SetParam("zone", "2");
    source.SetBlock("big", Block(std::vector<uint8_t>(70000, 1)));
    Msg target("", "", "");
    Msg::MakeCoreReact(target, source);
    EXPECT_EQ(target.m_sSourceType, "CORE");
    EXPECT_EQ(target.m_sSourceId, "");
    EXPECT_EQ(target.m_sAction, "DO_REACT");
    EXPECT_EQ(target.GetParam("source_type"), "CAM");
    EXPECT_EQ(target.GetParam("param0_name"), "zone");
    EXPECT_EQ(target.GetParam("param0_val"), "2");
    EXPECT_EQ(target.GetParam("params"), "1");
    EXPECT_EQ(target.GetParam("data0_name"), "big");
    EXPECT_EQ(target.GetParam("binary_data_count"), "1");
    EXPECT_TRUE(target.m_blocks.empty());

    Msg small("CAM", "3", "SNAP");
    small.SetBlock("jpg", Block({1, 2}));
    Msg second("", "", "");
    Msg::MakeCoreReact(second, small);
    ASSERT_EQ(second.m_blocks.count("data0_data"), 1u);
    EXPECT_EQ(second.m_blocks.at("data0_data").Get(), small.m_blocks.at("jpg").Get());
}

// Source and target are one object, so its old contents must be read before they are overwritten.
// The extra holder keeps the old block for the comparison after the map has changed.
TEST(MsgCoreReact, TargetMayBeTheSourceItself) {
    Msg msg("CAM", "3", "SNAP");
    msg.SetParam("zone", "2");
    msg.SetBlock("jpg", Block({1, 2}));
    const FrameDataHolder block = msg.m_blocks.at("jpg");
    Msg::MakeCoreReact(msg, msg);
    EXPECT_EQ(msg.m_sSourceType, "CORE");
    EXPECT_EQ(msg.GetParam("source_type"), "CAM");
    EXPECT_EQ(msg.GetParam("action"), "SNAP");
    EXPECT_EQ(msg.GetParam("param0_name"), "zone");
    EXPECT_EQ(msg.GetParam("param0_val"), "2");
    EXPECT_EQ(msg.GetParam("params"), "1");
    EXPECT_EQ(msg.GetParam("data0_name"), "jpg");
    ASSERT_EQ(msg.m_blocks.count("data0_data"), 1u);
    EXPECT_EQ(msg.m_blocks.at("data0_data").Get(), block.Get());
}

TEST(MsgDescription, ToStringIsTheSortedLineWithBlocks) {
    Event event("EV", "1", "A");
    event.SetParam("z", "1");
    event.SetParam("a", "2");
    EXPECT_EQ(static_cast<INetObject&>(event).ToString(), "EV|1|A|a<2>,z<1>");
    EXPECT_STREQ(event.TypeName(), "Event");
}

}  // namespace
