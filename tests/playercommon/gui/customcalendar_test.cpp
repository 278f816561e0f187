// The calendar: its geometry, the recorded day a click or a typed day comes to, hover, the
// fling caps and snap, the wheel, and the week numbers. Golden values are worked out by hand from
// the calendar of 2024 (1 January a Monday, a leap year).
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "gui/customcalendar.h"
#include "manual_ticks.h"
#include "skin_fixture.h"

namespace {

int Day(int y, int m, int d) { return static_cast<int>(QDate(y, m, d).toJulianDay()); }

// Recorded: 4 ... 8 March and 18 ... 29 March 2024.
std::vector<DayRun> MarchRuns() { return {{Day(2024, 3, 4), 4}, {Day(2024, 3, 18), 11}}; }

// The centre of the cell of grid row `row` (0 at the top) and column `column` at rest on a
// whole week position.
QPoint CellCentre(int row, int column) { return QPoint(73 + 28 * column + 14, 50 + 20 * row + 10); }

void Mouse(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

class Calendar : public ::testing::Test {
protected:
    void SetUp() override {
        SkinApp();
        calendar = std::make_unique<QCustomCalendar>();
        QObject::connect(calendar.get(), &QCustomCalendar::DateSelected, [this](QDate date) { reported.push_back(date); });
        calendar->SetDays(MarchRuns(), Day(2024, 3, 4));
        reported.clear();
    }

    std::unique_ptr<QCustomCalendar> calendar;
    std::vector<QDate> reported;
};

TEST_F(Calendar, GeometryIsFixed) {
    EXPECT_EQ(calendar->size(), QSize(270, 191));
    EXPECT_EQ(QCustomCalendar::kGridLeft, 73);
    EXPECT_EQ(QCustomCalendar::kGridTop, 50);
    EXPECT_EQ(QCustomCalendar::kCellWidth, 28);
    EXPECT_EQ(QCustomCalendar::kCellHeight, 20);
    EXPECT_TRUE(calendar->testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_TRUE(calendar->hasMouseTracking());
    EXPECT_EQ(calendar->font().family(), QStringLiteral("Verdana"));
    EXPECT_EQ(calendar->font().pointSize(), 8);
}

TEST_F(Calendar, SelectedMonthIsCentredOnItsYearPage) {
    // March 2024 covers rows 8 (1 March, a Friday) to 12; its centre row is 10.5, so week 7.
    EXPECT_EQ(calendar->SelectedDay(), Day(2024, 3, 4));
    EXPECT_DOUBLE_EQ(calendar->Year(), 2024);
    EXPECT_DOUBLE_EQ(calendar->Week(), 7);
    EXPECT_DOUBLE_EQ(calendar->Month(), 3);
    EXPECT_EQ(calendar->FirstYear(), 2022);
    EXPECT_EQ(calendar->LastYear(), 2026);
}

TEST_F(Calendar, HitTestFollowsTheGrid) {
    // Row 7 of 2024 starts on Monday 19 February.
    EXPECT_EQ(calendar->HitTest(CellCentre(0, 0)), Day(2024, 2, 19));
    EXPECT_EQ(calendar->HitTest(CellCentre(4, 2)), Day(2024, 3, 20));
    EXPECT_EQ(calendar->HitTest(CellCentre(6, 6)), Day(2024, 4, 7));
    EXPECT_EQ(calendar->HitTest(QPoint(73, 50)), Day(2024, 2, 19));
    EXPECT_EQ(calendar->HitTest(QPoint(268, 189)), Day(2024, 4, 7));
    EXPECT_EQ(calendar->HitTest(QPoint(72, 100)), 0);
    EXPECT_EQ(calendar->HitTest(QPoint(100, 49)), 0);
    EXPECT_EQ(calendar->HitTest(QPoint(269, 100)), 0);
    EXPECT_EQ(calendar->HitTest(QPoint(100, 190)), 0);
    // Half a row down and half a page on: the next page's columns come in from the right.
    calendar->SetScroll(2024.5, 7.5);
    EXPECT_EQ(calendar->HitTest(QPoint(73, 50)), Day(2024, 2, 22));   // column 3, row 7
    EXPECT_EQ(calendar->HitTest(QPoint(73, 60)), Day(2024, 2, 29));   // row 8
    EXPECT_EQ(calendar->HitTest(QPoint(171, 60)), Day(2025, 2, 24));  // page 2025, column 0, row 8
}

TEST_F(Calendar, NearestRecordedDayTakesTheNearerEdgeAndTiesGoLater) {
    const struct {
        int day;
        int expected;
    } rows[] = {
        {Day(2024, 3, 6), Day(2024, 3, 6)},    // inside a run
        {Day(2024, 3, 12), Day(2024, 3, 8)},   // 4 after the first run, 6 before the second
        {Day(2024, 3, 13), Day(2024, 3, 18)},  // 5 and 5: the later run
        {Day(2024, 3, 14), Day(2024, 3, 18)},
        {Day(2024, 3, 1), Day(2024, 3, 4)},    // before everything
        {Day(2024, 4, 3), Day(2024, 3, 29)},   // after everything
        {0, Day(2024, 3, 4)},
    };
    for (const auto& row : rows) EXPECT_EQ(calendar->NearestRecordedDay(row.day), row.expected) << QDate::fromJulianDay(row.day).toString().toStdString();
}

TEST_F(Calendar, ClickInAGapSelectsTheNearerEdge) {
    // 13 March (row 3, Wednesday) lies half-way: the later run's first day.
    Mouse(*calendar, QEvent::MouseButtonPress, CellCentre(3, 2), Qt::LeftButton);
    Mouse(*calendar, QEvent::MouseButtonRelease, CellCentre(3, 2), Qt::NoButton);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], QDate(2024, 3, 18));
    // 12 March: the first run's end.
    Mouse(*calendar, QEvent::MouseButtonPress, CellCentre(3, 1), Qt::LeftButton);
    Mouse(*calendar, QEvent::MouseButtonRelease, CellCentre(3, 1), Qt::NoButton);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], QDate(2024, 3, 8));
}

TEST_F(Calendar, ClickOnTheSelectedDayReportsNothingButCentresItsMonth) {
    calendar->SetScroll(2024, 3);
    // With week 3, 4 March (row 9) is the seventh row.
    Mouse(*calendar, QEvent::MouseButtonPress, CellCentre(6, 0), Qt::LeftButton);
    Mouse(*calendar, QEvent::MouseButtonRelease, CellCentre(6, 0), Qt::NoButton);
    EXPECT_TRUE(reported.empty());
    EXPECT_DOUBLE_EQ(calendar->Week(), 7);
}

TEST_F(Calendar, DateChangedComesBackWithTheSelectableDay) {
    QDate date(2024, 3, 13);
    calendar->DateChanged(date);
    EXPECT_EQ(date, QDate(2024, 3, 18));
    EXPECT_EQ(reported, std::vector<QDate>{QDate(2024, 3, 18)});
}

TEST_F(Calendar, NoRecordingsMakeTodayTheOnlyRecordedDay) {
    calendar->SetDays({}, 0);
    const int today = static_cast<int>(QDate::currentDate().toJulianDay());
    EXPECT_EQ(calendar->Days(), (std::vector<DayRun>{{today, 0}}));
    EXPECT_EQ(calendar->SelectedDay(), today);
    EXPECT_EQ(reported, std::vector<QDate>{QDate::currentDate()});
}

TEST_F(Calendar, HoverMarksOnlyRecordedDays) {
    Mouse(*calendar, QEvent::MouseMove, CellCentre(4, 2), Qt::NoButton);  // 20 March
    EXPECT_EQ(calendar->HoverDay(), Day(2024, 3, 20));
    Mouse(*calendar, QEvent::MouseMove, CellCentre(3, 2), Qt::NoButton);  // 13 March: not recorded
    EXPECT_EQ(calendar->HoverDay(), 0);
    Mouse(*calendar, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton);
    EXPECT_EQ(calendar->HoverDay(), 0);
}

TEST_F(Calendar, WheelStepsSixRowsAndSettlesOnAWholeMonth) {
    auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(150, 100), calendar->mapToGlobal(QPoint(150, 100)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(calendar.get(), &event);
    };
    // Week 7 + 6: the middle row 16.5 lies in April (centre 15.5), so April is centred: week 12.
    wheel(120);
    EXPECT_DOUBLE_EQ(calendar->Week(), 12);
    EXPECT_DOUBLE_EQ(calendar->Year(), 2024);
    // Week 12 - 6: middle row 9.5 is February's centre 6.5 plus 0.75 of the way to March, March.
    wheel(-120);
    EXPECT_DOUBLE_EQ(calendar->Week(), 7);
}

class CalendarFling : public Calendar {
protected:
    void SetUp() override {
        Calendar::SetUp();
        // Recorded days in 2024 and 2027: pages 2022 ... 2029, resting pages 2024 ... 2027.
        calendar->SetDays({{Day(2024, 3, 4), 4}, {Day(2027, 6, 1), 0}}, Day(2024, 3, 4));
        calendar->m_tracker = VelocityTracker(ticks);
        calendar->show();
    }

    // A drag through the points, 10 ms apart.
    void Drag(std::initializer_list<QPoint> points) {
        auto it = points.begin();
        Mouse(*calendar, QEvent::MouseButtonPress, *it, Qt::LeftButton);
        for (++it; it != points.end(); ++it) {
            ticks->Advance(10);
            Mouse(*calendar, QEvent::MouseMove, *it, Qt::LeftButton);
        }
        Mouse(*calendar, QEvent::MouseButtonRelease, *(points.end() - 1), Qt::NoButton);
    }

    // The speed an animation leaves its start value at, in units per second over 1 s.
    static double StartSpeed(const QSpeedBasedAnimation& animation) {
        return animation.m_dC * (animation.endValue().toDouble() - animation.startValue().toDouble());
    }

    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(1000);
};

TEST_F(CalendarFling, VerticalFlingIsCappedAtThirtyRowsPerSecond) {
    // 20 pixels up in 20 ms: 50 rows per second, capped to 30: 30^2 / 150 = 6 rows further.
    Drag({QPoint(150, 100), QPoint(150, 90), QPoint(150, 80)});
    // The drag itself moved the grid one row (week 8); 8 + 6 = 14 puts the middle row 17.5 in
    // April, past its centre 15.5 by half of the way to May's 19.5: May, week 16. Uncapped it
    // would be 8 + 16.7, July.
    EXPECT_EQ(calendar->m_weekAnimation.state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(calendar->m_weekAnimation.endValue().toDouble(), 16);
    EXPECT_NEAR(StartSpeed(calendar->m_weekAnimation), 30, 1e-9);
    EXPECT_EQ(calendar->m_weekAnimation.duration(), 1000);
}

TEST_F(CalendarFling, HorizontalFlingIsCappedAtThreePointFourPagesPerSecond) {
    // 40 pixels left in 20 ms: 10.2 pages per second, capped to 3.4: 3.4^2 / 17.1 = 0.676 pages
    // further than the 0.204 the drag moved: 2024.88, which snaps to 2025. Uncapped: 2027.
    Drag({QPoint(200, 100), QPoint(180, 100), QPoint(160, 100)});
    EXPECT_EQ(calendar->m_yearAnimation.state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(calendar->m_yearAnimation.endValue().toDouble(), 2025);
    EXPECT_NEAR(StartSpeed(calendar->m_yearAnimation), 3.4, 1e-9);
    calendar->m_yearAnimation.setCurrentTime(1000);
    calendar->m_weekAnimation.setCurrentTime(1000);
    EXPECT_DOUBLE_EQ(calendar->Year(), 2025);
}

TEST_F(CalendarFling, FlingsBeyondTheKnownYearsRestOnTheLastResting) {
    calendar->FlingTo(2040, 0, 7, 0);
    EXPECT_DOUBLE_EQ(calendar->m_yearAnimation.endValue().toDouble(), 2027);
    calendar->FlingTo(1990, 0, 7, 0);
    EXPECT_DOUBLE_EQ(calendar->m_yearAnimation.endValue().toDouble(), 2024);
}

TEST_F(Calendar, WeekOneIsTheRowOfTheFirstOfJanuary) {
    // 1 January 2023 is a Sunday, 2024 a Monday, 2025 a Wednesday, 2026 a Thursday, 2027 a Friday,
    // 2028 a Saturday: its column in row 0 of the year's page.
    const struct {
        int year;
        int column;
    } rows[] = {{2023, 6}, {2024, 0}, {2025, 2}, {2026, 3}, {2027, 4}, {2028, 5}};
    for (const auto& row : rows) {
        calendar->SetDays({{Day(row.year, 1, 1), 0}}, Day(row.year, 1, 1));
        calendar->SetScroll(row.year, 0);
        EXPECT_EQ(calendar->HitTest(CellCentre(0, row.column)), Day(row.year, 1, 1)) << row.year;
        EXPECT_EQ(QDate::fromJulianDay(QCustomCalendar::FirstMonday(row.year)).dayOfWeek(), 1);
    }
    // The week number cell of row 0 reads "1": drawn as the calendar draws a cell, black with
    // white text at the alpha of January's weight 0.75 (middle row 3.5 between January's centre
    // 2.5 and February's 6.5: month 1.25), 64 + 143.
    calendar->SetDays({{Day(2026, 1, 1), 0}}, Day(2026, 1, 1));
    calendar->SetScroll(2026, 0);
    QImage shot(calendar->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    calendar->render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
    auto reference = [this](const QString& label) {
        QImage cell(calendar->size(), QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::black);
        QPainter painter(&cell);
        painter.setFont(calendar->font());
        painter.setBrush(QColor(0, 0, 0, 207));
        painter.setPen(QColor(114, 120, 134));
        painter.drawRect(QRect(40, 50, 28, 20));
        painter.setPen(QColor(255, 255, 255, 207));
        painter.drawText(QRect(40, 50, 28, 20), Qt::AlignCenter, label);
        return cell.copy(40, 50, 29, 21);
    };
    const QImage weekCell = shot.copy(40, 50, 29, 21);
    EXPECT_EQ(weekCell, reference(QStringLiteral("1")));
    EXPECT_NE(weekCell, reference(QStringLiteral("2")));
}

TEST_F(Calendar, PaintsTheGridTheSelectionAndDimmedDays) {
    QImage shot(calendar->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    calendar->render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRgb grey = qRgb(114, 120, 134);
    // Cell outlines every 28 x 20 pixels from the grid origin.
    for (int column = 0; column <= 7; ++column) EXPECT_EQ(shot.pixel(73 + 28 * column, 55), grey) << column;
    for (int row = 0; row <= 7; ++row) EXPECT_EQ(shot.pixel(80, 50 + 20 * row), grey) << row;
    // The selected 4 March (row 2, column 0): blue, at full alpha in the centred month.
    EXPECT_EQ(shot.pixel(73 + 3, 50 + 40 + 3), qRgb(32, 118, 204));
    // 12 March is not selected: black.
    EXPECT_EQ(shot.pixel(73 + 28 + 3, 50 + 60 + 3), qRgb(0, 0, 0));
    // The year strip: a band 196 wide over the grid, outlined.
    EXPECT_EQ(shot.pixel(73, 10), grey);
    EXPECT_EQ(shot.pixel(268, 10), grey);
    EXPECT_NE(shot.pixel(269, 10), grey);
}

}  // namespace
