/*
 * Draws a half-transparent copy of a tile that follows the mouse and decides its own end. A press
 * shrinks it around the pointer, and a release either starts the closing animation or removes it.
 * The animation drives SetAnimationPhase, and its end leads to animationFinished, which removes
 * the item and reports the channel through the layer. The layer is only referred to, not owned.
 */
#include "layer/imageitem.h"

#include <cmath>

#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include "gui/exportpanel.h"
#include "layer/controlsguilayer.h"

namespace {

// The dragged snapshot's width on screen, whatever the tile's size.
constexpr double kDragWidth = 150.0;
constexpr int kHalfTransparent = 128;

// Gives every pixel the same alpha and keeps its colour: 0xff336699 becomes 0x80336699. scanLine
// detaches the copy, so the caller's image is untouched.
QImage HalfTransparent(const QImage& grab) {
    QImage picture = grab.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) line[x] = (line[x] & 0x00ffffffu) | (kHalfTransparent << 24);
    }
    return picture;
}

}  // namespace

QImageItem::QImageItem(const QImage& picture, int channel, QControlsGuiLayer* layer)
    : m_nWidth(picture.width()),
      m_nHeight(picture.height()),
      m_picture(HalfTransparent(picture)),
      m_nChannel(channel),
      m_pLayer(layer),
      m_animation(this, "AnimationPhase") {
    setFlag(QGraphicsItem::ItemIsMovable);
    m_animation.setStartValue(0.0);
    connect(&m_animation, SIGNAL(finished()), this, SLOT(animationFinished()));
}

QImageItem::~QImageItem() { m_animation.stop(); }

QRectF QImageItem::boundingRect() const { return QRectF(0, 0, m_nWidth, m_nHeight); }

void QImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPointF(0, 0), m_picture);
}

void QImageItem::SetAnimationPhase(double phase) {
    m_dPhase = phase;
    // Keeps the division below away from zero.
    const double end = m_dEndPhase > 0 ? m_dEndPhase : 0.5;
    // The scale runs from 1.0 down to 0.1; at phase 0.25 of 0.5 it is 0.5 * 0.9 + 0.1 = 0.55.
    setScale((1.0 - phase / end) * 0.9 + 0.1);
    setRotation(0);
    setPos(phase * m_dVx + m_dStartX - m_nWidth * 0.5, phase * m_dVy + m_dStartY - m_nHeight * 0.5);
}

void QImageItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    // Measured before the scale changes, so the start point is the centre of the full-size
    // picture.
    const QRectF box = sceneBoundingRect();
    m_dStartX = box.x() + box.width() * 0.5;
    m_dStartY = box.y() + box.height() * 0.5;
    // Scaling around the pressed point keeps it under the pointer; a picture 600 wide gets the
    // scale 0.25.
    setTransformOriginPoint(event->pos());
    if (m_nWidth > 0) setScale(kDragWidth / m_nWidth);
    QGraphicsObject::mousePressEvent(event);
}

void QImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsObject::mouseReleaseEvent(event);
    // A plain sum is enough despite the scale, because the pointer is still over the transform
    // origin set at the press.
    const QPointF drop = pos() + event->pos();
    QGraphicsProxyWidget* target =
        m_pLayer && m_pLayer->m_pExportPanel ? m_pLayer->m_pExportPanel->graphicsProxyWidget() : nullptr;
    if (target && target->geometry().contains(drop)) {
        setTransformOriginPoint(m_nWidth * 0.5, m_nHeight * 0.5);
        // Dropped low enough: the snapshot flies on towards where it was let go.
        if (m_dStartY > 0 && drop.y() > m_dStartY * 0.5) {
            // The factor 2 matches the end phase of 0.5: from x = 400 to a drop at 500 the speed
            // is 200, and 200 * 0.5 covers the 100.
            m_dVx = 2.0 * (drop.x() - m_dStartX);
            m_dVy = 2.0 * (drop.y() - m_dStartY);
        } else {
            m_dVx = 0.0;
            m_dVy = 0.0;
        }
        m_dEndPhase = 0.5;
        m_animation.setDuration(static_cast<int>(std::floor(m_dEndPhase * 1000 + 0.5)));
        m_animation.setEndValue(m_dEndPhase);
        m_animation.start();
        return;
    }
    // Let go elsewhere: the snapshot just goes. Deleted from the event loop, as the scene is still
    // delivering this event to it.
    if (QGraphicsScene* owner = scene()) owner->removeItem(this);
    deleteLater();
}

void QImageItem::animationFinished() {
    // Copied first, so nothing below reads members of an item already given up for deletion.
    const int channel = m_nChannel;
    QControlsGuiLayer* layer = m_pLayer;
    if (QGraphicsScene* owner = scene()) owner->removeItem(this);
    // The animation that called here is still on the stack: the memory goes from the event loop.
    deleteLater();
    // Lets the scene's queued change notices reach the layer, so the flush paints the snapshot
    // away before listeners handle the drop.
    QCoreApplication::sendPostedEvents();
    if (layer) {
        layer->FlushDirty();
        layer->m_sigChannelDropped(channel);
    }
}
