// The skinned button and its state pictures: size from the skin, mask, checked look, drags,
// leaving while pressed, disabled look, fades and the reset on hide; the base panel's background.
#include <vector>

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include "gui/basepanel.h"
#include "gui/custombutton.h"
#include "gui/multistateimage.h"
#include "skin_fixture.h"

namespace {

// Three colours far enough apart that one painted pixel tells which state picture was drawn.
const QColor kNormal(200, 100, 50), kPressed(0, 0, 255), kHover(0, 255, 0);

// A button skin "B" of one 20 x 12 picture per state.
void WriteButton(const SkinFiles& files, const QString& name, QSize size = QSize(20, 12)) {
    files.Write(name + "_normal", Solid(size.width(), size.height(), kNormal));
    files.Write(name + "_pressed", Solid(size.width(), size.height(), kPressed));
    files.Write(name + "_hover", Solid(size.width(), size.height(), kHover));
}

// Sends a mouse event at once, without the event queue, so the result can be checked right after
// the call. As in Qt's own events, a move names no button of its own, and buttons is what is still
// held after the event: none for a release.
void Mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// Paints onto a transparent picture and leaves out the window background, so a pixel's alpha is
// the opacity of the widget's own drawing.
QImage Paint(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(CustomButton, SizeComesFromTheNormalPicture) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton fixed(files.Name("B"), nullptr);
    EXPECT_EQ(fixed.size(), QSize(20, 12));
    EXPECT_EQ(fixed.minimumSize(), QSize(20, 12));
    EXPECT_EQ(fixed.maximumSize(), QSize(20, 12));

    // A three-cell strip stretches its middle, so the button may grow wider but not taller.
    files.Write("S_normal_left", Solid(5, 10, kNormal));
    files.Write("S_normal_center", Solid(2, 10, kNormal));
    files.Write("S_normal_right", Solid(5, 10, kNormal));
    QCustomButton strip(files.Name("S"), nullptr);
    // The strip starts with only its two ends, 5 + 5 = 10 wide; the centre picture adds nothing to
    // the size.
    EXPECT_EQ(strip.size(), QSize(10, 10));
    EXPECT_EQ(strip.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(strip.maximumHeight(), 10);

    // Missing pictures are no error: the button just gets no minimum size and no mask.
    QCustomButton none(files.Name("missing"), nullptr);
    EXPECT_EQ(none.minimumSize(), QSize(0, 0));
    EXPECT_TRUE(none.mask().isEmpty());
}

TEST(CustomButton, MaskPictureShapesTheButton) {
    SkinFiles files;
    WriteButton(files, "M");
    // The left half stays opaque and the right half is made transparent, so x = 5 is inside the
    // button's shape and x = 15 outside it.
    QImage mask = Solid(20, 12, Qt::black);
    for (int y = 0; y < 12; ++y)
        for (int x = 10; x < 20; ++x) mask.setPixelColor(x, y, Qt::transparent);
    files.Write("M_mask", mask);
    QCustomButton button(files.Name("M"), nullptr);
    EXPECT_TRUE(button.mask().contains(QPoint(5, 5)));
    EXPECT_FALSE(button.mask().contains(QPoint(15, 5)));
}

TEST(CustomButton, CheckedLookComesFromTheSecondGroupOrThePressedPicture) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton plain(files.Name("B"), nullptr);
    EXPECT_FALSE(plain.isCheckable());
    plain.setCheckable(true);
    plain.setChecked(true);
    // With one set of pictures, a checked button has only the pressed picture to show that it is
    // checked.
    EXPECT_EQ(plain.State(), MultiStateImage::kPressed);
    EXPECT_EQ(Paint(plain).pixelColor(5, 5), kPressed);

    files.Write("C_normal", Solid(20, 12, Qt::yellow));
    files.Write("C_pressed", Solid(20, 12, Qt::cyan));
    files.Write("C_hover", Solid(20, 12, Qt::magenta));
    // The second picture name makes the button checkable without a call to setCheckable. Checking
    // then switches to group 1 while the state stays normal, so hover and pressed remain free for
    // the mouse.
    QCustomButton twoLooks(files.Name("B"), nullptr, files.Name("C"));
    EXPECT_TRUE(twoLooks.isCheckable());
    twoLooks.setChecked(true);
    EXPECT_EQ(twoLooks.State(), MultiStateImage::kNormal);
    EXPECT_EQ(Paint(twoLooks).pixelColor(5, 5), QColor(Qt::yellow));
    EXPECT_EQ(twoLooks.m_images.m_nGroup, 1);
    twoLooks.setChecked(false);
    EXPECT_EQ(Paint(twoLooks).pixelColor(5, 5), kNormal);
}

TEST(CustomButton, DragReportsTheOffsetFromThePressUntilRelease) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    std::vector<QPoint> drags;
    // The offset is measured from the press at (5, 5) and not from the previous move: (8, 9) gives
    // (3, 4) and (10, 5) gives (5, 0). The move back to (5, 5) has no offset and is not reported,
    // nor is the move after the release.
    QObject::connect(&button, &QCustomButton::Dragged, [&](QPoint d) { drags.push_back(d); });
    Mouse(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(button.State(), MultiStateImage::kPressed);
    Mouse(button, QEvent::MouseMove, {8, 9}, Qt::LeftButton);
    Mouse(button, QEvent::MouseMove, {5, 5}, Qt::LeftButton);
    Mouse(button, QEvent::MouseMove, {10, 5}, Qt::LeftButton);
    Mouse(button, QEvent::MouseButtonRelease, {10, 5}, Qt::NoButton);
    Mouse(button, QEvent::MouseMove, {12, 6}, Qt::NoButton);
    EXPECT_EQ(drags, (std::vector<QPoint>{{3, 4}, {5, 0}}));
    // A press point of (0, 0) stands for no drag in progress.
    EXPECT_EQ(button.m_pressPoint, QPoint(0, 0));
}

TEST(CustomButton, PressThroughTheInterfaceOnlySignals) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    QSignalSpy pressed(&button, &QAbstractButton::pressed);
    // Press() emits the signal only. The button does not go down, so no release is needed
    // afterwards.
    static_cast<IButton&>(button).Press();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.State(), MultiStateImage::kNormal);
}

TEST(CustomButton, LeavingWhilePressedEndsTheDrag) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    QSignalSpy left(&button, &QCustomButton::Leaved);
    QSignalSpy dragged(&button, &QCustomButton::Dragged);
    Mouse(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    ASSERT_TRUE(button.isDown());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_EQ(left.count(), 1);
    // Leaving acts like a release: the button comes up and the press point is cleared. The move
    // that follows still has the left button held, but without a press point it is no drag.
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.m_pressPoint, QPoint(0, 0));
    Mouse(button, QEvent::MouseMove, {9, 9}, Qt::LeftButton);
    EXPECT_EQ(dragged.count(), 0);
}

TEST(CustomButton, DisabledButtonDrawsItsNormalPictureAtThirtyPercent) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    // Set by hand to show that being disabled wins over hover: the state is still normal.
    button.m_bHovered = true;
    button.setEnabled(false);
    EXPECT_EQ(button.State(), MultiStateImage::kNormal);
    EXPECT_DOUBLE_EQ(button.Opacity(), 0.3);
    const QColor pixel = Paint(button).pixelColor(5, 5);
    // 0.3 * 255 is 76.5. The canvas stores colours multiplied by alpha in 8 bits, so reading them
    // back loses a little, and the checks allow 3 either way.
    EXPECT_NEAR(pixel.alpha(), 0.3 * 255, 3);
    EXPECT_NEAR(pixel.red(), kNormal.red(), 3);
    EXPECT_NEAR(pixel.green(), kNormal.green(), 3);
    EXPECT_NEAR(pixel.blue(), kNormal.blue(), 3);
    button.setEnabled(true);
    button.m_bHovered = false;
    EXPECT_EQ(Paint(button).pixelColor(5, 5), kNormal);
}

TEST(CustomButton, HoverFadesAndAnInterruptedFadeGoesOnFromWhereItStood) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    QSignalSpy hovered(&button, &QCustomButton::Hovered);
    static_cast<IButton&>(button).Hover();
    EXPECT_EQ(hovered.count(), 1);
    MultiStateImage& images = button.m_images;
    EXPECT_EQ(images.m_nState, MultiStateImage::kHover);
    EXPECT_EQ(images.m_nPrevState, MultiStateImage::kNormal);
    ASSERT_EQ(images.m_animation.state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(images.m_animation.startValue().toDouble(), 0.0);
    // The clock is moved by hand to a point inside the fade; the two asserts below make sure that
    // it is neither at its start nor at its end.
    images.m_animation.setCurrentTime(100);
    const double reached = images.m_dProgress;
    ASSERT_GT(reached, 0.0);
    ASSERT_LT(reached, 1.0);
    static_cast<IButton&>(button).Leave();
    EXPECT_EQ(images.m_nState, MultiStateImage::kNormal);
    // Going back swaps the two pictures, so the progress is turned round. Had hover reached 0.4,
    // the normal picture would still stand at 0.6, and starting there avoids a visible jump.
    EXPECT_DOUBLE_EQ(images.m_animation.startValue().toDouble(), 1.0 - reached);

    // Without a fade the state lands at once.
    images.SetState(MultiStateImage::kPressed, 1.0, false);
    // A state set without a fade must also stop one that is still running, or its next step would
    // overwrite the finished progress.
    EXPECT_EQ(images.m_animation.state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(images.m_dProgress, 1.0);
}

TEST(CustomButton, HidingResetsTheLookAndShowingPaintsWithoutAFade) {
    SkinFiles files;
    WriteButton(files, "B");
    QCustomButton button(files.Name("B"), nullptr);
    button.show();
    Mouse(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    button.hide();
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.m_pressPoint, QPoint(0, 0));
    EXPECT_EQ(button.m_images.m_nState, MultiStateImage::kNormal);
    // Level 0 makes the first paint after the reset differ from the stored look, so the real level
    // is set again then. Progress 1 means that no fade is left over from before the button was
    // hidden.
    EXPECT_DOUBLE_EQ(button.m_images.m_dLevel, 0.0);
    EXPECT_DOUBLE_EQ(button.m_images.m_dProgress, 1.0);
    EXPECT_EQ(Paint(button).pixelColor(5, 5), kNormal);
    // Painting brought the level back to 1.0 in one step, with no animation, so the button does
    // not fade in when it is shown again.
    EXPECT_DOUBLE_EQ(button.m_images.m_dLevel, 1.0);
    EXPECT_EQ(button.m_images.m_animation.state(), QAbstractAnimation::Stopped);
}

TEST(MultiStateImage, SameStateAndLevelChangeNothing) {
    SkinApp();
    MultiStateImage images;
    QSignalSpy updates(&images, &MultiStateImage::OnUpdate);
    images.SetState(MultiStateImage::kNormal, 1.0, true);
    // A new object already stands at kNormal with level 1.0, so asking for that again sends no
    // update and leaves the previous state at kNone.
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(images.m_nPrevState, MultiStateImage::kNone);
    images.SetState(MultiStateImage::kHover, 1.0, false);
    EXPECT_EQ(updates.count(), 1);
}

TEST(MultiStateImage, HalfwayFadeAddsBothPicturesAtHalfWeight) {
    SkinFiles files;
    files.Write("F_normal", Solid(8, 8, QColor(255, 0, 0)));
    files.Write("F_pressed", Solid(8, 8, QColor(0, 0, 255)));
    MultiStateImage images;
    images.AddStates(files.Name("F"));
    images.SetState(MultiStateImage::kPressed, 1.0, true);
    // The fade is stopped and its progress set by hand, so the picture is the exact midpoint
    // whatever the timing.
    images.m_animation.stop();
    images.SetOpacity(0.5);
    QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        images.Render(painter, QRectF(0, 0, 8, 8));
    }
    const QColor pixel = canvas.pixelColor(4, 4);
    EXPECT_NEAR(pixel.red(), 128, 2);
    EXPECT_EQ(pixel.green(), 0);
    EXPECT_NEAR(pixel.blue(), 128, 2);
    // Both pictures are added at half weight, so the alpha stays full. Drawing one over the other
    // at half opacity would give 0.5 + 0.5 * 0.5 = 0.75, and the button would look thinner in the
    // middle of each fade.
    EXPECT_NEAR(pixel.alpha(), 255, 1);
}

TEST(CustomButton, StateImageSetsLoadFourSetsOrNone) {
    SkinFiles files;
    WriteButton(files, "B");
    files.Write("B_mask", Solid(20, 12, Qt::black));
    // One name gives all four sets, the mask among them. An empty name gives four empty sets and
    // no error.
    const StateImageSets sets = LoadStateImageSets(files.Name("B"));
    for (const ImageSet* set : {&sets.normal, &sets.pressed, &sets.hover, &sets.mask}) EXPECT_EQ(set->cells.size(), 1);
    const StateImageSets none = LoadStateImageSets(QString());
    for (const ImageSet* set : {&none.normal, &none.pressed, &none.hover, &none.mask}) EXPECT_TRUE(set->cells.isEmpty());
}

// The base panel from the skin beside the program: as high as its background, which tiles, with
// the delimiter line on top.
TEST(BasePanel, TilesTheBackgroundUnderTheDelimiter) {
    SkinApp();
    const QImage background(GetResourcesDir(GetAppDir()) + "Selected_VideoTimeLineBack.png");
    const QImage delimiter(GetResourcesDir(GetAppDir()) + "Selected_VideoTimeLineBack_Panel_Delimiter.png");
    ASSERT_FALSE(background.isNull());
    ASSERT_FALSE(delimiter.isNull());
    QBasePanel panel;
    EXPECT_EQ(panel.minimumHeight(), background.height());
    EXPECT_EQ(panel.maximumHeight(), background.height());
    // Three full widths and 5 pixels more, so the last tile is cut off and the repeat is tested
    // past a whole number of tiles.
    panel.resize(3 * background.width() + 5, background.height());
    const QImage shot = Paint(panel).convertToFormat(QImage::Format_RGB32);
    // The left edge, a column just inside the second tile, and the last column of the panel, which
    // is column 4 of the cut tile.
    for (int x : {0, background.width() + 1, 3 * background.width() + 4})
        for (int y = 0; y < background.height(); ++y) {
            // The delimiter is read at x itself, without the modulo, because it is not tiled. Its
            // picture must therefore be at least as wide as the panel made here.
            const QColor want = y < delimiter.height() ? delimiter.pixelColor(x, y)
                                                       : background.pixelColor(x % background.width(), y);
            ASSERT_EQ(shot.pixelColor(x, y), want) << x << "," << y;
        }
}

}  // namespace
