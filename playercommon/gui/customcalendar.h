#pragma once
// The calendar popup of the time selector: week rows that scroll continuously, vertically within
// a year and sideways from one year's page to the next. Recorded days are bright, the month and
// year under the middle of the view opaque, the rest fades. The grid follows a drag, flings on
// release, steps on the wheel, and a click selects the recorded day nearest to the one clicked.
#include <vector>

#include <QDate>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include "gui/dragpaint.h"
#include "gui/speedbasedanimation.h"

class QPainter;

// first ... first + span, in Julian days; span 0 is one day.
struct DayRun {
    int first = 0;
    int span = 0;

    int End() const { return first + span; }
    bool operator==(const DayRun&) const = default;
};

// A year's page: row r starts on m_nMonday + 7 r, the Monday of the week holding 1 January.
struct YearRow {
    int m_nYear = 0;
    int m_nMonday = 0;
};

class QCustomCalendar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double Week READ Week WRITE SetWeek)
    Q_PROPERTY(double Year READ Year WRITE SetYear)

public:
    static constexpr int kCellWidth = 28;
    static constexpr int kCellHeight = 20;
    static constexpr int kGridLeft = kCellWidth + 45;
    static constexpr int kGridTop = 2 * kCellHeight + 10;
    static constexpr int kGridWidth = 7 * kCellWidth;
    static constexpr int kGridHeight = 7 * kCellHeight;
    static constexpr double kMaxRowSpeed = 30;
    static constexpr double kMaxPageSpeed = 3.4;

    QCustomCalendar();

    // Empty runs make today the only recorded day; a day is always selected and reported after.
    void SetDays(const std::vector<DayRun>& runs, int day);
    void SelectDay(int day, bool scroll);
    int NearestRecordedDay(int day) const;
    bool IsRecorded(int day) const;
    // The Julian day under point, 0 outside the grid or the known years.
    int HitTest(const QPoint& point) const;

    double Week() const { return m_dWeek; }
    double Year() const { return m_dYear; }
    void SetWeek(double week) { SetScroll(m_dYear, week); }
    void SetYear(double year) { SetScroll(year, m_dWeek); }
    void SetScroll(double year, double week);
    double Month() const { return m_dMonth; }
    double MonthCenter(double year, int month) const;
    double MonthAt(double year, double week) const;
    void ScrollTo(int year, int month, double speedX, double speedY);
    void FlingTo(double year, double speedX, double week, double speedY);

    static int FirstMonday(int year);
    int FirstYear() const { return m_years.empty() ? 0 : m_years.front().m_nYear; }
    int LastYear() const { return m_years.empty() ? 0 : m_years.back().m_nYear; }
    int SelectedDay() const { return m_nSelectedDay; }
    int HoverDay() const { return m_nHoverDay; }
    const std::vector<DayRun>& Days() const { return m_days; }
    bool IsSelecting() const { return m_bSelecting; }

    QSpeedBasedAnimation m_weekAnimation;
    QSpeedBasedAnimation m_yearAnimation;
    VelocityTracker m_tracker;

signals:
    void DateSelected(QDate date);

public slots:
    void DateChanged(QDate& date);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct StripItem {
        int x = 0;
        int alpha = 64;
        QString text;
    };

    void LoadNames();
    double CentreYear() const;
    double YearWeight(int year) const;
    double MonthWeight(int month) const;
    const YearRow* RowOf(int year) const;
    void MonthBand(int year, int month, double& top, double& bottom) const;
    void PaintYearStrip(QPainter& painter);
    void PaintWeekdayHeader(QPainter& painter);
    void PaintDays(QPainter& painter);
    void PaintMonthStrip(QPainter& painter);
    void PaintWeekNumbers(QPainter& painter);
    void PaintDay(QPainter& painter, int year, int month, int column, int day, int julianDay, const QRect& rect);
    static void PaintCell(QPainter& painter, const QRect& rect, const QColor& text, const QColor& background, int alpha,
                          const QString& label);
    static void PaintStrip(QPainter& painter, const QRect& band, const std::vector<StripItem>& items);

    double m_dWeek = 0;
    double m_dYear = 0;
    double m_dMonth = 0;
    QPoint m_ptLast;
    bool m_bDragging = false;
    std::vector<YearRow> m_years;
    int m_nHoverDay = 0;
    int m_nSelectedDay = 0;
    bool m_bSelecting = false;
    std::vector<DayRun> m_days;
    QStringList m_monthNames;
    QStringList m_dayNames;
};

// The alpha of a closeness weight w in 0 ... 1: 64 + floor(191 w + 0.5).
int CalendarAlpha(double weight);
