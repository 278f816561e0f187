// Drag speed from the last samples and keeping a rectangle inside bounds.
#include <gtest/gtest.h>

#include "gui/dragpaint.h"
#include "manual_ticks.h"

namespace {

TEST(KeepRectInside, MovesByTheSmallestAmount) {
    struct Case {
        QRectF rect, expected;
    };
    const QRectF bounds(0, 0, 1000, 500);
    const Case cases[] = {
        {{100, 100, 200, 200}, {100, 100, 200, 200}},   // inside: unchanged
        {{830, 100, 200, 200}, {800, 100, 200, 200}},   // over the right edge by 30
        {{-40, -10, 200, 200}, {0, 0, 200, 200}},       // over the top-left
        {{100, 400, 200, 200}, {100, 300, 200, 200}},   // over the bottom
        {{-50, 0, 1200, 600}, {-200, -100, 1200, 600}},  // larger: far sides meet
    };
    for (const Case& c : cases) EXPECT_EQ(KeepRectInside(c.rect, bounds), c.expected);
}

TEST(VelocityTracker, KeepsTheLastFiveSamples) {
    auto ticks = std::make_shared<ManualTicks>(0xFFFFFFF8u);
    VelocityTracker tracker(ticks);
    tracker.Start({0, 0});
    for (int i = 1; i <= 5; ++i) {
        ticks->Advance(10);
        tracker.AddPoint({i * 10.0, i * -5.0});
    }
    ASSERT_EQ(tracker.Points().size(), 5u);
    EXPECT_EQ(tracker.Points().front(), QPointF(10, -5));
    EXPECT_EQ(tracker.Times().front(), 10);
    EXPECT_EQ(tracker.Times().back(), 50);
    // 40 px in 40 ms right, 20 px up.
    EXPECT_EQ(tracker.Velocity(), QPointF(1000, -500));
}

TEST(VelocityTracker, NoTimeOrOneSampleGivesNoSpeed) {
    auto ticks = std::make_shared<ManualTicks>(0);
    VelocityTracker tracker(ticks);
    tracker.Start({0, 0});
    EXPECT_EQ(tracker.Velocity(), QPointF(0, 0));
    tracker.AddPoint({100, 100});
    tracker.AddPoint({200, 50});
    EXPECT_EQ(tracker.Velocity(), QPointF(0, 0));
}

}  // namespace
