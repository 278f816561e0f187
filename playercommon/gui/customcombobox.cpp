/*
 * Paints the box from one picture set per state for the background and one for the icon, and
 * leaves the drawing to the widget style when there is no background. showPopup and hidePopup keep
 * the open flag that StateOf reads, so the pressed look lasts while the list is up. TextRect gives
 * paintEvent the area left for the text.
 */
#include "gui/customcombobox.h"

#include <QAbstractItemView>
#include <QFile>
#include <QPainter>
#include <QStylePainter>

#include "gui/skin.h"

QCustomComboBox::QCustomComboBox(QWidget* parent, bool popupAbove, bool skinned)
    : QComboBox(parent), m_bPopupAbove(popupAbove) {
    QFont face = font();
    face.setStyleStrategy(QFont::PreferAntialias);
    setFont(face);
    setObjectName(QStringLiteral("CameraComboBox"));
    // A sheet that cannot be opened leaves the box with an empty style sheet.
    QFile sheet(GetResourcePath(GetAppDir(), QStringLiteral("CameraSelector.qss")));
    setStyleSheet(sheet.open(QIODevice::ReadOnly) ? QString::fromUtf8(sheet.readAll()) : QString());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Deprecated in Qt 5.15, but it is the policy this box has always had.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    setFixedSize(kWidth, kHeight);
    view()->setTextElideMode(Qt::ElideRight);
    if (skinned) m_background = LoadStateImageSets(QStringLiteral("Combobox"));
}

// The base class has to open the list first, because the move starts from the place and height it
// gave the list. With the list directly under a 30 pixel box at y 430 and 200 high, opening above
// gives 430 - 30 - 200 = 200, so it ends at 400, the top of the box.
void QCustomComboBox::showPopup() {
    m_bPopupOpen = true;
    QComboBox::showPopup();
    QWidget* popup = view()->window();
    // A view without a window of its own must not move the window that holds the box.
    if (!popup || popup == window()) return;
    QPoint at = popup->pos();
    if (m_bPopupAbove)
        at.setY(at.y() - height() - popup->height());
    else
        at.setY(at.y() + 2);
    popup->move(at);
}

void QCustomComboBox::hidePopup() {
    m_bPopupOpen = false;
    QComboBox::hidePopup();
}

// The order of the tests is the priority: a disabled box looks normal even under the mouse, and an
// open list wins over hover.
const ImageSet& QCustomComboBox::StateOf(const StateImageSets& sets) const {
    if (!isEnabled()) return sets.normal;
    if (m_bPopupOpen) return sets.pressed;
    if (hasFocus() || underMouse()) return sets.hover;
    return sets.normal;
}

// In a 185 x 30 box the text is 163 wide, or 143 when the icon of the current state takes 20 more
// on the left.
QRect QCustomComboBox::TextRect() const {
    const bool icon = !StateOf(m_icons).cells.isEmpty();
    return rect().adjusted(icon ? 27 : 7, 7, -15, -7);
}

void QCustomComboBox::paintEvent(QPaintEvent*) {
    const ImageSet& background = StateOf(m_background);
    if (background.cells.isEmpty()) {
        // As QComboBox paints itself, but a long name is cut with an ellipsis, as in the list.
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // The label is drawn from the option, so shortening the text there leaves the item itself
        // unchanged.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return;
    }
    QPainter painter(this);
    DrawImageSet(background, painter, QRectF(rect()));
    const ImageSet& icon = StateOf(m_icons);
    if (!icon.cells.isEmpty()) DrawImageSet(icon, painter, QRectF(rect().adjusted(7, 7, 0, 0)));
    const QRect text = TextRect();
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(currentText(), Qt::ElideRight, text.width()));
}
