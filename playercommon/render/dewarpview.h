#pragma once
// What the renderer and a channel pin ask of a channel's dewarper. The dewarper implements it;
// the pin owns one and the renderer draws through it.
#include <cstdint>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include "render/rendererdevice.h"

namespace render {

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
    virtual void Update(const QImage& picture, IRendererDevice& device) = 0;
    virtual Matrix4d ViewMatrix(const QRect& tile, const QRectF& zoom) const = 0;
    // The PTZ zoom rectangle actually reachable from `wanted`.
    virtual QRectF ClampView(const QRect& tile, const QRectF& wanted) const = 0;
    // The view angles under a tile point, for zooming about it.
    virtual QPointF ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& zoom, double weight) const = 0;
};

}  // namespace render
