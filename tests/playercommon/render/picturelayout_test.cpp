// Where a picture goes inside a tile: the display aspect rules and the bars beside it.
#include <gtest/gtest.h>

#include "render/picturelayout.h"

TEST(PictureLayout, FitKeepsTheDisplayAspect) {
    struct Case {
        QSizeF area;
        QSize picture;
        int rotation;
        QSizeF fitted;
    };
    const Case cases[] = {
        {{1600, 900}, {1920, 540}, 0, {1600, 900}},   // one field counts twice as high
        {{800, 600}, {704, 576}, 0, {800, 600}},      // shown 4:3
        {{1000, 600}, {704, 576}, 0, {800, 600}},
        {{768, 576}, {704, 288}, 0, {768, 576}},      // a field, then 4:3
        {{1000, 1000}, {1280, 720}, 90, {562.5, 1000}},
        {{300, 200}, {0, 0}, 0, {300, 200}},
    };
    for (const Case& c : cases) {
        const QSizeF fitted = render::FitPictureSize(c.area, c.picture, c.rotation);
        EXPECT_NEAR(fitted.width(), c.fitted.width(), 1e-9) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(fitted.height(), c.fitted.height(), 1e-9) << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(PictureLayout, BarsBesideOrAboveAndSourceClippedToTheTile) {
    render::PictureLayout layout;
    render::LayoutPicture(QRectF(0, 0, 1000, 600), QSize(704, 576), QRectF(0, 0, 1000, 600), QRectF(0, 0, 1, 1), layout, 0);
    EXPECT_EQ(layout.m_picture, QRectF(100, 0, 800, 600));
    EXPECT_EQ(layout.m_bar1, QRectF(0, 0, 100, 600));
    EXPECT_EQ(layout.m_bar2, QRectF(900, 0, 100, 600));
    EXPECT_EQ(layout.m_source, QRectF(0, 0, 1, 1));

    render::LayoutPicture(QRectF(0, 0, 800, 800), QSize(800, 600), QRectF(0, 0, 800, 800), QRectF(0, 0, 1, 1), layout, 0);
    EXPECT_EQ(layout.m_bar1, QRectF(0, 0, 800, 100));
    EXPECT_EQ(layout.m_bar2, QRectF(0, 700, 800, 100));

    // Zoomed twice into a 400 x 300 tile: the middle quarter of the texture shows.
    render::LayoutPicture(QRectF(-200, -150, 800, 600), QSize(800, 600), QRectF(0, 0, 400, 300), QRectF(0, 0, 1, 1),
                          layout, 0);
    EXPECT_EQ(layout.m_picture, QRectF(0, 0, 400, 300));
    EXPECT_EQ(layout.m_source, QRectF(0.25, 0.25, 0.5, 0.5));
}
