// The play panel over the player's own skin: steps while paused, speeds from 1/16 to 16 while
// playing, the speed label, and the volume slider's glide reported as volume.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QSlider>

#include "gui/audioslider.h"
#include "gui/custombutton.h"
#include "gui/playcontrolpanel.h"
#include "play_controls_fixture.h"

namespace {

// Drives the play panel through its buttons, label and setters and compares what its signals
// report. Panel shows the widget at a width of 120 and hooks up Heard, which keeps calls, speeds
// and volumes in separate lists, in firing order. Clicks and presses are delivered synchronously,
// so a test can read the lists right after acting. A fresh panel is paused at speed 1, and tests
// that change the speed call SetPlaying(true) first.
struct Heard {
    explicit Heard(QPlayControlPanel& panel) {
        // The lambdas capture this, so a Heard must stay where it was built for as long as the
        // panel can fire.
        panel.OnPlay.connect([this] { calls.push_back("play"); });
        panel.OnPause.connect([this] { calls.push_back("pause"); });
        panel.OnStepBackward.connect([this] { calls.push_back("back"); });
        panel.OnStepForward.connect([this] { calls.push_back("forward"); });
        panel.OnSpeedChanged.connect([this](double s) { speeds.push_back(s); });
        panel.OnVolumeChanged.connect([this](int v) { volumes.push_back(v); });
    }
    std::vector<std::string> calls;
    std::vector<double> speeds;
    std::vector<int> volumes;
};

struct Panel {
    Panel() {
        panel.show();  // a hidden widget lays out its children only when shown
        panel.resize(120, panel.height());
    }
    // Stands first because members are built in declaration order: SkinApp() has to run before the
    // widget exists, and heard needs the finished panel.
    bool app = (SkinApp(), true);
    QPlayControlPanel panel;
    Heard heard{panel};
};

void Press(QWidget& w, QPointF pos) {
    QMouseEvent event(QEvent::MouseButtonPress, pos, w.mapToGlobal(pos.toPoint()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

TEST(PlayPanel, ForwardWhilePlayingDoublesUpToSixteen) {
    Panel p;
    p.panel.SetPlaying(true);
    for (int i = 0; i < 5; ++i) p.panel.m_pForward->click();
    // From 1 the clicks give 2, 4, 8 and 16; the fifth stays at the limit yet is still reported.
    EXPECT_EQ(p.heard.speeds, (std::vector<double>{2, 4, 8, 16, 16}));
    EXPECT_EQ(p.heard.calls, (std::vector<std::string>{"play"}));
}

TEST(PlayPanel, BackwardWhilePlayingHalvesDownToOneSixteenth) {
    Panel p;
    p.panel.SetPlaying(true);
    for (int i = 0; i < 5; ++i) p.panel.m_pBackward->click();
    // Powers of two are exact in a double, so comparing with == works down to 1/16 = 0.0625.
    EXPECT_EQ(p.heard.speeds, (std::vector<double>{0.5, 0.25, 0.125, 0.0625, 0.0625}));
}

TEST(PlayPanel, WhilePausedTheArrowsStepOnly) {
    Panel p;
    p.panel.m_pForward->click();
    p.panel.m_pBackward->click();
    EXPECT_EQ(p.heard.calls, (std::vector<std::string>{"forward", "back"}));
    EXPECT_TRUE(p.heard.speeds.empty());
    EXPECT_EQ(p.panel.m_dSpeed, 1.0);
}

TEST(PlayPanel, SpeedLabels) {
    const std::pair<double, const char*> rows[] = {{0.0625, "x1/16"}, {0.125, "x1/8"}, {0.25, "x1/4"},
                                                   {0.5, "x1/2"},     {1, "x 1"},         {2, "x 2"},
                                                   {4, "x 4"},        {8, "x 8"},         {16, "x 16"}};
    for (const auto& [speed, text] : rows) EXPECT_EQ(QPlayControlPanel::SpeedText(speed), text) << speed;
}

TEST(PlayPanel, PlayPauseButtonAndSetPlaying) {
    Panel p;
    p.panel.m_pPlayPause->click();
    p.panel.m_pPlayPause->click();
    EXPECT_EQ(p.heard.calls, (std::vector<std::string>{"play", "pause"}));
    p.panel.SetPlaying(false);
    EXPECT_EQ(p.heard.calls.size(), 2u) << "the state it already has fires nothing";
    p.panel.SetPlaying(true);
    EXPECT_EQ(p.heard.calls.back(), "play");
}

TEST(PlayPanel, PressOnTheLabelResetsASpeedOtherThanOne) {
    Panel p;
    const QRectF label = p.panel.SpeedLabelRect();
    ASSERT_FALSE(label.isEmpty());
    Press(p.panel, label.center());
    EXPECT_TRUE(p.heard.speeds.empty()) << "speed 1 stays";
    p.panel.SetPlaying(true);
    p.panel.m_pForward->click();
    p.panel.m_pForward->click();
    // Drops the 2 and 4 from the two clicks, so that only the reset from 4 to 1 is left to
    // compare.
    p.heard.speeds.clear();
    Press(p.panel, label.center());
    EXPECT_EQ(p.heard.speeds, (std::vector<double>{1.0}));
    EXPECT_EQ(p.panel.m_dSpeed, 1.0);
}

TEST(PlayPanel, LabelShowsOnlyWhilePlaying) {
    Panel p;
    const QColor speedBack(p.panel.m_speedBackground.pixel(1, 6));
    // The label lies under the play button, which covers its top rows.
    const QRectF label = p.panel.SpeedLabelRect();
    // QRect::bottom() is the last covered row, so + 2 leaves one free row between the button and
    // the sampled pixel.
    const QPoint corner(static_cast<int>(label.x()) + 1, p.panel.m_pPlayPause->geometry().bottom() + 2);
    ASSERT_TRUE(label.contains(corner));
    ASSERT_LT(corner.y(), p.panel.height());
    EXPECT_NE(QColor(PaintWidget(p.panel).pixel(corner)), speedBack);
    p.panel.SetPlaying(true);
    EXPECT_EQ(QColor(PaintWidget(p.panel).pixel(corner)), speedBack);
}

TEST(PlayPanel, LayoutAndWidth) {
    Panel p;
    EXPECT_EQ(p.panel.width(), 120);
    EXPECT_EQ(p.panel.minimumWidth(), 120);
    const int y = (p.panel.height() - p.panel.m_pBackward->height()) / 2;
    EXPECT_EQ(p.panel.m_pBackward->pos(), QPoint(5, y));
    EXPECT_EQ(p.panel.m_pPlayPause->pos(), QPoint(5 + p.panel.m_pBackward->width(), y));
    // The three buttons touch each other, starting 5 px from the left edge.
    EXPECT_EQ(p.panel.m_pForward->x(), 5 + p.panel.m_pBackward->width() + p.panel.m_pPlayPause->width());
    EXPECT_EQ(p.panel.m_pVolume->x(), (120 - p.panel.m_pVolume->width()) / 2);
    EXPECT_TRUE(p.panel.m_pBackward->autoRepeat());
    EXPECT_TRUE(p.panel.m_pPlayPause->isCheckable());
}

TEST(PlayPanel, SetVolumeGlidesAndReportsEachValue) {
    Panel p;
    p.panel.SetVolume(60);
    // Moves the glide's clock by hand, 10 ms at a time, so no event loop or waiting is needed.
    // Values on the way are not pinned down; by 100 ms the volume must have reached 60.
    for (int t = 10; t <= 100; t += 10) p.panel.m_pVolume->m_animation.setCurrentTime(t);
    ASSERT_FALSE(p.heard.volumes.empty());
    EXPECT_EQ(p.heard.volumes.back(), 60);
    EXPECT_EQ(p.panel.m_pVolume->m_pSlider->value(), 60);
    EXPECT_EQ(p.panel.m_pVolume->m_pSlider->orientation(), Qt::Horizontal);
}

}  // namespace
