/*
 * Checks how a switcher places numbered pages of widgets and slides from one to the next, by
 * reading widget geometry, visibility and the state of its animation. SwitcherRig fills two pages
 * in a scene. The sliding tests then call SetPage and move the slide by hand through
 * setCurrentTime, SetPanelPosition or Finish, since no event loop runs to advance it. Position 1
 * means at rest. A fresh switch starts at 0, and at a position p from 0 to 1 the old page stands
 * at x = 50 - 800p and the new one at 850 - 800p.
 */
#include <memory>

#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <QMetaProperty>
#include <gtest/gtest.h>

#include "layer/panelswitcher.h"
#include "layer_rig.h"

namespace {

// Two pages of one fixed-size widget each (page 1 with a second one), in a scene that owns them.
struct SwitcherRig {
    SwitcherRig() {
        for (QGraphicsWidget*& widget : widgets) {
            widget = new QGraphicsWidget();
            widget->setMinimumSize(10, 20);
            widget->setPreferredSize(100, 40);
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            scene.addItem(widget);
        }
        // The second argument is the page and the third the place within it, so widgets 1 and 2
        // share page 1.
        switcher.AddItem(widgets[0], 0, 0);
        switcher.AddItem(widgets[1], 1, 0);
        switcher.AddItem(widgets[2], 1, 1);
        switcher.setGeometry(kArea);
    }
    // Runs before the members are destroyed, so no slide is still running when the switcher goes.
    ~SwitcherRig() { switcher.Animation().stop(); }

    double X(int widget) const { return widgets[widget]->geometry().x(); }
    // Jumping to the full duration makes Qt stop the animation and emit finished(), as a slide
    // that ran out would. A plain stop() part way does not emit it, and the old page would stay
    // visible.
    void Finish() {
        QPropertyAnimation& slide = switcher.Animation();
        if (slide.state() == QAbstractAnimation::Running) slide.setCurrentTime(slide.duration());
    }

    static constexpr QRectF kArea{50, 400, 800, 40};
    // Members are built in this order and destroyed in reverse: the application exists before the
    // scene, and the switcher goes while the scene still holds its widgets.
    QApplication& app = LayerApplication();
    QGraphicsScene scene;
    QGraphicsWidget* widgets[3] = {};
    QPanelSwitcher switcher;
};

}  // namespace

TEST(PanelSwitcher, StartsOnPageZeroWithTheOtherPagesHidden) {
    SwitcherRig rig;
    EXPECT_EQ(rig.switcher.CurrentPage(), 0);
    // A switcher that has not moved rests at 1, the end of a slide, not at 0.
    EXPECT_EQ(rig.switcher.PanelPosition(), 1.0);
    EXPECT_TRUE(rig.widgets[0]->isVisible());
    EXPECT_FALSE(rig.widgets[1]->isVisible());
    EXPECT_FALSE(rig.widgets[2]->isVisible());
    EXPECT_EQ(rig.widgets[0]->geometry().topLeft(), QPointF(50, 400));
    EXPECT_EQ(rig.switcher.geometry(), SwitcherRig::kArea);
    QPropertyAnimation& slide = rig.switcher.Animation();
    EXPECT_EQ(slide.targetObject(), &rig.switcher);
    EXPECT_EQ(slide.propertyName(), QByteArray("PanelPosition"));
    EXPECT_EQ(slide.duration(), 300);
    EXPECT_EQ(slide.endValue().toDouble(), 1.0);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(rig.switcher.Page(0)->horizontalSpacing(), 0);
    EXPECT_EQ(rig.switcher.Page(2), nullptr);
    // The size the row asks for is the current page's.
    EXPECT_EQ(rig.switcher.effectiveSizeHint(Qt::PreferredSize), rig.switcher.Page(0)->effectiveSizeHint(Qt::PreferredSize));
}

TEST(PanelSwitcher, ItemsAddedLaterFollowTheirPagesVisibility) {
    SwitcherRig rig;
    auto* late = new QGraphicsWidget();
    rig.scene.addItem(late);
    // Pages in between are made empty.
    rig.switcher.AddItem(late, 3, 0);
    // Page numbers count from 0, so an item on page 3 makes four pages.
    EXPECT_EQ(rig.switcher.PageCount(), 4);
    EXPECT_FALSE(late->isVisible());
    auto* current = new QGraphicsWidget();
    // Hidden by hand first, to show that adding to the current page makes an item visible whatever
    // its state was.
    current->hide();
    rig.scene.addItem(current);
    rig.switcher.AddItem(current, 0, 1);
    EXPECT_TRUE(current->isVisible());
    // Page 3 is not the current page here: ShowPage changes visibility without a switch.
    rig.switcher.ShowPage(3, true);
    EXPECT_TRUE(late->isVisible());
    rig.switcher.ShowPage(3, false);
    EXPECT_FALSE(late->isVisible());
}

TEST(PanelSwitcher, ASwitchSlidesTheOldPageOutLeftAndTheNewOneInFromTheRight) {
    SwitcherRig rig;
    rig.switcher.SetPage(1);
    QPropertyAnimation& slide = rig.switcher.Animation();
    EXPECT_EQ(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(slide.startValue().toDouble(), 0.0);
    EXPECT_EQ(slide.endValue().toDouble(), 1.0);
    EXPECT_EQ(rig.switcher.CurrentPage(), 1);
    EXPECT_EQ(rig.switcher.PreviousPage(), 0);
    // Both pages must be visible while they slide; the old one is hidden when the slide finishes.
    EXPECT_TRUE(rig.widgets[0]->isVisible());
    EXPECT_TRUE(rig.widgets[1]->isVisible());
    // At position 0 the old page still stands in place and the new one waits a width to the right.
    EXPECT_EQ(rig.X(0), 50);
    EXPECT_EQ(rig.X(1), 850);

    // Half way: both moved half a width left.
    rig.switcher.SetPanelPosition(0.5);
    EXPECT_EQ(rig.X(0), 50 - 400);
    EXPECT_EQ(rig.X(1), 50 + 400);
    // A quarter: positions are whole pixels.
    rig.switcher.SetPanelPosition(0.2501);
    // 800 * 0.2501 is 200.08, and the fraction is dropped from both pages, so they stay exactly
    // one width apart.
    EXPECT_EQ(rig.X(0), 50 - 200);
    EXPECT_EQ(rig.X(1), 50 + 600);

    rig.Finish();
    EXPECT_EQ(rig.switcher.PanelPosition(), 1.0);
    EXPECT_EQ(rig.X(1), 50);
    EXPECT_FALSE(rig.widgets[0]->isVisible());
    EXPECT_TRUE(rig.widgets[1]->isVisible());
    EXPECT_TRUE(rig.widgets[2]->isVisible());
    EXPECT_EQ(rig.switcher.effectiveSizeHint(Qt::PreferredSize), rig.switcher.Page(1)->effectiveSizeHint(Qt::PreferredSize));
}

TEST(PanelSwitcher, SwitchingToTheCurrentPageDoesNothing) {
    SwitcherRig rig;
    rig.switcher.SetPage(0);
    EXPECT_EQ(rig.switcher.Animation().state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(rig.switcher.PanelPosition(), 1.0);
    rig.switcher.SetPage(1);
    rig.Finish();
    rig.switcher.SetPage(1);
    EXPECT_EQ(rig.switcher.Animation().state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(rig.switcher.PanelPosition(), 1.0);
    // A repeated request must not overwrite the previous page with the current one, which would
    // make it 1 here.
    EXPECT_EQ(rig.switcher.PreviousPage(), 0);
    EXPECT_EQ(rig.X(1), 50);
    // Also in the middle of a slide: the slide runs on untouched.
    rig.switcher.SetPage(0);
    QPropertyAnimation& slide = rig.switcher.Animation();
    slide.setCurrentTime(100);
    const double position = rig.switcher.PanelPosition();
    rig.switcher.SetPage(0);
    EXPECT_EQ(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(slide.currentTime(), 100);
    EXPECT_EQ(rig.switcher.PanelPosition(), position);
}

TEST(PanelSwitcher, ASwitchDuringASlideGoesOnFromWhereItIsWithoutAJump) {
    SwitcherRig rig;
    rig.switcher.SetPage(1);
    QPropertyAnimation& slide = rig.switcher.Animation();
    // Half of the 300 ms, where InOutQuad gives position 0.5: page 0 is at -350 and page 1 at 450.
    slide.setCurrentTime(150);
    const double position = rig.switcher.PanelPosition();
    ASSERT_GT(position, 0.0);
    ASSERT_LT(position, 1.0);
    const double page0 = rig.X(0);
    const double page1 = rig.X(1);

    rig.switcher.SetPage(0);
    EXPECT_EQ(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::OutQuad);
    // The pages swap roles, so the same picture needs a position one lower: 0.5 becomes -0.5.
    // Starting again from 0 would make both pages jump.
    EXPECT_DOUBLE_EQ(slide.startValue().toDouble(), position - 1.0);
    EXPECT_DOUBLE_EQ(rig.switcher.PanelPosition(), position - 1.0);
    EXPECT_EQ(rig.switcher.CurrentPage(), 0);
    EXPECT_EQ(rig.switcher.PreviousPage(), 1);
    // Re-placed at once for the new position: neither page moved.
    rig.switcher.setGeometry(rig.switcher.geometry());
    EXPECT_EQ(rig.X(0), page0);
    EXPECT_EQ(rig.X(1), page1);

    // It ends with page 0 back in place and page 1 hidden.
    rig.Finish();
    EXPECT_EQ(rig.X(0), 50);
    EXPECT_TRUE(rig.widgets[0]->isVisible());
    EXPECT_FALSE(rig.widgets[1]->isVisible());

    // A switch early in a slide folds the position back into range.
    rig.switcher.SetPage(1);
    slide.setCurrentTime(1);
    // Set by hand to a position below 0. Taking 1 off again would give -1.5, outside the range;
    // the expected 0.5 is that value plus 2.
    rig.switcher.SetPanelPosition(-0.5);
    rig.switcher.SetPage(0);
    EXPECT_DOUBLE_EQ(rig.switcher.PanelPosition(), 0.5);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::OutQuad);
}

TEST(PanelSwitcher, MetaObjectNamesThePropertyAndTheSlot) {
    SwitcherRig rig;
    const QMetaObject& meta = *rig.switcher.metaObject();
    EXPECT_STREQ(meta.className(), "QPanelSwitcher");
    // The animation finds the property by this string, so a renamed property would still compile
    // but no longer slide.
    const int position = meta.indexOfProperty("PanelPosition");
    ASSERT_GE(position, 0);
    EXPECT_STREQ(meta.property(position).typeName(), "double");
    EXPECT_GE(meta.indexOfSlot("animationFinished()"), 0);
    EXPECT_NE(rig.switcher.qt_metacast("QGraphicsLayoutItem"), nullptr);
    // qobject_cast to an interface asks by this identifier, not by the class name.
    EXPECT_NE(rig.switcher.qt_metacast("org.qt-project.Qt.QGraphicsLayoutItem"), nullptr);
    // Writing the property by name re-places the pages.
    rig.switcher.SetPage(1);
    // Stopped short of its end, so the slide cannot write the property again and page 1 stays
    // where the next write puts it: 850 - 400 = 450.
    rig.switcher.Animation().stop();
    ASSERT_TRUE(rig.switcher.setProperty("PanelPosition", 0.5));
    EXPECT_EQ(rig.switcher.property("PanelPosition").toDouble(), 0.5);
    EXPECT_EQ(rig.X(1), 450);
}
