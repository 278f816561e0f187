/*
 * Stacks a time field above a date field with a calendar button beside it, and draws an arrow
 * whose image shows whether the panel is active. Focus on a child, or a press on the panel itself,
 * ends up in onFocus, which marks the panel active and signals listeners. SetActive changes the
 * same flag without that signal, so an owner can switch panels without setting off another round.
 * The children get their sizes in the constructor, and resizeEvent places them from those sizes.
 */
#include "gui/timeinputpanel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "gui/skin.h"
#include "gui/timeedit/timeformat.h"

namespace {

QImage LoadArrow(bool right, bool active) {
    const QString name = QStringLiteral("Arrow_%1_%2.png")
                             .arg(right ? QStringLiteral("Right") : QStringLiteral("Left"),
                                  active ? QStringLiteral("Active") : QStringLiteral("Normal"));
    return QImage(GetResourcePath(GetAppDir(), name));
}

}  // namespace

QTimeInputPanel::QTimeInputPanel(QGraphicsScene* scene, bool right)
    : m_imgArrow(LoadArrow(right, false)), m_imgArrowActive(LoadArrow(right, true)), m_bRight(right) {
    time_edit::EditStyle style;
    style.m_textColor = QColor(0, 0, 0, 255);
    LoadImageSet(style.m_background, QStringLiteral("TextArea"));
    LoadImageSet(style.m_focusedBackground, QStringLiteral("TextArea_Focused"));
    // A skin without focused images reuses the normal set, so the field keeps its background when
    // it gains focus.
    if (style.m_focusedBackground.cells.isEmpty()) style.m_focusedBackground = style.m_background;

    style.m_format = time_edit::TimeFormat();
    style.m_mask = time_edit::TimeMask();
    m_pTimeEdit = new time_edit::QCustomEdit(this, style);
    m_pTimeEdit->resize(m_pTimeEdit->FittingSize());

    style.m_format = QCoreApplication::translate("time_edit::QCustomEdit", "dd/MM/yyyy");
    style.m_mask = QCoreApplication::translate("time_edit::QCustomEdit", "99/99/9999;_");
    m_pDateEdit = new time_edit::QCustomEdit(this, style);
    m_pDateEdit->resize(m_pDateEdit->FittingSize());

    m_pSelector = new QTimeSelector(scene, this, QStringLiteral("Calendar"), {m_pTimeEdit, m_pDateEdit});

    // The wider row decides. The extra 18 pixels are 6 outside the arrow, 6 between arrow and
    // fields, and 6 at the far edge: fields of 80 and 90, a selector of 20 and an arrow of 10 give
    // max(80, 116) + 28 = 144.
    const int width = std::max(m_pTimeEdit->width(), m_pDateEdit->width() + m_pSelector->width() + 6) + m_imgArrow.width() + 18;
    setMinimumWidth(width);
    setMaximumWidth(width);
    resize(width, height());

    connect(m_pTimeEdit, SIGNAL(OnFocus()), this, SLOT(onFocus()));
    connect(m_pDateEdit, SIGNAL(OnFocus()), this, SLOT(onFocus()));
    connect(m_pSelector, SIGNAL(OnFocus()), this, SLOT(onFocus()));
}

void QTimeInputPanel::onFocus() {
    if (m_bActive) return;
    // Set before the signal, so a listener that leads back here returns at the check above.
    m_bActive = true;
    m_sigFocused();
    update();
}

void QTimeInputPanel::SetActive(bool active) {
    m_bActive = active;
    update();
}

void QTimeInputPanel::mousePressEvent(QMouseEvent* event) {
    onFocus();
    QBasePanel::mousePressEvent(event);
}

void QTimeInputPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
    const QImage& arrow = m_bActive ? m_imgArrowActive : m_imgArrow;
    if (!arrow.isNull()) painter.drawImage(m_ptArrow, arrow);
}

void QTimeInputPanel::moveEvent(QMoveEvent* event) {
    if (m_pSelector->IsCalendarVisible()) m_pSelector->PlaceCalendar();
    QBasePanel::moveEvent(event);
}

void QTimeInputPanel::resizeEvent(QResizeEvent* event) {
    const int w = width();
    const int h = height();
    const QSize arrow = m_imgArrow.size();
    // The edge the fields line up on: their left edge in the right panel, their right edge in the
    // left one. In a left panel 144 wide with a 10 pixel arrow it is 122, so a 90 pixel date field
    // starts at 32.
    const int baseX = m_bRight ? arrow.width() + 12 : w - arrow.width() - 12;
    m_ptArrow = m_bRight ? QPoint(6, h / 2 - arrow.height() / 2) : QPoint(w - arrow.width() - 6, h / 2 - arrow.height() / 2);
    auto fieldX = [&](const QWidget* field) { return m_bRight ? baseX : baseX - field->width(); };
    m_pTimeEdit->move(fieldX(m_pTimeEdit), h / 2 - m_pTimeEdit->height() - 3);
    m_pDateEdit->move(fieldX(m_pDateEdit), h / 2 + 3);
    const int selectorY = m_pDateEdit->y() + (m_pDateEdit->height() - m_pSelector->height()) / 2;
    const int selectorX = m_bRight ? m_pDateEdit->x() + m_pDateEdit->width() - 1 + 6 : m_pDateEdit->x() - m_pSelector->width() - 6;
    m_pSelector->move(selectorX, selectorY);
    QBasePanel::resizeEvent(event);
}
