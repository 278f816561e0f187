#pragma once
// One end of the export period: a time field, a date field, the calendar button and an arrow
// that marks the panel the players controller keeps following the play position.
#include <QImage>
#include <QPoint>

#include <boost/signals2/signal.hpp>

#include "gui/basepanel.h"
#include "gui/timeedit/customedit.h"
#include "gui/timeselector.h"

class QGraphicsScene;

class QTimeInputPanel : public QBasePanel {
    Q_OBJECT

public:
    // right: the "to" panel, arrow on the left and fields left-aligned behind it.
    QTimeInputPanel(QGraphicsScene* scene, bool right);

    void SetActive(bool active);
    bool IsActive() const { return m_bActive; }
    const QPoint& ArrowPosition() const { return m_ptArrow; }
    const QImage& ArrowImage() const { return m_imgArrow; }

    boost::signals2::signal<void()> m_sigFocused;
    time_edit::QCustomEdit* m_pTimeEdit = nullptr;
    time_edit::QCustomEdit* m_pDateEdit = nullptr;
    QTimeSelector* m_pSelector = nullptr;

private slots:
    void onFocus();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_imgArrow;
    QImage m_imgArrowActive;
    QPoint m_ptArrow{0, 0};
    bool m_bRight = false;
    bool m_bActive = false;
};
