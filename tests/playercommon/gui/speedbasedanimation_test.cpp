// The speed-based animation: the cubic it eases by, its start speed and its refusals.
#include <gtest/gtest.h>
#include <QObject>

#include "gui/speedbasedanimation.h"
#include "skin_fixture.h"

namespace {

// Checks the cubic that carries a value from one end to the other, moving time by setCurrentTime
// instead of waiting for the event loop, so each value belongs to an exact moment. Start() takes
// both ends, the start speed in units per second and the length in seconds; a Target supplies the
// property that the animation writes.
class Target : public QObject {
    Q_OBJECT
    Q_PROPERTY(double value MEMBER value)

public:
    double value = 0;
};

TEST(SpeedBasedAnimation, SpeedZeroIsTheSmoothStep) {
    SkinApp();
    Target target;
    QSpeedBasedAnimation animation;
    animation.setTargetObject(&target);
    animation.setPropertyName("value");
    animation.Start(10, 110, 0, 1);
    ASSERT_EQ(animation.state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation.duration(), 1000);
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0})
        EXPECT_NEAR(animation.EasedProgress(t), 3 * t * t - 2 * t * t * t, 1e-12) << t;
    animation.setCurrentTime(250);
    // Progress at a quarter of the time is 0.1875 - 0.03125 = 0.15625, which puts the value at
    // 25.625.
    EXPECT_NEAR(target.value, 10 + 100 * (3 * 0.0625 - 2 * 0.015625), 1e-9);
    animation.setCurrentTime(1000);
    EXPECT_DOUBLE_EQ(target.value, 110);
}

TEST(SpeedBasedAnimation, LeavesAtTheGivenSpeedAndArrivesAtRest) {
    SkinApp();
    QSpeedBasedAnimation animation;
    // 100 units in 2 s leaving at 150 units/s.
    animation.Start(0, 100, 150, 2);
    // The linear term is 150 * 2 / 100 = 3. With 1 and -3 the cubic ends at 1 - 3 + 3 = 1, with
    // slope 3 - 6 + 3 = 0.
    EXPECT_DOUBLE_EQ(animation.m_dC, 3);
    EXPECT_DOUBLE_EQ(animation.m_dA, 1);
    EXPECT_DOUBLE_EQ(animation.m_dB, -3);
    EXPECT_DOUBLE_EQ(animation.EasedProgress(1), 1);
    const double h = 1e-6;
    // Start speed in units per second: d(progress)/dt * (to - from) / duration.
    EXPECT_NEAR((animation.EasedProgress(h) - animation.EasedProgress(0)) / h * 100 / 2, 150, 1e-3);
    EXPECT_NEAR((animation.EasedProgress(1) - animation.EasedProgress(1 - h)) / h, 0, 1e-3);
}

TEST(SpeedBasedAnimation, SameEndsDoNotStartAndARunningGlideKeepsItsTarget) {
    SkinApp();
    Target target;
    QSpeedBasedAnimation animation;
    animation.setTargetObject(&target);
    animation.setPropertyName("value");
    animation.Start(5, 5, 10, 1);
    EXPECT_EQ(animation.state(), QAbstractAnimation::Stopped);

    animation.Start(0, 50, 0, 1);
    animation.setCurrentTime(300);
    // Every argument but the target differs from the running glide, so a restart would show in the
    // time, the duration or the start value.
    animation.Start(20, 50, 99, 3);
    EXPECT_EQ(animation.currentTime(), 300);
    EXPECT_EQ(animation.duration(), 1000);
    EXPECT_DOUBLE_EQ(animation.startValue().toDouble(), 0);
}

}  // namespace

#include "speedbasedanimation_test.moc"
