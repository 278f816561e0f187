// The volume slider: its size from the skin, and the glide of AnimateTo stepped by hand through
// the animation's clock, reporting every value it passes.
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <QSlider>

#include "gui/audioslider.h"
#include "gui/custombutton.h"
#include "skin_fixture.h"

namespace {

// Collects what the slider reports, in order, from the moment it is constructed. The slot captures
// this, so the object must stay where it was built: a copy or a move would leave the connection
// writing into the first one.
struct Recorded {
    explicit Recorded(QAudioSlider& slider) {
        slider.m_sigVolumeChanged.connect([this](int v) { values.push_back(v); });
    }
    std::vector<int> values;
};

// Steps the running glide to its end in 10 ms steps.
void RunGlide(QAudioSlider& slider) {
    // A failed ASSERT here leaves only this helper, and the calling test goes on with its own
    // checks.
    ASSERT_EQ(slider.m_animation.state(), QAbstractAnimation::Running);
    // Setting the clock by hand takes the event loop and real time out of the test. The glide has
    // to be over by 100 ms, or the Stopped check below fails.
    for (int t = 10; t <= 100; t += 10) slider.m_animation.setCurrentTime(t);
    EXPECT_EQ(slider.m_animation.state(), QAbstractAnimation::Stopped);
}

TEST(AudioSlider, IsHorizontalAndSizedByTheSkin) {
    SkinApp();
    QAudioSlider slider(nullptr);
    const QString resources = GetResourcesDir(GetAppDir());
    const int bar = QImage(resources + "QSlider/soundVolumeBar.png").width();
    const QImage mute(resources + "QSlider/noSound_normal.png");
    const QImage max(resources + "QSlider/maxSound_normal.png");
    ASSERT_GT(bar, 0);
    EXPECT_EQ(slider.m_pSlider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider.m_pSlider->width(), bar);
    EXPECT_EQ(slider.width(), mute.width() + max.width() + bar + 4);
    EXPECT_EQ(slider.height(), mute.height());
    EXPECT_EQ(slider.m_pSlider->minimum(), 0);
    EXPECT_EQ(slider.m_pSlider->maximum(), 100);
    // The buttons sit at the two ends once the widget lays itself out.
    slider.resize(slider.size());
    slider.show();
    EXPECT_EQ(slider.m_pMuteButton->x(), 0);
    // QRect::right() is x + width - 1, hence the - 1 on the other side.
    EXPECT_EQ(slider.m_pMaxButton->geometry().right(), slider.width() - 1);
}

TEST(AudioSlider, MuteGlidesDownReportingEachStepAndEndsAtZero) {
    SkinApp();
    QAudioSlider slider(nullptr);
    slider.m_pSlider->setValue(60);
    // Connected after setValue(60), so the starting value is not among the recorded ones.
    Recorded recorded(slider);
    emit slider.m_pMuteButton->pressed();
    RunGlide(slider);
    ASSERT_GE(recorded.values.size(), 3u);
    // Strictly falling also means that no value is reported twice, even when two steps round to
    // the same volume.
    for (std::size_t i = 1; i < recorded.values.size(); ++i) EXPECT_LT(recorded.values[i], recorded.values[i - 1]);
    EXPECT_LT(recorded.values.front(), 60);
    EXPECT_EQ(recorded.values.back(), 0);
    EXPECT_EQ(slider.m_pSlider->value(), 0);

    recorded.values.clear();
    emit slider.m_pMaxButton->pressed();
    RunGlide(slider);
    ASSERT_FALSE(recorded.values.empty());
    EXPECT_EQ(recorded.values.back(), 100);
}

TEST(AudioSlider, AnimateToTheCurrentValueReportsNothing) {
    SkinApp();
    QAudioSlider slider(nullptr);
    slider.m_pSlider->setValue(40);
    Recorded recorded(slider);
    slider.AnimateTo(40);
    // The animation runs even when start and end are equal, since RunGlide insists on Running; it
    // just has no change to report.
    RunGlide(slider);
    EXPECT_TRUE(recorded.values.empty());
}

TEST(AudioSlider, NewTargetRestartsFromWhereTheSliderStands) {
    SkinApp();
    QAudioSlider slider(nullptr);
    Recorded recorded(slider);
    slider.AnimateTo(80);
    slider.m_animation.setCurrentTime(50);
    const int reached = slider.m_pSlider->sliderPosition();
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, 80);
    slider.AnimateTo(20);
    // The second glide has to start at the position reached on the way to 80, not at 0 or 80, or
    // the slider would jump.
    EXPECT_EQ(slider.m_animation.startValue().toInt(), reached);
    RunGlide(slider);
    EXPECT_EQ(recorded.values.back(), 20);
}

}  // namespace
