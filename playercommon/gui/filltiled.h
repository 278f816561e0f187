#pragma once
// Fills a rectangle with an image repeated from the rectangle's top-left corner, unscaled. Shared
// by the image sets, the base panel, the time line and the drag helpers.
#include <QImage>
#include <QRectF>

class QPainter;

void FillTiled(QPainter& painter, const QRectF& rect, const QImage& image);
