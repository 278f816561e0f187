#include "gui/filltiled.h"

#include <QBrush>
#include <QPainter>

void FillTiled(QPainter& painter, const QRectF& rect, const QImage& image) {
    // A missing skin picture draws nothing, not a black box.
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    // Antialiasing would blur the seams between the repeats; it stays off on the painter.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(QBrush(image));
    painter.setPen(Qt::NoPen);
    painter.setBrushOrigin(rect.topLeft());
    painter.drawRect(rect);
}
