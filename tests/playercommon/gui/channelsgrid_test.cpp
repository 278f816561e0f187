// The channel grid: columns and rows for a channel count and area, the cell order and what a bad
// one becomes, resizes, maximise, drops, and what reaches the renderer.
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QGraphicsSceneMouseEvent>

#include "grid_rig.h"

// LeakSanitizer looks this function up by its plain C name, hence extern "C". Leaks with
// libfontconfig in their stack are then left out of its report; without it they could fail the
// whole test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// One row of the table: a channel count and an area in pixels, then the columns and rows the grid
// must choose for them.
struct LayoutCase {
    int channels;
    QSize area;
    int columns;
    int rows;
};

// The choice weighs cell size against cell shape, so it is not simply the fewest cells. Nine
// channels in 1920 x 1080 get 4 x 3 cells of 480 x 360 and leave three empty, where 3 x 3 would
// have filled every one.
TEST(ChannelsGrid, ChoosesColumnsAndRowsByCellAreaAndShape) {
    const LayoutCase cases[] = {
        {3, {1000, 1000}, 2, 2}, {2, {1600, 900}, 2, 1},  {2, {900, 1600}, 1, 2}, {5, {1920, 1080}, 3, 2},
        {6, {1920, 1080}, 3, 2}, {7, {1920, 1080}, 3, 3}, {9, {1920, 1080}, 4, 3}, {16, {1920, 1080}, 5, 4},
        {0, {1920, 1080}, 1, 0}, {1, {1920, 1080}, 1, 1}, {4, {1000, 500}, 3, 2},
        // 1 x 2 and 2 x 1 score the same here (cells 1600 x 600 and 800 x 1200): the smaller count wins.
        {2, {1600, 1200}, 1, 2},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " in " << c.area.width() << "x" << c.area.height());
        GridRig rig(c.channels, c.area);
        rig.SetChannels();
        EXPECT_EQ(rig.Grid().Columns(), c.columns);
        EXPECT_EQ(rig.Grid().Rows(), c.rows);
        // Cells() has an entry for each place, empty ones included. With no channels that is 1 x 0
        // = 0 entries.
        EXPECT_EQ(rig.Grid().Cells().size(), c.columns * c.rows);
    }
}

TEST(ChannelsGrid, TilesSitOnTheirCellsInTheGivenOrder) {
    GridRig rig(3);
    // The index is the channel and the value its cell, counted row by row. Channel 0 goes to cell
    // 3, which in two columns is row 1, column 1, so its corner is at (500, 500).
    rig.SetChannels({3, 0, 1});
    EXPECT_EQ(rig.Grid().GetLayoutOrder(), (std::vector<int>{3, 0, 1}));
    EXPECT_EQ(rig.Tile(0).sceneBoundingRect(), QRectF(500, 500, 500, 500));
    EXPECT_EQ(rig.Tile(1).sceneBoundingRect(), QRectF(0, 0, 500, 500));
    EXPECT_EQ(rig.Tile(2).sceneBoundingRect(), QRectF(500, 0, 500, 500));
    // No channel was given cell 2, so it holds null, and a point inside it, such as (100, 700),
    // yields channel -1.
    EXPECT_EQ(rig.Grid().Cells()[2], nullptr);
    EXPECT_EQ(rig.Grid().ChannelAt(QPoint(700, 700)), 0);
    EXPECT_EQ(rig.Grid().ChannelAt(QPoint(100, 700)), -1);
}

TEST(ChannelsGrid, AStoredOrderThatDoesNotFitBecomesThePlainOrder) {
    // Three channels make a 2 x 2 grid, so a good order has three different cells from 0 to 3.
    // These break that by a repeated cell, a negative one, cell 4, or the wrong length. The whole
    // order is then dropped, not just the bad entry.
    const std::vector<std::vector<int>> bad = {
        {0, 0, 1}, {1, 2, 1}, {-1, 0, 1}, {0, 1, -1}, {4, 0, 1}, {0, 1, 4}, {0, 1}, {0, 1, 2, 3}, {}};
    for (const auto& order : bad) {
        SCOPED_TRACE(testing::PrintToString(order));
        GridRig rig(3);
        rig.SetChannels(order);
        EXPECT_EQ(rig.Grid().GetLayoutOrder(), (std::vector<int>{0, 1, 2}));
    }
}

TEST(ChannelsGrid, AResizeToTheSameCountsMovesTilesOntoTheNewCells) {
    GridRig rig(4);
    rig.SetChannels({3, 2, 1, 0});
    // Still 2 x 2, but the cells go from 500 x 500 to 550 x 500, so the tiles have to move
    // although the order stays as it was.
    rig.Layer().SetSize(QSize(1100, 1000));
    EXPECT_EQ(rig.Grid().Columns(), 2);
    EXPECT_EQ(rig.Grid().GetLayoutOrder(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(rig.Tile(0).sceneBoundingRect(), QRectF(550, 500, 550, 500));
    EXPECT_EQ(rig.Tile(3).sceneBoundingRect(), QRectF(0, 0, 550, 500));
}

TEST(ChannelsGrid, GrowingKeepsCellIndexesAndShrinkingMovesTilesForwardInOrder) {
    GridRig grow(4);
    grow.SetChannels({3, 2, 1, 0});
    grow.Layer().SetSize(QSize(1000, 500));  // 2 x 2 -> 3 x 2
    EXPECT_EQ(grow.Grid().Columns(), 3);
    // The order keeps cell numbers, not places on screen. Cell 3 was row 1, column 1 of two
    // columns and is now row 1, column 0 of three.
    EXPECT_EQ(grow.Grid().GetLayoutOrder(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(grow.Tile(0).sceneBoundingRect(), grow.Grid().CellGeometry(3));

    GridRig shrink(3);
    shrink.SetChannels({0, 1, 3});
    shrink.Layer().SetSize(QSize(3000, 500));  // 2 x 2 -> 3 x 1
    EXPECT_EQ(shrink.Grid().Columns(), 3);
    EXPECT_EQ(shrink.Grid().Rows(), 1);
    // Cell 3 is gone in a 3 x 1 grid. Channel 2 moves up into the gap at cell 2, and the tiles
    // keep their sequence.
    EXPECT_EQ(shrink.Grid().GetLayoutOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(shrink.Tile(2).sceneBoundingRect(), QRectF(2000, 0, 1000, 500));
}

TEST(ChannelsGrid, MaximiseCoversTheGridAndRestoresTheOtherTileFirst) {
    GridRig rig(4);
    rig.SetChannels();
    rig.Grid().Maximize(1, true, false);
    QVideoItem& one = rig.Tile(1);
    EXPECT_TRUE(one.IsMaximized());
    EXPECT_EQ(one.sceneBoundingRect(), QRectF(0, 0, 1000, 1000));
    // A maximised tile has to lie above the others, which stay at -2 underneath it.
    EXPECT_EQ(one.zValue(), -1);
    EXPECT_EQ(rig.Tile(0).zValue(), -2);
    EXPECT_FALSE(one.flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_TRUE(rig.Tile(0).flags() & QGraphicsItem::ItemIsMovable);

    rig.Grid().Maximize(1, true, false);  // again: nothing changes
    EXPECT_TRUE(one.IsMaximized());
    EXPECT_EQ(one.sceneBoundingRect(), QRectF(0, 0, 1000, 1000));

    rig.Grid().Maximize(2, true, false);
    EXPECT_FALSE(one.IsMaximized());
    // Only one tile can be maximised. Channel 1 returns to cell 1 at (500, 0) before channel 2
    // takes the grid.
    EXPECT_EQ(one.sceneBoundingRect(), QRectF(500, 0, 500, 500));
    EXPECT_TRUE(rig.Tile(2).IsMaximized());

    rig.Grid().Maximize(2, false, false);
    EXPECT_FALSE(rig.Tile(2).IsMaximized());
    EXPECT_EQ(rig.Tile(2).sceneBoundingRect(), QRectF(0, 500, 500, 500));
    // A channel that the grid does not have is a caller's error and throws; it is not ignored.
    EXPECT_THROW(rig.Grid().Maximize(7, true, false), std::logic_error);

    // A resize keeps a maximised tile over the whole grid.
    rig.Grid().Maximize(3, true, false);
    rig.Layer().SetSize(QSize(800, 600));
    EXPECT_EQ(rig.Tile(3).sceneBoundingRect(), QRectF(0, 0, 800, 600));
}

TEST(ChannelsGrid, MaximiseWithOneChannelDoesNothing) {
    GridRig rig(1);
    rig.SetChannels();
    // A single tile already fills the grid, so the call leaves it unmaximised. It cannot be
    // dragged either, as there is no other cell to go to.
    rig.Grid().Maximize(0, true, false);
    EXPECT_FALSE(rig.Tile(0).IsMaximized());
    EXPECT_FALSE(rig.Tile(0).flags() & QGraphicsItem::ItemIsMovable);
}

TEST(ChannelsGrid, DropsSwapCellsOrMoveToAnEmptyOne) {
    GridRig rig(3);
    rig.SetChannels();
    QChannelsGrid& grid = rig.Grid();
    QVideoItem& zero = rig.Tile(0);
    // The cell is chosen by the centre of the dropped rectangle, here (260, 260), and not by its
    // corner.
    grid.DropItem(&zero, QRectF(10, 10, 500, 500));  // centre in its own cell
    EXPECT_EQ(grid.GetLayoutOrder(), (std::vector<int>{0, 1, 2}));
    grid.DropItem(&zero, QRectF(450, 20, 500, 500));  // centre (700, 270): cell 1
    EXPECT_EQ(grid.GetLayoutOrder(), (std::vector<int>{1, 0, 2}));
    // The displaced tile may still be gliding to its new cell, so the end of its move is checked
    // and not its present position.
    EXPECT_EQ(rig.Tile(1).MoveAnimation().endValue().toRectF(), QRectF(0, 0, 500, 500));
    // With nobody in the target cell there is no swap: channel 0 moves there and its old cell 1
    // becomes null.
    grid.DropItem(&zero, QRectF(500, 500, 500, 500));  // centre (750, 750): the empty cell 3
    EXPECT_EQ(grid.GetLayoutOrder(), (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(grid.Cells()[1], nullptr);
    // Cell 1 is null at this point, yet a null item must not be taken for that empty cell.
    EXPECT_THROW(grid.IndexOf(nullptr), std::logic_error);
}

TEST(ChannelsGrid, AMouseDragAcrossCellsSwapsTilesAndPlacesTheDraggedOne) {
    GridRig rig(4);
    rig.SetChannels();
    GridLayer& layer = rig.Layer();
    // Sends a scene mouse event straight to the layer. An event built by hand knows nothing of the
    // press before it, so each one carries the press point (250, 250), from which the drag
    // distance is measured.
    const auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QGraphicsSceneMouseEvent event(type);
        event.setScenePos(pos);
        event.setScreenPos(pos.toPoint());
        event.setLastScenePos(pos);
        event.setButtonDownScenePos(Qt::LeftButton, QPointF(250, 250));
        event.setButtonDownScreenPos(Qt::LeftButton, QPoint(250, 250));
        event.setButtonDownPos(Qt::LeftButton, QPointF(250, 250));
        event.setButton(button);
        event.setButtons(buttons);
        QCoreApplication::sendEvent(&layer, &event);
    };
    send(QEvent::GraphicsSceneMousePress, {250, 250}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(rig.Tile(0).IsDragging());
    EXPECT_EQ(rig.Tile(0).zValue(), -1);
    send(QEvent::GraphicsSceneMouseMove, {750, 750}, Qt::NoButton, Qt::LeftButton);
    // The swap happens during the move and not at the release: channel 0 takes cell 3 and channel
    // 3 goes to cell 0.
    EXPECT_EQ(rig.Grid().GetLayoutOrder(), (std::vector<int>{3, 1, 2, 0}));
    // Dragged past the right edge, the tile stays inside the grid.
    send(QEvent::GraphicsSceneMouseMove, {1400, 750}, Qt::NoButton, Qt::LeftButton);
    // Unclamped, the left edge would be at 1400 - 250 = 1150, outside a grid 1000 wide. It stops
    // at 500, where the tile's right edge meets that of the grid.
    EXPECT_EQ(rig.Tile(0).sceneBoundingRect(), QRectF(500, 500, 500, 500));
    send(QEvent::GraphicsSceneMouseMove, {700, 700}, Qt::NoButton, Qt::LeftButton);
    // Inside the grid the tile follows the mouse: 700 - 250 = 450 both ways.
    EXPECT_EQ(rig.Tile(0).sceneBoundingRect(), QRectF(450, 450, 500, 500));
    send(QEvent::GraphicsSceneMouseRelease, {700, 700}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(rig.Tile(0).IsDragging());
    // On release the tile is off its cell by 50 pixels each way, and a move animation takes it
    // back to cell 3.
    EXPECT_EQ(rig.Tile(0).MoveAnimation().endValue().toRectF(), QRectF(500, 500, 500, 500));
}

TEST(ChannelsGrid, DragOutModeFreezesTilesInTheirCells) {
    GridRig rig(2);
    rig.SetChannels();
    rig.Grid().SetDragOutMode(true);
    for (int i = 0; i < 2; ++i) {
        // The mode reaches every tile and takes away its movable flag; switching it off has to
        // give the flag back.
        EXPECT_TRUE(rig.Tile(i).DragOutMode());
        EXPECT_FALSE(rig.Tile(i).flags() & QGraphicsItem::ItemIsMovable);
    }
    rig.Grid().SetDragOutMode(false);
    EXPECT_TRUE(rig.Tile(1).flags() & QGraphicsItem::ItemIsMovable);
}

TEST(ChannelsGrid, FlushSendsTheTileLessFourPixelsAndDrawsTheActiveChannelLast) {
    GridRig rig(3);
    rig.rig.Start(QRect(0, 0, 1000, 1000));
    rig.SetChannels();
    rig.Grid().Maximize(0, true, false);
    rig.Flush();
    // 704 x 576 pictures fit the width of tiles shrunk by 4 on every side: 992 and 492 pixels.
    EXPECT_DOUBLE_EQ(rig.rig.renderer->GetPictureRect(0).width(), 992.0);
    EXPECT_DOUBLE_EQ(rig.rig.renderer->GetPictureRect(1).width(), 492.0);
    rig.rig.Pass();
    std::vector<QRectF> tiles;
    for (const recording::Call& call : rig.rig.device->LastFrame())
        if (call.kind == recording::Call::DrawRect && call.colour == 0xFFFFFFFFu) tiles.push_back(call.destination);
    // back() on an empty vector is undefined, so the test must stop here if nothing was drawn.
    ASSERT_FALSE(tiles.empty());
    // The maximised channel covers the whole grid and is drawn after the others.
    EXPECT_GE(tiles.back().width(), 900.0);
    // A 704 x 576 picture 992 wide is about 811 high. The other tiles are only 492 wide, so these
    // limits tell the maximised one apart.
    EXPECT_GE(tiles.back().height(), 700.0);
    // Nothing changed: nothing is sent again.
    EXPECT_FALSE(rig.Tile(1).GeometryChanged());
}

TEST(ChannelsGrid, TitleChangesFromTheRenderThreadReachOnlyExistingTiles) {
    GridRig rig(2);
    rig.SetChannels();
    auto titles = rig.Titles();
    titles[1]->SetTitleText("title_camera", L"Gate 2");
    std::thread worker([&] {
        rig.Grid().ProcessTitles(1);
        // Channels 5 and -1 have no tile in a grid of two; the calls must pass without effect, on
        // the calling thread and later on the GUI thread.
        rig.Grid().ProcessTitles(5);
        rig.Grid().ProcessTitles(-1);
    });
    worker.join();
    // The worker has finished, but the tile still shows the old text: the change waits in the GUI
    // thread's event queue until processEvents.
    EXPECT_EQ(rig.Tile(1).Titles().at("title_camera").text, QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.Tile(1).Titles().at("title_camera").text, QString("Gate 2"));

    // Queued for channel 0, then the grid is emptied before the GUI thread gets to it.
    std::thread late([&] { rig.Grid().ProcessTitles(0); });
    late.join();
    // The queued change for channel 0 is delivered after its tile has gone, so the tile must be
    // looked up at delivery and its absence accepted.
    rig.Grid().Clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.Grid().Cells().isEmpty());
    EXPECT_THROW(rig.Grid().GetItem(0), std::logic_error);
}

}  // namespace
