#pragma once
// Zoom state of one tile and its two animations, of the magnification and of the origin that a pan
// glides on.
#include <memory>

#include <QObject>
#include <QPointF>
#include <QPropertyAnimation>
#include <QSizeF>

#include "gui/dragpaint.h"
#include "gui/zoomtarget.h"

class ZoomAnimation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSizeF Zoom READ GetZoomSize WRITE SetZoomSize)
    Q_PROPERTY(QPointF ZoomOrigin READ GetZoomOrigin WRITE SetZoomOrigin)

public:
    ZoomAnimation(IZoomTarget* target, double minimum, double maximum,
                  std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System());

    QSizeF GetZoomSize() const;
    void SetZoomSize(const QSizeF& size);
    QPointF GetZoomOrigin() const { return origin; }
    void SetZoomOrigin(const QPointF& p);

    // The tile reads and writes these directly.
    IZoomTarget* target;
    QPropertyAnimation zoomAnimation;
    QPropertyAnimation originAnimation;
    VelocityTracker tracker;
    QSizeF minimum;
    QSizeF maximum;
    QSizeF targetZoom;
    QPointF origin{0, 0};
};
