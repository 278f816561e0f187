/*
 * Turns animation steps into zoom rectangles: each property write asks the target to compute a
 * zoom and stores the result there, so the target holds the zoom and this class only the origin.
 */
#include "gui/zoomanimation.h"

#include <QEasingCurve>

ZoomAnimation::ZoomAnimation(IZoomTarget* target, double minimum, double maximum,
                             std::shared_ptr<linuxhost::Ticks> ticks)
    : target(target),
      zoomAnimation(this, "Zoom"),
      originAnimation(this, "ZoomOrigin"),
      tracker(std::move(ticks)),
      minimum(minimum, minimum),
      maximum(maximum, maximum),
      targetZoom(minimum, minimum) {
    zoomAnimation.setDuration(200);
    zoomAnimation.setEasingCurve(QEasingCurve::OutQuad);
    originAnimation.setDuration(200);
    originAnimation.setEasingCurve(QEasingCurve::OutQuad);
}

QSizeF ZoomAnimation::GetZoomSize() const { return target->GetZoom().size(); }

// With the same point as source and destination, the picture point under origin stays put while
// the magnification changes.
void ZoomAnimation::SetZoomSize(const QSizeF& size) { target->SetZoom(target->Zoom(origin, origin, size)); }

// Moving origin from (100, 50) to (120, 50) shifts the picture 20 to the right at unchanged
// magnification. The old origin is needed for that, so it is overwritten last.
void ZoomAnimation::SetZoomOrigin(const QPointF& p) {
    target->SetZoom(target->Zoom(origin, p, target->GetZoom().size()));
    origin = p;
}
