#pragma once
// The archive time line: the recorded intervals laid end to end, each followed by a gap marker of
// fixed pixel width, so hours without video take no room. The time under the centre marker is the
// current position. The user drags (with a fling), clicks, zooms with the wheel and jumps with the
// skin buttons; the players controller hears it through the signals of ITimeLineControl.
#include <array>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPropertyAnimation>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "gui/dragpaint.h"
#include "player/src/panels/itimelinecontrol.h"
#include "player/src/video/interval.h"

class QCustomButton;
class QPainter;

struct TimeLineStyle {
    bool framed = false;
    bool gapButtons = false;
    // Vertical shift of the bars and gap markers, positive down.
    int32_t barOffset = 0;
    QColor tickLabelColor;
    bool durations = false;
    QString tickFormat;
    QString boundFormat;
    std::string skinPrefix;
};

class QTimeLineControl : public QWidget, public ITimeLineControl {
    Q_OBJECT
    Q_PROPERTY(double moveAnimationPos READ moveAnimationPos WRITE setMoveAnimationPos)
    Q_PROPERTY(double zoomAnimationPos READ zoomAnimationPos WRITE setZoomAnimationPos)

public:
    // ticks: the clock of the drag speed and of the fling pause.
    explicit QTimeLineControl(const TimeLineStyle& style,
                              std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System());
    ~QTimeLineControl() override;

    void SetIntervals(std::shared_ptr<utils::TimeConverter> converter) override;
    void ClearIntervals() override;
    void SetPosition(int64_t time) override;
    void SetSelectionMode(ECutSelectionMode mode) override;
    void SetSelectionStart(int64_t time) override;
    void SetSelectionEnd(int64_t time) override;
    void ClearSelection() override;

    QRectF LineRect() const;
    // Pixels from the left end of the first interval; 0 without intervals.
    double OffsetOf(int64_t time) const;
    // Never outside [begin time, end time]; the begin time while the line has no width.
    int64_t TimeAt(double x) const;
    // Between the whole play time and three seconds across the line; the current zoom while the
    // line has no width.
    double ClampZoom(double zoom) const;
    void SetOffset(double x);
    void AnimateTo(double x);
    // The image names after the skin prefix: gap markers from seconds to days, the frame and its
    // shadows, and the scale marks from small to big.
    static constexpr std::array<const char*, 4> HoleImageNames{"hole_sec", "hole_min", "hole_hour", "hole_day"};
    static constexpr std::array<const char*, 5> BackgroundImageNames{"Background_Left", "Background_Center",
                                                                     "Background_Right", "Shadow_Left", "Shadow_Right"};
    static constexpr std::array<const char*, 3> ScaleMarkImageNames{"riska_small", "riska_medium", "riska_big"};

    // The marker of the gap after interval i: "hole_sec", "hole_min", "hole_hour" or "hole_day".
    static const char* GapImageName(int64_t gapMs);
    const QImage& GapImage(std::size_t i) const;
    // The intervals as drawn: ordered, not overlapping, no negative length.
    const filters::Intervals& Intervals() const { return m_intervals; }

    double moveAnimationPos() const { return 0; }
    void setMoveAnimationPos(double x);
    double zoomAnimationPos() const { return 0; }
    void setZoomAnimationPos(double zoom);

    QString FormatTime(int64_t time, const std::locale& locale, const QFont& font, QSizeF* size) const;
    QString FormatDuration(int64_t ms, QSizeF* size) const;

    TimeLineStyle m_style;
    QImage m_back, m_centerMarker, m_delimiter;
    QImage m_frameLeft, m_frameCenter, m_frameRight, m_shadowLeft, m_shadowRight;
    QImage m_bar, m_holeSec, m_holeMin, m_holeHour, m_holeDay;
    QImage m_tickSmall, m_tickMedium, m_tickBig, m_selection;
    QCustomButton* m_pGapBack = nullptr;
    QCustomButton* m_pGapForward = nullptr;
    QCustomButton* m_pRewindLeft = nullptr;
    QCustomButton* m_pRewindRight = nullptr;

    QPoint m_pressPoint{0, 0};
    double m_dPressOffset = 0;
    bool m_bPressInLine = false;
    bool m_bDragging = false;
    double m_dZoom = 0.0625;
    double m_dScale = 0.2;
    int64_t m_nEndTime = 0;
    int64_t m_nBeginTime = 0;
    double m_dOffset = 0;
    QFont m_durationFont, m_boundFont, m_tickFont;
    VelocityTracker m_tracker;
    std::locale m_tickLocale, m_boundLocale;
    ECutSelectionMode m_eSelectionMode = CUT_SELECTION_NONE;
    int64_t m_nSelectionStart = 0;
    int64_t m_nSelectionEnd = 0;
    std::optional<uint32_t> m_lastMove;
    QPropertyAnimation m_moveAnimation;
    int m_nFlingPause = 100;
    QPropertyAnimation m_zoomAnimation;
    std::shared_ptr<utils::TimeConverter> m_pConverter;

private slots:
    void moveAnimationFinished();
    void nextInterval();
    void prevInterval();
    void goBegin();
    void goEnd();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool HasIntervals() const;
    double PixelsPerMs() const { return m_dScale * m_dZoom; }
    double BarWidth(std::size_t i) const;
    double GapWidth(std::size_t i) const { return GapImage(i).width(); }
    void PaintIntervals(QPainter& painter, const QRectF& line);
    void PaintTicks(QPainter& painter, std::size_t i, const QRectF& bar, const QRectF& line);
    void PaintDurations(QPainter& painter);
    // FormatTime of a tick (tick true) or bound label, remembered: a moving view paints the same
    // labels again and again.
    const std::pair<QString, QSizeF>& Label(int64_t time, bool tick);

    std::shared_ptr<linuxhost::Ticks> m_ticks;
    filters::Intervals m_intervals;
    QHash<int64_t, std::pair<QString, QSizeF>> m_tickLabels, m_boundLabels;
};
