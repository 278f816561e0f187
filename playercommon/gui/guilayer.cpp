/*
 * Gathers changed areas as whole-pixel rectangles and redraws just those into the overlay image.
 * AddDirtyRect adds and merges them, and FlushDirty has RenderDirty draw them and pass them to the
 * renderer, then empties the list. The panels are built at the first render, and a changed scene
 * size replaces the image and redraws it all. Mouse input enters through the send methods as scene
 * events.
 */
#include "gui/guilayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QGraphicsItem>
#include <QGraphicsSceneMouseEvent>
#include <QList>
#include <QPainter>

#include "render/renderer.h"

namespace {

// Rounds outward so that partly covered pixels count. The corner form of QRect includes its last
// pixel, hence the - 1: x 1.5 with width 2.2 ends at 3.7 and covers pixels 1 to 3.
QRect WholePixels(const QRectF& r) {
    return QRect(QPoint(static_cast<int>(r.x()), static_cast<int>(r.y())),
                 QPoint(static_cast<int>(std::ceil(r.x() + r.width())) - 1,
                        static_cast<int>(std::ceil(r.y() + r.height())) - 1));
}

bool IsNullRect(const QRectF& r) {
    return qFuzzyIsNull(r.x()) && qFuzzyIsNull(r.y()) && qFuzzyIsNull(r.width()) && qFuzzyIsNull(r.height());
}

}  // namespace

QGuiLayer::QGuiLayer(render::Renderer* renderer) : QGraphicsScene(nullptr), renderer(renderer) {}

QGuiLayer::~QGuiLayer() = default;

void QGuiLayer::SetSize(const QSize& size) {
    // The first call always goes through, so the whole scene is marked at least once.
    if (m_bSized && size == sceneRect().size().toSize()) return;
    m_bSized = true;
    if (size.width() >= 1 && size.height() >= 1)
        setSceneRect(0, 0, size.width(), size.height());
    else
        setSceneRect(0, 0, 100, 100);
    bounds = QRect(QPoint(0, 0), size);
    AddDirtyRect(QRectF());
}

void QGuiLayer::StartItemDrag(QGraphicsItem*, const QPointF&) {}

void QGuiLayer::BuildPanels() {}

bool QGuiLayer::FlushDirty() {
    if (dirtyRects.empty()) return false;
    RenderDirty();
    dirtyRects.clear();
    return true;
}

void QGuiLayer::AddDirtyRect(const QRectF& rect, QGraphicsItem* item) {
    const QRectF scene = sceneRect();
    if (IsNullRect(rect)) {
        // The whole scene covers every other entry, so it replaces them.
        dirtyRects.clear();
        dirtyRects.push_back(WholePixels(scene));
        return;
    }
    // Only the item's position is added; its rotation or scale is not taken into account.
    QRectF r = item ? rect.translated(item->scenePos()) : rect;
    r = r.intersected(scene);
    if (r.width() <= 0 || r.height() <= 0) return;
    const QRect n = WholePixels(r);
    auto hit = std::find_if(dirtyRects.begin(), dirtyRects.end(), [&](const QRect& d) { return d.intersects(n); });
    if (hit == dirtyRects.end()) {
        dirtyRects.push_back(n);
        return;
    }
    *hit = *hit | n;
    // Merge until no two entries overlap, so no pixel renders twice in one flush.
    bool merged = true;
    // A union can reach entries that neither part touched, so the scan starts over after each
    // merge. Every merge removes an entry, which ends the loop.
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < dirtyRects.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < dirtyRects.size(); ++j)
                if (dirtyRects[i].intersects(dirtyRects[j])) {
                    dirtyRects[i] = dirtyRects[i] | dirtyRects[j];
                    dirtyRects.erase(dirtyRects.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
    }
}

void QGuiLayer::RenderDirty() {
    if (!built) {
        BuildPanels();
        built = true;
    }
    const QRectF scene = sceneRect();
    const int w = static_cast<int>(std::ceil(scene.x() + scene.width())) - static_cast<int>(scene.x());
    const int h = static_cast<int>(std::ceil(scene.y() + scene.height())) - static_cast<int>(scene.y());
    if (overlay.size() != QSize(w, h)) {
        overlay = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        // Parts no panel covers stay see-through: a new image's bytes are whatever memory held.
        overlay.fill(Qt::transparent);
        // The new image holds nothing yet, so the partial list is replaced by the whole scene. The
        // nested flush finds the sizes equal and draws, so it does not recurse again.
        AddDirtyRect(QRectF());
        FlushDirty();
        return;
    }
    QPainter painter(&overlay);
    for (const QRect& d : dirtyRects) {
        const QRect z = d & bounds & overlay.rect();
        // Panels blend onto what is there, so old pixels are zeroed first, or translucent parts
        // would build up with each redraw. The format has 4 bytes per pixel, and isValid skips an
        // empty overlap.
        for (int row = z.top(); row <= z.bottom() && z.isValid(); ++row)
            std::memset(overlay.scanLine(row) + z.left() * 4, 0, static_cast<std::size_t>(z.width()) * 4);
        // Set before rendering because the items read it while they paint. The same rectangle as
        // source and target keeps the scale at 1.
        renderRect = QRectF(d);
        render(&painter, renderRect, renderRect, Qt::KeepAspectRatio);
    }
    if (renderer) {
        const QList<QRect> changed(dirtyRects.begin(), dirtyRects.end());
        const QImage& image = overlay;
        renderer->Update(image.constBits(), image.size(), static_cast<int>(image.bytesPerLine()), &changed);
    }
    painter.end();
}

void QGuiLayer::SendMouse(QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                          Qt::KeyboardModifiers modifiers) {
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(QPointF(pos));
    event.setLastScenePos(QPointF(lastMousePos));
    event.setButton(button);
    event.setButtons(buttons);
    event.setModifiers(modifiers);
    event.setAccepted(false);
    // The local variable hides the method of the same name, so this-> is required.
    this->event(&event);
}

void QGuiLayer::SendMousePress(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    SendMouse(QEvent::GraphicsSceneMousePress, pos, button, button, modifiers);
}

// No button is reported as held, even if another one still is.
void QGuiLayer::SendMouseRelease(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    SendMouse(QEvent::GraphicsSceneMouseRelease, pos, button, Qt::NoButton, modifiers);
}
