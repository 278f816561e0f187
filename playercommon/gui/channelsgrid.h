#pragma once
// The grid of channel tiles at the top of the GUI layer's scene: columns and rows from the channel
// count and the area, the cell of each tile, swaps by drag, maximise and restore, and the video
// rectangle and drawing order the renderer needs.
#include <memory>
#include <vector>

#include <QGraphicsGridLayout>
#include <QGraphicsWidget>
#include <QList>
#include <QPoint>

#include "gui/ichannelsgrid.h"
#include "platform/threads/ticks.h"
#include "render/renderer.h"

class QGuiLayer;
class QVideoItem;

namespace render {
class TitleManager;
}

class QChannelsGrid : public QGraphicsWidget, public IChannelsGrid, public render::ITitlesProcessor {
    Q_OBJECT

public:
    QChannelsGrid(render::Renderer* renderer, QGuiLayer* controlsLayer);
    ~QChannelsGrid() override;

    void Clear();
    // order[i] is the cell of channel i; an order that does not fit gives 0 ... N - 1.
    void SetChannels(const std::vector<int>& order,
                     const std::vector<std::shared_ptr<render::TitleManager>>& titleManagers);
    void UpdateLayout();
    QRectF ContentsRect() const;
    int IndexOf(QVideoItem* tile) const;
    QVideoItem* GetItem(int channelIndex) const;
    int ChannelAt(const QPoint& pos) const;
    std::vector<int> GetLayoutOrder() const;
    void Maximize(int channelIndex, bool maximize, bool animate);
    void SetDragOutMode(bool on);
    void UpdateMovable();
    // Pushes changed tile rectangles and the active channel to the renderer.
    void FlushGeometry();

    QRectF Geometry() override;
    void DropItem(QVideoItem* tile, const QRectF& rect) override;
    void PlaceItem(QVideoItem* tile, bool animate) override;
    void SetActiveItem(QVideoItem* tile) override;
    render::IChannelManager* ChannelManager() override;

    // The render thread; only hands the channel over to the GUI thread.
    void ProcessTitles(int channelIndex) override;

    // Tick source of the tiles' drag speed.
    void SetTicks(std::shared_ptr<linuxhost::Ticks> ticks) { m_ticks = std::move(ticks); }

    int Columns() const { return columns; }
    int Rows() const { return rows; }
    const QList<QVideoItem*>& Cells() const { return cells; }
    QRectF CellGeometry(int cell) const;

signals:
    void onProcessSignal(int channelIndex);

protected:
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;

private slots:
    void onProcessSlot(int channelIndex);

private:
    int columns = 0;
    int rows = 0;
    int pendingActive = -1;
    QList<QVideoItem*> cells;
    render::Renderer* renderer;
    QGuiLayer* controlsLayer;
    bool dragOutMode = false;
    QGraphicsGridLayout* m_layout;  // owned by the widget
    std::shared_ptr<linuxhost::Ticks> m_ticks;
};
