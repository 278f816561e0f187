#pragma once
// The scene of the on-screen controls and channel tiles. It collects dirty rectangles, renders only
// those into a premultiplied ARGB image and hands the image with the changed rectangles to the
// renderer, which blends it over the video.
#include <vector>

#include <QEvent>
#include <QGraphicsScene>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>

class QGraphicsItem;

namespace render {
class Renderer;
}

class QGuiLayer : public QGraphicsScene {
public:
    explicit QGuiLayer(render::Renderer* renderer);
    ~QGuiLayer() override;

    virtual void SetSize(const QSize& size);
    // A tile starts to be dragged out of the grid; pos in the tile's coordinates.
    virtual void StartItemDrag(QGraphicsItem* item, const QPointF& pos);
    virtual void BuildPanels();
    // Renders and empties the dirty list; false when nothing was dirty.
    virtual bool FlushDirty();

    // Scene coordinates, or the item's when given; the null rectangle marks the whole scene.
    void AddDirtyRect(const QRectF& rect, QGraphicsItem* item = nullptr);
    void RenderDirty();
    void SendMousePress(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void SendMouseRelease(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    const std::vector<QRect>& DirtyRects() const { return dirtyRects; }
    const QImage& Overlay() const { return overlay; }
    const QRect& Bounds() const { return bounds; }

    QImage overlay;
    render::Renderer* renderer;
    bool built = false;
    QPoint lastMousePos{0, 0};
    // The area being rendered right now; items clip their painting to it.
    QRectF renderRect{0, 0, 0, 0};
    std::vector<QRect> dirtyRects;
    QRect bounds;

private:
    // An empty scene reports a 0 x 0 rectangle before its first size.
    bool m_bSized = false;
    void SendMouse(QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers modifiers);
};
