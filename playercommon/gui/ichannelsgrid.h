#pragma once
// What a tile asks of its grid.
#include <QRectF>

namespace render {
class IChannelManager;
}
class QVideoItem;

class IChannelsGrid {
public:
    virtual ~IChannelsGrid() = default;
    virtual QRectF Geometry() = 0;
    // The tile's new rectangle in scene coordinates while the user drags it inside the grid.
    virtual void DropItem(QVideoItem* tile, const QRectF& rect) = 0;
    // Moves the tile onto its own cell.
    virtual void PlaceItem(QVideoItem* tile, bool animate) = 0;
    virtual void SetActiveItem(QVideoItem* tile) = 0;
    virtual render::IChannelManager* ChannelManager() = 0;
};
