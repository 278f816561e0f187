/*
 * Fits a picture into an area at its display aspect, then works out the bars beside it and the
 * part of the texture that stays visible. LayoutPicture centres the size from FitPictureSize,
 * clips, and maps the rest back to texture coordinates.
 */
#include "render/picturelayout.h"

#include <algorithm>

namespace render {

QSizeF FitPictureSize(const QSizeF& area, const QSize& picture, int rotation) {
    if (picture.width() < 1 || picture.height() < 1) return area;
    double width = picture.width();
    double height = picture.height();
    // One field of an interlaced frame.
    if (width > height * 2.4 && height > 4) height *= 2;
    // Runs after the doubling above, so a 704x288 field becomes 704x576 and then 768x576, or 4:3.
    // In a 400x400 area f is 0.75 and the result 400x300.
    if (width == 704 && height == 576) width = 768;
    double aspect = width / height;
    if ((rotation / 90) % 2 != 0) aspect = 1 / aspect;
    if (area.height() <= 0 || area.width() <= 0) return QSizeF(0, 0);
    const double f = (area.width() / area.height()) / aspect;
    return QSizeF(std::min(1 / f, 1.0) * area.width(), std::min(f, 1.0) * area.height());
}

void LayoutPicture(const QRectF& area, const QSize& picture, const QRectF& clip, const QRectF& textureRect,
                   PictureLayout& layout, int rotation) {
    const QSizeF fitted = FitPictureSize(area.size(), picture, rotation);
    const QRectF placed(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    // Exact comparison works, since min(f, 1.0) is exactly 1 when the full height is used.
    if (fitted.height() == area.height()) {
        layout.m_bar1 = QRectF(area.topLeft(), QPointF(placed.left(), placed.bottom()));
        layout.m_bar2 = QRectF(QPointF(placed.right(), placed.top()), area.bottomRight());
    } else {
        layout.m_bar1 = QRectF(area.topLeft(), QPointF(placed.right(), placed.top()));
        layout.m_bar2 = QRectF(QPointF(placed.left(), placed.bottom()), area.bottomRight());
    }
    layout.m_bar1 = layout.m_bar1.intersected(clip);
    layout.m_bar2 = layout.m_bar2.intersected(clip);
    const QRectF shown = placed.intersected(clip);
    // With 400 pixels showing 0.9375 of a texture, cutting 100 from the left moves the source by
    // 0.234375.
    const double sx = placed.width() > 0 ? textureRect.width() / placed.width() : 0;
    const double sy = placed.height() > 0 ? textureRect.height() / placed.height() : 0;
    layout.m_source = QRectF(textureRect.x() + (shown.x() - placed.x()) * sx,
                             textureRect.y() + (shown.y() - placed.y()) * sy, shown.width() * sx, shown.height() * sy);
    layout.m_picture = shown;
}

}  // namespace render
