// The video tile: where its titles go for a tile size, what it paints into the overlay, and how
// the mouse and wheel drag it out, zoom, pan and glide its picture.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <QAction>
#include <QFontMetricsF>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QMenu>
#include <QPainter>

#include "grid_rig.h"
#include "manual_ticks.h"

// LeakSanitizer looks this function up by its unmangled name, hence extern "C". Leaks whose stack
// passes through libfontconfig are then left out of its report and do not fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Used to work out the expected title widths, so it has to match the font the tile measures its
// titles with.
QFont TitleFont() {
    QFont font("Verdana");
    font.setPixelSize(12);
    return font;
}

// Builds a scene mouse event and delivers it to the layer synchronously, so its effects can be
// checked on the next line. For a move, button is NoButton while buttons holds what is still down.
void SendMouse(QGuiLayer& layer, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPointF pressed) {
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setScreenPos(pos.toPoint());
    // The last position equals the current one, so a handler that takes the difference of the two
    // sees no movement; distances have to come from the press point or from earlier events.
    event.setLastScenePos(pos);
    // The press point is stored for all three buttons, so a handler can ask for whichever button
    // it follows.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        event.setButtonDownScenePos(b, pressed);
        event.setButtonDownScreenPos(b, pressed.toPoint());
    }
    event.setButton(button);
    event.setButtons(buttons);
    QCoreApplication::sendEvent(&layer, &event);
}

// A delta of 120 is one notch of an ordinary wheel, and a negative delta turns it the other way.
void SendWheel(QGuiLayer& layer, QPointF pos, int delta) {
    QGraphicsSceneWheelEvent event(QEvent::GraphicsSceneWheel);
    event.setScenePos(pos);
    event.setScreenPos(pos.toPoint());
    event.setDelta(delta);
    event.setOrientation(Qt::Vertical);
    QCoreApplication::sendEvent(&layer, &event);
}

QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y); }

struct TitleCase {
    QSize tile;
    QRectF debug;
};

TEST(VideoTile, DebugTitleBoxFollowsTheTileSize) {
    // The expected boxes fit a width of min(w - 20, 320) and a height of min(h - 63, 205). At
    // 100x100 that gives 80x37, so the box ends at y 47, 10 px above a time title starting at 100
    // - 43 = 57.
    const TitleCase cases[] = {{{100, 100}, {10, 10, 80, 37}}, {{1000, 800}, {10, 10, 320, 205}},
                               {{300, 150}, {10, 10, 280, 87}}};
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tile.width() << "x" << c.tile.height());
        GridRig rig(1, c.tile);
        rig.SetChannels();
        EXPECT_EQ(rig.Tile(0).TitleRect(render::kTitleDebug, "title_debug"), c.debug);
    }
}

TEST(VideoTile, TimeAndCameraTitlesAreSizedByTheirTextAndNeverMeet) {
    GridRig rig(1, QSize(640, 480));
    rig.SetChannels();
    auto titles = rig.Titles()[0];
    const QString time = "18.12.2026 14:52:46";
    const QString camera = "Loading bay, north gate camera";
    titles->SetTitleText("title_time", time.toStdWString());
    titles->SetTitleText("title_camera", camera.toStdWString());
    QVideoItem& tile = rig.Tile(0);
    // The new texts are set on the title manager; this call comes before the boxes are read so
    // that they are measured from those texts.
    tile.UpdateTitles();
    const QFontMetricsF metrics(TitleFont());
    // The text gets 6 px of padding and at least 63 px in all. The time box is cut to whole
    // pixels, while the camera box below keeps its fraction.
    const double timeWidth = std::trunc(std::max(63.0, metrics.size(0, time).width() + 6));
    // Both boxes end 10 px above the bottom edge: 437 + 33 and 450 + 20 are both 470. The time box
    // is placed from the right edge, so a longer text moves its left side.
    EXPECT_EQ(tile.TimeTitleRect(), QRectF(640 - 10 - timeWidth, 480 - 43, timeWidth, 33));
    const double cameraWidth = std::max(metrics.horizontalAdvance(camera) + 6, 72.0);
    EXPECT_EQ(tile.CameraTitleRect(), QRectF(10, 450, cameraWidth, 20));

    // Empty texts keep the smallest boxes.
    titles->SetTitleText("title_time", L"");
    titles->SetTitleText("title_camera", L"");
    tile.UpdateTitles();
    EXPECT_EQ(tile.TimeTitleRect(), QRectF(640 - 73, 437, 63, 33));
    EXPECT_EQ(tile.CameraTitleRect(), QRectF(10, 450, 72, 20));

    // Too narrow for both: the camera title gives way, down to nothing.
    rig.Layer().SetSize(QSize(80, 80));
    // Resizing the layer moves the boxes without another UpdateTitles. The time box's 63 px and
    // three gaps of 10 px exceed the 80 px tile, so the expected width is -13, which QRectF treats
    // as empty.
    EXPECT_EQ(tile.CameraTitleRect().width(), 80 - 63 - 30);
}

TEST(VideoTile, PaintsATransparentInsideWithTitleBoxesAndTheSelectionFrame) {
    GridRig rig(1, QSize(400, 300));
    rig.SetChannels();
    QVideoItem& tile = rig.Tile(0);
    rig.Layer().AddDirtyRect(QRectF());
    rig.Flush();
    const QImage& overlay = rig.Layer().Overlay();
    ASSERT_EQ(overlay.size(), QSize(400, 300));
    EXPECT_EQ(At(overlay, 200, 150), 0u);
    // The empty camera title's box: white at alpha 96, premultiplied.
    const QRgb box = At(overlay, 40, 280);
    // With no text the camera box spans x 10 to 82 and y 270 to 290 in this tile, so (40, 280) is
    // inside it. The tolerance of 1 allows for rounding in the blend.
    EXPECT_NEAR(qAlpha(box), 96, 1);
    EXPECT_NEAR(qRed(box), 96, 1);
    // Debug title without text is not drawn.
    EXPECT_EQ(At(overlay, 40, 40), 0u);
    // The left edge is sampled before selection too, so the colour found there later can only come
    // from the frame.
    EXPECT_EQ(At(overlay, 1, 150), 0u);

    tile.SetSelected(true);
    rig.Layer().AddDirtyRect(QRectF());
    rig.Flush();
    EXPECT_EQ(At(rig.Layer().Overlay(), 1, 150), qRgba(98, 167, 254, 255));
    EXPECT_EQ(At(rig.Layer().Overlay(), 200, 150), 0u);
}

TEST(VideoTile, AZeroSizedTileDrawsNothing) {
    GridRig rig(2, QSize(400, 300));
    rig.SetChannels();
    rig.Layer().SetSize(QSize(0, 0));
    rig.Flush();
    QVideoItem& tile = rig.Tile(0);
    EXPECT_EQ(tile.boundingRect(), QRectF(0, 0, 0, 0));
    // The canvas is opaque and larger than the empty item, so a stray stroke or fill would show up
    // as a changed pixel.
    QImage red(64, 64, QImage::Format_ARGB32_Premultiplied);
    red.fill(0xFFFF0000u);
    QPainter painter(&red);
    // The style option and widget are null, so paint must not read either of them.
    tile.paint(&painter, nullptr, nullptr);
    painter.end();
    EXPECT_EQ(red.pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(red.pixel(63, 63), 0xFFFF0000u);
}

TEST(VideoTile, ARepeatedRectangleChangesNothing) {
    GridRig rig(1, QSize(400, 300));
    rig.SetChannels();
    QVideoItem& tile = rig.Tile(0);
    rig.Flush();
    ASSERT_TRUE(rig.Layer().DirtyRects().empty());
    // False before the call as well, so a true afterwards could only come from SetBoundingRect.
    EXPECT_FALSE(tile.GeometryChanged());
    // A single tile already fills the 400x300 layer, so this is the rectangle it has.
    tile.SetBoundingRect(QRectF(0, 0, 400, 300));
    EXPECT_TRUE(rig.Layer().DirtyRects().empty());
    EXPECT_FALSE(tile.GeometryChanged());
}

TEST(VideoTile, InDragOutModeFourPixelsStartADragAndThreeDoNot) {
    GridRig rig(2, QSize(800, 400));
    rig.SetChannels();
    rig.Grid().SetDragOutMode(true);
    GridLayer& layer = rig.Layer();
    const QPointF press(100, 100);
    SendMouse(layer, QEvent::GraphicsSceneMousePress, press, Qt::LeftButton, Qt::LeftButton, press);
    // The distance is horizontal plus vertical: (2, 1) and (0, -3) both count 3, while (2, 2)
    // counts 4. A straight-line measure would fail here, since (2, 2) is only 2.83 long, shorter
    // than the 3 that must not start a drag.
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {102, 101}, Qt::NoButton, Qt::LeftButton, press);
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {100, 97}, Qt::NoButton, Qt::LeftButton, press);
    EXPECT_EQ(layer.drags, 0);
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {102, 102}, Qt::NoButton, Qt::LeftButton, press);
    EXPECT_EQ(layer.drags, 1);
    // The tile itself never moved.
    EXPECT_EQ(rig.Tile(0).sceneBoundingRect(), QRectF(0, 0, 400, 400));
    SendMouse(layer, QEvent::GraphicsSceneMouseRelease, {102, 102}, Qt::LeftButton, Qt::NoButton, press);
}

TEST(VideoTile, WheelZoomStaysBetweenOneAndTwentyFive) {
    GridRig rig(1, QSize(704, 576));
    rig.SetChannels();
    QVideoItem& tile = rig.Tile(0);
    ZoomAnimation& zoom = tile.ZoomState();
    GridLayer& layer = rig.Layer();
    // Each notch multiplies the target by 1.5. Seven give about 17.1 and the eighth would give
    // 25.6, so it is held at 25. No time passes between events, so the steps must build on the
    // target and not on the animated zoom.
    for (int i = 0; i < 12; ++i) SendWheel(layer, {352, 288}, 120);
    EXPECT_EQ(zoom.targetZoom, QSizeF(25, 25));
    // Jumps to the end of the animation, so the tile's real zoom can be checked without waiting.
    zoom.zoomAnimation.setCurrentTime(zoom.zoomAnimation.duration());
    EXPECT_DOUBLE_EQ(tile.GetZoom().width(), 25.0);
    SendWheel(layer, {352, 288}, 120);
    EXPECT_EQ(zoom.targetZoom, QSizeF(25, 25));

    SendWheel(layer, {352, 288}, -120);
    EXPECT_DOUBLE_EQ(zoom.targetZoom.width(), 25.0 / 1.5);
    SendWheel(layer, {352, 288}, 0);  // no delta zooms out too
    EXPECT_NEAR(zoom.targetZoom.width(), 25.0 / 1.5 / 1.5, 1e-9);
    // From about 11.1 the sixth step would fall below 1; the remaining ones check that the target
    // stays there.
    for (int i = 0; i < 20; ++i) SendWheel(layer, {352, 288}, -120);
    EXPECT_EQ(zoom.targetZoom, QSizeF(1, 1));
    zoom.zoomAnimation.setCurrentTime(zoom.zoomAnimation.duration());
    EXPECT_DOUBLE_EQ(tile.GetZoom().width(), 1.0);
}

TEST(VideoTile, ALeftDragOnAZoomedTilePansAndGlidesOnlyWhenItMoved) {
    // The counter starts 16 ticks before the 32-bit wrap, so the second Advance(10) crosses it.
    // Elapsed time has to be an unsigned difference: 4 - 0xFFFFFFF0 is 20.
    auto ticks = std::make_shared<ManualTicks>(0xFFFFFFF0u);  // across the wrap
    GridRig rig(2, QSize(1408, 576), ticks);
    rig.SetChannels();
    QVideoItem& tile = rig.Tile(0);
    GridLayer& layer = rig.Layer();
    // Sets the zoom directly, about the tile's centre, so no zoom animation is running when the
    // drag starts.
    tile.SetZoom(tile.Zoom({352, 288}, {352, 288}, {2, 2}));
    const QRectF zoomed = tile.GetZoom();
    ASSERT_DOUBLE_EQ(zoomed.width(), 2.0);

    const QPointF press(300, 300);
    SendMouse(layer, QEvent::GraphicsSceneMousePress, press, Qt::LeftButton, Qt::LeftButton, press);
    // A press alone is not yet a drag; movement has to follow.
    EXPECT_FALSE(tile.IsDragging());
    ticks->Advance(10);
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {320, 300}, Qt::NoButton, Qt::LeftButton, press);
    ticks->Advance(10);
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {340, 300}, Qt::NoButton, Qt::LeftButton, press);
    // The picture moved with the mouse; the tile stayed.
    EXPECT_NE(tile.GetZoom().x(), zoomed.x());
    EXPECT_DOUBLE_EQ(tile.GetZoom().width(), 2.0);
    EXPECT_EQ(tile.sceneBoundingRect(), QRectF(0, 0, 704, 576));
    SendMouse(layer, QEvent::GraphicsSceneMouseRelease, {340, 300}, Qt::LeftButton, Qt::NoButton, press);
    // 40 px in 20 ms: 2000 px/s, a quarter second of it.
    ZoomAnimation& zoom = tile.ZoomState();
    EXPECT_EQ(zoom.originAnimation.state(), QAbstractAnimation::Running);
    // The 500 px are added to the release point, and y stays at 300 because the mouse moved only
    // sideways.
    EXPECT_EQ(zoom.originAnimation.endValue().toPointF(), QPointF(340 + 500, 300));
    // Without this the first glide would still be running and the last check would fail.
    zoom.originAnimation.stop();

    // Pressed and released within one tick: no speed, no glide.
    SendMouse(layer, QEvent::GraphicsSceneMousePress, press, Qt::MiddleButton, Qt::MiddleButton, press);
    // 10 px in 0 ms: the elapsed time cannot be used as a divisor here.
    SendMouse(layer, QEvent::GraphicsSceneMouseMove, {310, 300}, Qt::NoButton, Qt::MiddleButton, press);
    SendMouse(layer, QEvent::GraphicsSceneMouseRelease, {310, 300}, Qt::MiddleButton, Qt::NoButton, press);
    EXPECT_NE(zoom.originAnimation.state(), QAbstractAnimation::Running);
}

TEST(VideoTile, CaptionActionsFollowTheSubtitleTitles) {
    GridRig rig(1, QSize(400, 300));
    rig.SetChannels();
    auto titles = rig.Titles()[0];
    QVideoItem& tile = rig.Tile(0);
    titles->CreateTitle(render::kTitleSource, "track.srt", false);
    // Runs queued events first, so that the tile has its caption action for the new title when the
    // actions are walked.
    QCoreApplication::processEvents();
    int seen = 0;
    QAction* track = nullptr;
    tile.ForEachCaptionAction([&](QAction* action, render::Title& title) {
        ++seen;
        track = action;
        EXPECT_EQ(title.GetName(), "track.srt");
    });
    ASSERT_EQ(seen, 1);
    EXPECT_TRUE(track->isChecked());
    // trigger() toggles a checkable action and emits its signals at once, so the title is already
    // hidden on the next line.
    track->trigger();  // unchecks
    EXPECT_FALSE(titles->GetTitle("track.srt")->IsVisible());
    EXPECT_TRUE(titles->TakeChanged());
    // An entry whose title the manager does not know is passed over.
    tile.AddCaptionAction("gone.srt", true);
    seen = 0;
    // The callback takes a Title by reference, so an entry without a title has nothing to pass and
    // must be skipped.
    tile.ForEachCaptionAction([&](QAction*, render::Title&) { ++seen; });
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(tile.NoCaptionsAction()->isEnabled());
}

}  // namespace
