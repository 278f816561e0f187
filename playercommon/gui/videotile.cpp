/*
 * Draws the titles, selection frame and no-record mark of one video channel and turns mouse input
 * into tile moves, panning and zooming. Zoom and shade live in the channel manager under
 * channelIndex, and titles in the title manager; the tile keeps only laid out copies in its titles
 * map. UpdateTitles refreshes those copies after a change of size or zoom and marks the touched
 * areas dirty, and paint then works from them. Moves end in SetBoundingRect and itemChange, where
 * the grid gets its say about the position. Title notifications may come from other threads and
 * are queued to the tile's own thread before they touch the menu.
 */
#include "gui/videotile.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QAction>
#include <QEasingCurve>
#include <QFile>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include "gui/dragpaint.h"
#include "gui/guilayer.h"
#include "gui/skin.h"
#include "render/basicrenderer.h"
#include "render/title.h"
#include "render/titlemanager.h"

namespace {

const QColor kSelectionColor(98, 167, 254, 255);
const QColor kTitleBox(255, 255, 255, 96);

}  // namespace

QVideoItem::QVideoItem(IChannelsGrid* grid, int channelIndex, std::shared_ptr<render::TitleManager> manager,
                       std::shared_ptr<linuxhost::Ticks> ticks)
    : QGraphicsObject(nullptr),
      channelIndex(channelIndex),
      grid(grid),
      moveAnimation(this, "BoundingRect"),
      alphaAnimation(this, "Alpha"),
      zoom(this, 1, 25, std::move(ticks)),
      titleManager(std::move(manager)) {
    setFlag(QGraphicsItem::ItemIsMovable);
    // Without this flag Qt does not report position changes to itemChange, and the limits set
    // there would not apply.
    setFlag(QGraphicsItem::ItemSendsGeometryChanges);
    setZValue(-2);
    moveAnimation.setDuration(500);
    moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // With no duration the shade jumps straight to its end value.
    alphaAnimation.setDuration(0);
    alphaAnimation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&moveAnimation, &QPropertyAnimation::finished, this, &QVideoItem::moveAnimationFinished);
    InitTitles();
    UpdateTitles();
    // Producers switch and create titles on their own threads; the menu is only touched here.
    m_settingsConnection = titleManager->m_settingsChanged.connect([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                ForEachCaptionAction([](QAction* action, render::Title& title) { action->setChecked(title.IsVisible()); });
            },
            Qt::QueuedConnection);
    });
    // Name and flag are copied into the queued call, because the signal's arguments may be gone
    // when it runs. With the tile as context, Qt drops the call if the tile is destroyed first.
    m_addedConnection = titleManager->m_titleAdded.connect([this](const std::string& name, bool visible) {
        QMetaObject::invokeMethod(this, [this, name, visible] { AddCaptionAction(name, visible); }, Qt::QueuedConnection);
    });
    BuildContextMenu();
}

QVideoItem::~QVideoItem() {
    // No new notification reaches this tile once these return.
    m_settingsConnection.disconnect();
    m_addedConnection.disconnect();
    // The animations write to this tile's properties, so they stop before its state goes away.
    moveAnimation.stop();
    alphaAnimation.stop();
    zoom.zoomAnimation.stop();
    zoom.originAnimation.stop();
}

void QVideoItem::InitTitles() {
    struct Builtin {
        const char* name;
        int alignment;
    };
    static const Builtin kBuiltins[] = {{"title_camera", Qt::AlignLeft | Qt::AlignVCenter},
                                        {"title_time", Qt::AlignRight | Qt::AlignVCenter},
                                        {"title_debug", Qt::AlignLeft | Qt::AlignTop}};
    for (const Builtin& b : kBuiltins) {
        const std::shared_ptr<render::Title> title = titleManager->GetTitle(b.name);
        if (!title) continue;
        // Each setter's result goes to MarkChanged, so the manager is told about every setting
        // made here.
        titleManager->MarkChanged(title->SetFontName("Verdana"));
        titleManager->MarkChanged(title->SetFontSize(12));
        titleManager->MarkChanged(title->SetFontColor(QColor(0, 0, 0, 255)));
        titleManager->MarkChanged(title->SetAlignment(b.alignment));
    }
}

// Null while the tile is in no scene or in one of another type; callers have to check.
QGuiLayer* QVideoItem::Layer() const { return dynamic_cast<QGuiLayer*>(scene()); }

QRectF QVideoItem::boundingRect() const { return QRectF(0, 0, width, height); }

int QVideoItem::GetAlpha() const { return grid->ChannelManager()->GetShade(channelIndex); }

void QVideoItem::SetAlpha(int alpha) { grid->ChannelManager()->SetShade(channelIndex, alpha); }

// Setter behind the animated "BoundingRect" property, so it runs for each animation step. The old
// area is marked dirty before the change and the new one after it, since both need repainting.
void QVideoItem::SetBoundingRect(const QRectF& rect) {
    const QRectF current = sceneBoundingRect();
    // qFuzzyCompare is relative and finds nothing but 0 equal to 0; adding 1 to both sides makes
    // it usable for coordinates at or near 0.
    if (qFuzzyCompare(rect.x() + 1, current.x() + 1) && qFuzzyCompare(rect.y() + 1, current.y() + 1) &&
        qFuzzyCompare(rect.width() + 1, current.width() + 1) && qFuzzyCompare(rect.height() + 1, current.height() + 1))
        return;
    if (QGuiLayer* layer = Layer()) layer->AddDirtyRect(current);
    // Qt needs this call before boundingRect changes, or the scene's index keeps the old area.
    prepareGeometryChange();
    width = rect.width();
    height = rect.height();
    UpdateTitles();
    // Comes after the new size is stored: setPos runs itemChange, which reads the size from
    // sceneBoundingRect and may shift the position into the grid when no move animation is
    // running.
    setPos(rect.topLeft());
    geometryChanged = true;
    if (QGuiLayer* layer = Layer()) layer->AddDirtyRect(sceneBoundingRect());
}

void QVideoItem::SetSelected(bool on) {
    if (on == selected) return;
    update();
    selected = on;
}

void QVideoItem::MoveTo(const QRectF& rect, bool animate) {
    if (animate && rect != sceneBoundingRect()) {
        moveAnimation.stop();
        moveAnimation.setStartValue(sceneBoundingRect());
        moveAnimation.setEndValue(rect);
        moveAnimation.start();
    } else {
        SetBoundingRect(rect);
    }
}

void QVideoItem::SetMoveDuration(bool restoring) {
    moveAnimation.setDuration(restoring ? 250 : 500);
    moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
}

void QVideoItem::moveAnimationFinished() {
    // Back to the normal level only now, so a tile raised for its move stays raised until it
    // arrives.
    if (!maximized) setZValue(-2);
    // The next move of a maximized tile is the way back, which takes 250 ms instead of 500.
    SetMoveDuration(maximized);
}

QRectF QVideoItem::TimeTitleRect() const {
    const render::TitleLayout& l = titles.at("title_time");
    const double tw = QFontMetricsF(l.font).size(0, l.text).width();
    // A text 80.4 wide gives 86.4, cut to 86; in a tile 400 wide the box then starts at 400 - 10 -
    // 86 = 304. Texts up to 57 wide share the minimum of 63.
    const double w = std::trunc(std::max(63.0, tw + 6));
    return QRectF(width - 10 - w, height - 10 - 33, w, 33);
}

QRectF QVideoItem::CameraTitleRect() const {
    const render::TitleLayout& l = titles.at("title_camera");
    double w = std::max(QFontMetricsF(l.font).horizontalAdvance(l.text) + 6, 72.0);
    // Leaves 10 pixels at each side and 10 between the two boxes: with a tile of 400 and a time
    // box of 86 the limit is 284, so the camera box ends at 294 and the time box starts at 304. In
    // a narrow tile this turns negative, and paint skips such a box.
    w = std::min(w, width - TimeTitleRect().width() - 30);
    return QRectF(10, height - 10 - 20, w, 20);
}

QRectF QVideoItem::TitleRect(int kind, const std::string& name) const {
    switch (kind) {
    case render::kTitleCamera: return CameraTitleRect();
    case render::kTitleTime: return TimeTitleRect();
    // At most 320 by 205; in a low tile the height shrinks to leave room for the 33 pixel time box
    // and gaps of 10 above, between and below.
    case render::kTitleDebug: return QRectF(10, 10, std::min(320.0, width - 20), std::min(205.0, height - 33 - 30));
    default: return titles.at(name).bounds;
    }
}

void QVideoItem::UpdateTitles() {
    if (!titleManager) return;
    const QRectF r = grid->ChannelManager()->GetPictureRect(channelIndex).translated(4, 4);
    for (const std::shared_ptr<render::Title>& title : titleManager->GetTitles(false, 0)) {
        const std::string name = title->GetName();
        render::TitleLayout& entry = titles[name];
        // Saved first, because GetDrawData is given the entry to fill.
        const QRectF remembered = entry.bounds;
        title->GetDrawData(entry, r);
        entry.previousBounds = remembered;
    }
    QGuiLayer* layer = Layer();
    // A second pass, since the camera box depends on the time title's layout: all layouts have to
    // be read before the first box is placed.
    for (auto& [name, entry] : titles) {
        entry.placement = TitleRect(entry.kind, name);
        // Old and new place together, so a caption that moved or shrank leaves nothing behind.
        // These are tile coordinates, hence the tile as second argument.
        if (layer) layer->AddDirtyRect(entry.previousBounds | entry.placement, this);
    }
}

void QVideoItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // A tile with no area has nothing to show and nothing to divide by.
    if (width <= 0 || height <= 0) return;
    // The part to paint, first in scene coordinates and cut to the layer's render area, then
    // shifted into the tile's own, in which the titles are placed.
    QRectF v = sceneBoundingRect();
    if (QGuiLayer* layer = Layer()) v = v.intersected(layer->renderRect);
    v.translate(-pos());
    if (v.isEmpty()) return;

    // In Source mode a transparent brush replaces what is there, so this erases the old drawing
    // instead of leaving it unchanged.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(QColor(0, 0, 0, 0));
    painter->setPen(Qt::NoPen);
    painter->drawRect(v);

    std::set<std::string> skipped;
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        const std::string& name = it->first;
        const render::TitleLayout& l = it->second;
        // The joined text goes into a copy; the stored layout has to stay as the title gave it.
        render::TitleLayout k = l;
        const auto shown = [](const render::TitleLayout& t) { return t.visible && !t.inactive; };
        // Visible captions that share place, alignment and text colour would be drawn over each
        // other. The first one takes the later ones in as extra lines, so "A" and "B" become "A"
        // above "B", and the later ones are left out when their turn comes.
        if (l.kind == render::kTitleSource && shown(l))
            for (auto m = std::next(it); m != titles.end(); ++m) {
                const render::TitleLayout& o = m->second;
                if (shown(o) && o.alignment == l.alignment && o.textColor == l.textColor &&
                    o.placement == l.placement) {
                    k.text += "\n" + o.text;
                    skipped.insert(m->first);
                }
            }
        if (skipped.count(name)) continue;
        // Camera and time keep their boxes even when their text is empty or hidden; other titles
        // need content and must be shown.
        const bool builtin = l.kind == render::kTitleCamera || l.kind == render::kTitleTime;
        if (!builtin && ((l.text.isEmpty() && l.fragments.empty()) || !shown(l))) continue;
        const QRectF e = TitleRect(l.kind, name);
        if (!e.intersects(v) || e.width() <= 0 || e.height() <= 0) continue;
        const QRectF textRect = l.kind == render::kTitleSource ? e : e.adjusted(3, 3, -3, -3);
        render::Title::Draw(*painter, k, v, textRect, l.kind == render::kTitleCamera);
        // The box is painted after its text but under it: DestinationOver fills only behind the
        // pixels already there.
        painter->setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(l.kind == render::kTitleSource ? k.backgroundColor : kTitleBox);
        painter->setPen(Qt::NoPen);
        painter->drawRoundedRect(e, 3, 3, Qt::AbsoluteSize);
    }

    // The pen is 4 wide and runs 2 pixels inside the edge, so the frame covers exactly the outer 4
    // pixels. A paint area wholly within the inner rect cannot touch it.
    const QRectF inner = boundingRect().adjusted(4, 4, -4, -4);
    if (selected && !inner.contains(v)) {
        // Restoring the painter also removes the clip, which would otherwise stay on for the mark
        // below.
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setClipRect(v);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QBrush(kSelectionColor), 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->drawRect(boundingRect().adjusted(2, 2, -2, -2));
        painter->restore();
    }

    // Tests the target of the shade animation, not its current value. Before an end value is set
    // the empty variant reads as 0 and nothing is drawn.
    if (alphaAnimation.endValue().toInt() > 0) {
        painter->setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(QColor(0, 0, 0, 130));
        painter->setPen(Qt::NoPen);
        const QRectF box(boundingRect().center() - QPointF(25, 25), QSizeF(50, 50));
        painter->drawRoundedRect(box, 3, 3, Qt::AbsoluteSize);
        const QImage mark(GetResourceImagePath(GetAppDir(), "noRecord-32"));
        // Still DestinationOver, so the mark lies behind the half transparent box and shows
        // through it. If the image cannot be loaded, just the box appears.
        if (!mark.isNull()) painter->drawImage(QRectF(box.center() - QPointF(16, 16), QSizeF(32, 32)), mark);
    }
}

// Sees a position before it takes effect; the returned point is the one Qt uses.
QVariant QVideoItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change != QGraphicsItem::ItemPositionChange || !scene()) return QGraphicsObject::itemChange(change, value);
    QRectF n(value.toPointF(), sceneBoundingRect().size());
    // A running move animation may pass outside the grid on its way, so only other moves are held
    // inside.
    if ((flags() & QGraphicsItem::ItemIsMovable) && moveAnimation.state() != QAbstractAnimation::Running) {
        const QRectF g = grid->Geometry();
        if (n.width() > 0 && n.height() > 0 && !g.contains(n)) n = KeepRectInside(n, g);
    }
    geometryChanged = true;
    if (dragging) grid->DropItem(this, n);
    return n.topLeft();
}

// The margin above 1 keeps rounding in the zoom size from counting as zoomed.
bool QVideoItem::Zoomed() { return GetZoom().width() > 1.001; }

// The left button moves the tile, or prepares a drag out of it, while the picture is not zoomed;
// once zoomed it pans like the middle button. A pan ends a running fling first, or the fling would
// go on changing the origin.
void QVideoItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    const bool zoomed = Zoomed();
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton && !zoomed) {
        if (flags() & QGraphicsItem::ItemIsMovable) {
            dragging = true;
            moveAnimation.stop();
            grid->SetActiveItem(this);
        } else if (dragOutMode) {
            pressPos = event->pos();
        }
    }
    if (button != Qt::MiddleButton && !(button == Qt::LeftButton && zoomed)) {
        QGraphicsObject::mousePressEvent(event);
        // Qt's own handler can ignore the press of a tile that is not movable, and an ignored
        // press would bring no move or release events.
        event->accept();
        return;
    }
    const QPointF p = event->pos();
    zoom.originAnimation.stop();
    zoom.origin = p;
    zoom.tracker.Start(p);
    QGraphicsObject::mousePressEvent(event);
    event->accept();
}

void QVideoItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    const bool zoomed = Zoomed();
    const Qt::MouseButtons buttons = event->buttons();
    if ((buttons & Qt::MiddleButton) || ((buttons & Qt::LeftButton) && zoomed)) {
        const QPointF p = event->pos();
        // Pans from the last point to the current one at unchanged zoom size; moving the origin
        // along makes each event add just its own step. Returning before the base handler keeps
        // the tile itself in place.
        SetZoom(Zoom(zoom.origin, p, GetZoom().size()));
        zoom.origin = p;
        zoom.tracker.AddPoint(p);
        return;
    }
    // A small shake of the hand is no drag: a shift of (2, 1) adds up to 3 and is ignored, (2, 2)
    // gives 4 and starts it.
    if ((buttons & Qt::LeftButton) && !zoomed && dragOutMode && (event->pos() - pressPos).manhattanLength() > 3) {
        if (QGuiLayer* layer = Layer()) layer->StartItemDrag(this, event->pos());
    }
    QGraphicsObject::mouseMoveEvent(event);
}

void QVideoItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::MiddleButton || (button == Qt::LeftButton && Zoomed())) {
        zoom.tracker.AddPoint(event->pos());
        const QPointF v = zoom.tracker.Velocity();
        if (std::abs(v.x()) > 1e-12 || std::abs(v.y()) > 1e-12) {
            // The fling carries the origin on by a quarter of the velocity: 400 to the right moves
            // it 100 further.
            zoom.originAnimation.setEndValue(zoom.origin + v * 0.25);
            zoom.originAnimation.start();
        }
    }
    if (flags() & QGraphicsItem::ItemIsMovable) {
        // Cleared before PlaceItem, so position changes made while placing the tile no longer
        // reach DropItem through itemChange.
        dragging = false;
        grid->PlaceItem(this, true);
    }
    QGraphicsObject::mouseReleaseEvent(event);
}

void QVideoItem::wheelEvent(QGraphicsSceneWheelEvent* event) {
    const double f = event->delta() > 0 ? 1.5 : 0.6666666666666666;
    zoom.zoomAnimation.stop();
    // During a fling the origin belongs to its animation and is left alone.
    if (zoom.originAnimation.state() != QAbstractAnimation::Running) zoom.origin = event->pos();
    // Steps build on the target, not on the zoom reached so far, so quick notches add up: from 1
    // two of them give 1.5 and then 2.25 even while the first is still animating. The two factors
    // undo each other, up to rounding.
    QSizeF t = zoom.targetZoom * f;
    t = t.boundedTo(zoom.maximum).expandedTo(zoom.minimum);
    zoom.targetZoom = t;
    zoom.zoomAnimation.setEndValue(t);
    zoom.zoomAnimation.start();
    QGraphicsObject::wheelEvent(event);
}

void QVideoItem::BuildContextMenu() {
    contextMenu = std::make_shared<QMenu>();
    contextMenu->setTitle("QVideoItemContextMenu");
    contextMenu->setFont(QFont("Verdana", 9));
    QFile css(GetResourcesDir(GetAppDir()) + "VideoItem_ContextMenu.css");
    // Without the style sheet file the menu keeps its default look.
    if (css.open(QIODevice::ReadOnly)) contextMenu->setStyleSheet(QString::fromUtf8(css.readAll()));
    auto* captions = new QAction(tr("Captions:"), this);
    captions->setEnabled(false);
    contextMenu->addAction(captions);
    contextMenu->addSeparator();
    noCaptionsAction = new QAction(tr("No caption tracks"), this);
    noCaptionsAction->setEnabled(false);
    contextMenu->addAction(noCaptionsAction);
    contextMenu->setAttribute(Qt::WA_TranslucentBackground);
    contextMenu->setWindowFlags(contextMenu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    for (const std::shared_ptr<render::Title>& title : titleManager->GetTitles(true, render::kTitleSource))
        AddCaptionAction(title->GetName(), title->IsVisible());
}

void QVideoItem::AddCaptionAction(const std::string& name, bool on) {
    if (!contextMenu) return;
    auto* action = new QAction(QString::fromUtf8(name.c_str()), this);
    action->setCheckable(true);
    action->setChecked(on);
    // The name is the key by which the handlers find the title again; the action itself holds no
    // title, which may have gone by then.
    action->setData(QString::fromUtf8(name.c_str()));
    // triggered is sent for a user's choice but not for setChecked, so updating the check marks
    // from the title settings does not come back here as a click.
    connect(action, &QAction::triggered, this, &QVideoItem::onTitleActionTriggered);
    contextMenu->addAction(action);
}

void QVideoItem::ForEachCaptionAction(const std::function<void(QAction*, render::Title&)>& fn) {
    if (!contextMenu) return;
    for (QAction* action : contextMenu->actions()) {
        // Being checkable is what tells caption entries from the heading and the placeholder.
        if (action->isSeparator() || !action->isCheckable()) continue;
        const std::shared_ptr<render::Title> title = titleManager->GetTitle(action->data().toString().toStdString());
        if (title) fn(action, *title);
    }
}

void QVideoItem::onTitleActionTriggered() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) return;
    const std::shared_ptr<render::Title> title = titleManager->GetTitle(action->data().toString().toStdString());
    if (!title) return;
    // Qt has already flipped the check mark when triggered arrives, so this is the new state.
    // Linked titles follow it, but their own links are not followed further.
    const bool on = action->isChecked();
    titleManager->MarkChanged(title->SetVisible(on));
    for (const std::string& linked : title->GetLinkedTitles())
        if (const std::shared_ptr<render::Title> other = titleManager->GetTitle(linked))
            titleManager->MarkChanged(other->SetVisible(on));
}

QRectF QVideoItem::Zoom(const QPointF& from, const QPointF& to, const QSizeF& size) {
    return grid->ChannelManager()->ZoomRectAt(channelIndex, from, to, size);
}

void QVideoItem::SetZoom(const QRectF& rect) {
    grid->ChannelManager()->SetZoomRect(channelIndex, rect);
    // Titles are laid out against the channel's picture rect, so they are read again after each
    // zoom change.
    UpdateTitles();
}

QRectF QVideoItem::GetZoom() { return grid->ChannelManager()->GetZoomRect(channelIndex); }
