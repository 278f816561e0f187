#include "layer/panelswitcher.h"

#include <QGraphicsItem>

namespace {

constexpr int kSlideMs = 300;

// The horizontal and vertical shift factor of a page at slide position b, folded back into the
// window's range so a page that went out on one side comes in on the other.
double Fold(double b) { return b < -1.0 ? b + 2.0 : b; }

}  // namespace

QPanelSwitcher::QPanelSwitcher() : m_animation(this, "PanelPosition") {
    m_animation.setDuration(kSlideMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setEndValue(1.0);
    connect(&m_animation, SIGNAL(finished()), this, SLOT(animationFinished()));
}

QPanelSwitcher::~QPanelSwitcher() {
    m_animation.stop();
    m_pages.clear();
}

void QPanelSwitcher::AddItem(QGraphicsLayoutItem* item, int page, int column) {
    if (!item || page < 0) return;
    while (static_cast<int>(m_pages.size()) <= page) {
        auto layout = std::make_shared<QGraphicsGridLayout>();
        layout->setSpacing(0);
        m_pages.push_back(std::move(layout));
    }
    m_pages[page]->addItem(item, 0, column, 1, 1, Qt::Alignment());
    ShowPage(page, page == m_nCurrent);
}

void QPanelSwitcher::ShowPage(int page, bool visible) {
    if (page < 0 || page >= static_cast<int>(m_pages.size())) return;
    QGraphicsGridLayout& layout = *m_pages[page];
    for (int i = 0; i < layout.count(); ++i) {
        if (QGraphicsItem* item = layout.itemAt(i)->graphicsItem()) item->setVisible(visible);
    }
}

void QPanelSwitcher::SetPage(int page) {
    if (page == m_nCurrent) return;
    m_animation.stop();
    // A switch in the middle of a slide goes on from where it is, decelerating.
    m_animation.setEasingCurve(m_dPosition != 1.0 ? QEasingCurve::OutQuad : QEasingCurve::InOutQuad);
    m_dPosition = Fold(m_dPosition - 1.0);
    ShowPage(page, true);
    m_nPrevious = m_nCurrent;
    m_nCurrent = page;
    // The row now asks for the new page's size.
    updateGeometry();
    m_animation.setStartValue(m_dPosition);
    m_animation.setEndValue(1.0);
    m_animation.start();
}

void QPanelSwitcher::SetPanelPosition(double position) {
    m_dPosition = position;
    setGeometry(geometry());
}

void QPanelSwitcher::setGeometry(const QRectF& rect) {
    auto place = [&](int page, double b) {
        if (page < 0 || page >= static_cast<int>(m_pages.size())) return;
        const QRectF moved = rect.translated(b * m_dx * rect.width(), b * m_dy * rect.height());
        m_pages[page]->setGeometry(QRectF(moved.toRect()));
    };
    if (m_dPosition != 1.0 && m_nPrevious != m_nCurrent) place(m_nPrevious, Fold(m_dPosition));
    place(m_nCurrent, Fold(m_dPosition - 1.0));
    QGraphicsLayoutItem::setGeometry(rect);
}

QSizeF QPanelSwitcher::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_pages.size())) return QSizeF(0, 0);
    return m_pages[m_nCurrent]->effectiveSizeHint(which, constraint);
}

void QPanelSwitcher::animationFinished() { ShowPage(m_nPrevious, false); }
