#pragma once
// A channel's dewarped view: what the renderer and a channel pin ask of the channel's dewarper (the
// pin owns one, the renderer draws through it), and the drawing of the view into the tile.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include "render/rendererdevice.h"

namespace render {

// Names a held renderer lock. Built from the caller's guard of the renderer's m_mutex; a
// unique_lock that does not own its mutex is refused with std::logic_error.
class RendererLockHeld {
public:
    explicit RendererLockHeld(const std::unique_lock<std::mutex>& lock);
    explicit RendererLockHeld(const std::lock_guard<std::mutex>&) {}
    explicit RendererLockHeld(const std::scoped_lock<std::mutex>&) {}
    // The render thread's drawing pass, which runs inside the guard its loop took.
    static RendererLockHeld DrawingPass() { return RendererLockHeld(); }

private:
    RendererLockHeld() = default;
};

class DewarpView {
public:
    virtual ~DewarpView() = default;
    // 0: no lens, nothing to dewarp.
    virtual int Lens() const = 0;
    // A new picture is wanted for the mesh's texture coordinates.
    virtual bool NeedsUpdate() const = 0;
    // 1 wall (half-turn panorama); ceiling and floor give a full turn.
    virtual int MountPosition() const = 0;
    // Device vertex bytes of a view (0 PTZ, 1 panorama); empty when the view has no mesh.
    virtual const std::vector<uint8_t>& VertexBytes(int mode) const = 0;
    // Circle and meshes from the picture (32-bit RGB) on the render thread; textureRect is the part
    // of the texture the picture fills, into which the vertex bytes' coordinates are scaled.
    virtual void Update(const RendererLockHeld& held, const QImage& picture, IRendererDevice& device,
                        const QRectF& textureRect) = 0;
    // The texture part the vertex bytes were made for.
    virtual QRectF BytesTextureRect() const = 0;
    virtual Matrix4d ViewMatrix(const QRect& tile, const QRectF& zoom) const = 0;
    // The PTZ zoom rectangle actually reachable from `wanted`.
    virtual QRectF ClampView(const QRect& tile, const QRectF& wanted) const = 0;
    // The view angles under a tile point, for zooming about it.
    virtual QPointF ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& zoom, double weight) const = 0;
};

struct DewarpedTile {
    QRect tile;         // the tile in window pixels
    QRectF zoom;        // the pin's view rectangle
    int mode = 0;       // 0 PTZ, 1 perimeter
    QSizeF content;     // the pin's content size (the panorama's aspect)
    bool filtered = true;
};

// Draws the PTZ view through the dewarper's sphere and projection, or the perimeter panorama,
// repeated sideways for ceiling and floor mounts. Runs on the render thread between BeginDraw and
// EndDraw, under the renderer's m_mutex; rebuilds the dewarper first when its settings changed or the
// texture grew; leaves the device's state as it found it.
void DrawDewarpedView(const RendererLockHeld& held, IRendererDevice& device, const std::shared_ptr<ITexture>& texture,
                      DewarpView& dewarper, const DewarpedTile& tile);

}  // namespace render
