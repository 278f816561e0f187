// Sections of frame text addressed to titles, and track rectangles.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/titletext.h"

namespace {

// Checks the parsers that turn text sent with a frame into title content. ParseTitleText walks
// sections set off by the bytes 1 to 4, asks one callback for a title name, hands the text to
// another and returns the names that were accepted. ExtractTagValue cuts out one bracketed value,
// and ParseTracks turns numbered pairs of geometry and colour into fragments. The tests keep no
// state between rows.
struct SectionRow {
    const char* name;
    std::string text;
    std::vector<std::string> keysAsked;                        // identifiers, in order
    std::vector<std::pair<std::string, std::string>> written;  // (text, name), in order
    std::set<std::string> result;
};

class ParseTitleTextTest : public testing::TestWithParam<SectionRow> {};

TEST_P(ParseTitleTextTest, WalksTheSections) {
    const SectionRow& row = GetParam();
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::string>> written;
    // The "T:" prefix tells a name given by the first callback from the bare identifier, so a
    // mix-up of the two would show. The second callback refuses one name, to check that it is left
    // out of the result.
    const auto result = render::ParseTitleText(
        row.text,
        [&](const std::string& id) {
            asked.push_back(id);
            return "T:" + id;
        },
        [&](const std::string& text, const std::string& name) {
            written.emplace_back(text, name);
            return name != "T:refuse";
        });
    EXPECT_EQ(asked, row.keysAsked);
    EXPECT_EQ(written, row.written);
    EXPECT_EQ(result, row.result);
}

using Written = std::vector<std::pair<std::string, std::string>>;

// A section is byte 1, identifier, byte 2, text, byte 3, the same identifier, byte 4. The
// identifier is looked up once byte 2 is found, so an unclosed section has asked for its name but
// writes nothing. A missing byte 2 or a different closing identifier ends the walk, while a
// refused title does not. Some literals are split because a hex escape swallows the hex digits
// after it: in "\x01cam" the c and a would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseTitleTextTest,
    testing::Values(
        SectionRow{"OneSection", "\x01" "cam\x02Hello\x03" "cam\x04", {"cam"}, Written{{"Hello", "T:cam"}}, {"T:cam"}},
        SectionRow{"PlainText", "just words", {}, Written{}, {}},
        SectionRow{"TwoSectionsWithTextAround", "a\x01one\x02" "1\x03one\x04 b \x01two\x02" "2\n2\x03two\x04 c",
                   {"one", "two"}, Written{{"1", "T:one"}, {"2\n2", "T:two"}}, {"T:one", "T:two"}},
        SectionRow{"EmptyIdentifierAndText", "\x01\x02\x03\x04", {""}, Written{{"", "T:"}}, {"T:"}},
        SectionRow{"NoTextMarkerEndsTheWalk", "\x01" "cam Hello\x03" "cam\x04", {}, Written{}, {}},
        SectionRow{"UnclosedSectionAsksItsKeyOnly", "\x01" "cam\x02Hello", {"cam"}, Written{}, {}},
        SectionRow{"ClosingOfAnotherIdentifierEndsTheWalk", "\x01" "cam\x02Hello\x03other\x04", {"cam"}, Written{}, {}},
        SectionRow{"RefusedTitleIsLeftOutAndTheWalkGoesOn",
                   "\x01refuse\x02no\x03refuse\x04\x01ok\x02yes\x03ok\x04", {"refuse", "ok"},
                   Written{{"no", "T:refuse"}, {"yes", "T:ok"}}, {"T:ok"}},
        SectionRow{"SameIdentifierTwice", "\x01" "a\x02x\x03" "a\x04\x01" "a\x02y\x03" "a\x04", {"a", "a"},
                   Written{{"x", "T:a"}, {"y", "T:a"}}, {"T:a"}}),
    [](const testing::TestParamInfo<SectionRow>& info) { return std::string(info.param.name); });

// The tag includes its opening bracket, as in "color0<", so the value begins right after it.
struct TagRow {
    const char* name;
    std::string text;
    std::string tag;
    std::string expected;
};

class ExtractTagValueTest : public testing::TestWithParam<TagRow> {};

TEST_P(ExtractTagValueTest, TakesTheTextUpToTheNextBracket) {
    EXPECT_EQ(render::ExtractTagValue(GetParam().text, GetParam().tag), GetParam().expected);
}

// An empty result can mean a missing tag, a missing closing bracket or an empty value; the caller
// cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(Rows, ExtractTagValueTest,
                         testing::Values(TagRow{"Found", "a color0<255> b", "color0<", "255"},
                                         TagRow{"FirstOccurrence", "color0<1>color0<2>", "color0<", "1"},
                                         TagRow{"NoTag", "color1<1>", "color0<", ""},
                                         TagRow{"NoBracket", "color0<1", "color0<", ""},
                                         TagRow{"EmptyValue", "color0<>", "color0<", ""}),
                         [](const testing::TestParamInfo<TagRow>& info) { return std::string(info.param.name); });

struct TrackRow {
    const char* name;
    std::string text;
    bool showTracks;
    // With true and an empty expected list, the text was taken as tracks but held no pair; that is
    // not the same as no result at all.
    bool fragments;  // false: none
    // Geometry is left, top, right, bottom in percent: 10;20;30;40 gives x 0.1, y 0.2, width 0.3 -
    // 0.1 = 0.2 and height 0.4 - 0.2 = 0.2.
    std::vector<render::TitleFragment> expected;
};

class ParseTracksTest : public testing::TestWithParam<TrackRow> {};

TEST_P(ParseTracksTest, ReadsTrackRectangles) {
    const TrackRow& row = GetParam();
    const auto result = render::ParseTracks(row.text, row.showTracks);
    ASSERT_EQ(result.has_value(), row.fragments);
    // Both sides agree that there is no result, and reading through the empty optional below would
    // be undefined.
    if (!result) return;
    ASSERT_EQ(result->size(), row.expected.size());
    for (std::size_t i = 0; i < result->size(); ++i) {
        EXPECT_EQ((*result)[i].m_rect, row.expected[i].m_rect) << i;
        EXPECT_EQ((*result)[i].m_color.rgba(), row.expected[i].m_color.rgba()) << i;
    }
}

using Fragments = std::vector<render::TitleFragment>;

// Missing numbers count as 0, so 10;20 gives a width of 0 - 0.1 = -0.1; a bad number zeroes itself
// and those after it. A bad colour is stricter and voids the whole result. Colours follow the rule
// for title settings: 65280 is 0xFF00, green, and -2147483393 has the bits 0x800000FF, blue at
// alpha 128. Pairs are counted from 0 and the first gap ends the list. The prefix must stand at
// the very start, so a leading space or "attended:" gives no result.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseTracksTest,
    testing::Values(
        TrackRow{"OneRedRectangle", "unattended:mdparam0<10;20;30;40>color0<255>", true, true,
                 Fragments{{QRectF(0.1, 0.2, 0.2, 0.2), QColor(255, 0, 0)}}},
        TrackRow{"PersistentTwoRectangles",
                 "persistent: mdparam0<0,0,50,50> color0<65280> mdparam1< 50; 50; 100; 100> color1<-2147483393>",
                 true, true,
                 Fragments{{QRectF(0, 0, 0.5, 0.5), QColor(0, 255, 0)},
                           {QRectF(0.5, 0.5, 0.5, 0.5), QColor::fromRgba(0x800000FFu)}}},
        TrackRow{"ArgbAboveSignedRange", "unattended:mdparam0<0;0;10;10>color0<2164195328>", true, true,
                 Fragments{{QRectF(0, 0, 0.1, 0.1), QColor::fromRgba(0x80FF0000u)}}},
        TrackRow{"PlusSign", "unattended:mdparam0<0;0;10;10>color0<+255>", true, true,
                 Fragments{{QRectF(0, 0, 0.1, 0.1), QColor(255, 0, 0)}}},
        TrackRow{"ShortGeometryCountsAsZero", "unattended:mdparam0<10;20>color0<0>", true, true,
                 Fragments{{QRectF(0.1, 0.2, -0.1, -0.2), QColor(0, 0, 0)}}},
        TrackRow{"BadNumberAndAfterCountAsZero", "unattended:mdparam0<10;x;30;40>color0<0>", true, true,
                 Fragments{{QRectF(0.1, 0, -0.1, 0), QColor(0, 0, 0)}}},
        TrackRow{"StopsAtTheFirstMissingPair", "unattended:mdparam0<1;1;2;2>color0<1>mdparam2<1;1;2;2>color2<1>",
                 true, true, Fragments{{QRectF(0.01, 0.01, 0.01, 0.01), QColor(1, 0, 0)}}},
        TrackRow{"NoPairsGiveAnEmptyList", "unattended:nothing", true, true, Fragments{}},
        TrackRow{"ColourNotANumber", "unattended:mdparam0<10;20;30;40>color0<red>", true, false, {}},
        TrackRow{"ColourWithTail", "unattended:mdparam0<10;20;30;40>color0<25 5>", true, false, {}},
        TrackRow{"TracksSwitchedOff", "unattended:mdparam0<10;20;30;40>color0<255>", false, false, {}},
        TrackRow{"OtherPrefix", "attended:mdparam0<10;20;30;40>color0<255>", true, false, {}},
        TrackRow{"PrefixNotAtTheStart", " unattended:mdparam0<10;20;30;40>color0<255>", true, false, {}}),
    [](const testing::TestParamInfo<TrackRow>& info) { return std::string(info.param.name); });

}  // namespace
