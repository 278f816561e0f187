#pragma once
// The masked date and time field: it always holds one local date-time, shows it through a format
// and an input mask, lets the user overtype digits and step the part under the cursor with Up and
// Down, and reports a new value only when editing finishes.
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QLineEdit>
#include <QSize>
#include <QString>

#include "gui/skin.h"
#include "gui/timeedit/timevalidator.h"

namespace time_edit {

// The time format, a blank and the translated "dd/MM/yyyy".
QString DefaultFormat();
// The time mask, a blank and the translated "99/99/9999;_".
QString DefaultMask();

struct EditStyle {
    QColor m_baseColor{0, 0, 0, 0};
    QColor m_textColor{114, 183, 255, 255};
    QColor m_highlightColor{114, 183, 255, 128};
    QColor m_highlightedTextColor{255, 0, 255, 255};
    QString m_format = DefaultFormat();
    QString m_mask = DefaultMask();
    ImageSet m_background;
    ImageSet m_focusedBackground;
};

class QCustomEdit : public QLineEdit {
    Q_OBJECT

public:
    QCustomEdit(QWidget* parent, const EditStyle& style);

    QSize FittingSize() const;
    const QDateTime& DateTime() const { return m_time; }
    bool IsEditing() const { return m_bEditing; }
    const QTimeValidator& Validator() const { return m_validator; }
    const QString& Format() const { return m_format; }

signals:
    // The new value, before the field takes it; receivers may change it.
    void DateTimeChanged(QDateTime& time);
    void OnFocus();

public slots:
    void SetDate(QDate date);
    // offset: seconds east of UTC the text is shown at; 0 shows local time.
    void SetDateTime(QDateTime time, int offset = 0);

private slots:
    void onTextEdited(QString text);
    void onEditingFinished();
    void onCursorPositionChanged(int oldPos, int newPos);
    void onSelectionChanged();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Apply(const QDateTime& time, int offset);
    void KeepCursorInside();

    QTimeValidator m_validator;
    QDateTime m_time;
    int m_nBlinkTimer = 0;
    bool m_bEditing = false;
    QColor m_baseColor;
    QColor m_textColor;
    QColor m_highlightColor;
    QColor m_highlightedTextColor;
    QString m_format;
    QString m_mask;
    ImageSet m_background;
    ImageSet m_focusedBackground;
};

}  // namespace time_edit
