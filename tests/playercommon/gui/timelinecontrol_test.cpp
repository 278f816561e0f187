// The archive time line against hand-worked geometry: at zoom 1 one second is 200 px; the gap
// markers of the test skin are 10, 20, 30 and 40 px wide; a line 1000 px wide shows the time at
// the offset on its pixel 500.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QWheelEvent>

#include "gui/custombutton.h"
#include "manual_ticks.h"
#include "play_controls_fixture.h"

namespace {

// Interval starts and positions are milliseconds, written as S plus an offset. S falls on a whole
// second, 1000 s after 1970, and the tick tests rely on that: the tick positions they expect
// follow from a bar that starts on a second boundary.
constexpr int64_t S = 1'000'000;  // a whole second

// Collects what the line emits, in order, so a test can compare whole sequences and also prove
// that nothing was sent. The lambdas hold the recorder's own address, so it has to stay where it
// was built for as long as the line may emit.
struct Recorder {
    explicit Recorder(QTimeLineControl& line) {
        line.m_sigPositionSelected.connect([this](int64_t t) { selected.push_back(t); });
        line.m_sigPositionPreview.connect([this](int64_t t) { preview.push_back(t); });
        line.m_sigSelectionMoved.connect([this](ECutSelectionMode m, int64_t t) { moved.emplace_back(m, t); });
    }
    std::vector<int64_t> selected, preview;
    std::vector<std::pair<ECutSelectionMode, int64_t>> moved;
};

// Follows Qt's convention for the two button fields: a move is caused by no button while the left
// one is held, and a release no longer lists the left button as held. sendEvent delivers
// synchronously, so a test can check the result on its next line.
void Mouse(QWidget& w, QEvent::Type type, QPoint pos) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// Fills the angle delta and leaves the pixel delta null, as an ordinary mouse wheel does. One
// notch is 120, and a positive value zooms in.
void Wheel(QWidget& w, QPoint pos, int delta) {
    QWheelEvent event(QPointF(pos), QPointF(w.mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &event);
}

// Jumps to the end of the animation without an event loop, which sets the end value and stops it,
// so the handlers for the finish have run on return. A failed ASSERT leaves this helper alone; the
// calling test goes on.
void Finish(QPropertyAnimation& animation) {
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    animation.setCurrentTime(animation.duration());
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);
}

// Two intervals: 10 s, a 30 s gap ("hole_sec", 10 px), 5 s.
filters::Intervals TwoIntervals() { return {{S, 10'000}, {S + 40'000, 5'000}}; }

// Members are built in the order they are declared, and that order matters: the line's initialiser
// uses files and ticks, and the recorder connects to a finished line.
struct Line {
    SkinFiles files;
    // Time stands still unless a test calls Advance, so the speed of a drag comes from the test's
    // numbers and not from how fast the machine runs.
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(1000);
    QTimeLineControl line;
    Recorder recorder{line};
    explicit Line(const filters::Intervals& intervals = TwoIntervals(), bool framed = false, int width = 1000)
        : line(WriteLineSkin(files, framed), ticks) {
        // The width comes before the intervals because the zoom chosen in SetIntervals is bounded
        // by it; at width 0 the zoom would stay as it was.
        line.resize(width, line.height());
        line.SetIntervals(Converter(intervals));
    }
};

TEST(TimeLine, HeightComesFromTheBackground) {
    Line l;
    EXPECT_EQ(l.line.height(), 40);
    EXPECT_EQ(l.line.minimumHeight(), 40);
    EXPECT_EQ(l.line.maximumHeight(), 40);
    // The gap buttons exist when the style asks for them through gapButtons, which this skin's
    // style does not.
    EXPECT_EQ(l.line.m_pGapBack, nullptr);
}

TEST(TimeLine, GapImagesByLength) {
    struct Row {
        int64_t gap;
        const char* name;
        int width;
    };
    // Both sides of each limit are listed, since the limits are inclusive: a gap of 60000 ms still
    // gets the "sec" picture and 60001 ms the "min" one. A negative gap falls into the smallest
    // class.
    const Row rows[] = {{1, "hole_sec", 10},          {60000, "hole_sec", 10},        {60001, "hole_min", 20},
                        {3600000, "hole_min", 20},    {3600001, "hole_hour", 30},     {86400000, "hole_hour", 30},
                        {86400001, "hole_day", 40},   {-5000, "hole_sec", 10}};
    for (const Row& row : rows) {
        EXPECT_STREQ(QTimeLineControl::GapImageName(row.gap), row.name) << row.gap;
        // A negative gap would mean overlapping intervals, which the line merges, so for that row
        // the name is checked but no line is built.
        if (row.gap < 0) continue;
        Line l({{S, 1000}, {S + 1000 + row.gap, 1000}});
        EXPECT_EQ(l.line.GapImage(0).width(), row.width) << row.gap;
        EXPECT_TRUE(l.line.GapImage(1).isNull()) << "no gap after the last interval";
    }
}

TEST(TimeLine, SetIntervalsSetsTheBoundsAndZoomOne) {
    Line l;
    EXPECT_EQ(l.line.m_nBeginTime, S);
    // The second interval starts at S + 40'000 and lasts 5'000 ms, so the end is that of the last
    // interval, not the sum of the lengths.
    EXPECT_EQ(l.line.m_nEndTime, S + 45'000);
    EXPECT_DOUBLE_EQ(l.line.m_dZoom, 1.0);
    l.line.ClearIntervals();
    EXPECT_EQ(l.line.m_nBeginTime, 0);
    EXPECT_EQ(l.line.m_nEndTime, 0);
    // With no intervals both conversions answer 0 instead of reaching into an empty list.
    EXPECT_EQ(l.line.TimeAt(300), 0);
    EXPECT_EQ(l.line.OffsetOf(S), 0);
}

// A gap has a width in pixels that does not depend on its length, so the mapping is not reversible
// inside it. Times in the gap all land on its left edge, 2000, and a pixel on the marker, such as
// 2005, gives the end of the interval before it. Values outside the line are held at its first or
// last time.
TEST(TimeLine, OffsetOfAndTimeAtByHand) {
    Line l;
    struct Row {
        int64_t time;
        double offset;
    };
    // Bar 0 is 2000 px, its gap marker 10 px, bar 1 starts at 2010 and is 1000 px.
    const Row offsets[] = {{0, 0},          {S, 0},           {S + 5000, 1000},       {S + 10'000, 2000},
                           {S + 20'000, 2000}, {S + 40'000, 2010}, {S + 42'500, 2510}, {S + 45'000, 3010},
                           {S + 999'999, 3010}};
    for (const Row& row : offsets) EXPECT_DOUBLE_EQ(l.line.OffsetOf(row.time), row.offset) << row.time;
    struct Back {
        double x;
        int64_t time;
    };
    const Back times[] = {{-50, S},          {0, S},           {1000, S + 5000},  {1999, S + 9995},
                          {2005, S + 10'000}, {2010, S + 40'000}, {2510, S + 42'500}, {99999, S + 45'000}};
    for (const Back& row : times) EXPECT_EQ(l.line.TimeAt(row.x), row.time) << row.x;
    // One pixel is 5 ms at zoom 1: every multiple of 5 inside an interval comes back.
    for (int64_t t : {S, S + 5, S + 1235, S + 9995, S + 40'000, S + 44'995}) EXPECT_EQ(l.line.TimeAt(l.line.OffsetOf(t)), t);
}

TEST(TimeLine, ZoomBounds) {
    Line l;
    // 1000 px: three seconds across is 1000 / 600; the whole 15 s play time across is 1000 / 3000.
    EXPECT_DOUBLE_EQ(l.line.ClampZoom(100), 1000.0 / 600);
    // Gaps do not count towards the play time: 10 s and 5 s make 3000 px at zoom 1, without the 10
    // px of the marker.
    EXPECT_DOUBLE_EQ(l.line.ClampZoom(0.001), 1000.0 / 3000);
    EXPECT_DOUBLE_EQ(l.line.ClampZoom(1.2), 1.2);
    // A play time shorter than three seconds: both bounds are the upper one.
    Line shortLine({{S, 1000}, {S + 5000, 1000}});
    // Two seconds of recording are 400 px, so fitting them all would need zoom 2.5, above the
    // upper bound of 1.667. The lower bound is brought down to the upper one, and the range
    // shrinks to that single value.
    EXPECT_DOUBLE_EQ(shortLine.line.ClampZoom(0.001), 1000.0 / 600);
    // SetIntervals asks for zoom 1 but passes it through the same bounds, so a short line starts
    // at 1.667.
    EXPECT_DOUBLE_EQ(shortLine.line.m_dZoom, 1000.0 / 600);
}

// Follows the zoom through four notches: 1 would become 2 and is held at 1.667, then 0.833, then
// 0.417, then 0.208, which is held at 0.333. The steps start from the held value, not from the one
// asked for.
TEST(TimeLine, WheelDoublesAndHalvesWithinTheBounds) {
    Line l;
    l.line.SetPosition(S + 4000);
    Wheel(l.line, QPoint(500, 20), 120);
    Finish(l.line.m_zoomAnimation);
    EXPECT_DOUBLE_EQ(l.line.m_dZoom, 1000.0 / 600) << "twice 1 is beyond three seconds across";
    // The time under the centre stays put, to a pixel (3 ms at this zoom).
    EXPECT_NEAR(static_cast<double>(l.line.TimeAt(l.line.m_dOffset)), S + 4000, 3.01);
    Wheel(l.line, QPoint(500, 20), -120);
    Finish(l.line.m_zoomAnimation);
    EXPECT_DOUBLE_EQ(l.line.m_dZoom, 1000.0 / 1200);
    Wheel(l.line, QPoint(500, 20), -120);
    Finish(l.line.m_zoomAnimation);
    EXPECT_DOUBLE_EQ(l.line.m_dZoom, 1000.0 / 2400);
    Wheel(l.line, QPoint(500, 20), -120);
    Finish(l.line.m_zoomAnimation);
    EXPECT_DOUBLE_EQ(l.line.m_dZoom, 1000.0 / 3000) << "half of 0.417 is below the whole play time";
    // One pixel is 5 ms divided by the zoom, so 15 ms at 0.333; the tolerance is again a single
    // pixel.
    EXPECT_NEAR(static_cast<double>(l.line.TimeAt(l.line.m_dOffset)), S + 4000, 15.0);
}

// Start x of every run of main-tick red on row 6.
std::vector<int> MainTicks(const QImage& image) {
    std::vector<int> runs;
    bool in = false;
    for (int x = 0; x < image.width(); ++x) {
        // A run is counted where red follows another colour, so a tick two pixels wide gives one
        // entry, its left pixel.
        const bool red = QColor(image.pixel(x, 6)) == kBigTick;
        if (red && !in) runs.push_back(x);
        in = red;
    }
    return runs;
}

TEST(TimeLine, MainTicksOneSecondApartAtZoomOne) {
    Line l({{S, 100'000}, {S + 200'000, 5000}});
    // Sets the zoom through the animated property, so it applies at once with no animation to
    // finish.
    l.line.setZoomAnimationPos(1.0);
    l.line.SetPosition(S);
    // The interval starts on a whole second: its first main tick is one second (200 px) later; the
    // tick picture is 2 px wide and centred on the tick.
    EXPECT_EQ(MainTicks(PaintWidget(l.line)), (std::vector<int>{699, 899}));
    // Three seconds are 600 px, which puts the start of the bar at x = -100. The first tick is
    // then at 100, and its picture begins one pixel to the left, at 99.
    l.line.SetPosition(S + 3000);
    EXPECT_EQ(MainTicks(PaintWidget(l.line)), (std::vector<int>{99, 299, 499, 699, 899}));
}

// The step is counted from the first whole second inside the interval, not from multiples of three
// seconds since 1970. S is second 1000; the next such multiple would be 1002, at x = 620, while
// the first tick is expected at second 1001, at x = 560, and drawn from 559.
TEST(TimeLine, MainTicksThreeSecondsApartAtZoomPointThree) {
    Line l({{S, 100'000}, {S + 200'000, 5000}});
    l.line.setZoomAnimationPos(0.3);
    l.line.SetPosition(S);
    // 1000 / 0.3 = 3333 ms, rounded down to 3000 ms: 180 px; the first one second (60 px) in.
    EXPECT_EQ(MainTicks(PaintWidget(l.line)), (std::vector<int>{559, 739, 919}));
}

// Dark pixels (label text) in the band below the bar, between x0 and x1.
int Ink(const QImage& image, double x0, double x1) {
    int count = 0;
    // Rows 26 to 39 lie under the bar in the 40 px high line. The x range is clipped to the image,
    // so a bar that reaches over the border can be passed as it is.
    for (int y = 26; y < 40; ++y)
        for (int x = std::max(0, static_cast<int>(x0)); x < std::min(image.width(), static_cast<int>(x1)); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() < 100 && c.green() < 100 && c.blue() < 100) ++count;
        }
    return count;
}

// Start labels are looked for in the left half of a bar and end labels in the right half, so the
// two can be told apart by where dark pixels turn up.
TEST(TimeLine, BoundLabelRules) {
    constexpr int64_t T = 36'000'000;  // 10:00:00 UTC
    // Bars at zoom 1: 600 px, 600 px, 80 px, 40 px, 600 px, each followed by a 10 px gap marker.
    Line l({{T, 3000}, {T + 23'000, 3000}, {T + 46'000, 400}, {T + 66'400, 200}, {T + 86'600, 3000}}, false, 2000);
    // The five bars hold 9.6 s, 1920 px at zoom 1, which is less than the 2000 px of the line. The
    // lower zoom bound is therefore about 1.04, and zoom 1 has to be set directly for the round
    // bar widths used here.
    l.line.setZoomAnimationPos(1.0);
    // The centre of this line is pixel 1000, so offset 0 is drawn at 1000 - 980.
    l.line.SetOffset(980);  // the first bar begins at x = 20
    const QImage image = PaintWidget(l.line);
    // Each bar starts after the width of the bar before it plus 10 px of gap marker: 20, 630,
    // 1240, 1330 and 1380. The last one ends at 1980, still inside the image.
    const double a = 20, b = a + 610, c = b + 610, d = c + 90, e = d + 50;
    EXPECT_EQ(Ink(image, a, a + 300), 0) << "the first interval has no start label";
    EXPECT_GT(Ink(image, a + 300, a + 600), 0) << "its end label";
    EXPECT_GT(Ink(image, b, b + 300), 0);
    EXPECT_GT(Ink(image, b + 300, b + 600), 0);
    EXPECT_EQ(Ink(image, c, c + 80), 0) << "labels that would overlap are both left out";
    EXPECT_EQ(Ink(image, d, d + 40), 0) << "a bar narrower than its end label shows none";
    EXPECT_GT(Ink(image, e, e + 300), 0);
    EXPECT_EQ(Ink(image, e + 300, e + 600), 0) << "the last interval has no end label";
}

// In start mode the position drags the start mark along. Once it passes the end, the old end
// becomes the start, the position becomes the end and the mode changes with it, so start stays at
// or before end. The signal carries the new mode and the time of the mark that was crossed.
TEST(TimeLine, StartMarkPassingTheEndSwapsTheMarks) {
    Line l({{S, 100'000}});
    l.line.SetSelectionMode(CUT_SELECTION_START);
    l.line.SetSelectionStart(S + 10'000);
    l.line.SetSelectionEnd(S + 20'000);
    l.line.SetPosition(S + 15'000);
    EXPECT_EQ(l.line.m_nSelectionStart, S + 15'000);
    EXPECT_EQ(l.line.m_nSelectionEnd, S + 20'000);
    EXPECT_TRUE(l.recorder.moved.empty());

    l.line.SetPosition(S + 25'000);
    ASSERT_EQ(l.recorder.moved.size(), 1u);
    EXPECT_EQ(l.recorder.moved[0], std::make_pair(CUT_SELECTION_END, S + 20'000)) << "mode 2 with the old end";
    EXPECT_EQ(l.line.m_eSelectionMode, CUT_SELECTION_END);
    EXPECT_EQ(l.line.m_nSelectionStart, S + 20'000);
    EXPECT_EQ(l.line.m_nSelectionEnd, S + 25'000);

    // The mode is now the end one, so moving further on carries the end mark and sends no further
    // signal.
    l.line.SetPosition(S + 30'000);
    EXPECT_EQ(l.line.m_nSelectionEnd, S + 30'000);
    EXPECT_EQ(l.recorder.moved.size(), 1u);

    // The same swap the other way: 5 s is before the start at 20 s, so that old start becomes the
    // end and the mode goes back to start.
    l.line.SetPosition(S + 5'000);
    ASSERT_EQ(l.recorder.moved.size(), 2u);
    EXPECT_EQ(l.recorder.moved[1], std::make_pair(CUT_SELECTION_START, S + 20'000)) << "mode 1 with the old start";
    EXPECT_EQ(l.line.m_nSelectionStart, S + 5'000);
    EXPECT_EQ(l.line.m_nSelectionEnd, S + 20'000);
}

TEST(TimeLine, ExportRangeIsFilledBetweenTheMarksInsideTheLine) {
    Line l({{S, 100'000}});
    l.line.SetPosition(S);
    l.line.SetSelectionStart(S + 1000);
    l.line.SetSelectionEnd(S + 3000);
    // The first bar starts at the centre, x = 500: the range runs from 700 to 1100, cut at 1000.
    const QImage image = PaintWidget(l.line);
    const QColor range(255, 128, 0);
    // Samples five pixels to either side of the range's left border at 700, so the test does not
    // depend on how the border pixel itself is drawn.
    EXPECT_NE(QColor(image.pixel(695, 30)), range);
    EXPECT_EQ(QColor(image.pixel(705, 30)), range);
    EXPECT_EQ(QColor(image.pixel(999, 30)), range);
    // Marks in the wrong order draw no range.
    l.line.SetSelectionStart(S + 4000);
    // The start at 4 s is now behind the end at 3 s. Pixel 800 was inside the range painted
    // before, so a range that was still drawn would show up here.
    EXPECT_NE(QColor(PaintWidget(l.line).pixel(800, 30)), range);
}

// Without SetSelectionMode the position moves past both marks and neither follows; ClearSelection
// then puts them back to 0.
TEST(TimeLine, NoSelectionModeLeavesTheMarks) {
    Line l({{S, 100'000}});
    l.line.SetSelectionStart(S + 10'000);
    l.line.SetSelectionEnd(S + 20'000);
    l.line.SetPosition(S + 50'000);
    EXPECT_EQ(l.line.m_nSelectionStart, S + 10'000);
    EXPECT_EQ(l.line.m_nSelectionEnd, S + 20'000);
    l.line.ClearSelection();
    EXPECT_EQ(l.line.m_nSelectionStart, 0);
    EXPECT_EQ(l.line.m_nSelectionEnd, 0);
}

TEST(TimeLine, ClickCentresTheClickedTimeAndReportsIt) {
    Line l;
    l.line.SetPosition(S);
    // Pixel 700 lies 200 px right of the centre: one second after the position.
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(700, 20));
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(700, 20));
    // The line still counts as dragging after the button is up, until the move animation ends. The
    // selected time is held back until then, so one click gives one report.
    EXPECT_TRUE(l.line.m_bDragging);
    EXPECT_TRUE(l.recorder.selected.empty());
    // Stops partway: the animation has to be still running here, because Finish asserts it below.
    l.line.m_moveAnimation.setCurrentTime(150);
    ASSERT_FALSE(l.recorder.preview.empty()) << "the view reports while it animates";
    Finish(l.line.m_moveAnimation);
    EXPECT_FALSE(l.line.m_bDragging);
    EXPECT_EQ(l.recorder.selected, (std::vector<int64_t>{S + 1000}));
    EXPECT_EQ(l.recorder.preview.back(), S + 1000);
}

// Content follows the mouse, so moving 100 px left raises the offset from 400 to 500, which is
// 2500 ms at 5 ms a pixel. Playback positions that arrive during the drag must not pull the view
// away from the user's hand.
TEST(TimeLine, DragThenPauseReportsAtOnce) {
    Line l;
    l.line.SetPosition(S + 2000);
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(500, 20));
    l.ticks->Advance(10);
    Mouse(l.line, QEvent::MouseMove, QPoint(400, 20));
    EXPECT_EQ(l.recorder.preview, (std::vector<int64_t>{S + 2500}));
    l.line.SetPosition(S);  // ignored while dragging
    EXPECT_EQ(l.line.TimeAt(l.line.m_dOffset), S + 2500);
    // Resting 100 ms before the release takes the speed out of the drag, so no fling starts and
    // the time is reported from the release itself.
    l.ticks->Advance(100);
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(400, 20));
    EXPECT_EQ(l.recorder.selected, (std::vector<int64_t>{S + 2500}));
    EXPECT_FALSE(l.line.m_bDragging);
    EXPECT_NE(l.line.m_moveAnimation.state(), QAbstractAnimation::Running);
}

// The press and the four moves are the five samples. The release 10 ms later at the same pixel is
// not among them, or the speed would come out lower than 1000 px/s.
TEST(TimeLine, FastReleaseFlingsByHalfASecondOfTheSpeed) {
    Line l;
    l.line.SetPosition(S + 2000);
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(500, 20));
    for (int i = 1; i <= 4; ++i) {
        l.ticks->Advance(10);
        Mouse(l.line, QEvent::MouseMove, QPoint(500 - 10 * i, 20));
    }
    l.ticks->Advance(10);
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(460, 20));
    EXPECT_TRUE(l.recorder.selected.empty());
    // The last five samples: 40 px left in 40 ms, -1000 px/s; half a second of it is 500 px on.
    ASSERT_EQ(l.line.m_moveAnimation.state(), QAbstractAnimation::Running);
    // The animation runs on the offset in pixels: 400 for the position at 2 s, 40 dragged, 500
    // flung. The resulting 940 px times 5 ms is 4700 ms, the time reported at the end.
    EXPECT_DOUBLE_EQ(l.line.m_moveAnimation.endValue().toDouble(), 400 + 40 + 500);
    Finish(l.line.m_moveAnimation);
    EXPECT_EQ(l.recorder.selected, (std::vector<int64_t>{S + 2000 + 2700}));
}

// The position at 44 s is offset 2810, and dragging 400 px takes it to 3210, beyond the last pixel
// at 3010. The view may go past the end during the drag, but the times it reports may not.
TEST(TimeLine, DragPastTheEndAnimatesBackToTheEnd) {
    Line l;
    l.line.SetPosition(S + 44'000);
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(500, 20));
    l.ticks->Advance(10);
    Mouse(l.line, QEvent::MouseMove, QPoint(100, 20));
    EXPECT_EQ(l.recorder.preview.back(), S + 45'000) << "past the end it keeps reporting the end";
    // Waits long enough that no speed is left, so the animation that follows is the return to the
    // end and not a fling.
    l.ticks->Advance(500);
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(100, 20));
    EXPECT_TRUE(l.recorder.selected.empty()) << "the end is outside the open range";
    Finish(l.line.m_moveAnimation);
    EXPECT_EQ(l.recorder.selected, (std::vector<int64_t>{S + 45'000}));
    EXPECT_DOUBLE_EQ(l.line.m_dOffset, 3010);
}

// The frame of this skin pushes the line in from the border, so a press at x = 5 misses it. The
// release at 600 must not be paired with the press point left from the first click, which would
// look like a drag of 100 px.
TEST(TimeLine, ReleaseWhosePressFellOutsideTheLineDoesNothing) {
    Line l({{S, 100'000}}, true);
    const QRectF line = l.line.LineRect();
    ASSERT_GT(line.x(), 10);
    l.line.SetPosition(S + 10'000);
    // An earlier drag leaves its press point behind.
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(500, 20));
    l.ticks->Advance(200);
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(500, 20));
    Finish(l.line.m_moveAnimation);
    l.recorder.selected.clear();
    Mouse(l.line, QEvent::MouseButtonPress, QPoint(5, 20));
    Mouse(l.line, QEvent::MouseButtonRelease, QPoint(600, 20));
    EXPECT_NE(l.line.m_moveAnimation.state(), QAbstractAnimation::Running);
    EXPECT_TRUE(l.recorder.selected.empty());
}

TEST(TimeLine, ButtonsJumpToTheBoundsAndTheIntervalBorders) {
    SkinFiles files;
    TimeLineStyle style = WriteLineSkin(files);
    // The buttons are created in the constructor from the style, so the flag is set before the
    // line is built; that is why this test does not use Line.
    style.gapButtons = true;
    QTimeLineControl line(style);
    Recorder recorder(line);
    line.resize(1000, 40);
    line.SetIntervals(Converter(TwoIntervals()));
    ASSERT_NE(line.m_pGapBack, nullptr);
    line.SetPosition(S + 5000);
    emit line.m_pGapForward->pressed();
    emit line.m_pGapBack->pressed();
    // The gap buttons go to the borders of the interval under the position, so forward from 5 s
    // stops at the end of the first interval, not at the start of the next. They report at once,
    // while the rewind buttons below animate first.
    EXPECT_EQ(recorder.selected, (std::vector<int64_t>{S + 10'000, S}));
    line.SetPosition(S + 42'000);
    emit line.m_pGapBack->pressed();
    emit line.m_pGapForward->pressed();
    EXPECT_EQ(recorder.selected[2], S + 40'000);
    EXPECT_EQ(recorder.selected[3], S + 45'000);
    recorder.selected.clear();
    emit line.m_pRewindLeft->pressed();
    Finish(line.m_moveAnimation);
    emit line.m_pRewindRight->pressed();
    Finish(line.m_moveAnimation);
    EXPECT_EQ(recorder.selected, (std::vector<int64_t>{S, S + 45'000}));
}

// At width 0 the zoom bounds would be 0 as well, and a zoom of 0 would then end up as a divisor.
// The line keeps its zoom instead, whatever is asked for, and gives the begin time for any x.
TEST(TimeLine, ZeroWidthKeepsTheZoomAndGivesTheBeginTime) {
    SkinFiles files;
    QTimeLineControl line(WriteLineSkin(files));
    line.resize(0, 40);
    line.SetIntervals(Converter(TwoIntervals()));
    EXPECT_DOUBLE_EQ(line.m_dZoom, 0.0625);
    EXPECT_DOUBLE_EQ(line.ClampZoom(8), 0.0625);
    for (double x : {-10.0, 0.0, 100.0, 1e9}) EXPECT_EQ(line.TimeAt(x), S) << x;
    line.SetPosition(S + 3000);
    line.SetSelectionMode(CUT_SELECTION_END);
    line.SetPosition(S + 4000);
    line.setZoomAnimationPos(0);
    EXPECT_DOUBLE_EQ(line.m_dZoom, 0.0625);
    line.resize(0, 40);
    QImage image(1, 40, QImage::Format_ARGB32_Premultiplied);
    line.render(&image);
    // Once it has a width again the line must still work from the same begin time.
    line.resize(1000, 40);
    EXPECT_EQ(line.TimeAt(0), S);
}

// Feeds in lists that a damaged archive might give. What has to hold for each: the drawn intervals
// are ordered and do not overlap, the zoom stays positive, and converting a time to an offset and
// back stays within the bounds. The painting calls check that drawing copes as well.
TEST(TimeLine, BadIntervalListsStayInRange) {
    const std::vector<filters::Intervals> lists = {
        {},
        {{S + 50'000, 1000}, {S, 20'000}, {S + 10'000, 20'000}},  // out of order and overlapping
        {{S, -5000}, {S + 1000, 1000}},                          // a negative length
        {{-86'400'000, 3'600'000}, {-3'000, 10'000}},            // before 1970
        {{4'000'000'000'000'000, 1'000'000'000'000'000}},         // far beyond the calendar
        {{std::numeric_limits<int64_t>::min() / 4, 1000}, {std::numeric_limits<int64_t>::max() / 4, 1000}},
    };
    for (const filters::Intervals& list : lists) {
        Line l(list);
        const filters::Intervals& drawn = l.line.Intervals();
        for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i].start, drawn[i - 1].End());
        // Takes both ends of the allowed zoom range, where offsets become largest and smallest.
        for (const double zoom : {l.line.ClampZoom(1e12), l.line.ClampZoom(1e-12)}) {
            ASSERT_GT(zoom, 0);
            l.line.setZoomAnimationPos(zoom);
            for (const filters::Interval& v : drawn) {
                for (int64_t t : {v.start, v.End(), v.start + v.length / 2}) {
                    const int64_t back = l.line.TimeAt(l.line.OffsetOf(t));
                    EXPECT_GE(back, l.line.m_nBeginTime);
                    EXPECT_LE(back, l.line.m_nEndTime);
                    l.line.SetPosition(t);
                    PaintWidget(l.line);
                }
            }
            // Paints outside the inner loop too, so that the empty list is drawn as well.
            PaintWidget(l.line);
        }
    }
    Line merged({{S + 50'000, 1000}, {S, 20'000}, {S + 10'000, 20'000}});
    // The two overlapping intervals cover S to S + 30'000 and become one; the distant one stays
    // separate, and the result is sorted by start.
    EXPECT_EQ(merged.line.Intervals(), (filters::Intervals{{S, 30'000}, {S + 50'000, 1000}}));
}

TEST(TimeLine, LabelsBeforeNineteenSeventyAndBeyondTheCalendar) {
    Line l;
    EXPECT_EQ(l.line.FormatTime(-1000, l.line.m_boundLocale, l.line.m_boundFont, nullptr), "23:59:59");
    EXPECT_EQ(l.line.FormatTime(36'000'000, l.line.m_boundLocale, l.line.m_boundFont, nullptr), "10:00:00");
    EXPECT_EQ(l.line.FormatTime(36'000'250, l.line.m_tickLocale, l.line.m_tickFont, nullptr), "10:00:00.250000");
    // Starts at -1 so that the width of 0 expected below proves the size was written even though
    // there is no text.
    QSizeF size(-1, -1);
    EXPECT_EQ(l.line.FormatTime(std::numeric_limits<int64_t>::max(), l.line.m_boundLocale, l.line.m_boundFont, &size), "");
    EXPECT_EQ(size.width(), 0);
    EXPECT_EQ(l.line.FormatDuration(0, nullptr), "00:00:00");
    // 3723.999 s is 1 h, 2 min and 3 s; the remaining 999 ms are cut off, not rounded up.
    EXPECT_EQ(l.line.FormatDuration(3'723'999, nullptr), "01:02:03");
}

TEST(TimeLine, MissingUserLocaleFallsBackToTheClassicOneWithTheSameFormat) {
    SkinFiles files;
    // Copies the value, because setenv may invalidate the pointer that getenv returned. The check
    // for null is needed since a std::string cannot be built from one.
    const std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
    ::setenv("LC_ALL", "xx_XX.UTF-8", 1);  // no such locale: std::locale("") throws
    QTimeLineControl line(WriteLineSkin(files));
    ::setenv("LC_ALL", saved.c_str(), 1);
    // The variable is already restored here, so this also shows that the line keeps the locales it
    // chose in its constructor.
    EXPECT_EQ(line.FormatTime(36'000'250, line.m_tickLocale, line.m_tickFont, nullptr), "10:00:00.250000");
    EXPECT_EQ(line.FormatTime(36'000'250, line.m_boundLocale, line.m_boundFont, nullptr), "10:00:00");
}

}  // namespace
