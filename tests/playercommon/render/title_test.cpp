// A title's setters, its limits on text, the colours read from title settings, and its layout.
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "filesystem/catalogue/filesystemsettings.h"
#include "offscreen_gui.h"
#include "render/title.h"

// Checks a title from its setters to its pixels. Setters of content and look mark the title dirty
// when something changes; GetDrawData copies the state into a TitleLayout, scaled to the tile, and
// clears the mark; FitTextBox and Draw then work from the layout they are given. A title holds
// text or fragments, so setting one drops the other. Tables of rows cover the text limits, the
// setters and the two ways in which settings give a colour.
extern "C" const char* __lsan_default_suppressions() { return kOffscreenGuiLeaks; }

namespace {

using render::Title;
using render::TitleFragment;
using render::TitleLayout;

// A line begins with its number and is padded with x, or cut, to the width, so a result shows
// which lines were kept: Lines(61, 3, false) runs from "0xx" to "60x".
std::wstring Lines(int count, std::size_t width, bool trailingFeed) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        std::wstring line = std::to_wstring(i);
        line.resize(width, L'x');
        text += line;
        if (i + 1 < count || trailingFeed) text += L'\n';
    }
    return text;
}

struct LimitRow {
    const char* name;
    std::wstring text;
    std::wstring expected;
};

class LimitTitleTextTest : public testing::TestWithParam<LimitRow> {};

TEST_P(LimitTitleTextTest, KeepsTheLastLinesAndCharacters) {
    EXPECT_EQ(render::LimitTitleText(GetParam().text), GetParam().expected);
}

// The count may not exceed the length: the subtraction would wrap around and substr would throw.
std::wstring Tail(const std::wstring& text, std::size_t count) { return text.substr(text.size() - count); }
// Skips as many line feeds as asked, so FromLine(k61, 1) begins at "1xx". The text needs at least
// that many feeds: a failed find returns npos, and npos + 1 is 0, which would start over at the
// beginning.
std::wstring FromLine(const std::wstring& text, int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = text.find(L'\n', at) + 1;
    return text.substr(at);
}

// 61 lines of 3 with 60 feeds make 243 characters, so here the line limit alone decides.
const std::wstring k61 = Lines(61, 3, false);
const std::wstring k61Fed = Lines(61, 3, true);
const std::wstring k60 = Lines(60, 3, false);
const std::wstring k70Wide = Lines(70, 200, false);
// 45 lines with 44 feeds are 9044 characters: within the line limit but over the character limit.
const std::wstring k20Wide = Lines(45, 200, false);
const std::wstring kFlat(9000, L'a');

INSTANTIATE_TEST_SUITE_P(
    Rows, LimitTitleTextTest,
    testing::Values(LimitRow{"Empty", L"", L""}, LimitRow{"Short", L"one\ntwo", L"one\ntwo"},
                    LimitRow{"SixtyLinesStayWhole", k60, k60},
                    LimitRow{"SixtyOneLinesKeepTheLastSixty", k61, FromLine(k61, 1)},
                    LimitRow{"ClosingLineFeedIsNotCounted", k61Fed, FromLine(k61Fed, 1)},
                    LimitRow{"SeventyWideLinesKeepTheLast8000Characters", k70Wide, Tail(k70Wide, 8000)},
                    LimitRow{"FewLinesOver8000Characters", k20Wide, Tail(k20Wide, 8000)},
                    LimitRow{"NoLineFeedOver8000Characters", kFlat, std::wstring(8000, L'a')},
                    LimitRow{"Exactly8000Characters", std::wstring(8000, L'b'), std::wstring(8000, L'b')}),
    [](const testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.name); });

TEST(TitleTest, ConstructionDefaults) {
    Title title(3, true);
    EXPECT_FALSE(title.IsDirty());
    EXPECT_TRUE(title.IsVisible());
    EXPECT_FALSE(title.IsStale());
    EXPECT_TRUE(title.IsMain());
    EXPECT_EQ(title.GetTextColor(), QColor(255, 255, 255, 255));
    EXPECT_EQ(title.GetShadowColor(), QColor(63, 63, 63, 255));
    EXPECT_EQ(title.GetBackgroundColor(), QColor(0, 0, 0, 0));
    EXPECT_EQ(title.GetPlacement(), QRectF(0.05, 0.05, 0.9, 0.9));
    EXPECT_EQ(title.GetAlignment(), 33);
    EXPECT_EQ(title.GetFontName(), "Courier New");
    EXPECT_EQ(title.GetFontSize(), 9);
    EXPECT_EQ(title.GetKind(), 3);
    EXPECT_FALSE(Title(0, false).IsMain());
}

TEST(TitleTest, SameTextTwiceReportsTheDirtyStateUnchanged) {
    Title title(3, true);
    EXPECT_TRUE(title.SetText(L"Hello"));
    TitleLayout layout;
    // Building the draw data clears the dirty mark. SetText answers with that mark, not with
    // whether this very call changed the text, so the order of draws and calls matters here.
    title.GetDrawData(layout, QRectF(0, 0, 100, 100));
    EXPECT_FALSE(title.IsDirty());
    EXPECT_FALSE(title.SetText(L"Hello"));
    EXPECT_TRUE(title.SetText(L"Hello!"));
    // Still not drawn: a second same text answers the pending change.
    EXPECT_TRUE(title.SetText(L"Hello!"));
}

TEST(TitleTest, TextAndFragmentsReplaceEachOther) {
    Title title(3, true);
    title.SetText(L"words");
    const std::vector<TitleFragment> fragments{{QRectF(0.1, 0.1, 0.2, 0.2), Qt::red}};
    EXPECT_TRUE(title.SetFragments(fragments));
    EXPECT_TRUE(title.GetText().empty());
    EXPECT_EQ(title.GetFragments(), fragments);
    TitleLayout layout;
    title.GetDrawData(layout, QRectF());
    EXPECT_FALSE(title.SetFragments(fragments));
    // 1e-14 against 0.1 is one part in 1e13, inside the one part in 1e12 that qFuzzyCompare allows
    // for doubles, so rounding noise does not mark the title dirty.
    EXPECT_FALSE(title.SetFragments({{QRectF(0.1 + 1e-14, 0.1, 0.2, 0.2), Qt::red}}));  // fuzzy equal
    EXPECT_TRUE(title.SetFragments({{QRectF(0.1, 0.1, 0.2, 0.2), Qt::green}}));
    // Clears the mark left by the green fragment; otherwise the next true could come from that
    // earlier change.
    title.GetDrawData(layout, QRectF());
    // The same text over fragments is a change: the fragments go.
    EXPECT_TRUE(title.SetText(L""));
    EXPECT_TRUE(title.GetFragments().empty());
}

struct SetterRow {
    const char* name;
    bool withFragments;
    std::function<bool(Title&)> set;
    bool changed;
    // Read only in rows with fragments; in the others the value has no effect.
    bool fragmentsKept;
};

class TitleSetterTest : public testing::TestWithParam<SetterRow> {};

TEST_P(TitleSetterTest, ChangesOnlyWhenTheValueDiffers) {
    const SetterRow& row = GetParam();
    Title title(3, true);
    if (row.withFragments) title.SetFragments({{QRectF(0, 0, 0.5, 0.5), Qt::blue}});
    TitleLayout layout;
    // SetFragments has marked the title dirty. Laying it out clears that, so the state checked
    // below is the work of row.set.
    title.GetDrawData(layout, QRectF(0, 0, 10, 10));
    ASSERT_FALSE(title.IsDirty());
    EXPECT_EQ(row.set(title), row.changed);
    EXPECT_EQ(title.IsDirty(), row.changed);
    if (row.withFragments) {
        EXPECT_EQ(!title.GetFragments().empty(), row.fragmentsKept);
    }
}

// An equal value is not a change in itself, but over fragments a font size or name drops them and
// so counts as one. A font style over fragments counts too, yet keeps them, while an equal colour
// does neither. A placement without a positive width and height is ignored, and a usable one is a
// change even when it equals the current one. Visibility and staleness return false and leave the
// dirty mark as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, TitleSetterTest,
    testing::Values(
        SetterRow{"FontSizeSame", false, [](Title& t) { return t.SetFontSize(9); }, false, true},
        SetterRow{"FontSizeNew", false, [](Title& t) { return t.SetFontSize(12); }, true, true},
        SetterRow{"FontSizeSameOverFragments", true, [](Title& t) { return t.SetFontSize(9); }, true, false},
        SetterRow{"FontNameSame", false, [](Title& t) { return t.SetFontName("Courier New"); }, false, true},
        SetterRow{"FontNameSameOverFragments", true, [](Title& t) { return t.SetFontName("Courier New"); }, true,
                  false},
        SetterRow{"FontStyleSame", false, [](Title& t) { return t.SetFontStyle({false, false, false, false}); },
                  false, true},
        SetterRow{"FontStyleOverFragmentsKeepsThem", true,
                  [](Title& t) { return t.SetFontStyle({false, false, false, false}); }, true, true},
        SetterRow{"FontColorSame", true, [](Title& t) { return t.SetFontColor(QColor(255, 255, 255)); }, false,
                  true},
        SetterRow{"FontColorNew", false, [](Title& t) { return t.SetFontColor(QColor(8, 12, 200)); }, true, true},
        SetterRow{"AlignmentSame", false, [](Title& t) { return t.SetAlignment(33); }, false, true},
        SetterRow{"AlignmentNew", false, [](Title& t) { return t.SetAlignment(0x84); }, true, true},
        SetterRow{"PlacementZeroWidthIgnored", false, [](Title& t) { return t.SetPlacement(QRectF(0.1, 0.1, 0, 0.5)); },
                  false, true},
        SetterRow{"PlacementNegativeHeightIgnored", false,
                  [](Title& t) { return t.SetPlacement(QRectF(0.1, 0.1, 0.5, -1)); }, false, true},
        SetterRow{"PlacementSameIsStillAChange", false,
                  [](Title& t) { return t.SetPlacement(QRectF(0.05, 0.05, 0.9, 0.9)); }, true, true},
        SetterRow{"VisibleLeavesDirtyAlone", false, [](Title& t) { return t.SetVisible(false); }, false, true},
        SetterRow{"StaleLeavesDirtyAlone", false, [](Title& t) { return t.SetStale(true); }, false, true}),
    [](const testing::TestParamInfo<SetterRow>& info) { return std::string(info.param.name); });

TEST(TitleTest, FontColorSetsTheShadow) {
    Title title(3, true);
    title.SetFontColor(QColor(255, 130, 7, 40));
    // The shadow is a quarter of each colour channel in whole numbers: 255 / 4 = 63, 130 / 4 = 32,
    // 7 / 4 = 1. The alpha of 40 is not carried over; the shadow is opaque.
    EXPECT_EQ(title.GetShadowColor(), QColor(63, 32, 1, 255));
}

struct ColourRow {
    const char* name;
    int32_t value;
    QColor expected;
};

class TitleColourTest : public testing::TestWithParam<ColourRow> {};

TEST_P(TitleColourTest, ReadsTheSettingsValue) {
    const QColor colour = render::TitleColorFromSettings(GetParam().value);
    EXPECT_EQ(colour.rgba(), GetParam().expected.rgba());
    EXPECT_EQ(colour.alpha(), GetParam().expected.alpha());
}

// Values from 0 to 0x00FFFFFF are opaque, with red in the lowest byte: 0x00302010 gives red 0x10,
// green 0x20, blue 0x30. Outside that range the number is read as ARGB, so 0x80FF0000 is red at
// alpha 128 and 0x01000000 is black at alpha 1. -1 has all its bits set and comes out as opaque
// white. The cast is needed because 0x80FF0000 does not fit an int32_t and braces refuse to narrow
// it.
INSTANTIATE_TEST_SUITE_P(
    Rows, TitleColourTest,
    testing::Values(ColourRow{"MinusOneIsOpaqueWhite", -1, QColor(255, 255, 255, 255)},
                    ColourRow{"Value255IsOpaqueRed", 255, QColor(255, 0, 0, 255)},
                    ColourRow{"BgrOrder", 0x00302010, QColor(0x10, 0x20, 0x30, 255)},
                    ColourRow{"TopOfBgrRange", 0x00FFFFFF, QColor(255, 255, 255, 255)},
                    ColourRow{"ArgbWithAlpha128", static_cast<int32_t>(0x80FF0000u), QColor(255, 0, 0, 128)},
                    ColourRow{"ArgbJustAboveBgr", 0x01000000, QColor(0, 0, 0, 1)},
                    ColourRow{"ZeroIsOpaqueBlack", 0, QColor(0, 0, 0, 255)}),
    [](const testing::TestParamInfo<ColourRow>& info) { return std::string(info.param.name); });

struct BackgroundRow {
    const char* name;
    std::string text;
    uint8_t opacity;
    QColor expected;  // invalid for none
};

class TitleBackgroundTest : public testing::TestWithParam<BackgroundRow> {};

TEST_P(TitleBackgroundTest, ReadsTheSettingsText) {
    const BackgroundRow& row = GetParam();
    const QColor colour = render::TitleBackgroundFromSettings(row.text, row.opacity);
    // An invalid QColor still answers rgb() like black, so validity has to agree before the
    // channels are compared.
    ASSERT_EQ(colour.isValid(), row.expected.isValid());
    if (row.expected.isValid()) {
        EXPECT_EQ(colour.rgb(), row.expected.rgb());
        EXPECT_EQ(colour.alpha(), row.expected.alpha());
    }
}

// Text with a leading # takes its alpha from the opacity argument. Plain digits are an unsigned
// 32-bit ARGB number with an alpha of its own: 2164199424 is 0x80FF1000, so red 255, green 16,
// blue 0, alpha 128, and the opacity of 7 plays no part. 4294967296 is one past the largest such
// number. A sign, a tail after the digits or bad hex digits give an invalid colour, not a partly
// read one.
INSTANTIATE_TEST_SUITE_P(
    Rows, TitleBackgroundTest,
    testing::Values(BackgroundRow{"HashTakesTheOpacity", "#102030", 128, QColor(16, 32, 48, 128)},
                    BackgroundRow{"HashNamedColour", "#ff0000", 0, QColor(255, 0, 0, 0)},
                    BackgroundRow{"EmptyIsInvalid", "", 128, QColor()},
                    BackgroundRow{"LettersAreInvalid", "abc", 128, QColor()},
                    BackgroundRow{"NumberIsArgbWithoutOpacity", "2164199424", 7, QColor(255, 16, 0, 128)},
                    BackgroundRow{"NumberWithTailIsInvalid", "12x", 128, QColor()},
                    BackgroundRow{"SignedNumberIsInvalid", "-1", 128, QColor()},
                    BackgroundRow{"Over32BitsIsInvalid", "4294967296", 128, QColor()},
                    BackgroundRow{"BadHashIsInvalid", "#zz", 128, QColor()}),
    [](const testing::TestParamInfo<BackgroundRow>& info) { return std::string(info.param.name); });

// The values differ from the constructor's defaults, so a setting that is not applied shows up in
// its own check.
TEST(TitleTest, ApplySettingsSetsEveryField) {
    TITLES::TitleSettings settings;
    settings.font_name = "DejaVu Sans";
    settings.font_size = 20;
    settings.font_color = 255;
    settings.background_color = "#102030";
    settings.background_opacity = 128;
    // Bit n switches element n of the style array, in the order bold, italic, underline,
    // strikeout: 1 | 4 sets elements 0 and 2.
    settings.font_style = 1 | 4;
    settings.x = 0.1;
    settings.y = 0.2;
    settings.w = 0.3;
    settings.h = 0.4;
    Title title(3, true);
    title.ApplySettings(settings);
    EXPECT_TRUE(title.IsDirty());
    EXPECT_EQ(title.GetFontName(), "DejaVu Sans");
    EXPECT_EQ(title.GetFontSize(), 20);
    EXPECT_EQ(title.GetFontStyle(), (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(title.GetTextColor(), QColor(255, 0, 0, 255));
    EXPECT_EQ(title.GetBackgroundColor(), QColor(16, 32, 48, 128));
    EXPECT_EQ(title.GetPlacement(), QRectF(0.1, 0.2, 0.3, 0.4));
}

TEST(TitleTest, DrawDataScalesPlacementIntoTheTile) {
    OffscreenGuiApplication();
    Title title(1, true);
    title.SetText(L"12:00:00");
    title.SetFontSize(16);
    title.SetFontStyle({true, true, false, true});
    title.SetStale(true);
    TitleLayout layout;
    title.GetDrawData(layout, QRectF(100, 50, 400, 200));
    EXPECT_EQ(layout.text, QString("12:00:00"));
    // x is 100 + 0.05 * 400 = 120 and y is 50 + 0.05 * 200 = 60; the size is 0.9 of the tile. The
    // layout keeps the relative placement beside these pixels.
    EXPECT_EQ(layout.bounds, QRectF(120, 60, 360, 180));
    EXPECT_EQ(layout.placement, QRectF(0.05, 0.05, 0.9, 0.9));
    // The font size is taken as pixels and does not scale with the tile.
    EXPECT_EQ(layout.font.pixelSize(), 16);
    EXPECT_TRUE(layout.font.bold());
    EXPECT_TRUE(layout.font.italic());
    EXPECT_FALSE(layout.font.underline());
    EXPECT_TRUE(layout.font.strikeOut());
    EXPECT_EQ(layout.font.styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);
    EXPECT_EQ(layout.kind, 1);
    EXPECT_TRUE(layout.visible);
    EXPECT_TRUE(layout.inactive);
    EXPECT_EQ(layout.alignment, 33);
    EXPECT_EQ(layout.outlineColor, QColor(63, 63, 63, 255));
    EXPECT_FALSE(title.IsDirty());
}

TEST(TitleTest, DrawDataScalesFragmentsAndUnitesThem) {
    Title title(3, true);
    title.SetFragments({{QRectF(0.1, 0.2, 0.2, 0.2), Qt::red}, {QRectF(0.5, 0.5, 0.25, 0.5), Qt::green}});
    TitleLayout layout;
    title.GetDrawData(layout, QRectF(0, 0, 200, 100));
    ASSERT_EQ(layout.fragments.size(), 2u);
    EXPECT_EQ(layout.fragments[0].m_rect, QRectF(20, 20, 40, 20));
    EXPECT_EQ(layout.fragments[1].m_rect, QRectF(100, 50, 50, 50));
    // The bounds span the fragments, from (20, 20) to (150, 100), and do not come from the title's
    // placement.
    EXPECT_EQ(layout.bounds, QRectF(20, 20, 130, 80));
    EXPECT_TRUE(layout.text.isEmpty());
}

TEST(TitleTest, TallTextGrowsItsBoxUpward) {
    // Qt needs a GUI application object before text can be measured.
    OffscreenGuiApplication();
    TitleLayout layout;
    layout.text = "one\ntwo\nthree";
    layout.font.setPixelSize(16);
    layout.alignment = Qt::AlignLeft | Qt::AlignTop;
    const QRectF box(10, 100, 200, 20);
    const QRectF fitted = Title::FitTextBox(layout, box);
    EXPECT_EQ(fitted.bottom(), box.bottom());
    // The box was 20 high, so a top more than 20 further up means the three lines need over 40
    // pixels. The bottom edge stays put, which is what keeps the newest line in view.
    EXPECT_LT(fitted.top(), box.top() - 20);
    TitleLayout oneLine;
    oneLine.text = "x";
    oneLine.font = layout.font;
    EXPECT_EQ(Title::FitTextBox(oneLine, QRectF(0, 0, 200, 100)), QRectF(0, 0, 200, 100));
}

// Counts the rows from top up to, but not including, bottom that hold at least one pixel that is
// not fully transparent. The break makes a row count once however much ink it has.
int InkRows(const QImage& image, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) {
                ++rows;
                break;
            }
    return rows;
}

TEST(TitleTest, DrawKeepsTheLastLineOfTallTextInTheBox) {
    OffscreenGuiApplication();
    TitleLayout layout;
    // Only the last line has ink: drawn from the box's top it would fall below the box.
    layout.text = "\n\nWWWW";
    layout.font.setPixelSize(16);
    layout.alignment = Qt::AlignLeft | Qt::AlignTop;
    layout.textColor = Qt::white;
    layout.outlineColor = Qt::white;
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size has undefined pixels, and InkRows would count what happens to be
    // there.
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own, so that it has finished before the pixels are
        // read.
        QPainter painter(&image);
        Title::Draw(painter, layout, QRectF(0, 0, 200, 100), QRectF(0, 40, 200, 20), false);
    }
    // The box covers rows 40 to 59. The two empty lines push the box's top upward, so the letters
    // land inside it, and the next check finds nothing above or below.
    EXPECT_GT(InkRows(image, 40, 60), 3);
    EXPECT_EQ(InkRows(image, 0, 40) + InkRows(image, 60, 100), 0);
}

TEST(TitleTest, DrawFramesFragmentsInsideTheirRectangles) {
    OffscreenGuiApplication();
    TitleLayout layout;
    layout.fragments = {{QRectF(10, 10, 40, 30), QColor(255, 0, 0)}};
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        Title::Draw(painter, layout, QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100), false);
    }
    // Rectangle shrunk by 2 (12, 12)-(48, 38), pen 3 wide about it; the middle stays empty.
    EXPECT_EQ(image.pixel(12, 25), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(30, 12), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(30, 25)), 0);
    // The fragment starts at x = 10. With its edge moved in to 12, a pen 3 wide covers 11 to 13
    // and stays inside; without the shrinking it would spill over.
    EXPECT_EQ(qAlpha(image.pixel(8, 25)), 0);
}

}  // namespace
