/*
 * Sets the inner frame's geometry anew whenever the value or the size changes.
 */
#include "gui/customprogressbar.h"

QCustomProgressBar::QCustomProgressBar(QWidget* parent) : QFrame(parent), m_pBar(new QFrame(this)) {
    setContentsMargins(0, 0, 0, 0);
    LayBar();
}

void QCustomProgressBar::reset() {
    m_nValue = 0;
    LayBar();
}

void QCustomProgressBar::setValue(int value) {
    m_nValue = value;
    LayBar();
}

void QCustomProgressBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayBar();
}

// Multiplying first keeps the integer division from losing the fraction: 200 wide at 25 percent
// gives 50.
void QCustomProgressBar::LayBar() { m_pBar->setGeometry(0, 0, width() * m_nValue / 100, height()); }
