#pragma once
// What the zoom animator drives: the zoom of one channel. A zoom is a rectangle whose size is the
// magnification per axis (1 x 1 shows the whole picture).
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class IZoomTarget {
public:
    virtual ~IZoomTarget() = default;
    // The zoom of magnification `size` that brings the picture point under window point `from`
    // under window point `to`.
    virtual QRectF Zoom(const QPointF& from, const QPointF& to, const QSizeF& size) = 0;
    virtual void SetZoom(const QRectF& zoom) = 0;
    virtual QRectF GetZoom() = 0;
};
