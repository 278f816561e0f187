// The calendar button and the time input panels: recorded days as runs, the position in UTC
// milliseconds, silence while the controller writes, the popup's place and its closing, and the
// panels' layout and focus.
#include <gtest/gtest.h>

#include <memory>

#include <QGraphicsScene>
#include <QTest>

#include "gui/timeinputpanel.h"
#include "gui/timeedit/timeformat.h"
#include "gui/timeselector.h"
#include "player/src/video/timeconverter.h"
#include "scoped_tz.h"
#include "skin_fixture.h"

namespace {

using time_edit::QCustomEdit;

// Gives the Julian day number, the unit of DayRun and of the calendar's selected day, so
// neighbouring days differ by one across month borders too.
int Day(int y, int m, int d) { return static_cast<int>(QDate(y, m, d).toJulianDay()); }

// Built in UTC on purpose: the result does not change with the zone a ScopedTz sets, so expected
// values stay fixed while the code under test works in local time.
int64_t UtcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch();
}

constexpr int64_t kHour = 3600 * 1000;

// A DayRun is its first day and the number of days after it, so {1 May, 2} covers three days and a
// single day has 0. The first interval ends on 2 May at 06:00 and the second starts on 3 May;
// adjoining days are enough to join them.
TEST(DayRuns, ConsecutiveDaysJoinAndAnEmptyDaySplits) {
    SkinApp();
    ScopedTz utc("UTC");
    // 1 ... 2 May, 3 May (the day after): one run; then 5 May after an empty 4 May.
    const auto runs = DayRunsOf({{UtcMs(2024, 5, 1, 10), 20 * kHour}, {UtcMs(2024, 5, 3, 1), kHour}, {UtcMs(2024, 5, 5, 1), kHour}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (DayRun{Day(2024, 5, 1), 2}));
    EXPECT_EQ(runs[1], (DayRun{Day(2024, 5, 5), 0}));
}

// The end of an interval is counted as part of it: 20:00 UTC plus two hours is exactly 00:00 on 11
// June in Berlin, and that day is marked as well.
TEST(DayRuns, AnIntervalEndingAtMidnightMarksTheNextDay) {
    SkinApp();
    ScopedTz berlin("Europe/Berlin");
    // 22:00 to 24:00 local (CEST, UTC+2) on 10 June: its end falls on 11 June.
    const auto runs = DayRunsOf({{UtcMs(2024, 6, 10, 20), 2 * kHour}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (DayRun{Day(2024, 6, 10), 1}));
    // Dates are local ones: 23:30 UTC on 10 June is already 11 June in Berlin.
    EXPECT_EQ(DayRunsOf({{UtcMs(2024, 6, 10, 23, 30), 1000}})[0], (DayRun{Day(2024, 6, 11), 0}));
}

// The later interval comes first in the list. The result is one run from 1 May over nine more days
// to 10 May, with the days in between included.
TEST(DayRuns, UnsortedIntervalsStillGiveRunsThatDoNotOverlap) {
    SkinApp();
    ScopedTz utc("UTC");
    const auto runs = DayRunsOf({{UtcMs(2024, 5, 10), kHour}, {UtcMs(2024, 5, 1), 5 * 24 * kHour}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (DayRun{Day(2024, 5, 1), 9}));
    EXPECT_TRUE(DayRunsOf({}).empty());
}

// Takes starts and lengths in milliseconds but the zone in seconds, as the zone test shows with 2
// * 3600 for two hours.
std::shared_ptr<utils::TimeConverter> Converter(std::initializer_list<std::pair<int64_t, int64_t>> intervals, int zone = 0) {
    auto converter = std::make_shared<utils::TimeConverter>();
    for (const auto& [start, length] : intervals) converter->m_source.push_back({start, length});
    converter->m_nTimeZone = zone;
    return converter;
}

// Tests the selector inside a real panel, because it writes to and listens to the panel's two
// fields. Reported positions are kept in order; previews and selection moves are just counted, as
// the selector is expected to send none.
class Selector : public ::testing::Test {
protected:
    void SetUp() override {
        SkinApp();
        // The scene's width of 1280 is the right border that the popup placement tests work
        // against.
        scene.setSceneRect(0, 0, 1280, 400);
        panel = std::make_unique<QTimeInputPanel>(&scene, false);
        // The panel owns the selector; the fixture keeps a plain pointer, valid while the panel
        // lives.
        selector = panel->m_pSelector;
        selector->m_sigPositionSelected.connect([this](int64_t t) { reported.push_back(t); });
        selector->m_sigPositionPreview.connect([this](int64_t) { ++silent; });
        selector->m_sigSelectionMoved.connect([this](ECutSelectionMode, int64_t) { ++silent; });
    }

    // The application before the scene.
    QApplication& app = SkinApp();
    // Declared before the panel, so it is destroyed after it and the popup's scene outlives the
    // widgets that refer to it.
    QGraphicsScene scene;
    std::unique_ptr<QTimeInputPanel> panel;
    QTimeSelector* selector = nullptr;
    std::vector<int64_t> reported;
    int silent = 0;
};

// Code that looks the control up through an interface relies on these casts. The expected address
// is converted to the interface first and to void* second, since with several base classes the
// interface part may lie at another address than the object.
TEST_F(Selector, AnswersTheQtCastsByName) {
    EXPECT_EQ(qobject_cast<ITimeLineControl*>(selector), static_cast<ITimeLineControl*>(selector));
    EXPECT_EQ(qobject_cast<IButton*>(selector), static_cast<IButton*>(selector));
    EXPECT_EQ(selector->qt_metacast("QCustomButton"), static_cast<void*>(selector));
    EXPECT_EQ(selector->qt_metacast("ITimeLineControl"), static_cast<void*>(static_cast<ITimeLineControl*>(selector)));
    // The order counts: the time field first, then the date field.
    EXPECT_EQ(selector->Edits(), (QList<QCustomEdit*>{panel->m_pTimeEdit, panel->m_pDateEdit}));
    EXPECT_EQ(selector->CalendarProxy()->scene(), &scene);
    EXPECT_EQ(selector->CalendarProxy()->zValue(), 1);
    EXPECT_EQ(selector->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(selector->isCheckable());
}

// A position set by the controller fills the fields, the calendar and Time() without a signal. If
// it were reported back, the controller would take its own update for a choice by the user.
TEST_F(Selector, SetPositionWritesTheFieldsAndReportsNothing) {
    ScopedTz utc("UTC");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 48 * kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 2, 13, 14, 15));
    EXPECT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("13:14:15"));
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("02/05/2024"));
    EXPECT_EQ(selector->Calendar()->SelectedDay(), Day(2024, 5, 2));
    EXPECT_EQ(selector->Time(), UtcMs(2024, 5, 2, 13, 14, 15));
    EXPECT_TRUE(reported.empty());
    // The five operations the selector ignores still take the call.
    selector->ClearIntervals();
    // These calls belong to the time line interface and mean nothing to the selector; the day must
    // stay selected and no signal may go out.
    selector->SetSelectionMode(CUT_SELECTION_START);
    selector->SetSelectionStart(1);
    selector->SetSelectionEnd(2);
    selector->ClearSelection();
    EXPECT_EQ(selector->Calendar()->SelectedDay(), Day(2024, 5, 2));
    EXPECT_EQ(silent, 0);
}

// The converter's zone is added on top: 23:00 UTC plus two hours is 01:00 on the next day, so the
// date field has to change along with the time.
TEST_F(Selector, ZoneOffsetShowsTheFieldsAtThatOffset) {
    ScopedTz utc("UTC");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 48 * kHour}}, 2 * 3600));
    selector->SetPosition(UtcMs(2024, 5, 1, 23, 0, 0));
    EXPECT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("01:00:00"));
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("02/05/2024"));
}

TEST_F(Selector, TypedTimeIsReportedInUtcMilliseconds) {
    ScopedTz berlin("Europe/Berlin");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 48 * kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 2, 10, 0, 0));  // 12:00 CEST
    ASSERT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("12:00:00"));
    // Typing replaces the digits under the cursor, so "08" at position 0 turns 12:00:00 into
    // 08:00:00. Return then commits the field, which is what sends the report.
    panel->m_pTimeEdit->setCursorPosition(0);
    QTest::keyClicks(panel->m_pTimeEdit, QStringLiteral("08"));
    QTest::keyClick(panel->m_pTimeEdit, Qt::Key_Return);
    // 08:00 CEST is 06:00 UTC.
    EXPECT_EQ(reported, std::vector<int64_t>{UtcMs(2024, 5, 2, 6, 0, 0)});
    EXPECT_EQ(selector->Time(), UtcMs(2024, 5, 2, 6, 0, 0));
}

// Local time is ambiguous twice a year. 240 days of recording from 30 March reach beyond 27
// October, so both clock changes lie inside the recorded days.
TEST_F(Selector, SkippedAndRepeatedHoursGiveOneDefinedPosition) {
    ScopedTz berlin("Europe/Berlin");
    selector->SetIntervals(Converter({{UtcMs(2024, 3, 30), 240 * 24 * kHour}}));
    selector->SetPosition(UtcMs(2024, 3, 31, 0, 30, 0));  // 01:30 CET
    panel->m_pTimeEdit->setCursorPosition(0);
    QTest::keyClicks(panel->m_pTimeEdit, QStringLiteral("02"));
    QTest::keyClick(panel->m_pTimeEdit, Qt::Key_Return);
    // 02:30 does not exist on 31 March: read with the offset before, +1 h.
    ASSERT_EQ(reported.size(), 1u);
    // 02:30 read with the winter offset of one hour is 01:30 UTC, which the clocks in Berlin show
    // as 03:30 CEST.
    EXPECT_EQ(reported.back(), UtcMs(2024, 3, 31, 1, 30, 0));
    selector->SetPosition(UtcMs(2024, 10, 27, 0, 30, 0));  // 02:30 CEST, the first of two
    // Position 7 is the last digit of 02:30:00, so a single key changes the seconds and leaves the
    // rest.
    panel->m_pTimeEdit->setCursorPosition(7);
    QTest::keyClicks(panel->m_pTimeEdit, QStringLiteral("1"));
    QTest::keyClick(panel->m_pTimeEdit, Qt::Key_Return);
    // 02:30:01 typed: the later one, CET.
    ASSERT_EQ(reported.size(), 2u);
    // With the one-hour offset of CET, 02:30:01 is 01:30:01 UTC, an hour later than the same clock
    // time in CEST.
    EXPECT_EQ(reported.back(), UtcMs(2024, 10, 27, 1, 30, 1));
}

// The time of day is kept when the day is moved: the report is 10 May at 09:30, although that
// day's recording runs from 08:00 to 09:00.
TEST_F(Selector, TypedDayWithoutRecordingsBecomesTheNearestRecordedDay) {
    ScopedTz utc("UTC");
    // Recorded 1 ... 2 May and 10 May.
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 30 * kHour}, {UtcMs(2024, 5, 10, 8), kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 2, 9, 30, 0));
    reported.clear();
    // 7 May: 5 days after 2 May, 3 before 10 May.
    panel->m_pDateEdit->setCursorPosition(0);
    QTest::keyClicks(panel->m_pDateEdit, QStringLiteral("07"));
    QTest::keyClick(panel->m_pDateEdit, Qt::Key_Return);
    EXPECT_EQ(selector->Calendar()->SelectedDay(), Day(2024, 5, 10));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), UtcMs(2024, 5, 10, 9, 30, 0));
    // The time field carries a date of its own, which has to follow to the new day; otherwise the
    // next time typed there would be reported for the old one.
    EXPECT_EQ(panel->m_pTimeEdit->DateTime().date(), QDate(2024, 5, 10));
    // The typed field shows what was typed until the next SetPosition.
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("07/05/2024"));
    selector->SetPosition(UtcMs(2024, 5, 10, 8, 30, 0));
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("10/05/2024"));
}

// A playing video keeps calling SetPosition, and that must not overwrite a half-typed entry. The
// "1" typed over 09:00:00 stays as 19:00:00 while the date field, which nobody is editing, moves
// on to 2 May. Nothing is reported before the entry is committed.
TEST_F(Selector, WhileTypingSetPositionLeavesThatFieldAlone) {
    ScopedTz utc("UTC");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 48 * kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 1, 9, 0, 0));
    panel->m_pTimeEdit->setCursorPosition(0);
    QTest::keyClicks(panel->m_pTimeEdit, QStringLiteral("1"));
    selector->SetPosition(UtcMs(2024, 5, 2, 7, 0, 0));
    EXPECT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("19:00:00"));
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("02/05/2024"));
    EXPECT_TRUE(reported.empty());
}

// New intervals replace the day but not the time of day: 16:45 was set before any were known and
// survives the jump to 10 February.
TEST_F(Selector, AfterSetIntervalsTheFieldsShowTheFirstRecordedDayAndNothingIsReported) {
    ScopedTz utc("UTC");
    selector->SetPosition(UtcMs(2024, 1, 5, 16, 45, 0));
    selector->SetIntervals(Converter({{UtcMs(2024, 2, 10, 3), kHour}, {UtcMs(2024, 2, 20), kHour}}));
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("10/02/2024"));
    EXPECT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("16:45:00"));
    EXPECT_TRUE(reported.empty());
}

TEST_F(Selector, DayPickedInTheCalendarReachesEveryField) {
    ScopedTz utc("UTC");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 24 * 20 * kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 3, 11, 0, 0));
    reported.clear();
    // Selects the day in the way a pick by the user does, so unlike SetPosition it is passed on to
    // the fields and reported.
    selector->Calendar()->SelectDay(Day(2024, 5, 15), true);
    EXPECT_EQ(panel->m_pDateEdit->displayText(), QStringLiteral("15/05/2024"));
    EXPECT_EQ(panel->m_pTimeEdit->DateTime(), QDateTime(QDate(2024, 5, 15), QTime(11, 0, 0)));
    // Each of the two fields reports once.
    EXPECT_EQ(reported, (std::vector<int64_t>{UtcMs(2024, 5, 15, 11), UtcMs(2024, 5, 15, 11)}));
}

// The popup's left edge lines up with the button. Its place is in scene coordinates, so the
// button's position inside the panel and the panel's own position are added up.
TEST_F(Selector, PopupOpensAboveTheButtonAndClosesAfterOneSecondOutside) {
    panel->move(100, 300);
    panel->resize(panel->width(), panel->height());
    selector->click();
    ASSERT_TRUE(selector->isChecked());
    ASSERT_TRUE(selector->IsCalendarVisible());
    const QPoint at = selector->pos() + panel->pos();
    EXPECT_EQ(selector->CalendarProxy()->pos(), QPointF(at.x(), at.y() - 191));
    // Ten idle ticks of 100 ms close it and uncheck the button.
    QTest::qWait(0);
    // Leaves the loop as soon as the popup closes. The limit of 100 rounds, about ten seconds
    // against the one expected, keeps a slow machine from failing the test and a popup that stays
    // open from hanging it.
    for (int i = 0; i < 100 && selector->IsCalendarVisible(); ++i) QTest::qWait(100);
    EXPECT_FALSE(selector->IsCalendarVisible());
    EXPECT_FALSE(selector->isChecked());
    EXPECT_GE(selector->IdleTicks(), 10);
}

TEST_F(Selector, PopupStaysWhileTheMouseRestsOnItAndSetPositionWaits) {
    ScopedTz utc("UTC");
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), 48 * kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 1, 9, 0, 0));
    selector->click();
    // Sets the attribute Qt uses for the widget under the mouse, so the test needs no real
    // pointer. While it is set, the idle count stays at 0.
    selector->Calendar()->setAttribute(Qt::WA_UnderMouse, true);
    // Longer than the second after which an idle popup closes, so it would be gone by now if the
    // mouse were not taken into account.
    QTest::qWait(1500);
    EXPECT_TRUE(selector->IsCalendarVisible());
    EXPECT_EQ(selector->IdleTicks(), 0);
    // With the popup open a new position changes neither the fields nor the selected day, so the
    // calendar does not shift while the user is choosing.
    selector->SetPosition(UtcMs(2024, 5, 2, 7, 0, 0));
    EXPECT_EQ(panel->m_pTimeEdit->displayText(), QStringLiteral("09:00:00"));
    EXPECT_EQ(selector->Calendar()->SelectedDay(), Day(2024, 5, 1));
    selector->Calendar()->setAttribute(Qt::WA_UnderMouse, false);
    // The button is still checked, so this click unchecks it and closes the popup.
    selector->click();
    EXPECT_FALSE(selector->IsCalendarVisible());
}

// With the panel against the right border, a popup that started at the button's left edge would
// reach out of the scene. Its right edge is put on the button's right edge instead, 270 being the
// popup's width.
TEST_F(Selector, PopupNearTheRightBorderIsRightAligned) {
    panel->move(1280 - panel->width(), 300);
    selector->click();
    const QPoint at = selector->pos() + panel->pos();
    EXPECT_EQ(selector->CalendarProxy()->pos(), QPointF(at.x() + selector->width() - 270, at.y() - 191));
    selector->CloseCalendar();
}

TEST_F(Selector, MovingThePanelCarriesTheOpenPopupAlong) {
    // Inside a shown parent, as the panels are inside the controls layer.
    QWidget host;
    host.resize(1280, 400);
    panel->setParent(&host);
    panel->move(100, 300);
    host.show();
    selector->click();
    panel->move(160, 340);
    // Lets events still in the queue arrive, so the popup has taken its new place before it is
    // compared.
    QCoreApplication::processEvents();
    const QPoint at = selector->pos() + panel->pos() + host.pos();
    EXPECT_EQ(selector->CalendarProxy()->pos(), QPointF(at.x(), at.y() - 191));
    selector->CloseCalendar();
    EXPECT_FALSE(selector->isChecked());
    // The button moves again after the popup has closed, and the old place is expected: following
    // stops with closing.
    panel->move(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(selector->CalendarProxy()->pos(), QPointF(at.x(), at.y() - 191)) << "a closed popup stays";
    // A parent widget deletes its children. The host goes out of scope here while the fixture's
    // unique_ptr still owns the panel, so without this the panel would be deleted twice.
    panel->setParent(nullptr);
}

// The calendar lives in the scene and goes with it, while the panel and its selector remain. The
// selector has to notice this: Calendar() turns null, the fields still take positions, and a click
// must not leave the button checked with no popup to show.
TEST(SelectorWithoutItsScene, KeepsWorkingWhenTheSceneGoesFirst) {
    SkinApp();
    ScopedTz utc("UTC");
    auto scene = std::make_unique<QGraphicsScene>();
    QTimeInputPanel panel(scene.get(), true);
    QTimeSelector* selector = panel.m_pSelector;
    scene.reset();
    EXPECT_EQ(selector->Calendar(), nullptr);
    selector->SetIntervals(Converter({{UtcMs(2024, 5, 1), kHour}}));
    selector->SetPosition(UtcMs(2024, 5, 1, 0, 30));
    EXPECT_EQ(panel.m_pDateEdit->DateTime().date(), QDate(2024, 5, 1));
    selector->click();
    EXPECT_FALSE(selector->isChecked());
    EXPECT_FALSE(selector->IsCalendarVisible());
}

// Given no fields, the selector makes one itself, as its own child with the default format, and
// fixes its width around it: the field's width plus 50, with the field at x 30 and y 1.
TEST(StandAloneSelector, IsItsFieldsWidthPlusFiftyWithTheFieldAtThirtyOne) {
    SkinApp();
    QGraphicsScene scene;
    QTimeSelector selector(&scene, nullptr, QString(), {});
    ASSERT_EQ(selector.Edits().size(), 1);
    QCustomEdit* field = selector.Edits().first();
    EXPECT_EQ(field->parentWidget(), &selector);
    EXPECT_EQ(field->pos(), QPoint(30, 1));
    EXPECT_EQ(field->size(), field->FittingSize());
    EXPECT_EQ(selector.width(), field->width() + 50);
    EXPECT_EQ(selector.minimumWidth(), selector.maximumWidth());
    EXPECT_EQ(field->Format(), time_edit::DefaultFormat());
}

// The two panels mirror each other around the arrow: it is on the left when right is true and on
// the right otherwise, and the fields line up along base on the side next to it.
TEST(TimeInputPanel, LayoutMirrorsForTheToPanel) {
    SkinApp();
    QGraphicsScene scene;
    for (const bool right : {false, true}) {
        QTimeInputPanel panel(&scene, right);
        const QSize arrow = panel.ArrowImage().size();
        ASSERT_FALSE(arrow.isEmpty()) << "skin pictures Arrow_*";
        // The wider of the two rows sets the width. The 18 px are 6 before the arrow, 6 between it
        // and the fields, and 6 left over at the far side.
        const int expectedWidth = std::max(panel.m_pTimeEdit->width(), panel.m_pDateEdit->width() + panel.m_pSelector->width() + 6) +
                                  arrow.width() + 18;
        EXPECT_EQ(panel.width(), expectedWidth);
        EXPECT_EQ(panel.minimumWidth(), panel.maximumWidth());
        panel.resize(panel.width(), panel.height());
        // Qt holds back the resize event of a widget that is not shown, so it is sent by hand to
        // make the panel place its fields.
        QResizeEvent resize(panel.size(), panel.size());
        QCoreApplication::sendEvent(&panel, &resize);
        const int w = panel.width(), h = panel.height();
        const int base = right ? arrow.width() + 12 : w - arrow.width() - 12;
        EXPECT_EQ(panel.ArrowPosition(), right ? QPoint(6, h / 2 - arrow.height() / 2) : QPoint(w - arrow.width() - 6, h / 2 - arrow.height() / 2));
        // The rows keep 3 px on either side of the middle: the time field ends above it and the
        // date field starts below it.
        EXPECT_EQ(panel.m_pTimeEdit->y(), h / 2 - panel.m_pTimeEdit->height() - 3);
        EXPECT_EQ(panel.m_pDateEdit->y(), h / 2 + 3);
        if (right) {
            EXPECT_EQ(panel.m_pTimeEdit->x(), base);
            EXPECT_EQ(panel.m_pDateEdit->x(), base);
            // The -1 is that of QRect::right(), which names the last pixel inside the rectangle.
            // Five free pixels therefore remain here, against six in the mirrored case.
            EXPECT_EQ(panel.m_pSelector->x(), panel.m_pDateEdit->x() + panel.m_pDateEdit->width() - 1 + 6);
        } else {
            EXPECT_EQ(panel.m_pTimeEdit->x() + panel.m_pTimeEdit->width(), base);
            EXPECT_EQ(panel.m_pDateEdit->x() + panel.m_pDateEdit->width(), base);
            EXPECT_EQ(panel.m_pSelector->x(), panel.m_pDateEdit->x() - panel.m_pSelector->width() - 6);
        }
        EXPECT_EQ(panel.m_pSelector->y(), panel.m_pDateEdit->y() + (panel.m_pDateEdit->height() - panel.m_pSelector->height()) / 2);
        EXPECT_EQ(panel.m_pTimeEdit->Format(), time_edit::TimeFormat());
        EXPECT_EQ(panel.m_pDateEdit->Format(), QStringLiteral("dd/MM/yyyy"));
        EXPECT_EQ(panel.m_pTimeEdit->palette().color(QPalette::Text), QColor(0, 0, 0, 255));
    }
}

// The signal goes out when the panel turns from inactive to active, so focus moving on between its
// own fields does not repeat it.
TEST(TimeInputPanel, FocusMarksThePanelOnce) {
    SkinApp();
    QGraphicsScene scene;
    QTimeInputPanel panel(&scene, false);
    int focused = 0;
    panel.m_sigFocused.connect([&] { ++focused; });
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    // The focus event is sent directly because the panel is not shown and could not receive real
    // keyboard focus.
    QCoreApplication::sendEvent(panel.m_pDateEdit, &in);
    EXPECT_TRUE(panel.IsActive());
    EXPECT_EQ(focused, 1);
    QCoreApplication::sendEvent(panel.m_pTimeEdit, &in);
    QCoreApplication::sendEvent(panel.m_pSelector, &in);
    EXPECT_EQ(focused, 1);
    panel.SetActive(false);
    // Clicks the panel's own surface near the corner, beside the fields. After SetActive(false)
    // this has to activate the panel again and send the signal a second time.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(panel.IsActive());
    EXPECT_EQ(focused, 2);
}

}  // namespace
