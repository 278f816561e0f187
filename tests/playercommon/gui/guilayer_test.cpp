// The painted window and its GUI layer: the dirty-rectangle list, sizes, rendering only what is
// dirty, and how the window's input reaches the scene.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "offscreen_app.h"
#include "gui/custompaintwindow.h"
#include "gui/guilayer.h"

// LeakSanitizer looks this function up by its exact name, so it needs C linkage and must stay
// outside the unnamed namespace. Leaks with libfontconfig in their stack are then not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

QApplication& App() { return OffscreenWidgetApplication(); }

// Counts panel builds and whole renders, and keeps what reached the scene.
class ProbeLayer : public QGuiLayer {
public:
    // The comma operator runs App() first and then passes nullptr to the base. A scene needs the
    // application to exist, and the constructor body would be too late, since the base is built
    // before it.
    ProbeLayer() : QGuiLayer((App(), nullptr)) {}
    void BuildPanels() override {
        ++builds;
        // Painted before anything else is: proves the panels exist before the first paint.
        addRect(0, 0, 10, 10, QPen(Qt::NoPen), QBrush(Qt::red));
    }
    // Also counts the calls the base class makes to itself, as the function is virtual.
    bool FlushDirty() override {
        ++flushes;
        return QGuiLayer::FlushDirty();
    }
    // Records the event before passing it on unchanged, so the scene still handles it as usual. A
    // dynamic_cast to another event type gives null and records nothing.
    bool event(QEvent* e) override {
        if (auto* m = dynamic_cast<QGraphicsSceneMouseEvent*>(e)) mice.push_back({e->type(), m->button(), m->buttons(), m->scenePos(), m->lastScenePos()});
        if (auto* w = dynamic_cast<QGraphicsSceneWheelEvent*>(e)) wheels.push_back({w->orientation(), w->delta()});
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) ++keys;
        return QGuiLayer::event(e);
    }
    struct Mouse {
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        QPointF pos, last;
    };
    std::vector<Mouse> mice;
    std::vector<std::pair<Qt::Orientation, int>> wheels;
    int builds = 0, flushes = 0, keys = 0;
};

}  // namespace

TEST(GuiLayer, DirtyRectangleTable) {
    struct Case {
        const char* what;
        std::vector<QRectF> added;
        std::vector<QRect> list;
    };
    // In the second case the bar covers x 5 to 55 and touches both earlier rectangles, so all
    // three become one. In the chain case the last rectangle, 8 to 33, joins the first two into 0
    // to 40 and leaves the third alone. QRect corners are inclusive: a scene 200 wide ends at
    // pixel 199.
    const Case cases[] = {
        {"sharing an edge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {QRect(0, 0, 10, 10), QRect(10, 0, 10, 10)}},
        {"overlapping two disjoint", {{0, 0, 10, 10}, {50, 0, 10, 10}, {5, 5, 50, 2}}, {QRect(0, 0, 60, 10)}},
        {"chain merges", {{0, 0, 10, 10}, {30, 30, 10, 10}, {60, 0, 5, 5}, {8, 8, 25, 25}}, {QRect(0, 0, 40, 40), QRect(60, 0, 5, 5)}},
        {"fractions widen", {{0.5, 1.5, 10.2, 3.1}}, {QRect(QPoint(0, 1), QPoint(10, 4))}},
        {"clipped to the scene", {{190, 90, 50, 50}}, {QRect(QPoint(190, 90), QPoint(199, 99))}},
        {"outside or empty dropped", {{300, 300, 10, 10}, {5, 5, 0, 10}}, {}},
        {"null is the whole scene", {{1, 1, 3, 3}, QRectF()}, {QRect(QPoint(0, 0), QPoint(199, 99))}},
    };
    for (const Case& c : cases) {
        ProbeLayer layer;
        // Sets the scene rectangle directly, which adds nothing to the list, so the list holds
        // only what the case adds.
        layer.setSceneRect(0, 0, 200, 100);
        for (const QRectF& r : c.added) layer.AddDirtyRect(r);
        EXPECT_EQ(layer.DirtyRects(), c.list) << c.what;
    }
}

// The width 100.2 counts as 101 pixels, columns 0 to 100, and the height 50.5 as 51, rows 0 to 50.
// Rounding down would leave out the last column and row.
TEST(GuiLayer, NullRectangleUsesTheCeilingOfAFractionalScene) {
    ProbeLayer layer;
    layer.setSceneRect(0.5, 0, 100.2, 50.5);
    layer.AddDirtyRect(QRectF());
    EXPECT_EQ(layer.DirtyRects(), std::vector<QRect>{QRect(QPoint(0, 0), QPoint(100, 50))});
}

TEST(GuiLayer, ItemRectangleIsMovedByTheItemBeforeClipping) {
    ProbeLayer layer;
    layer.setSceneRect(0, 0, 200, 100);
    auto* item = layer.addRect(0, 0, 5, 5);
    item->setPos(180, 20);
    // In item coordinates x runs from 10 to 40; the item's position moves that to 190 to 220, and
    // the scene cuts it at pixel 199. The rows move from 0 to 9 down to 20 to 29.
    layer.AddDirtyRect(QRectF(10, 0, 30, 10), item);
    EXPECT_EQ(layer.DirtyRects(), std::vector<QRect>{QRect(QPoint(190, 20), QPoint(199, 29))});
}

TEST(GuiLayer, SetSize) {
    ProbeLayer layer;
    // An empty size leaves the bounds empty, but the scene falls back to 100 x 100.
    layer.SetSize(QSize(0, 0));
    EXPECT_EQ(layer.sceneRect(), QRectF(0, 0, 100, 100));
    EXPECT_TRUE(layer.Bounds().isEmpty());
    layer.SetSize(QSize(320, 240));
    EXPECT_EQ(layer.Bounds(), QRect(0, 0, 320, 240));
    // Emptied by hand, so that anything in the list afterwards could only come from setting the
    // same size again.
    layer.dirtyRects.clear();
    layer.SetSize(QSize(320, 240));
    EXPECT_TRUE(layer.DirtyRects().empty());
}

TEST(GuiLayer, FirstRenderBuildsPanelsAndASizeChangeRendersTheWholeSceneOnce) {
    ProbeLayer layer;
    layer.SetSize(QSize(40, 30));
    EXPECT_TRUE(layer.FlushDirty());
    EXPECT_EQ(layer.builds, 1);
    ASSERT_EQ(layer.Overlay().size(), QSize(40, 30));
    EXPECT_EQ(layer.Overlay().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(layer.Overlay().pixel(5, 5), 0xFFFF0000u);  // the panel
    EXPECT_EQ(layer.Overlay().pixel(20, 20), 0u);         // cleared, nothing painted
    EXPECT_TRUE(layer.DirtyRects().empty());
    // The first flush used up the list, so there is nothing to render and the result is false.
    EXPECT_FALSE(layer.FlushDirty());

    // Only the difference counts, since the flushes above are already in the counter.
    const int before = layer.flushes;
    layer.SetSize(QSize(60, 50));
    EXPECT_TRUE(layer.FlushDirty());
    // The outer flush and the one inside the render that replaced the image.
    EXPECT_EQ(layer.flushes - before, 2);
    EXPECT_EQ(layer.Overlay().size(), QSize(60, 50));
    EXPECT_EQ(layer.builds, 1);
}

TEST(GuiLayer, OnlyDirtyAreasInsideTheBoundsAreCleared) {
    ProbeLayer layer;
    layer.SetSize(QSize(40, 30));
    layer.FlushDirty();
    // A reference, not a copy: QImage shares its pixels until written to, so filling a copy would
    // leave the layer's own image unchanged.
    QImage& overlay = layer.overlay;
    overlay.fill(0xFF00FF00u);
    // Narrowed behind the layer's back while scene and image stay 40 wide. The dirty area, x 15 to
    // 24, then straddles the edge of the bounds at 20, and the green fill shows which pixels were
    // cleared.
    layer.bounds = QRect(0, 0, 20, 30);
    layer.AddDirtyRect(QRectF(15, 15, 10, 10));
    layer.FlushDirty();
    EXPECT_EQ(overlay.pixel(16, 16), 0u);           // inside bounds: cleared
    EXPECT_EQ(overlay.pixel(22, 16), 0xFF00FF00u);  // outside bounds: painted over only
    EXPECT_EQ(overlay.pixel(30, 5), 0xFF00FF00u);   // not dirty
}

TEST(PaintWindow, InputReachesTheSceneUntilTheWindowCloses) {
    ProbeLayer layer;
    layer.SetSize(QSize(200, 100));
    // The window works on a layer that lives on the stack; declared after it, the window is
    // destroyed first.
    QCustomPaintWindow window(&layer);
    // A null paint engine together with WA_PaintOnScreen is how a Qt widget tells Qt that it is
    // drawn by other means.
    EXPECT_EQ(window.paintEngine(), nullptr);
    EXPECT_TRUE(window.testAttribute(Qt::WA_PaintOnScreen));

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(9, 9), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    ASSERT_EQ(layer.mice.size(), 3u);
    EXPECT_EQ(layer.mice[0].type, QEvent::GraphicsSceneMousePress);
    EXPECT_EQ(layer.mice[0].buttons, Qt::MouseButtons(Qt::LeftButton));
    EXPECT_EQ(layer.mice[1].type, QEvent::GraphicsSceneMouseMove);
    // The press at (5, 6) does not count as a last position; only a move sets it. So the first
    // move still reports (0, 0), and the release reports the move's (7, 8).
    EXPECT_EQ(layer.mice[1].last, QPointF(0, 0));
    EXPECT_EQ(layer.lastMousePos, QPoint(7, 8));
    EXPECT_EQ(layer.mice[2].type, QEvent::GraphicsSceneMouseRelease);
    EXPECT_EQ(layer.mice[2].button, Qt::LeftButton);
    EXPECT_EQ(layer.mice[2].buttons, Qt::MouseButtons());
    EXPECT_EQ(layer.mice[2].last, QPointF(7, 8));

    // The turn is given on the horizontal axis only, with y at 0, yet the scene must receive it as
    // a vertical wheel event with the same sign and amount.
    QWheelEvent wheel(QPointF(3, 3), QPointF(3, 3), QPoint(), QPoint(-240, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &wheel);
    ASSERT_EQ(layer.wheels.size(), 1u);
    EXPECT_EQ(layer.wheels[0], std::make_pair(Qt::Vertical, -240));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &key);
    EXPECT_EQ(layer.keys, 1);

    // After the close event the same input is sent once more, and the counts must stay at 3, 1 and
    // 1.
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_TRUE(window.closing);
    QCoreApplication::sendEvent(&window, &press);
    QCoreApplication::sendEvent(&window, &move);
    QCoreApplication::sendEvent(&window, &wheel);
    QCoreApplication::sendEvent(&window, &key);
    EXPECT_EQ(layer.mice.size(), 3u);
    EXPECT_EQ(layer.wheels.size(), 1u);
    EXPECT_EQ(layer.keys, 1);
}

TEST(PaintWindow, StartRunsOnceOnTheFirstShow) {
    // Overrides Start with a counter, so the test sees each call and the window's own start work
    // does not run.
    struct Counting : QCustomPaintWindow {
        using QCustomPaintWindow::QCustomPaintWindow;
        void Start() override { ++starts; }
        int starts = 0;
    };
    ProbeLayer layer;
    Counting window(&layer);
    window.show();
    // Hiding and showing again brings a second show event, which must not call Start again.
    window.hide();
    window.show();
    EXPECT_EQ(window.starts, 1);
    EXPECT_TRUE(window.shown);
}
