/*
 * Drives a sliding configuration panel and a column of settings buttons from code and checks what
 * a user would see. The panel cases use a small subclass whose validation and cancel answers are
 * plain fields and whose loads and saves are counted, then read results off the geometry, the
 * animation, two signal spies and those counters. Every expected rectangle follows from the area
 * given to the panel, so that area is set before it is shown. Signal and load counts are read
 * straight after a call, while end positions are awaited because the slide needs the event loop.
 * Later cases check the button signals, the layout arithmetic and the order of methods in the
 * meta-objects.
 */
#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/configurationpanel.h"
#include "gui/custombutton.h"
#include "gui/settingscontrolpanel.h"
#include "gui_app.h"

namespace {

// Replaces the virtual hooks with counters and switches, so that a test can steer the outcome of
// Apply and Cancel. The widget tree case looks for the inner widget under the string passed to the
// base here.
class CountingPanel : public QAbstractConfigurationPanel {
public:
    CountingPanel() : QAbstractConfigurationPanel(QStringLiteral("CountingPanel")) {}

    int loads = 0;
    int saves = 0;
    // While false, a click on Apply must neither save nor close the panel.
    bool valid = true;
    // While false, a click on Cancel must leave the panel open.
    bool mayCancel = true;

    // Gives the tests access to the protected SetDataChanged, which decides whether Apply is
    // enabled.
    void Report(bool changed) { SetDataChanged(changed); }

protected:
    // Uses no argument and adds no controls, so this class has no objection to the null pointer
    // Rig gives to Init.
    void BuildControls(QControlsGuiLayer*) override {}
    bool Validate() override { return valid; }
    bool ConfirmCancel() override { return mayCancel; }
    void LoadSettings() override { ++loads; }
    void SaveSettings() override { ++saves; }
};

// The panel is declared before the spies because members are built in declaration order and both
// spies take its address. Destruction runs the other way, so the panel also outlives them.
struct Rig {
    Rig() : shown(&panel, SIGNAL(OnShowPanel())), hidden(&panel, SIGNAL(OnHidePanel())) {
        // The spies are already attached here, so a show or hide signal from Init or SetArea would
        // be counted too.
        panel.Init(nullptr);
        panel.SetArea(QSize(800, 300));
    }
    CountingPanel panel;
    QSignalSpy shown;
    QSignalSpy hidden;
};

}  // namespace

TEST(ConfigurationPanel, StartsHiddenAboveTheAreaAndSlidesToTheAreaAtItsWidth) {
    PanelApplication();
    Rig rig;
    // Hidden means moved up by the panel's own height: an area 300 high puts the top at y = -300,
    // just out of sight.
    EXPECT_EQ(rig.panel.geometry(), QRect(0, -300, 800, 300));
    EXPECT_FALSE(rig.panel.IsShown());
    EXPECT_EQ(rig.panel.Animation().startValue().toRect(), QRect(0, -300, 800, 300));
    EXPECT_EQ(rig.panel.Animation().endValue().toRect(), QRect(0, 0, 800, 300));
    EXPECT_EQ(rig.panel.Animation().duration(), 300);
    EXPECT_EQ(rig.panel.Animation().easingCurve().type(), QEasingCurve::OutCubic);
    rig.panel.ShowPanel();
    // The slide advances in the event loop, which this macro keeps running. Ten seconds is only an
    // upper limit for a 300 ms animation on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.Animation().state(), QAbstractAnimation::Stopped, 10000);
    EXPECT_EQ(rig.panel.geometry(), QRect(0, 0, 800, 300));
    // A resize while shown keeps it over the whole area.
    rig.panel.SetArea(QSize(1024, 500));
    EXPECT_EQ(rig.panel.geometry(), QRect(0, 0, 1024, 500));
}

TEST(ConfigurationPanel, ShowOnAShownPanelNeitherReloadsNorSignals) {
    PanelApplication();
    Rig rig;
    rig.panel.ShowPanel();
    // Loading and signalling happen inside ShowPanel, so both counts are right before any event is
    // processed.
    EXPECT_EQ(rig.panel.loads, 1);
    EXPECT_EQ(rig.shown.count(), 1);
    rig.panel.ShowPanel();
    rig.panel.SetShow(true);
    EXPECT_EQ(rig.panel.loads, 1);
    EXPECT_EQ(rig.shown.count(), 1);
    // Three requests to hide, the last through SetShow, must produce a single signal.
    rig.panel.HidePanel();
    rig.panel.HidePanel();
    rig.panel.SetShow(false);
    EXPECT_EQ(rig.hidden.count(), 1);
    EXPECT_FALSE(rig.panel.IsShown());
}

TEST(ConfigurationPanel, HideOnAHiddenPanelEmitsNothing) {
    PanelApplication();
    Rig rig;
    rig.panel.HidePanel();
    EXPECT_EQ(rig.hidden.count(), 0);
    // A stopped state straight after the call shows that no slide was started either.
    EXPECT_EQ(rig.panel.Animation().state(), QAbstractAnimation::Stopped);
}

TEST(ConfigurationPanel, TwoQuickTogglesGiveOneShowAndOneHideAndEndHidden) {
    PanelApplication();
    Rig rig;
    rig.panel.ToggleState();
    // About 30 ms of the 300 ms slide pass, so the second toggle normally catches the panel while
    // it is still moving.
    QTest::qWait(30);
    rig.panel.ToggleState();
    EXPECT_EQ(rig.shown.count(), 1);
    EXPECT_EQ(rig.hidden.count(), 1);
    EXPECT_EQ(rig.panel.loads, 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.Animation().state(), QAbstractAnimation::Stopped, 10000);
    EXPECT_FALSE(rig.panel.IsShown());
    // Turned round halfway, the panel must still end on its exact hidden rectangle and not where
    // it was caught.
    EXPECT_EQ(rig.panel.geometry(), QRect(0, -300, 800, 300));
}

TEST(ConfigurationPanel, ShowHideToggleInQuickSuccessionLeaveOneConsistentState) {
    PanelApplication();
    Rig rig;
    // Show, Hide, Toggle (show), Show (nothing), Toggle (hide), Toggle (show).
    rig.panel.ShowPanel();
    rig.panel.HidePanel();
    rig.panel.ToggleState();
    rig.panel.ShowPanel();
    rig.panel.ToggleState();
    rig.panel.ToggleState();
    // Three real opens and two real closes remain once the repeated show is dropped, and each open
    // loads the settings once.
    EXPECT_EQ(rig.shown.count(), 3);
    EXPECT_EQ(rig.hidden.count(), 2);
    EXPECT_EQ(rig.panel.loads, 3);
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.Animation().state(), QAbstractAnimation::Stopped, 10000);
    EXPECT_TRUE(rig.panel.IsShown());
    EXPECT_EQ(rig.panel.geometry(), QRect(0, 0, 800, 300));
}

TEST(ConfigurationPanel, ApplyFollowsOnlyDataChangedReports) {
    PanelApplication();
    Rig rig;
    QPushButton* apply = rig.panel.ApplyButton();
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->objectName(), "applySettingButton");
    EXPECT_EQ(rig.panel.CancelButton()->objectName(), "cancelSettingButton");
    // Nothing has been reported yet, so Apply starts disabled, and opening the panel does not
    // change that.
    EXPECT_FALSE(apply->isEnabled());
    rig.panel.ShowPanel();
    EXPECT_FALSE(apply->isEnabled());
    rig.panel.Report(true);
    EXPECT_TRUE(apply->isEnabled());
    // Opening and closing keeps it as it was reported.
    rig.panel.HidePanel();
    rig.panel.ShowPanel();
    EXPECT_TRUE(apply->isEnabled());
    rig.panel.Report(false);
    EXPECT_FALSE(apply->isEnabled());
}

TEST(ConfigurationPanel, ApplySavesOnlyWhenValidAndThenCloses) {
    PanelApplication();
    Rig rig;
    rig.panel.ShowPanel();
    // click does nothing on a disabled button, so a change is reported first. Without it, the zero
    // saves below would hold even if Validate were never asked.
    rig.panel.Report(true);
    rig.panel.valid = false;
    rig.panel.ApplyButton()->click();
    EXPECT_EQ(rig.panel.saves, 0);
    EXPECT_TRUE(rig.panel.IsShown());
    rig.panel.valid = true;
    rig.panel.ApplyButton()->click();
    EXPECT_EQ(rig.panel.saves, 1);
    EXPECT_FALSE(rig.panel.IsShown());
    rig.panel.ShowPanel();
    rig.panel.mayCancel = false;
    rig.panel.CancelButton()->click();
    EXPECT_TRUE(rig.panel.IsShown());
    rig.panel.mayCancel = true;
    rig.panel.CancelButton()->click();
    EXPECT_FALSE(rig.panel.IsShown());
    // Leaving through Cancel saves nothing, so the single save is still the one from Apply.
    EXPECT_EQ(rig.panel.saves, 1);
}

TEST(ConfigurationPanel, WidgetTreeNamesTheInnerWidgetAndTheBottomBar) {
    PanelApplication();
    Rig rig;
    auto* inner = rig.panel.findChild<QWidget*>(QStringLiteral("CountingPanel"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // findChild searches the whole tree below the panel, so the parent is compared separately to
    // pin the bar inside the inner widget.
    auto* bar = rig.panel.findChild<QWidget*>(QStringLiteral("navigationBottomPanel"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), inner);
    EXPECT_EQ(rig.panel.ApplyButton()->text(), "Apply");
    EXPECT_EQ(rig.panel.CancelButton()->text(), "Cancel");
}

TEST(ConfigurationPanel, MetaObjectNamesInOrder) {
    const QMetaObject& meta = QAbstractConfigurationPanel::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QAbstractConfigurationPanel");
    const char* names[] = {"OnShowPanel()", "OnHidePanel()", "OnDataChanged(bool)",
                           "on_applySettingButton_clicked()", "on_cancelSettingButton_clicked()", "ToggleState()",
                           "ShowPanel()", "HidePanel()", "SetShow(bool)", "SetDataChanged(bool)"};
    // methodOffset skips the inherited methods, so the first name must sit at exactly that index
    // and each later one directly behind it. A method inserted in between shifts the rest and
    // fails them all.
    int at = meta.methodOffset();
    for (const char* name : names) {
        const int index = meta.indexOfMethod(name);
        EXPECT_EQ(index, at++) << name;
    }
    EXPECT_EQ(meta.method(meta.indexOfMethod("OnShowPanel()")).methodType(), QMetaMethod::Signal);
    EXPECT_EQ(meta.method(meta.indexOfMethod("ToggleState()")).access(), QMetaMethod::Public);
    EXPECT_EQ(meta.method(meta.indexOfMethod("SetDataChanged(bool)")).access(), QMetaMethod::Protected);
    EXPECT_EQ(meta.method(meta.indexOfMethod("on_applySettingButton_clicked()")).access(), QMetaMethod::Private);
}

// ---- the settings control panel ----

TEST(SettingsControlPanel, ButtonsFireTheirSignalsAndThePagePairIsExclusive) {
    PanelApplication();
    QSettingsControlPanel panel;
    // All four callbacks append to one list, so the comparison checks the order across signals as
    // well as their number.
    std::vector<std::string> heard;
    panel.m_sigSettings.connect([&] { heard.push_back("settings"); });
    panel.m_sigSourceBrowser.connect([&] { heard.push_back("browser"); });
    panel.m_sigPlayPage.connect([&] { heard.push_back("play"); });
    panel.m_sigExportPage.connect([&] { heard.push_back("export"); });
    EXPECT_EQ(panel.minimumWidth(), 80);
    EXPECT_EQ(panel.maximumWidth(), 80);
    EXPECT_TRUE(panel.PlayButton()->isChecked());
    EXPECT_FALSE(panel.ExportButton()->isChecked());
    panel.SettingsButton()->click();
    panel.BrowserButton()->click();
    panel.ExportButton()->click();
    panel.PlayButton()->click();
    EXPECT_EQ(heard, (std::vector<std::string>{"settings", "browser", "export", "play"}));
    EXPECT_TRUE(panel.PlayButton()->isChecked());
    EXPECT_FALSE(panel.ExportButton()->isChecked());
    // These two are outside the exclusive pair, so one click on each leaves both checked.
    EXPECT_TRUE(panel.SettingsButton()->isChecked());
    EXPECT_TRUE(panel.BrowserButton()->isChecked());
    // Cleared so that the empty list below proves UncheckButtons resets the checks without firing
    // a signal.
    heard.clear();
    panel.UncheckButtons();
    EXPECT_FALSE(panel.SettingsButton()->isChecked());
    EXPECT_FALSE(panel.BrowserButton()->isChecked());
    EXPECT_TRUE(heard.empty());
}

TEST(SettingsControlPanel, LayoutPlacesThePairAtTheRightEdgeCentred) {
    PanelApplication();
    QSettingsControlPanel panel;
    panel.resize(80, 100);
    panel.show();
    QCoreApplication::processEvents();
    // The size is read back because the window may get another height than requested; the width is
    // fixed at 80.
    const int w = panel.width();
    const int h = panel.height();
    ASSERT_EQ(w, 80);
    // Margins of 10 at the sides and 8 at top and bottom are taken off, so 80 by 100 leaves 60 by
    // 84.
    const double iw = w - 20.0;
    const double ih = h - 16.0;
    const int bw = panel.BrowserButton()->width();
    const int bh = panel.BrowserButton()->height();
    // Centred in the left half of the inner width: for a button 20 wide, (30 - 20) / 2 + 10 gives
    // 15.
    EXPECT_EQ(panel.BrowserButton()->x(), static_cast<int>((iw * 0.5 - bw) * 0.5 + 10));
    EXPECT_EQ(panel.BrowserButton()->y(), static_cast<int>((ih * 0.5 - bh) * 0.5 + 8));
    EXPECT_EQ(panel.SettingsButton()->x(), panel.BrowserButton()->x());
    // The button's middle lies at three quarters of the inner height, 63 of 84. Its own height is
    // halved as an integer, so the rounding has to match as well.
    EXPECT_EQ(panel.SettingsButton()->y(),
              static_cast<int>(ih * 0.25 * 3.0 - panel.SettingsButton()->height() / 2 + 8));
    // Half the height left over by the two stacked buttons. With a panel of 100 and buttons of 30,
    // k is 20, Play starts at 20 and Export at 50, right below it. An odd remainder leaves one
    // pixel between them.
    const int k = (h - panel.PlayButton()->height() - panel.ExportButton()->height()) / 2;
    EXPECT_EQ(panel.PlayButton()->pos(), QPoint(w - panel.PlayButton()->width(), k));
    EXPECT_EQ(panel.ExportButton()->pos(),
              QPoint(w - panel.ExportButton()->width(), h - k - panel.ExportButton()->height()));
}

TEST(SettingsControlPanel, MetaObjectAnswersForItsInterface) {
    PanelApplication();
    QSettingsControlPanel panel;
    // The interface part may lie at another address than the object itself, so the pointer is cast
    // to ISettingsPanel first and only then to void.
    EXPECT_EQ(panel.qt_metacast("ISettingsPanel"), static_cast<void*>(static_cast<ISettingsPanel*>(&panel)));
    const QMetaObject& meta = QSettingsControlPanel::staticMetaObject;
    EXPECT_STREQ(meta.className(), "QSettingsControlPanel");
    int at = meta.methodOffset();
    for (const char* name : {"onSettings()", "onSourceBrowser()", "onPlayMode()", "onExportMode()"})
        EXPECT_EQ(meta.indexOfSlot(name), at++) << name;
}
