#pragma once
// Where a picture goes inside a channel tile, keeping the display aspect of the usual
// surveillance formats (single fields, 704-wide 4:3 pictures).
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace render {

struct PictureLayout {
    QRectF m_picture;  // tile pixels, clipped
    QRectF m_bar1;     // left or top bar, clipped
    QRectF m_bar2;     // right or bottom bar, clipped
    QRectF m_source;   // texture coordinates of the clipped picture
};

// The size the picture takes inside `area` with its display aspect; `area` itself when the picture has none.
QSizeF FitPictureSize(const QSizeF& area, const QSize& picture, int rotation);

void LayoutPicture(const QRectF& area, const QSize& picture, const QRectF& clip, const QRectF& textureRect,
                   PictureLayout& layout, int rotation);

}  // namespace render
