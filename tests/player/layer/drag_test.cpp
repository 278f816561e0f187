/*
 * Checks dragging a channel's tile onto the export panel, from grabbing the picture to the signal
 * that names the channel. The rig builds a renderer on a recording device and a hand-driven clock,
 * with the GUI layer on top. StartItemDrag() grabs a picture through the render thread and puts a
 * snapshot item under the mouse; the tests then send moves and a release to the layer. Over the
 * export panel the snapshot shrinks away and the channel is announced at the end; elsewhere it
 * vanishes without a signal. A test that needs a picture must call Start() first, and ExportPage()
 * before it drags.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsSceneMouseEvent>
#include <QMetaProperty>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/exportpanel.h"
#include "gui/videotile.h"
#include "layer/imageitem.h"
#include "layer_rig.h"
#include "manual_ticks.h"
#include "recording_device.h"
#include "render/rendererpin.h"

namespace {

// The layer over a recording device with four 704 x 576 channels in the grid. The render thread
// runs only when a test starts it; while it runs, a helper moves the clock on whenever a grab
// waits, so the grab the drag makes on the GUI thread gets its pass.
struct ChannelRig {
    // Builds the scene without starting the render thread, so a test can also look at the layer
    // while no picture can be had.
    ChannelRig() {
        LayerApplication();
        render::RendererSettings settings;
        settings.render = 2;
        // The device factory ignores its argument and hands out the one recording device the rig
        // holds.
        renderer = std::make_unique<render::Renderer>(
            settings, &QControlsGuiLayer::Make,
            [this](int) { return std::static_pointer_cast<render::IRendererDevice>(device); }, ticks);
        std::vector<std::shared_ptr<render::TitleManager>> titles;
        for (int i = 0; i < 4; ++i) {
            auto pin = std::static_pointer_cast<render::MediaSamplePin>(renderer->CreatePin(i));
            int pitch = 0;
            // Locking the sample for this size and unlocking it gives the channel its dimensions;
            // no pixels are written.
            pin->Sample().LockBuffer(QSize(704, 576), pitch, false);
            pin->Sample().UnlockBuffer();
            renderer->AddPin(pin);
            titles.push_back(pin->GetTitleManager());
        }
        Layer().SetSize(kWindow.size());
        Layer().m_grid.SetChannels({}, titles);
        Layer().FlushDirty();
        // The export panel takes part in drags only while enabled, so the flags are switched on
        // here. A test turns it off again by passing a default EnabledGui.
        EnabledGui all;
        all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = true;
        all.m_bExportPage = true;
        Layer().SetEnabledState(all);
    }
    // The order matters: the helper thread uses the renderer and the clock, so it is stopped and
    // joined before either goes. Deferred deletes come last, to clear what the teardown has
    // queued.
    ~ChannelRig() {
        stop = true;
        if (clock.joinable()) clock.join();
        renderer.reset();
        ticks->Shutdown();
        DeliverDeferredDeletes();
    }
    // The cast holds because the renderer was given QControlsGuiLayer::Make as its layer factory.
    QControlsGuiLayer& Layer() { return static_cast<QControlsGuiLayer&>(renderer->GuiLayer()); }
    QVideoItem& Tile(int channel) { return *Layer().m_grid.GetItem(channel); }

    void Start() {
        renderer->Start(nullptr, kWindow);
        // A failed ASSERT leaves just this function, not the calling test; the helper thread is
        // then not started, which the destructor allows for by checking joinable().
        ASSERT_TRUE(renderer->WaitForPasses(1, std::chrono::seconds(20)));
        clock = std::thread([this] {
            while (!stop) {
                // The clock stands still unless a grab is waiting, so passes do not run on their
                // own between the steps of a test.
                if (renderer->GrabPending()) ticks->Advance(16);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Jumps the page slide to its end, so the tiles and the export panel are at their final places
    // before a test reads their geometry.
    void ExportPage() {
        Layer().ShowExportPage();
        QPropertyAnimation& slide = Layer().m_switcher.Animation();
        if (slide.state() == QAbstractAnimation::Running) slide.setCurrentTime(slide.duration());
    }
    std::vector<QImageItem*> Snapshots() {
        std::vector<QImageItem*> found;
        // toGraphicsObject() gives null for plain items, and dynamic_cast passes null through, so
        // such items are skipped.
        for (QGraphicsItem* item : Layer().items())
            if (auto* snapshot = dynamic_cast<QImageItem*>(static_cast<QGraphicsObject*>(item->toGraphicsObject())))
                found.push_back(snapshot);
        return found;
    }
    // The event goes straight to the scene, without a view to fill it in, so the previous position
    // has to be supplied by hand. Before the first Move() a test sets last to the point of the
    // press.
    void Move(const QPointF& to) {
        QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
        move.setScenePos(to);
        move.setLastScenePos(last);
        move.setButtons(Qt::LeftButton);
        move.setAccepted(false);
        QCoreApplication::sendEvent(&Layer(), &move);
        last = to;
        // The window's loop runs between two mouse events; it brings the items' transforms up to date.
        QCoreApplication::processEvents();
    }
    QPointF ExportPanelCentre() { return Layer().m_pExportPanel->graphicsProxyWidget()->geometry().center(); }

    static constexpr QRect kWindow{0, 0, 1280, 720};
    // Starts 0x1000, or 4096, ticks before a 32-bit count wraps to 0, which is 256 steps of 16.
    // Time differences must therefore hold across the wrap.
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(0xFFFFF000u);
    std::shared_ptr<recording::RecordingDevice> device = std::make_shared<recording::RecordingDevice>();
    std::unique_ptr<render::Renderer> renderer;
    std::thread clock;
    std::atomic<bool> stop{false};
    QPointF last;
};

}  // namespace

TEST(ChannelDrag, WithoutAPictureTheDragIsIgnored) {
    ChannelRig rig;
    rig.ExportPage();
    // Rules out the other reason for ignoring a drag, a disabled panel, so the missing picture is
    // what is tested.
    ASSERT_TRUE(rig.Layer().m_pExportPanel->isEnabled());
    // The render loop has not started: the grab gives no picture.
    rig.Layer().StartItemDrag(&rig.Tile(0), QPointF(20, 20));
    EXPECT_TRUE(rig.Snapshots().empty());
}

TEST(ChannelDrag, ADisabledExportPanelOrAPointOffTheTileIgnoresTheDrag) {
    ChannelRig rig;
    rig.Start();
    rig.ExportPage();
    QVideoItem& tile = rig.Tile(0);
    // The drag point is given in the tile's own coordinates, so a horizontal position of width + 5
    // lies just beyond its right edge.
    const QRectF cell = tile.sceneBoundingRect();
    ASSERT_GT(cell.width(), 10);
    // Off the tile's rectangle.
    rig.Layer().StartItemDrag(&tile, QPointF(cell.width() + 5, 10));
    EXPECT_TRUE(rig.Snapshots().empty());
    rig.Layer().SetEnabledState(EnabledGui{});
    ASSERT_FALSE(rig.Layer().m_pExportPanel->isEnabled());
    // The point (20, 20) is on the tile and the renderer is running, which leaves the disabled
    // panel as the reason.
    rig.Layer().StartItemDrag(&tile, QPointF(20, 20));
    EXPECT_TRUE(rig.Snapshots().empty());
}

TEST(ChannelDrag, ASnapshotDroppedOnTheExportPanelShrinksIntoItAndHandsTheChannelOnOnce) {
    ChannelRig rig;
    rig.Start();
    rig.ExportPage();
    std::vector<int> dropped;
    // Declared after the list it fills and after the rig, so it disconnects before either is
    // destroyed.
    boost::signals2::scoped_connection c =
        rig.Layer().m_sigChannelDropped.connect([&](int channel) { dropped.push_back(channel); });
    QVideoItem& tile = rig.Tile(1);
    const QRectF cell = tile.sceneBoundingRect();
    rig.Layer().StartItemDrag(&tile, QPointF(20, 20));
    std::vector<QImageItem*> snapshots = rig.Snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    QImageItem& snapshot = *snapshots[0];
    EXPECT_EQ(snapshot.Channel(), 1);
    // The snapshot has whole pixels, so the cell is rounded with toRect() before comparing.
    EXPECT_EQ(snapshot.boundingRect(), QRectF(0, 0, cell.toRect().width(), cell.toRect().height()));
    EXPECT_EQ(snapshot.pos(), cell.toRect().topLeft());
    // The press the layer sent picked it up: it shrinks to 150 pixels wide under the mouse.
    EXPECT_DOUBLE_EQ(snapshot.scale(), 150.0 / cell.toRect().width());
    // The snapshot must hold the mouse grab, or the moves and the release below would not reach
    // it.
    EXPECT_EQ(rig.Layer().mouseGrabberItem(), &snapshot);

    // The layer sent the press itself, so the rig is told where it happened.
    rig.last = tile.pos() + QPointF(20, 20);
    const QPointF target = rig.ExportPanelCentre();
    rig.Move((rig.last + target) / 2);
    rig.Move(target);
    QElapsedTimer clock;
    clock.start();
    rig.Layer().SendMouseRelease(target.toPoint(), Qt::LeftButton, Qt::NoModifier);
    // The release starts the shrinking; the channel is announced when that has finished, not
    // before.
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(snapshot.Animation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(snapshot.Animation().duration(), 500);
    EXPECT_DOUBLE_EQ(snapshot.Animation().endValue().toDouble(), 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(!dropped.empty(), 20000);
    // The animation takes 500 ms; 450 leaves room for timer inaccuracy and still catches a signal
    // sent too early.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_EQ(dropped, std::vector<int>{1});
    EXPECT_TRUE(rig.Snapshots().empty());
    // Waits on after the first signal to catch a second one for the same drop.
    QTest::qWait(100);
    EXPECT_EQ(dropped, std::vector<int>{1});
}

TEST(ChannelDrag, TheShrinkFliesTowardsTheDropPointAndEndsSmall) {
    ChannelRig rig;
    rig.Start();
    rig.ExportPage();
    QVideoItem& tile = rig.Tile(0);
    rig.Layer().StartItemDrag(&tile, QPointF(30, 40));
    ASSERT_EQ(rig.Snapshots().size(), 1u);
    QImageItem& snapshot = *rig.Snapshots()[0];
    const QRect cell = tile.sceneBoundingRect().toRect();
    const double w = cell.width(), h = cell.height();
    // The start centre is the tile's, where the snapshot was before it was picked up.
    const QPointF start = QPointF(cell.topLeft()) + QPointF(w * 0.5, h * 0.5);
    rig.last = tile.pos() + QPointF(30, 40);
    const QPointF target = rig.ExportPanelCentre();
    ASSERT_GT(target.y(), start.y() * 0.5);
    rig.Move(target);
    rig.Layer().SendMouseRelease(target.toPoint(), Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(snapshot.Animation().state(), QAbstractAnimation::Running);
    // Paused so that the timer does not overwrite the phases set by hand below.
    snapshot.Animation().pause();
    EXPECT_EQ(snapshot.transformOriginPoint(), QPointF(w * 0.5, h * 0.5));
    ASSERT_TRUE(snapshot.setProperty("AnimationPhase", 0.25));
    EXPECT_DOUBLE_EQ(snapshot.property("AnimationPhase").toDouble(), 0.25);
    // The scale falls evenly from 1 at phase 0 to 0.1 at phase 0.5, which is 1 - 1.8 * phase: 1 -
    // 0.45 = 0.55 here.
    EXPECT_NEAR(snapshot.scale(), 0.55, 1e-9);
    EXPECT_EQ(snapshot.rotation(), 0.0);
    // The drop point is the release point up to the rounding of the mouse to whole pixels.
    const QPointF v = 2.0 * (target - start);
    // The phase ends at 0.5, so v is twice the way and 0.5 * v arrives exactly at the target; at
    // 0.25 the centre is halfway. Half the size is subtracted because pos() is the unscaled top
    // left corner while the flight is reckoned for the centre.
    EXPECT_NEAR(snapshot.pos().x(), start.x() + 0.25 * v.x() - w * 0.5, 1.5);
    EXPECT_NEAR(snapshot.pos().y(), start.y() + 0.25 * v.y() - h * 0.5, 1.5);
    // At the end phase it is a tenth of its size, centred on the drop point.
    snapshot.SetAnimationPhase(0.5);
    EXPECT_NEAR(snapshot.scale(), 0.1, 1e-9);
    EXPECT_NEAR(snapshot.sceneBoundingRect().center().x(), target.x(), 2.0);
    EXPECT_NEAR(snapshot.sceneBoundingRect().center().y(), target.y(), 2.0);
    // At phase 0 it stands where it started, at full size.
    snapshot.SetAnimationPhase(0.0);
    EXPECT_NEAR(snapshot.scale(), 1.0, 1e-9);
    EXPECT_NEAR(snapshot.pos().x(), cell.x(), 1e-9);
    EXPECT_NEAR(snapshot.pos().y(), cell.y(), 1e-9);
    snapshot.Animation().stop();
}

TEST(ChannelDrag, ASnapshotDroppedElsewhereGoesAtOnceWithoutASignal) {
    ChannelRig rig;
    rig.Start();
    rig.ExportPage();
    int dropped = 0;
    boost::signals2::scoped_connection c = rig.Layer().m_sigChannelDropped.connect([&](int) { ++dropped; });
    QVideoItem& tile = rig.Tile(2);
    rig.Layer().StartItemDrag(&tile, QPointF(20, 20));
    ASSERT_EQ(rig.Snapshots().size(), 1u);
    rig.last = tile.pos() + QPointF(20, 20);
    // The middle of another tile, away from the export panel.
    const QPointF elsewhere = rig.Tile(0).sceneBoundingRect().center();
    rig.Move(elsewhere);
    rig.Layer().SendMouseRelease(elsewhere.toPoint(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(rig.Snapshots().empty());
    // Longer than the 500 ms shrink, so a signal sent late would still be counted.
    QTest::qWait(700);
    EXPECT_EQ(dropped, 0);
}

TEST(ImageItem, TheSnapshotIsHalfTransparentAndNamesItsPhaseProperty) {
    LayerApplication();
    QImage grab(40, 30, QImage::Format_RGB32);
    grab.fill(QColor(200, 100, 50));
    QImageItem item(grab, 5, nullptr);
    EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 40, 30));
    EXPECT_EQ(item.Channel(), 5);
    EXPECT_TRUE(item.flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(item.Animation().startValue().toDouble(), 0.0);
    // The animation finds the property by this string, so renaming one without the other compiles
    // but stops the movement.
    EXPECT_EQ(item.Animation().propertyName(), QByteArray("AnimationPhase"));
    // Painted over a white ground: half the snapshot's colour, half white.
    QImage canvas(40, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        item.paint(&painter, nullptr, nullptr);
    }
    const QRgb p = canvas.pixel(10, 10);
    // Opacity is taken as 128 of 255. Red gives (25600 + 32385) / 255 = 227, green 177 and blue
    // 152; the margin of 2 allows for rounding in the blending.
    EXPECT_NEAR(qRed(p), (200 * 128 + 255 * 127) / 255, 2);
    EXPECT_NEAR(qGreen(p), (100 * 128 + 255 * 127) / 255, 2);
    EXPECT_NEAR(qBlue(p), (50 * 128 + 255 * 127) / 255, 2);
    const QMetaObject& meta = *item.metaObject();
    EXPECT_STREQ(meta.className(), "QImageItem");
    const int phase = meta.indexOfProperty("AnimationPhase");
    ASSERT_GE(phase, 0);
    EXPECT_STREQ(meta.property(phase).typeName(), "double");
    EXPECT_GE(meta.indexOfSlot("animationFinished()"), 0);
}

TEST(ChannelDrag, OnlyTheExportPageLetsTilesBeDraggedOut) {
    ChannelRig rig;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(rig.Tile(i).DragOutMode()) << i;
    rig.ExportPage();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.Tile(i).DragOutMode()) << i;
    // Going back to the play page must take the mode away again, not just leave it off at the
    // start.
    rig.Layer().ShowPlayPage();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(rig.Tile(i).DragOutMode()) << i;
}
