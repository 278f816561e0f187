/*
 * Draws a push button from skin images and reports hovering and dragging. State derives the look
 * from Qt's button state together with m_bHovered and m_pressPoint, which the event handlers and
 * the IButton calls maintain. Update hands that look to m_images, whose OnUpdate signal asks for a
 * repaint, and paintEvent sets it again, so changes that bypass the handlers are drawn too.
 */
#include "gui/custombutton.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

QCustomButton::QCustomButton(const QString& name, QWidget* parent, const QString& secondName)
    : QPushButton(parent), m_bHasCheckedGroup(!secondName.isEmpty()) {
    m_images.AddStates(name);
    if (m_bHasCheckedGroup) m_images.AddStates(secondName);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_NoSystemBackground);
    setCheckable(m_bHasCheckedGroup);

    const ImageSet& normal = m_images.m_groups[0][MultiStateImage::kNormal];
    const QSize size = normal.FixedSize();
    resize(size);
    setMinimumSize(size);
    bool stretchColumn = false, stretchRow = false;
    for (const auto& s : normal.columns) stretchColumn = stretchColumn || s.stretch;
    for (const auto& s : normal.rows) stretchRow = stretchRow || s.stretch;
    // A picture with a stretch column may grow in width; without one the width is locked to the
    // fixed size, and likewise for rows.
    if (!stretchColumn) setMaximumWidth(size.width());
    if (!stretchRow) setMaximumHeight(size.height());

    ImageSet mask;
    LoadImageSet(mask, QStringLiteral("%1_%2").arg(name, QStringLiteral("mask")));
    if (!mask.cells.isEmpty() && !mask.cells.first().isNull()) setMask(QPixmap::fromImage(mask.cells.first()).mask());

    m_bFade = true;
    connect(&m_images, &MultiStateImage::OnUpdate, this, qOverload<>(&QWidget::update));
}

int QCustomButton::State() const {
    if (!isEnabled()) return MultiStateImage::kNormal;
    // An m_pressPoint of (0, 0) stands for no press. Being checked gives the pressed look only
    // without a second image group, since otherwise paintEvent switches to that group.
    if (isDown() || m_pressPoint != QPoint(0, 0) || (isChecked() && !m_bHasCheckedGroup))
        return MultiStateImage::kPressed;
    if (hasFocus() || underMouse() || m_bHovered) return MultiStateImage::kHover;
    return MultiStateImage::kNormal;
}

void QCustomButton::Update() { m_images.SetState(State(), Opacity(), m_bFade); }

void QCustomButton::Hover() {
    m_bHovered = true;
    emit Hovered();
    Update();
    raise();
}

void QCustomButton::Leave() {
    m_bHovered = false;
    emit Leaved();
    // Both press marks go before Update, or State would still report pressed.
    setDown(false);
    m_pressPoint = QPoint(0, 0);
    Update();
}

void QCustomButton::Press() { emit pressed(); }

void QCustomButton::enterEvent(QEvent* event) {
    static_cast<IButton*>(this)->Hover();
    QPushButton::enterEvent(event);
}

void QCustomButton::leaveEvent(QEvent* event) {
    static_cast<IButton*>(this)->Leave();
    QPushButton::leaveEvent(event);
}

void QCustomButton::mousePressEvent(QMouseEvent* event) {
    // Recorded before the base handler, which emits pressed, so slots already see the press.
    if (event->button() == Qt::LeftButton) m_pressPoint = event->pos();
    QAbstractButton::mousePressEvent(event);
    // The base ignores buttons other than the left; accepting keeps those events from the parent.
    event->accept();
}

void QCustomButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) m_pressPoint = QPoint(0, 0);
    event->accept();
    Update();
}

void QCustomButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    // The offset from the press, not from the previous move.
    if (m_pressPoint != QPoint(0, 0) && event->pos() != m_pressPoint) emit Dragged(event->pos() - m_pressPoint);
}

void QCustomButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    setDown(false);
    m_pressPoint = QPoint(0, 0);
    // Shown again, the button starts from its real state at full opacity instead of fading in
    // from a stale one.
    m_images.SetState(MultiStateImage::kNormal, 0.0, false);
    clearFocus();
}

void QCustomButton::paintEvent(QPaintEvent* event) {
    const int group = isChecked() && m_bHasCheckedGroup ? 1 : 0;
    if (group != m_images.m_nGroup) {
        // Stored before the signal: the repaint that the signal asks for then finds the groups
        // equal and does not ask again.
        m_images.m_nGroup = group;
        emit m_images.OnUpdate();
    }
    m_images.SetState(State(), Opacity(), false);
    QPainter painter(this);
    if (event->rect() != rect()) painter.setClipRect(event->rect());
    m_images.Render(painter, QRectF(rect()));
}

StateImageSets LoadStateImageSets(const QString& name) {
    StateImageSets sets;
    // Without this test an empty name would look for images called _normal and so on.
    if (name.isEmpty()) return sets;
    const QString format = QStringLiteral("%1_%2");
    LoadImageSet(sets.normal, format.arg(name, QStringLiteral("normal")));
    LoadImageSet(sets.pressed, format.arg(name, QStringLiteral("pressed")));
    LoadImageSet(sets.hover, format.arg(name, QStringLiteral("hover")));
    LoadImageSet(sets.mask, format.arg(name, QStringLiteral("mask")));
    return sets;
}
