/*
 * Both widgets request focus before the base class handles the press, selection and cursor
 * included.
 */
#include "gui/focuswidgets.h"

void QCustomLineEdit::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QLineEdit::mousePressEvent(event);
}

void QCustomListWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QListWidget::mousePressEvent(event);
}
