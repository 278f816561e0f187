/*
 * Declares a scene item that lies over one channel's picture and is at the same time the zoom
 * target of the animator it contains. Control reaches it from three sides: Qt's scene delivers
 * painting and mouse events, property animations can write its rectangle and alpha through the
 * declared properties, and the ZoomAnimation member calls back through IZoomTarget to read and set
 * the zoom. Drag, selection and geometry state sits in plain flags that outside code reaches
 * through the accessors.
 */
#pragma once
// The tile of one channel in the grid: transparent inside so the video drawn under it shows, with
// the channel's titles, a selection frame and a no-record marker on top. Mouse input moves it
// between cells, drags it out of the grid, and zooms and pans the channel's picture.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <QGraphicsObject>
#include <QPointF>
#include <QPropertyAnimation>
#include <QRectF>

#include "gui/ichannelsgrid.h"
#include "gui/zoomanimation.h"
#include "gui/zoomtarget.h"
#include "render/titlelayout.h"

class QAction;
class QMenu;
class QGuiLayer;

namespace render {
class Title;
class TitleManager;
}  // namespace render

// QGraphicsObject has to stay the first base, because moc expects the QObject-derived class there.
// An animation that drives Alpha or BoundingRect by property name goes through SetAlpha or the
// virtual SetBoundingRect at each step.
class QVideoItem : public QGraphicsObject, public IZoomTarget {
    Q_OBJECT
    Q_PROPERTY(int Alpha READ GetAlpha WRITE SetAlpha)
    Q_PROPERTY(QRectF BoundingRect READ GetBoundingRect WRITE SetBoundingRect)

public:
    QVideoItem(IChannelsGrid* grid, int channelIndex, std::shared_ptr<render::TitleManager> titleManager,
               std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System());
    ~QVideoItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    virtual void SetBoundingRect(const QRectF& rect);
    virtual void SetSelected(bool on);
    // In scene coordinates, unlike boundingRect(), which differs only in case and answers Qt in
    // the item's own coordinates.
    QRectF GetBoundingRect() const { return sceneBoundingRect(); }
    int GetAlpha() const;
    void SetAlpha(int alpha);

    void MoveTo(const QRectF& rect, bool animate);
    // 250 ms when restoring, else 500 ms.
    void SetMoveDuration(bool restoring);
    void UpdateTitles();
    // The title's rectangle in tile coordinates.
    QRectF TitleRect(int kind, const std::string& name) const;
    QRectF TimeTitleRect() const;
    QRectF CameraTitleRect() const;

    void BuildContextMenu();
    void AddCaptionAction(const std::string& name, bool on);
    void ForEachCaptionAction(const std::function<void(QAction*, render::Title&)>& fn);

    // ZoomAnimation hands the result of this call straight to SetZoom, so both must use the same
    // rectangle convention.
    QRectF Zoom(const QPointF& from, const QPointF& to, const QSizeF& size) override;
    void SetZoom(const QRectF& zoom) override;
    QRectF GetZoom() override;

    int ChannelIndex() const { return channelIndex; }
    bool IsMaximized() const { return maximized; }
    void SetMaximized(bool on) { maximized = on; }
    bool DragOutMode() const { return dragOutMode; }
    void SetDragOutMode(bool on) { dragOutMode = on; }
    bool IsDragging() const { return dragging; }
    void SetDragging(bool on) { dragging = on; }
    // Reads the tile's own flag, not the isSelected() state that QGraphicsItem keeps.
    bool IsSelected() const { return selected; }
    bool GeometryChanged() const { return geometryChanged; }
    // Reads and clears the changed flag.
    bool TakeGeometryChanged() {
        // The old value is saved before the reset, so one change is reported once: a second call
        // returns false until the flag is set again.
        const bool was = geometryChanged;
        geometryChanged = false;
        return was;
    }
    // Gives the live map, not a copy, so later title changes show through the reference.
    const std::map<std::string, render::TitleLayout>& Titles() const { return titles; }
    // Borrowed pointer: the tile keeps its share of the menu, and the result is null while no menu
    // has been set.
    QMenu* ContextMenu() const { return contextMenu.get(); }
    QAction* NoCaptionsAction() const { return noCaptionsAction; }
    QPropertyAnimation& MoveAnimation() { return moveAnimation; }
    QPropertyAnimation& AlphaAnimation() { return alphaAnimation; }
    ZoomAnimation& ZoomState() { return zoom; }

public slots:
    void moveAnimationFinished();
    void onTitleActionTriggered();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void InitTitles();
    QGuiLayer* Layer() const;
    bool Zoomed();

    int channelIndex;
    bool dragging = false;
    // A raw pointer, which does not keep the grid alive.
    IChannelsGrid* grid;
    // Negative width and height mark a tile that has not been given a size yet.
    double width = -1;
    double height = -1;
    QPropertyAnimation moveAnimation;
    QPropertyAnimation alphaAnimation;
    bool maximized = false;
    bool geometryChanged = false;
    bool selected = false;
    bool dragOutMode = false;
    QPointF pressPos{0, 0};
    std::shared_ptr<QMenu> contextMenu;
    QAction* noCaptionsAction = nullptr;
    ZoomAnimation zoom;
    std::shared_ptr<render::TitleManager> titleManager;
    std::map<std::string, render::TitleLayout> titles;
    // Scoped connections disconnect when destroyed. Declared last, both go first, before the
    // titles and titleManager.
    boost::signals2::scoped_connection m_settingsConnection;
    boost::signals2::scoped_connection m_addedConnection;
};
