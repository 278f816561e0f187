/*
 * Paints a panel as a tiled picture with a delimiter image on top and fixes its height to that of
 * the picture.
 */
#include "gui/basepanel.h"

#include <QPainter>

#include "gui/filltiled.h"
#include "gui/skin.h"

QBasePanel::QBasePanel()
    // No suffix: the reader tries the image suffixes it knows, and the skin holds PNG files.
    : background(GetResourcesDir(GetAppDir()) + QStringLiteral("Selected_VideoTimeLineBack")),
      delimiter(GetResourcesDir(GetAppDir()) + QStringLiteral("Selected_VideoTimeLineBack_Panel_Delimiter")) {
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumHeight(background.height());
    setMaximumHeight(background.height());
}

void QBasePanel::Paint(QPainter& painter) {
    // Source mode replaces the old pixels, alpha included, which matters because
    // WA_NoSystemBackground leaves them uncleared; the delimiter then needs SourceOver to blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    FillTiled(painter, QRectF(rect()), background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!delimiter.isNull()) painter.drawImage(QPointF(0, 0), delimiter);
}

void QBasePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}
