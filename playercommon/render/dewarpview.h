#pragma once
// Draws a channel's picture dewarped into its tile: the PTZ view through the dewarper's sphere and
// projection, or the perimeter panorama, repeated sideways for ceiling and floor mounts. Runs on the
// render thread between BeginDraw and EndDraw, under the renderer's m_mutex; leaves the device's
// state as it found it.
#include <memory>

#include <QRect>
#include <QRectF>
#include <QSize>

namespace render {

class Dewarper;
class IRendererDevice;
class ITexture;
class RendererLockHeld;

struct DewarpedTile {
    QRect tile;         // the tile in window pixels
    QRectF zoom;        // the pin's view rectangle
    int mode = 0;       // 0 PTZ, 1 perimeter
    QSize content;      // the pin's content size (the panorama's aspect)
    bool filtered = true;
};

// Rebuilds the dewarper first when its settings changed (from the texture's own picture).
void DrawDewarpedView(const RendererLockHeld& held, IRendererDevice& device, const std::shared_ptr<ITexture>& texture,
                      Dewarper& dewarper, const DewarpedTile& tile);

}  // namespace render
