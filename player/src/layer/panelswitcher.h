#pragma once
// The bottom row's pages, one grid layout each; switching slides the old page out to the left
// while the new one comes in from the right.
#include <memory>
#include <vector>

#include <QGraphicsGridLayout>
#include <QGraphicsLayoutItem>
#include <QObject>
#include <QPropertyAnimation>

class QPanelSwitcher : public QObject, public QGraphicsLayoutItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsLayoutItem)
    Q_PROPERTY(double PanelPosition READ PanelPosition WRITE SetPanelPosition)

public:
    QPanelSwitcher();
    ~QPanelSwitcher() override;

    void AddItem(QGraphicsLayoutItem* item, int page, int column);
    void SetPage(int page);
    void ShowPage(int page, bool visible);
    int CurrentPage() const { return m_nCurrent; }
    int PreviousPage() const { return m_nPrevious; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    // The page's layout; null for a page that does not exist.
    QGraphicsGridLayout* Page(int page) const {
        return page >= 0 && page < PageCount() ? m_pages[page].get() : nullptr;
    }

    double PanelPosition() const { return m_dPosition; }
    void SetPanelPosition(double position);
    QPropertyAnimation& Animation() { return m_animation; }

    void setGeometry(const QRectF& rect) override;
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;

public slots:
    void animationFinished();

private:
    std::vector<std::shared_ptr<QGraphicsGridLayout>> m_pages;
    int m_nCurrent = 0;
    int m_nPrevious = 0;
    QPropertyAnimation m_animation;
    double m_dx = -1.0;
    double m_dy = 0.0;
    double m_dPosition = 1.0;
};
