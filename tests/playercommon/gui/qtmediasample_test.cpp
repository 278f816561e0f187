// The picture sample: display sizes, the still image (opaque, aspect-corrected, titles drawn in,
// rotated) and what it keeps of the titles.
#include <memory>

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QFontMetricsF>

#include "gui/qtmediasample.h"
#include "render/titlemanager.h"
#include "skin_fixture.h"

namespace {

// Fills the sample through the decoder's road with one colour whose alpha byte is 0.
void Fill(QtMediaSample& sample, QSize size, uint32_t rgb) {
    int pitch = 0;
    uint8_t* bits = sample.LockBuffer(size, pitch, false);
    ASSERT_NE(bits, nullptr);
    ASSERT_GE(pitch, size.width() * 4);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bits + y * pitch);
        for (int x = 0; x < size.width(); ++x) row[x] = rgb;
    }
    sample.UnlockBuffer();
}

struct SizeRow {
    QSize picture, display;
};

TEST(QtMediaSample, DisplaySizeTable) {
    SkinApp();
    const SizeRow rows[] = {
        {{704, 288}, {768, 576}}, {{720, 288}, {720, 576}}, {{704, 576}, {768, 576}},
        {{1920, 1080}, {1920, 1080}}, {{352, 288}, {352, 288}}, {{100, 4}, {100, 4}}, {{100, 5}, {100, 10}},
    };
    for (const SizeRow& row : rows) {
        EXPECT_EQ(DisplaySizeOf(row.picture), row.display) << row.picture.width() << "x" << row.picture.height();
        QtMediaSample sample;
        Fill(sample, row.picture, 0x00336699);
        const QImage still = sample.RenderImage(0);
        EXPECT_EQ(still.size(), row.display);
        // Scaled or not, the colour stays and every pixel is opaque.
        EXPECT_EQ(still.pixel(row.display.width() / 2, row.display.height() / 2), 0xFF336699u);
    }
}

TEST(QtMediaSample, RotationByNinetyExchangesWidthAndHeight) {
    SkinApp();
    QtMediaSample sample;
    Fill(sample, {40, 30}, 0x00FF0000);
    int pitch = 0;
    auto* bits = reinterpret_cast<uint32_t*>(sample.LockBuffer({40, 30}, pitch, false));
    bits[0] = 0x0000FF00;  // top-left corner green
    const QImage still = sample.RenderImage(90);
    EXPECT_EQ(still.size(), QSize(30, 40));
    // Turned counter-clockwise, the top-left corner lands bottom-left.
    EXPECT_EQ(still.pixel(0, 39) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(sample.RenderImage(0).size(), QSize(40, 30));
}

class SampleTitles : public ::testing::Test {
protected:
    void SetUp() override {
        SkinApp();
        manager = std::make_shared<render::TitleManager>(0);
        subtitle = manager->CreateTitle(render::kTitleSource, "sub", false);
        subtitle->SetFragments({{QRectF(0.25, 0.25, 0.5, 0.5), QColor(255, 0, 0)}});
        // The manager's own time title: never part of a still image.
        time = manager->GetTitle("title_time");
        ASSERT_NE(time, nullptr);
        time->SetFragments({{QRectF(0.0, 0.0, 0.2, 0.2), QColor(0, 255, 0)}});
    }
    void TearDown() override { QtMediaSample::SetShowTitlesLookup(nullptr); }
    QImage Still(bool showTitles) {
        QtMediaSample::SetShowTitlesLookup([showTitles] { return showTitles; });
        QtMediaSample sample;
        Fill(sample, {100, 100}, 0x00000000);
        sample.SetTitleManager(manager);
        EXPECT_EQ(sample.m_titles.size(), manager->GetTitles(false, 0).size());
        return sample.RenderImage(0);
    }
    std::shared_ptr<render::TitleManager> manager;
    std::shared_ptr<render::Title> subtitle, time;
};

TEST_F(SampleTitles, OnlyVisibleSubtitlesAreDrawnAndOnlyWithShowTitles) {
    // The subtitle frame: (25, 25, 50, 50) inset by 2, a 3 px pen.
    const QImage shown = Still(true);
    EXPECT_EQ(shown.pixel(27, 50), 0xFFFF0000u);
    EXPECT_EQ(shown.pixel(50, 50), 0xFF000000u);
    // The time title is never part of a still image.
    EXPECT_EQ(shown.pixel(2, 10), 0xFF000000u);

    const QImage hidden = Still(false);
    EXPECT_EQ(hidden.pixel(27, 50), 0xFF000000u);

    subtitle->SetVisible(false);
    EXPECT_EQ(Still(true).pixel(27, 50), 0xFF000000u);
    subtitle->SetVisible(true);
    subtitle->SetStale(true);
    EXPECT_EQ(Still(true).pixel(27, 50), 0xFF000000u);
}

TEST_F(SampleTitles, LayoutsAreMadeForTheDisplaySizeAndAccumulate) {
    QtMediaSample sample;
    Fill(sample, {704, 288}, 0);
    sample.SetTitleManager(manager);
    sample.SetTitleManager(nullptr);
    sample.SetTitleManager(manager);
    const std::size_t count = manager->GetTitles(false, 0).size();
    ASSERT_EQ(sample.m_titles.size(), 2 * count);
    for (const render::TitleLayout& layout : sample.m_titles)
        if (layout.name == "sub") EXPECT_EQ(layout.bounds, QRectF(0.25 * 768, 0.25 * 576, 0.5 * 768, 0.5 * 576));
}

// A subtitle in "Verdana" is drawn with DejaVu Sans, and only within the width its metrics give.
TEST_F(SampleTitles, SubtitleTextStaysWithinItsMeasuredWidth) {
    subtitle->SetFragments({});
    subtitle->SetFontName("Verdana");
    subtitle->SetFontSize(20);
    subtitle->SetFontColor(QColor(255, 255, 255));
    subtitle->SetPlacement(QRectF(0.1, 0.1, 0.8, 0.8));
    subtitle->SetText(L"Gate 4");
    QtMediaSample sample;
    Fill(sample, {400, 200}, 0);
    sample.SetTitleManager(manager);
    const render::TitleLayout* found = nullptr;
    for (const render::TitleLayout& layout : sample.m_titles)
        if (layout.name == "sub") found = &layout;
    ASSERT_NE(found, nullptr);
    const render::TitleLayout& layout = *found;
    EXPECT_EQ(QFontInfo(layout.font).family(), "DejaVu Sans");
    const double width = QFontMetricsF(layout.font).horizontalAdvance("Gate 4");
    const QImage still = sample.RenderImage(0);
    int left = 400, right = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            if ((still.pixel(x, y) & 0xFFFFFF) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "nothing drawn";
    EXPECT_GE(left, 40);
    // The shadow sits one pixel to the right of the text.
    EXPECT_LE(right, 40 + width + 2);
    EXPECT_GE(right, 40 + width * 0.8);
}

}  // namespace
