#pragma once
// A skinned list that shows three rows, one above the other, and turns like a drum: dragged (with
// a fling), wheeled, clicked or rolled by slot; every movement snaps an item into the centre row,
// which becomes the current one. The items come from an IRollBoxList; task rows of an extended
// list carry a progress bar, a done mark, a delete button and optionally a settings button.
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPropertyAnimation>
#include <QRectF>
#include <QWidget>

#include "gui/custombutton.h"
#include "gui/dragpaint.h"
#include "gui/rollboxlist.h"
#include "gui/skin.h"

class QPainter;

class QRollBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double guiposition READ Position WRITE SetPosition)
    Q_PROPERTY(double moveAnimationPos READ Position WRITE SetPosition)
    Q_PROPERTY(double itemScrollPosition READ CaptionOffset WRITE SetCaptionOffset)

public:
    // ticks: the clock of the drag speed.
    explicit QRollBox(boost::shared_ptr<IRollBoxList> list,
                      std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System());
    ~QRollBox() override;

    // -1 for an empty list.
    int CurrentIndex() const;
    void SelectItem(int index, bool animated);
    double ItemPosition(int index) const;
    void ScrollTo(double position, bool animated);
    QRectF ItemRect(int index) const;
    QRectF TextRect(int index) const;
    QRectF DeleteButtonRect(const QRectF& row) const;
    QRectF SettingsButtonRect(const QRectF& row) const;
    int IndexAt(double y) const;
    void ConnectList();
    void OnListChanged();

    // The skin's three rows, the pitch of one row, the top of the centre row.
    int NaturalHeight() const;
    int RowPitch() const { return NaturalHeight() / 3; }
    int CenterRowTop() const { return (height() - RowPitch()) / 2; }

    double Position() const { return m_dScroll; }
    void SetPosition(double position);
    double CaptionOffset() const { return m_dCaptionOffset; }
    void SetCaptionOffset(double offset);

    boost::signals2::signal<void(int)> ItemSelected;
    boost::signals2::signal<void(int)> ItemSettingsRequested;
    boost::shared_ptr<IRollBoxList> list;
    bool settingsButtonVisible = false;
    QPropertyAnimation m_moveAnimation;
    QPropertyAnimation m_captionAnimation;
    QPoint m_pressPoint{0, 0};
    QPoint m_hoverPoint{0, 0};
    double m_dScrollAtPress = 0;
    QFont m_font;
    double m_dScroll = 0;
    ImageSet m_back, m_shadow, m_marker;
    QImage m_checked, m_progress;
    StateImageSets m_deleteButton, m_settingsButton;
    int m_nCurrent = 0;
    int m_nLastEmitted = -1;
    VelocityTracker m_tracker;
    double m_dCaptionOffset = 0;

private slots:
    void rollUp();
    void rollDown();
    void moveAnimationFinished();
    void scrollAnimationFinished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintItems(QPainter& painter);
    void PaintItemControls(QPainter& painter, int i, const QRectF& row);
    const ImageSet& ButtonLook(const StateImageSets& sets, const QRectF& button) const;

    bool m_bListChangedSincePress = false;
    boost::signals2::scoped_connection m_updated, m_changed;
};
