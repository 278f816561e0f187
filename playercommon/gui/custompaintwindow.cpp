/*
 * Turns widget input into events for the GUI layer. Presses and releases go through the layer's
 * own send methods, moves and wheel turns are rebuilt as scene events, and keys are passed on as
 * they are. Widget positions serve directly as scene positions. Once closeEvent has set the
 * closing flag, the input handlers drop what still arrives.
 */
#include "gui/custompaintwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "gui/guilayer.h"

QCustomPaintWindow::QCustomPaintWindow(QGuiLayer* layer) : QMainWindow(nullptr, Qt::WindowFlags()), layer(layer) {
    // These attributes keep Qt from filling or buffering the surface, which goes with the null
    // paint engine.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the layer would miss
    // hovering.
    setAttribute(Qt::WA_MouseTracking);
}

void QCustomPaintWindow::showEvent(QShowEvent* event) {
    if (!shown) {
        Start();
        shown = true;
    }
    QWidget::showEvent(event);
}

void QCustomPaintWindow::closeEvent(QCloseEvent* event) {
    closing = true;
    event->accept();
}

void QCustomPaintWindow::mousePressEvent(QMouseEvent* event) {
    if (closing) return;
    layer->SendMousePress(event->pos(), event->button(), event->modifiers());
    QWidget::mousePressEvent(event);
}

void QCustomPaintWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (closing) return;
    layer->SendMouseRelease(event->pos(), event->button(), event->modifiers());
    QWidget::mouseReleaseEvent(event);
}

// The layer's last position is replaced only after the event is sent, so handlers can take the
// step from the previous position to this one.
void QCustomPaintWindow::mouseMoveEvent(QMouseEvent* event) {
    if (closing) return;
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    move.setScenePos(QPointF(event->pos()));
    move.setLastScenePos(QPointF(layer->lastMousePos));
    move.setButtons(event->buttons());
    move.setModifiers(event->modifiers());
    move.setAccepted(false);
    QCoreApplication::sendEvent(layer, &move);
    layer->lastMousePos = event->pos();
    QWidget::mouseMoveEvent(event);
}

void QCustomPaintWindow::wheelEvent(QWheelEvent* event) {
    if (closing) return;
    QGraphicsSceneWheelEvent wheel(QEvent::GraphicsSceneWheel);
    wheel.setOrientation(Qt::Vertical);
    wheel.setScenePos(event->position());
    const QPoint angle = event->angleDelta();
    // One axis at a time: a horizontal movement comes as a vertical wheel.
    wheel.setDelta(angle.y() != 0 ? angle.y() : angle.x());
    wheel.setModifiers(event->modifiers());
    wheel.setAccepted(false);
    QCoreApplication::sendEvent(layer, &wheel);
}

void QCustomPaintWindow::keyPressEvent(QKeyEvent* event) {
    if (!closing) QCoreApplication::sendEvent(layer, event);
}

void QCustomPaintWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!closing) QCoreApplication::sendEvent(layer, event);
}
