/*
 * A line edit whose text mirrors one stored date-time. Values set by the program and values
 * finished by the user both end in Apply, which announces the value, stores it and rewrites the
 * text. m_bEditing separates the two: from the first edit until editing finishes, program values
 * are dropped so that they cannot overwrite what is being typed. The validator, built from the
 * same format as the text, steps parts and turns the finished text back into a date-time.
 */
#include "gui/timeedit/customedit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimerEvent>

#include "gui/timeedit/localtime.h"
#include "gui/timeedit/timeformat.h"

namespace time_edit {

QString DefaultFormat() {
    return TimeFormat() + QLatin1Char(' ') + QCoreApplication::translate("time_edit::QCustomEdit", "dd/MM/yyyy");
}

QString DefaultMask() {
    return TimeMask() + QLatin1Char(' ') + QCoreApplication::translate("time_edit::QCustomEdit", "99/99/9999;_");
}

QCustomEdit::QCustomEdit(QWidget* parent, const EditStyle& style)
    : QLineEdit(parent),
      m_validator(style.m_format),
      m_baseColor(style.m_baseColor),
      m_textColor(style.m_textColor),
      m_highlightColor(style.m_highlightColor),
      m_highlightedTextColor(style.m_highlightedTextColor),
      m_format(style.m_format),
      m_mask(style.m_mask),
      m_background(style.m_background),
      m_focusedBackground(style.m_focusedBackground) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFrame(false);
    QPalette colours = palette();
    colours.setColor(QPalette::All, QPalette::Base, m_baseColor);
    colours.setColor(QPalette::All, QPalette::Highlight, m_highlightColor);
    colours.setColor(QPalette::All, QPalette::Text, m_textColor);
    colours.setColor(QPalette::All, QPalette::HighlightedText, m_highlightedTextColor);
    setPalette(colours);
    setInputMask(m_mask);
    setValidator(&m_validator);
    connect(this, SIGNAL(textEdited(const QString&)), this, SLOT(onTextEdited(QString)));
    connect(this, SIGNAL(editingFinished()), this, SLOT(onEditingFinished()));
    connect(this, SIGNAL(cursorPositionChanged(int, int)), this, SLOT(onCursorPositionChanged(int, int)));
    connect(this, SIGNAL(selectionChanged()), this, SLOT(onSelectionChanged()));
    // m_time is still null, so the current time counts as new and fills the text. The mask and
    // validator are already in place, and no outside receiver can be connected yet.
    Apply(QDateTime::currentDateTime(), 0);
    QFont face(QStringLiteral("Verdana"), 10);
    face.setStyleStrategy(QFont::PreferAntialias);
    setFont(face);
    // FixedSize adds up the borders of both sides, so half of it is one side: left and right
    // columns of 10 and 12 pixels give a margin of 11. This keeps the text off the borders.
    if (!m_background.cells.isEmpty()) {
        const QSize fixed = m_background.FixedSize();
        const int x = qRound(fixed.width() / 2.0);
        const int y = qRound(fixed.height() / 2.0);
        setTextMargins(x, y, x, y);
    }
}

// Measures the format string as if it were the text, with the font and margins in force at the
// time of the call.
QSize QCustomEdit::FittingSize() const {
    const QMargins margins = textMargins();
    const QFontMetrics metrics(font());
    return QSize(margins.left() + margins.right() + metrics.horizontalAdvance(m_format) + 2,
                 margins.top() + margins.bottom() + metrics.height() + 4);
}

void QCustomEdit::SetDate(QDate date) {
    if (m_bEditing) return;
    // Keeps the time of day and changes the date.
    Apply(LocalDateTime(date, m_time.time()), 0);
}

void QCustomEdit::SetDateTime(QDateTime time, int offset) {
    if (m_bEditing) return;
    Apply(time, offset);
}

void QCustomEdit::Apply(const QDateTime& time, int offset) {
    if (time == m_time) return;
    QDateTime copy = time;
    // Until the signal returns, DateTime() still gives the old value. Receivers get a reference to
    // the copy, and what they leave in it is what gets stored and shown.
    emit DateTimeChanged(copy);
    m_time = copy;
    // setText moves the cursor to the end, so its place is saved and put back. setText does not
    // emit textEdited either, so an update from here does not count as editing.
    const int cursor = cursorPosition();
    const QDateTime shown = offset != 0 ? m_time.toOffsetFromUtc(offset) : m_time;
    setText(TextLocale().toString(shown, m_format));
    setCursorPosition(cursor);
}

void QCustomEdit::onTextEdited(QString) { m_bEditing = true; }

void QCustomEdit::onEditingFinished() {
    // Finishing without an edit changes nothing, for example when the focus leaves an untouched
    // field.
    if (!m_bEditing) return;
    // Cleared before Apply, so that receivers of DateTimeChanged already see the field as no
    // longer being edited.
    m_bEditing = false;
    Apply(m_validator.DateTimeFromText(displayText(), m_time), 0);
}

void QCustomEdit::KeepCursorInside() {
    const int end = displayText().size();
    // Behind the last character there is no part to overtype or step. In a text of 19 characters
    // position 19 becomes 18. The move triggers this check again through cursorPositionChanged,
    // but 18 is inside, so it ends there. A selection is left alone, because setting the cursor
    // would drop it.
    if (!hasSelectedText() && end > 0 && cursorPosition() >= end) setCursorPosition(end - 1);
}

void QCustomEdit::onCursorPositionChanged(int, int) { KeepCursorInside(); }

void QCustomEdit::onSelectionChanged() { KeepCursorInside(); }

void QCustomEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Swallowed, so that these keys cannot blank out positions: digits are replaced by
        // overtyping.
        event->accept();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int cursor = cursorPosition();
        QString text = displayText();
        m_validator.StepSection(text, cursor, event->key() == Qt::Key_Up ? 1 : -1);
        setText(text);
        setCursorPosition(cursor);
        // setText does not emit textEdited, so the flag is set by hand; without it
        // onEditingFinished would ignore the stepped value.
        m_bEditing = true;
        event->accept();
        return;
    }
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void QCustomEdit::mousePressEvent(QMouseEvent* event) {
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    QLineEdit::mousePressEvent(event);
}

void QCustomEdit::focusInEvent(QFocusEvent* event) {
    // In a graphics proxy the line edit's own blinking would not repaint the field.
    if (m_nBlinkTimer == 0) m_nBlinkTimer = startTimer(100, Qt::CoarseTimer);
    QLineEdit::focusInEvent(event);
    emit OnFocus();
}

void QCustomEdit::focusOutEvent(QFocusEvent* event) {
    if (m_nBlinkTimer != 0) killTimer(m_nBlinkTimer);
    m_nBlinkTimer = 0;
    QLineEdit::focusOutEvent(event);
}

void QCustomEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nBlinkTimer) {
        update();
        return;
    }
    QLineEdit::timerEvent(event);
}

void QCustomEdit::paintEvent(QPaintEvent* event) {
    if (!m_background.cells.isEmpty()) {
        // The block ends this painter before the line edit opens its own on the same widget. The
        // background has to come first, since the text is painted over it.
        QPainter painter(this);
        DrawImageSet(hasFocus() ? m_focusedBackground : m_background, painter, QRectF(rect()));
    }
    QLineEdit::paintEvent(event);
}

}  // namespace time_edit
