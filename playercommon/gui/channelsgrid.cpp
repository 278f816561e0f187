/*
 * Works out a grid of cells for the renderer's channels and keeps one tile per channel in them.
 * The layout holds empty placeholder widgets that supply the cell rectangles, while cells, in the
 * same row by row order, says which tile sits where, so the two are rebuilt together. Tiles are
 * added to controlsLayer and follow the cells by explicit calls. Tile moves and a new active tile
 * reach the renderer when FlushGeometry runs. Title updates go from ProcessTitles through a signal
 * to the thread the grid lives in.
 */
#include "gui/channelsgrid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QGraphicsScene>
#include <QGraphicsSceneResizeEvent>
#include <QTransform>

#include "gui/guilayer.h"
#include "gui/videotile.h"
#include "render/titlemanager.h"

QChannelsGrid::QChannelsGrid(render::Renderer* renderer, QGuiLayer* controlsLayer)
    : QGraphicsWidget(nullptr),
      renderer(renderer),
      controlsLayer(controlsLayer),
      m_layout(new QGraphicsGridLayout),
      m_ticks(linuxhost::Ticks::System()) {
    m_layout->setSpacing(0);
    // Cells fill the grid to its edges: a maximised tile and the cells cover the same area.
    m_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_layout);
    // Below the tiles (-2 and -1), so a point over a tile finds the tile, not the empty cell.
    setZValue(-3);
    // AutoConnection queues the call when the signal is emitted from a thread other than the
    // grid's, so the slot does not touch tiles from the render thread.
    connect(this, &QChannelsGrid::onProcessSignal, this, &QChannelsGrid::onProcessSlot, Qt::AutoConnection);
}

QChannelsGrid::~QChannelsGrid() = default;

void QChannelsGrid::Clear() {
    for (QVideoItem*& tile : cells) {
        if (!tile) continue;
        if (tile->scene()) tile->scene()->removeItem(tile);
        delete tile;
        tile = nullptr;
    }
    cells.clear();
    // Zero columns match no result of UpdateLayout, whose least is one, so its early return cannot
    // skip the rebuild of the emptied cells.
    columns = 0;
    rows = 0;
}

// Precondition: cell is below cells.size(); the result of itemAt is used unchecked.
QRectF QChannelsGrid::CellGeometry(int cell) const { return m_layout->itemAt(cell)->geometry(); }

void QChannelsGrid::UpdateLayout() {
    const int n = renderer->GetCount();
    const QRectF contents = ContentsRect();
    const double w = contents.width();
    const double h = contents.height();
    const double hs = m_layout->horizontalSpacing();
    const double vs = m_layout->verticalSpacing();
    double best = 0;
    int bestColumns = 1;
    for (int c = 1; c <= n; ++c) {
        const int r = (n + c - 1) / c;
        const double cellW = (w - (c - 1) * hs) / c;
        const double cellH = (h - (r - 1) * vs) / r;
        if (cellW > 0 && cellH > 0) {
            // q is 1 for a 4:3 cell, and g falls below 1 for wider and narrower ones alike. Four
            // channels in 800 x 600: one column gives 800 x 150 cells and a score of 7500, two
            // give 400 x 300 and 120000, three about 35556, four 7500, so two columns win.
            const double q = cellW * 0.75 / cellH;
            const double g = std::min(q, 1 / q);
            const double score = cellH * cellW * g * g;
            if (score > best) {
                best = score;
                bestColumns = c;
            }
        }
    }
    const int newColumns = bestColumns;
    const int newRows = (n + newColumns - 1) / newColumns;
    // The same shape keeps cells and tiles as they are; applying a new size is then up to the
    // caller, as in resizeEvent.
    if (newColumns == columns && newRows == rows) return;
    columns = newColumns;
    rows = newRows;

    const QList<QVideoItem*> old = cells;
    cells.clear();
    while (m_layout->count() > 0) {
        QGraphicsLayoutItem* item = m_layout->itemAt(m_layout->count() - 1);
        // removeAt does not delete the item, so the placeholder is freed by hand.
        m_layout->removeAt(m_layout->count() - 1);
        delete item;
    }
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            m_layout->addItem(new QGraphicsWidget(this), row, column, 1, 1);
            cells.append(nullptr);
        }
    // Tiles keep their cell when it still exists, else move towards the front in their order.
    int t = static_cast<int>(cells.size()) - 1;
    // With tiles in old cells 0, 1, 2, 3 and 5 and five new cells, the tile of cell 5 goes to cell
    // 4 and the others stay.
    for (int i = static_cast<int>(old.size()) - 1; i >= 0 && t >= 0; --i) {
        if (!old[i]) continue;
        const int m = std::min(i, t);
        cells[m] = old[i];
        t = m - 1;
    }
    // Lays the new placeholders out at once, because resizeEvent and SetChannels read CellGeometry
    // right afterwards.
    m_layout->activate();
    m_layout->setGeometry(rect());
}

QRectF QChannelsGrid::ContentsRect() const {
    qreal left = 0, top = 0, right = 0, bottom = 0;
    m_layout->getContentsMargins(&left, &top, &right, &bottom);
    const QRectF r = rect();
    return QRectF(left + r.x(), top + r.y(), r.width() - right - left, r.height() - bottom - top);
}

void QChannelsGrid::resizeEvent(QGraphicsSceneResizeEvent* event) {
    UpdateLayout();
    // Repeated here since UpdateLayout returns early when the shape is unchanged.
    m_layout->setGeometry(QRectF(QPointF(0, 0), event->newSize()));
    for (int i = 0; i < cells.size(); ++i) {
        QVideoItem* tile = cells[i];
        if (!tile) continue;
        tile->SetBoundingRect(tile->IsMaximized() ? ContentsRect() : CellGeometry(i));
    }
    QGraphicsWidget::resizeEvent(event);
}

void QChannelsGrid::SetChannels(const std::vector<int>& order,
                                const std::vector<std::shared_ptr<render::TitleManager>>& titleManagers) {
    // Clearing first leaves UpdateLayout no old tiles to carry over.
    Clear();
    UpdateLayout();
    const int n = renderer->GetCount();
    const int cellCount = static_cast<int>(cells.size());
    bool fits = static_cast<int>(order.size()) == n;
    std::vector<bool> taken(static_cast<std::size_t>(cellCount), false);
    for (std::size_t i = 0; fits && i < order.size(); ++i) {
        const int cell = order[i];
        // Cells past the channel count are allowed: five channels in a 3 x 2 grid may use 0, 1, 2,
        // 3 and 5 and leave cell 4 empty. One repeated cell rejects the whole order.
        if (cell < 0 || cell >= cellCount || taken[static_cast<std::size_t>(cell)])
            fits = false;
        else
            taken[static_cast<std::size_t>(cell)] = true;
    }
    std::vector<int> used(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) used[static_cast<std::size_t>(i)] = fits ? order[static_cast<std::size_t>(i)] : i;
    for (int i = 0; i < n; ++i) {
        // A channel the caller sent no title manager for gets an empty one of its own.
        std::shared_ptr<render::TitleManager> titles =
            static_cast<std::size_t>(i) < titleManagers.size() && titleManagers[static_cast<std::size_t>(i)]
                ? titleManagers[static_cast<std::size_t>(i)]
                : std::make_shared<render::TitleManager>(i);
        auto* tile = new QVideoItem(this, i, std::move(titles), m_ticks);
        controlsLayer->addItem(tile);
        const int cell = used[static_cast<std::size_t>(i)];
        tile->SetBoundingRect(CellGeometry(cell));
        cells[cell] = tile;
    }
    // Hands the stored mode to the new tiles and sets their movable flag.
    SetDragOutMode(dragOutMode);
}

int QChannelsGrid::IndexOf(QVideoItem* tile) const {
    const int index = static_cast<int>(cells.indexOf(tile));
    // Empty cells hold null, so indexOf could find a null tile; the second test makes that throw
    // too.
    if (index < 0 || !tile) throw std::logic_error("No such item");
    return index;
}

QVideoItem* QChannelsGrid::GetItem(int channelIndex) const {
    for (QVideoItem* tile : cells)
        if (tile && tile->ChannelIndex() == channelIndex) return tile;
    throw std::logic_error("No such item");
}

int QChannelsGrid::ChannelAt(const QPoint& pos) const {
    if (!scene()) return -1;
    auto* tile = dynamic_cast<QVideoItem*>(scene()->itemAt(QPointF(pos), QTransform()));
    return tile ? tile->ChannelIndex() : -1;
}

// The inverse of cells, in the form SetChannels accepts: channel 1 in cell 0 and channel 0 in cell
// 1 give {1, 0}. Throws if a channel has no tile.
std::vector<int> QChannelsGrid::GetLayoutOrder() const {
    std::vector<int> order;
    const int n = renderer->GetCount();
    for (int i = 0; i < n; ++i) order.push_back(IndexOf(GetItem(i)));
    return order;
}

void QChannelsGrid::Maximize(int channelIndex, bool maximize, bool animate) {
    if (renderer->GetCount() < 2) return;
    for (QVideoItem* tile : cells) {
        if (!tile || !tile->IsMaximized()) continue;
        // With maximize false, the maximised tile goes back to its cell whichever channel was
        // named; with true, it stays if it is the named one. The break relies on at most one tile
        // being maximised.
        if (!(tile->ChannelIndex() == channelIndex && maximize)) {
            PlaceItem(tile, animate);
            tile->SetMaximized(false);
            tile->SetMoveDuration(true);
        }
        break;
    }
    QVideoItem* tile = GetItem(channelIndex);
    if (maximize && !tile->IsMaximized()) {
        tile->MoveTo(ContentsRect(), animate);
        tile->SetMaximized(true);
        tile->SetMoveDuration(false);
        SetActiveItem(tile);
    }
    UpdateMovable();
}

void QChannelsGrid::SetDragOutMode(bool on) {
    dragOutMode = on;
    for (QVideoItem* tile : cells)
        if (tile) tile->SetDragOutMode(on);
    UpdateMovable();
}

void QChannelsGrid::UpdateMovable() {
    const bool several = renderer->GetCount() >= 2;
    for (QVideoItem* tile : cells) {
        if (!tile) continue;
        tile->setFlag(QGraphicsItem::ItemIsMovable, several && !tile->IsMaximized() && !tile->DragOutMode());
        tile->SetDragging(false);
    }
}

void QChannelsGrid::FlushGeometry() {
    for (QVideoItem* tile : cells) {
        if (!tile || !tile->TakeGeometryChanged()) continue;
        const QRectF r = tile->sceneBoundingRect();
        // Insets the tile by 4 on each side and rounds outwards to whole pixels. QRect's second
        // corner is inclusive, hence the -1: a tile from x = 0 with width 400 gives 4 to 395.
        const QRect video(QPoint(static_cast<int>(r.x() + 4), static_cast<int>(r.y() + 4)),
                          QPoint(static_cast<int>(std::ceil(r.x() + r.width() - 4)) - 1,
                                 static_cast<int>(std::ceil(r.y() + r.height() - 4)) - 1));
        // Written under the renderer's lock; the window is invalidated after it is released.
        renderer->SetTileRect(tile->ChannelIndex(), video);
    }
    if (pendingActive != -1) renderer->DrawOnTop(pendingActive);
    pendingActive = -1;
}

QRectF QChannelsGrid::Geometry() { return geometry(); }

void QChannelsGrid::DropItem(QVideoItem* tile, const QRectF& rect) {
    const QPointF c(rect.x() + rect.width() * 0.5, rect.y() + rect.height() * 0.5);
    for (int i = 0; i < cells.size(); ++i) {
        const QRectF g = CellGeometry(i);
        // Edges included.
        if (c.x() < g.left() || c.x() > g.right() || c.y() < g.top() || c.y() > g.bottom()) continue;
        // Looked up afresh for each hit, as a centre on a shared edge matches several cells and an
        // earlier swap has already moved the tile. The displaced tile is placed here, the dropped
        // one is not.
        const int a = IndexOf(tile);
        if (i == a) continue;
        std::swap(cells[a], cells[i]);
        if (cells[a]) PlaceItem(cells[a], true);
    }
}

void QChannelsGrid::PlaceItem(QVideoItem* tile, bool animate) { tile->MoveTo(CellGeometry(IndexOf(tile)), animate); }

void QChannelsGrid::SetActiveItem(QVideoItem* tile) {
    // Both values stay above the grid's own -3, with the active tile above its neighbours.
    for (QVideoItem* t : cells)
        if (t) t->setZValue(t == tile ? -1 : -2);
    pendingActive = tile->ChannelIndex();
}

render::IChannelManager* QChannelsGrid::ChannelManager() { return renderer; }

void QChannelsGrid::ProcessTitles(int channelIndex) { emit onProcessSignal(channelIndex); }

void QChannelsGrid::onProcessSlot(int channelIndex) {
    // A queued call may run after the channels have changed, so a channel without a tile is
    // ignored here instead of throwing as GetItem does.
    if (channelIndex < 0 || channelIndex >= renderer->GetCount()) return;
    for (QVideoItem* tile : cells)
        if (tile && tile->ChannelIndex() == channelIndex) {
            tile->UpdateTitles();
            return;
        }
}
