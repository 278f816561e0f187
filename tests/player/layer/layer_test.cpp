/*
 * Drives a built controls layer the way the application does and checks the layout, the enabled
 * states, the signals and the fade that come out. Each test makes its own LayerRig and changes the
 * layer through its methods, its widgets' signals or calls by name, then reads the result from the
 * layer's members, the renderer or a Recorder. The application settings are the exception to this
 * isolation, being one instance for the whole process. Page switches are animated and scene
 * changes arrive through the event loop, so some tests jump the slide to its end or wait with the
 * QTRY macros.
 */
#include <algorithm>
#include <thread>
#include <vector>

#include <QGraphicsProxyWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/cameraselectorpanel.h"
#include "gui/custombutton.h"
#include "gui/customcombobox.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/navigationpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/settingscontrolpanel.h"
#include "gui/settingspanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer_rig.h"
#include "settings/applicationsettings.h"

namespace {

// Returned as a layout item because itemAt() gives that type; the conversion from the proxy picks
// the right base, so the two pointers can be compared directly.
QGraphicsLayoutItem* Proxy(QWidget* widget) { return widget->graphicsProxyWidget(); }

// Jumps a running slide to its last moment, which ends the animation without spending real time or
// running the event loop. A slide that isn't running is left alone, so its end values aren't
// written again.
void FinishSlide(QControlsGuiLayer& layer) {
    QPropertyAnimation& slide = layer.m_switcher.Animation();
    if (slide.state() == QAbstractAnimation::Running) slide.setCurrentTime(slide.duration());
}

// Logs the layer's page and panel signals from the moment it is constructed. Signals fired earlier
// are not seen, so tests create it after their set-up when they want an empty log. The slots hold
// this object's address, so it must stay where it was made.
struct Recorder {
    explicit Recorder(QControlsGuiLayer& layer) {
        connections.emplace_back(layer.m_sigExportMode.connect([this](bool on) { exportMode.push_back(on); }));
        connections.emplace_back(
            layer.m_sigActiveSelectorChanged.connect([this](ITimeLineControl* s) { selectors.push_back(s); }));
        connections.emplace_back(layer.m_sigPanelShown.connect([this] { ++shown; }));
        connections.emplace_back(layer.m_sigPanelHidden.connect([this] { ++hidden; }));
    }
    std::vector<bool> exportMode;
    std::vector<ITimeLineControl*> selectors;
    int shown = 0;
    int hidden = 0;
    // Declared last so that it is destroyed first: the slots are disconnected before the vectors
    // and counters they write to go away.
    std::vector<boost::signals2::scoped_connection> connections;
};

}  // namespace

TEST(ControlsLayer, PagesHoldTheirPanelsInTheirColumnsAndLeaveTheGapsEmpty) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    QGraphicsGridLayout* play = layer.m_switcher.Page(0);
    QGraphicsGridLayout* exporting = layer.m_switcher.Page(1);
    ASSERT_NE(play, nullptr);
    ASSERT_NE(exporting, nullptr);
    EXPECT_EQ(layer.m_switcher.PageCount(), 2);
    EXPECT_EQ(play->itemAt(0, 0), Proxy(layer.m_pCameraSelectorPanel));
    EXPECT_EQ(play->itemAt(0, 1), Proxy(layer.m_pSelectedTimeLine));
    EXPECT_EQ(play->itemAt(0, 2), Proxy(layer.m_pPlayControlPanel));
    EXPECT_EQ(exporting->itemAt(0, 0), Proxy(layer.m_pExportPanel));
    // Column 1 has no item, yet the inputs start at column 2; an item put in the gap or a shift of
    // the later columns would show up here.
    EXPECT_EQ(exporting->itemAt(0, 1), nullptr);
    EXPECT_EQ(exporting->itemAt(0, 2), Proxy(layer.m_pFromTimeInput));
    EXPECT_EQ(exporting->itemAt(0, 3), Proxy(layer.m_pToTimeInput));
    EXPECT_EQ(exporting->itemAt(0, 4), Proxy(layer.m_pExportControlPanel));
    EXPECT_EQ(play->horizontalSpacing(), 0);
    EXPECT_EQ(exporting->horizontalSpacing(), 0);

    QGraphicsGridLayout& main = layer.m_layout;
    // itemAt() answers for each cell an item covers, so the same pointer in columns 0 and 1 means
    // that the grid spans both.
    EXPECT_EQ(main.itemAt(0, 0), &layer.m_grid);
    EXPECT_EQ(main.itemAt(0, 1), &layer.m_grid);
    // Row 1 is kept as an empty row between the grid and the bottom rows, and no column of it may
    // hold an item.
    for (int column = 0; column < main.columnCount(); ++column) EXPECT_EQ(main.itemAt(1, column), nullptr) << column;
    EXPECT_EQ(main.itemAt(2, 0), &layer.m_switcher);
    EXPECT_EQ(main.itemAt(2, 1), Proxy(layer.m_pSettingsControlPanel));
    EXPECT_EQ(main.itemAt(3, 3), Proxy(layer.m_pUnitedTimeLine));
    EXPECT_EQ(main.horizontalSpacing(), 0);
    EXPECT_EQ(main.verticalSpacing(), 0);
    EXPECT_EQ(layer.itemIndexMethod(), QGraphicsScene::NoIndex);
    EXPECT_TRUE(layer.isActive());

    // The page shown first is the play page; the export page waits hidden.
    EXPECT_EQ(layer.m_switcher.CurrentPage(), 0);
    EXPECT_TRUE(layer.m_pCameraSelectorPanel->graphicsProxyWidget()->isVisible());
    EXPECT_FALSE(layer.m_pExportPanel->graphicsProxyWidget()->isVisible());
    EXPECT_TRUE(layer.m_pSettingsControlPanel->PlayButton()->isChecked());
}

TEST(ControlsLayer, TimeLinesCameraSelectorAndButtonStripAreBuiltAsTheRowsNeedThem) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    // The two time lines share one class and differ by style alone, so the fields are compared one
    // by one for both. The formats are the same in the two; the frame, gap buttons, bar offset,
    // label colour, durations and skin prefix are not.
    const TimeLineStyle& selected = layer.m_pSelectedTimeLine->m_style;
    EXPECT_TRUE(selected.framed);
    EXPECT_TRUE(selected.gapButtons);
    EXPECT_EQ(selected.barOffset, 0);
    EXPECT_EQ(selected.tickLabelColor, QColor(0, 0, 0, 255));
    EXPECT_FALSE(selected.durations);
    EXPECT_EQ(selected.tickFormat, QStringLiteral("%X%F"));
    EXPECT_EQ(selected.boundFormat, QStringLiteral("%X"));
    EXPECT_EQ(selected.skinPrefix, "Selected");
    const TimeLineStyle& united = layer.m_pUnitedTimeLine->m_style;
    EXPECT_FALSE(united.framed);
    EXPECT_FALSE(united.gapButtons);
    EXPECT_EQ(united.barOffset, 2);
    EXPECT_EQ(united.tickLabelColor, QColor(255, 255, 255, 255));
    EXPECT_TRUE(united.durations);
    EXPECT_EQ(united.tickFormat, QStringLiteral("%X%F"));
    EXPECT_EQ(united.boundFormat, QStringLiteral("%X"));
    EXPECT_EQ(united.skinPrefix, "United");
    for (QTimeLineControl* line : {layer.m_pSelectedTimeLine, layer.m_pUnitedTimeLine}) {
        // Expanding across and fixed down: the rows take up the window's width, while extra height
        // is left to the grid, whose policy expands both ways.
        EXPECT_EQ(line->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(line->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    EXPECT_EQ(layer.m_pExportPanel->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(layer.m_pExportPanel->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Equal least and greatest widths pin the panel at 200 whatever the window's size.
    EXPECT_EQ(layer.m_pCameraSelectorPanel->minimumWidth(), 200);
    EXPECT_EQ(layer.m_pCameraSelectorPanel->maximumWidth(), 200);
    EXPECT_EQ(layer.m_pCameraSelectorPanel->ComboBox()->parentWidget(), layer.m_pCameraSelectorPanel);
    EXPECT_EQ(layer.m_grid.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(layer.m_grid.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // The calendar button and the two picture buttons lie over the united line.
    for (QWidget* top : std::initializer_list<QWidget*>{layer.m_pTimeSelector, layer.m_pShotButton, layer.m_pPrintButton})
        EXPECT_EQ(top->graphicsProxyWidget()->zValue(), 1.0);
    EXPECT_EQ(layer.m_pUnitedTimeLine->graphicsProxyWidget()->zValue(), 0.0);
    // A widget with a parent can't be given a proxy of its own unless that parent is embedded
    // already, so the selector has to be a top-level widget.
    EXPECT_EQ(layer.m_pTimeSelector->parentWidget(), nullptr);
}

// Walks one layer through several window sizes without rebuilding it, so each size must replace
// the geometry left by the one before, including the step down from 1920 to 1000.
TEST(ControlsLayer, SizeLaysOutTheRowsAndNarrowsTheExportControlsToHalfTheWindow) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    struct Case {
        int width, height;
    };
    // 1280 and 1281 are both there for the integer division: 1279 / 2 is 639 and 1280 / 2 is 640,
    // so one more pixel of window moves the expected width by one.
    for (const Case& c : {Case{1280, 720}, Case{1281, 720}, Case{1920, 1080}, Case{1000, 700}}) {
        // Both widths are read before SetSize, since the call lays the rows out again and the
        // expected value is based on the widths as they stood.
        const int settingsWidth = layer.m_pSettingsControlPanel->width();
        const int toWidth = layer.m_pToTimeInput->width();
        layer.SetSize(QSize(c.width, c.height));
        // Half the window less the two neighbours, plus 2. For a width of 1920 this is 1919 / 2 =
        // 959, so 961 minus the settings panel and the "to" input.
        const int expected = (c.width - 1) / 2 - settingsWidth - toWidth + 2;
        // The least and greatest widths must agree, which leaves the layout no room to stretch or
        // shrink the panel.
        EXPECT_EQ(layer.m_pExportControlPanel->minimumWidth(), expected) << c.width;
        EXPECT_EQ(layer.m_pExportControlPanel->maximumWidth(), expected) << c.width;
        EXPECT_EQ(layer.sceneRect(), QRectF(0, 0, c.width, c.height));
        EXPECT_EQ(layer.m_layout.geometry(), QRectF(0, 0, c.width, c.height));
        const QRect grid = layer.m_grid.geometry().toRect();
        EXPECT_EQ(grid.topLeft(), QPoint(0, 0));
        EXPECT_EQ(grid.width(), c.width);
        EXPECT_GT(grid.height(), 0);
        EXPECT_LT(grid.height(), c.height);
        // Bounds() reports the video area, meaning the grid's rectangle and not the whole scene.
        EXPECT_EQ(layer.Bounds(), grid);
        // The panels slide down over the video area and wait just above it.
        for (QWidget* panel : std::initializer_list<QWidget*>{layer.m_pNavigationPanel, layer.m_pSettingsPanel,
                                                             layer.m_pExportTaskSettingsPanel})
            EXPECT_EQ(panel->geometry(), QRect(0, -grid.height(), grid.width(), grid.height()));
        // The bottom rows sit under the grid, the united line at the very bottom.
        const QRectF united = layer.m_pUnitedTimeLine->graphicsProxyWidget()->geometry();
        EXPECT_EQ(united.bottom(), c.height);
        EXPECT_EQ(united.width(), c.width);
        const QRectF bottom = layer.m_switcher.geometry();
        // QRect::bottom() is top + height - 1, while QRectF::bottom() is the true edge. A grid 600
        // high from 0 gives 599 here, so a row starting at 600 passes.
        EXPECT_GE(bottom.top(), grid.bottom());
        EXPECT_LE(bottom.bottom(), united.top());
    }
}

// One bad dimension is enough to replace both: (300, 0) must give 100 by 100, not 300 by 100.
TEST(ControlsLayer, ANonPositiveSizeGivesAHundredByHundredScene) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    for (const QSize& size : {QSize(0, 0), QSize(-5, 300), QSize(300, 0), QSize(-1, -1)}) {
        // A normal size first, so that each case has to bring about the 100 by 100 scene itself
        // and can't pass on what the previous case left.
        layer.SetSize(QSize(640, 480));
        layer.SetSize(size);
        EXPECT_EQ(layer.sceneRect(), QRectF(0, 0, 100, 100)) << size.width() << "x" << size.height();
        // The rows keep their least sizes; the layout starts at the corner all the same.
        EXPECT_EQ(layer.m_layout.geometry().topLeft(), QPointF(0, 0));
        // At a width of 100 the half-window sum is 99 / 2 + 2 = 51 less the two neighbours'
        // widths. The expected result is zero for both bounds, never a negative width.
        EXPECT_EQ(layer.m_pExportControlPanel->minimumWidth(), 0);
        EXPECT_EQ(layer.m_pExportControlPanel->maximumWidth(), 0);
    }
}

// Applies each row of flags to the same layer and compares every listed control with the flag it
// follows. As the layer is not rebuilt, a state must replace the one before: after "everything",
// the row "playback only" has to switch the other controls off again.
TEST(ControlsLayer, EnabledStateFollowsItsSixFlags) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1280, 720));
    QSettingsControlPanel& pages = *layer.m_pSettingsControlPanel;
    // Which flag each control follows: 0 playback, 1 settings, 2 current task, 3 all tasks,
    // 4 snapshot; -1 stands for "playback and export page".
    struct Control {
        const char* name;
        QWidget* widget;
        // An index into the flags array built for each row, so the order there and the numbers in
        // the table must change together.
        int flag;
    };
    const std::vector<Control> controls = {
        {"selected time line", layer.m_pSelectedTimeLine, 0},
        {"united time line", layer.m_pUnitedTimeLine, 0},
        {"time selector", layer.m_pTimeSelector, 0},
        {"camera selector", layer.m_pCameraSelectorPanel, 0},
        {"camera list", layer.m_pCameraSelectorPanel->ComboBox(), 0},
        {"BWD_btn", layer.m_pPlayControlPanel->m_pBackward, 0},
        {"Play_btn", layer.m_pPlayControlPanel->m_pPlayPause, 0},
        {"FWD_btn", layer.m_pPlayControlPanel->m_pForward, 0},
        {"export panel", layer.m_pExportPanel, 0},
        {"Select_TimeLine", pages.PlayButton(), 0},
        {"Setting_btn", pages.SettingsButton(), 1},
        {"Browser_btn", pages.BrowserButton(), 1},
        {"from time", layer.m_pFromTimeInput, 2},
        {"to time", layer.m_pToTimeInput, 2},
        {"CurrentTask", layer.m_pExportControlPanel->CurrentTask(), 2},
        {"AllTasks", layer.m_pExportControlPanel->AllTasks(), 3},
        {"shot", layer.m_pShotButton, 4},
        {"print", layer.m_pPrintButton, 4},
        {"Select_Export", pages.ExportButton(), -1},
    };
    struct Row {
        EnabledGui state;
        const char* label;
    };
    // The arguments follow the order of the flag numbers, with the export page last; the rows
    // below depend on that order.
    const auto gui = [](bool a, bool b, bool c, bool d, bool e, bool f) {
        EnabledGui g;
        g.m_bPlayback = a;
        g.m_bSettings = b;
        g.m_bCurrentTask = c;
        g.m_bAllTasks = d;
        g.m_bSnapshot = e;
        g.m_bExportPage = f;
        return g;
    };
    // Each flag is set alone once, so a control tied to the wrong flag fails in at least one row.
    // The last three rows are for the export button, which needs two flags: page without playback
    // gives false, both give true, and all flags but the page give false.
    const std::vector<Row> rows = {
        {gui(false, false, false, false, false, false), "nothing"},
        {gui(true, true, true, true, true, true), "everything"},
        {gui(true, false, false, false, false, false), "playback only"},
        {gui(false, true, false, false, false, false), "settings only"},
        {gui(false, false, true, false, false, false), "current task only"},
        {gui(false, false, false, true, false, false), "all tasks only"},
        {gui(false, false, false, false, true, false), "snapshot only"},
        {gui(false, false, false, false, false, true), "export page without playback"},
        {gui(true, false, false, false, false, true), "playback and export page"},
        {gui(true, true, true, true, true, false), "all but the export page"},
    };
    for (const Row& row : rows) {
        layer.SetEnabledState(row.state);
        // The export page flag is left out because no control follows it by itself.
        const bool flags[] = {row.state.m_bPlayback, row.state.m_bSettings, row.state.m_bCurrentTask,
                              row.state.m_bAllTasks, row.state.m_bSnapshot};
        for (const Control& control : controls) {
            // For flag 3 this reads m_bAllTasks; for -1 it falls through to playback and export
            // page together.
            const bool expected =
                control.flag >= 0 ? flags[control.flag] : row.state.m_bPlayback && row.state.m_bExportPage;
            // isEnabled() gives the effective state, so a disabled parent also counts against its
            // children. Controls that follow different flags therefore can't be switched through a
            // common parent.
            EXPECT_EQ(control.widget->isEnabled(), expected) << row.label << ": " << control.name;
        }
    }
}

TEST(ControlsLayer, TheSourceBrowserButtonShowsOnlyWhenTheSettingsAllowIt) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    QApplicationSettings& settings = QApplicationSettings::instance();
    // The settings object outlives this test, so the value is kept here and put back at the end
    // for the tests that run later.
    const bool before = settings.SourceBrowserButtonVisible;
    EnabledGui all;
    all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = all.m_bExportPage = true;
    // The setting takes effect at the next SetEnabledState call, which is why each change is
    // followed by one.
    settings.SourceBrowserButtonVisible = false;
    layer.SetEnabledState(all);
    // isHidden() looks at the button's own hidden flag. isVisible() would also depend on whether
    // its parents are shown.
    EXPECT_TRUE(layer.m_pSettingsControlPanel->BrowserButton()->isHidden());
    EXPECT_FALSE(layer.m_pSettingsControlPanel->SettingsButton()->isHidden());
    settings.SourceBrowserButtonVisible = true;
    // The flags are opposite to the first half: every flag on with the button hidden, then a
    // default state with it shown. Visibility thus follows the setting and not the enabled state.
    layer.SetEnabledState(EnabledGui{});
    EXPECT_FALSE(layer.m_pSettingsControlPanel->BrowserButton()->isHidden());
    settings.SourceBrowserButtonVisible = before;
}

TEST(ControlsLayer, LosingTheExportPageWhileItIsShownGoesBackToThePlayPage) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1280, 720));
    EnabledGui all;
    all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = all.m_bExportPage = true;
    layer.SetEnabledState(all);
    layer.ShowExportPage();
    // Brings the export page fully in, so the checks that follow start from a layer at rest.
    FinishSlide(layer);
    ASSERT_EQ(layer.m_switcher.CurrentPage(), 1);

    // Connected after the switch to the export page, so that switch isn't in the log and the lists
    // start empty.
    Recorder seen(layer);
    // The export page still allowed: nothing moves.
    layer.SetEnabledState(all);
    EXPECT_EQ(layer.m_switcher.CurrentPage(), 1);
    EXPECT_TRUE(seen.exportMode.empty());
    EXPECT_TRUE(seen.selectors.empty());

    EnabledGui noExport = all;
    noExport.m_bExportPage = false;
    layer.SetEnabledState(noExport);
    // Read straight after the call, with no FinishSlide: CurrentPage() already names the page
    // being moved to.
    EXPECT_EQ(layer.m_switcher.CurrentPage(), 0);
    // The return is announced like an ordinary switch, with export mode off once and a null
    // selector, which tells listeners that no time input is being edited.
    EXPECT_EQ(seen.exportMode, std::vector<bool>{false});
    EXPECT_EQ(seen.selectors, std::vector<ITimeLineControl*>{nullptr});
    EXPECT_FALSE(layer.m_pFromTimeInput->IsActive());
    EXPECT_FALSE(layer.m_pToTimeInput->IsActive());
    EXPECT_FALSE(layer.m_pSettingsControlPanel->ExportButton()->isEnabled());

    // On the play page already: no second switch.
    layer.SetEnabledState(noExport);
    // Still the single entry from before: the same state again must not announce the play page
    // twice.
    EXPECT_EQ(seen.exportMode, std::vector<bool>{false});
}

TEST(ControlsLayer, ExportPageActivatesTheFromInputAndThePlayPageClearsBoth) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1280, 720));
    Recorder seen(layer);
    // The signal carries each input's inner selector and not the input panel, so these are the
    // pointers to expect in the log.
    ITimeLineControl* from = layer.m_pFromTimeInput->m_pSelector;
    ITimeLineControl* to = layer.m_pToTimeInput->m_pSelector;
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);

    // The settings control panel's page signal is what the user's click gives.
    layer.m_pSettingsControlPanel->m_sigExportPage();
    EXPECT_EQ(layer.m_switcher.CurrentPage(), 1);
    EXPECT_EQ(seen.exportMode, std::vector<bool>{true});
    // Opening the page makes "from" the active end without a click, and its selector is announced
    // once.
    EXPECT_TRUE(layer.m_pFromTimeInput->IsActive());
    EXPECT_FALSE(layer.m_pToTimeInput->IsActive());
    EXPECT_EQ(seen.selectors, std::vector<ITimeLineControl*>{from});

    // The user picks the "to" end.
    layer.m_pToTimeInput->m_sigFocused();
    // Only one end is active at a time, so focus on "to" has to release "from".
    EXPECT_FALSE(layer.m_pFromTimeInput->IsActive());
    EXPECT_EQ(seen.selectors, (std::vector<ITimeLineControl*>{from, to}));

    // Null is a valid argument and is passed on as "no selector".
    layer.OnTimeInputFocused(nullptr);
    EXPECT_EQ(seen.selectors.back(), nullptr);

    // Made active by hand, so that the play page has something to clear.
    layer.m_pToTimeInput->SetActive(true);
    layer.m_pSettingsControlPanel->m_sigPlayPage();
    EXPECT_EQ(layer.m_switcher.CurrentPage(), 0);
    EXPECT_EQ(seen.exportMode, (std::vector<bool>{true, false}));
    EXPECT_FALSE(layer.m_pFromTimeInput->IsActive());
    EXPECT_FALSE(layer.m_pToTimeInput->IsActive());
    EXPECT_EQ(seen.selectors.back(), nullptr);

    // Back on the export page with "from" still active: no second focus signal.
    layer.m_pFromTimeInput->SetActive(true);
    // The size is compared and not the last entry, since a repeated announcement could carry a
    // pointer that is already at the end of the list.
    const std::size_t before = seen.selectors.size();
    layer.ShowExportPage();
    EXPECT_EQ(seen.selectors.size(), before);
    EXPECT_TRUE(layer.m_pFromTimeInput->IsActive());
}

// Follows the rules between three sliding panels: the source browser and the settings replace each
// other, the task settings lie over either of them, and showing either of the two takes the task
// settings away.
TEST(ControlsLayer, SourceBrowserAndSettingsHideEachOtherAndTheTaskSettings) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1280, 720));
    Recorder seen(layer);
    QAbstractConfigurationPanel& navigation = *layer.m_pNavigationPanel;
    QAbstractConfigurationPanel& settings = *layer.m_pSettingsPanel;
    QAbstractConfigurationPanel& task = *layer.m_pExportTaskSettingsPanel;

    navigation.ShowPanel();
    EXPECT_TRUE(navigation.IsShown());
    EXPECT_EQ(seen.shown, 1);
    // The task settings show over the source browser.
    task.ShowPanel();
    EXPECT_TRUE(task.IsShown());
    EXPECT_TRUE(navigation.IsShown());
    EXPECT_EQ(seen.hidden, 0);

    // Both buttons are checked by hand, so the later checks prove that hiding a panel released
    // them.
    layer.m_pSettingsControlPanel->SettingsButton()->setChecked(true);
    layer.m_pSettingsControlPanel->BrowserButton()->setChecked(true);
    settings.ShowPanel();
    EXPECT_TRUE(settings.IsShown());
    EXPECT_FALSE(navigation.IsShown());
    EXPECT_FALSE(task.IsShown());
    // Two at once: the source browser and the task settings lying over it each report being
    // hidden.
    EXPECT_EQ(seen.hidden, 2);
    // Any panel going away unchecks both buttons.
    EXPECT_FALSE(layer.m_pSettingsControlPanel->SettingsButton()->isChecked());
    EXPECT_FALSE(layer.m_pSettingsControlPanel->BrowserButton()->isChecked());

    // The same with the roles swapped: the task settings leave the settings panel open, then the
    // source browser closes both.
    task.ShowPanel();
    EXPECT_TRUE(settings.IsShown());
    navigation.ShowPanel();
    EXPECT_TRUE(navigation.IsShown());
    EXPECT_FALSE(settings.IsShown());
    EXPECT_FALSE(task.IsShown());

    // The settings control panel's buttons toggle the browser and the settings.
    layer.m_pSettingsControlPanel->m_sigSourceBrowser();
    EXPECT_FALSE(navigation.IsShown());
    layer.m_pSettingsControlPanel->m_sigSettings();
    EXPECT_TRUE(settings.IsShown());
}

TEST(ControlsLayer, ButtonsAndPanelsFireTheLayersSignals) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    EnabledGui all;
    all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = all.m_bExportPage = true;
    // click() does nothing on a disabled button, so the flags must be on before the buttons are
    // tried.
    layer.SetEnabledState(all);
    int shots = 0, prints = 0;
    std::vector<int> newFiles;
    ISourceConfiguration* chosen = nullptr;
    // The connections are declared after the counters they capture and so are cut before those go
    // out of scope.
    boost::signals2::scoped_connection a = layer.m_sigScreenshot.connect([&] { ++shots; });
    boost::signals2::scoped_connection b = layer.m_sigPrint.connect([&] { ++prints; });
    boost::signals2::scoped_connection c = layer.m_sigNewFile.connect([&](int channel) { newFiles.push_back(channel); });
    boost::signals2::scoped_connection d =
        layer.m_sigSourcesChosen.connect([&](ISourceConfiguration& sources) { chosen = &sources; });
    layer.m_pShotButton->click();
    // Each click is checked against both counters, which would reveal the two buttons wired to the
    // same signal.
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(prints, 0);
    layer.m_pPrintButton->click();
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(shots, 1);
    layer.NewFile(7);
    EXPECT_EQ(newFiles, std::vector<int>{7});
    layer.m_pNavigationPanel->m_sigSourcesChosen(*layer.m_pNavigationPanel);
    // The cast to the interface may shift the address, so the expected pointer is converted the
    // same way before comparing.
    EXPECT_EQ(chosen, static_cast<ISourceConfiguration*>(layer.m_pNavigationPanel));
}

TEST(ControlsLayer, SceneChangesCollectOnlyRectanglesWithAreaAndTheTimerFlushesThem) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(640, 480));
    // SetSize can leave rectangles waiting; they are flushed here so the count below starts from
    // zero.
    layer.FlushDirty();
    ASSERT_TRUE(layer.DirtyRects().empty());
    // False means there was nothing to render.
    EXPECT_FALSE(layer.FlushDirty());
    // Zero width, zero height and a width of -3 are dropped, which leaves only the rectangle at
    // (20, 30).
    layer.sceneChanged({QRectF(10, 10, 0, 5), QRectF(10, 10, 5, 0), QRectF(20, 30, 40, 50), QRectF(1, 1, -3, 4)});
    ASSERT_EQ(layer.DirtyRects().size(), 1u);
    // Tested with contains(), so the stored rectangle may be larger than the one reported but must
    // not cut any of it off.
    EXPECT_TRUE(layer.DirtyRects()[0].contains(QRect(20, 30, 40, 50)));
    // The coarse timer renders it without being asked.
    QTRY_VERIFY_WITH_TIMEOUT(layer.DirtyRects().empty(), 10000);
    EXPECT_FALSE(layer.FlushDirty());
    // A widget that repaints reaches the list through the scene's own change signal; this
    // connection runs right after the layer's.
    std::vector<std::size_t> dirtyAtChange;
    QObject::connect(&layer, &QGraphicsScene::changed, &layer,
                     [&](const QList<QRectF>&) { dirtyAtChange.push_back(layer.DirtyRects().size()); });
    // Its area is checked at the end: an empty button would be no proper subject for a repaint.
    const QRectF shot = layer.m_pShotButton->graphicsProxyWidget()->sceneBoundingRect();
    // update() only schedules the repaint. The scene emits its change signal from the event loop,
    // which the waiting macro below keeps running.
    layer.m_pShotButton->graphicsProxyWidget()->update();
    QTRY_VERIFY_WITH_TIMEOUT(!dirtyAtChange.empty(), 10000);
    EXPECT_GE(dirtyAtChange[0], 1u);
    QTRY_VERIFY_WITH_TIMEOUT(layer.DirtyRects().empty(), 10000);
    EXPECT_FALSE(shot.isEmpty());
}

TEST(ControlsLayer, CloseCalendarHidesThePopupAndUnchecksTheSelector) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    layer.SetSize(QSize(1280, 720));
    EnabledGui all;
    all.m_bPlayback = true;
    // Without the playback flag the selector is disabled and the click below would have no effect.
    layer.SetEnabledState(all);
    layer.m_pTimeSelector->click();
    ASSERT_TRUE(layer.m_pTimeSelector->isChecked());
    ASSERT_TRUE(layer.m_pTimeSelector->IsCalendarVisible());
    layer.CloseCalendar();
    EXPECT_FALSE(layer.m_pTimeSelector->IsCalendarVisible());
    EXPECT_FALSE(layer.m_pTimeSelector->isChecked());
    // Read as soon as CloseCalendar returns, with no event loop in between, so nothing may be left
    // for the timer to flush.
    EXPECT_TRUE(layer.DirtyRects().empty());
}

TEST(ControlsLayer, PrevFrameAlphaReadsZeroAndWritesTheRenderersFade) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    for (int alpha : {255, 128, 0, 37}) {
        // setProperty() returns true only for a property declared in the class; a misspelt name
        // would create a dynamic one and return false.
        ASSERT_TRUE(layer.setProperty("PrevFrameAlpha", alpha));
        // Reading gives 0 whatever was written; the value itself is found in the renderer.
        EXPECT_EQ(layer.property("PrevFrameAlpha").toInt(), 0);
        EXPECT_EQ(rig.renderer->GetPrevFrameAlpha(), alpha);
    }
    QPropertyAnimation& fade = layer.PrevFrameAlphaAnimation();
    EXPECT_EQ(fade.targetObject(), &layer);
    EXPECT_EQ(fade.propertyName(), QByteArray("PrevFrameAlpha"));
    EXPECT_EQ(fade.duration(), 500);
    // The start value has to be explicit. An animation without one starts from the property's
    // current value, which reads as 0 here, and the fade would run from 0 to 0.
    EXPECT_EQ(fade.startValue().toInt(), 255);
    EXPECT_EQ(fade.endValue().toInt(), 0);
    EXPECT_EQ(fade.easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(fade.state(), QAbstractAnimation::Stopped);
    fade.start();
    fade.setCurrentTime(250);
    // Half of 500 ms is progress 0.5, which this curve leaves at 0.5: 255 - 127.5 = 127.5. The
    // tolerance of 1 accepts 127 as well as 128.
    EXPECT_NEAR(rig.renderer->GetPrevFrameAlpha(), 128, 1);
    fade.setCurrentTime(500);
    EXPECT_EQ(rig.renderer->GetPrevFrameAlpha(), 0);
    EXPECT_EQ(layer.property("PrevFrameAlpha").toInt(), 0);
}

// Calls by name are looked up at run time, so a renamed member or a changed parameter type still
// compiles and fails only when called. Signatures are given in Qt's normalized form, without const
// and reference, and a missing one gives -1.
TEST(ControlsLayer, MetaObjectNamesTheMembersCalledByName) {
    LayerRig rig;
    const QMetaObject& meta = *rig.Layer().metaObject();
    EXPECT_STREQ(meta.className(), "QControlsGuiLayer");
    EXPECT_GE(meta.indexOfMethod("SetEnabledState(EnabledGui)"), 0);
    // Checked as a slot too, since indexOfMethod() would also accept a signal or a plain invokable
    // method.
    EXPECT_GE(meta.indexOfSlot("SetEnabledState(EnabledGui)"), 0);
    EXPECT_GE(meta.indexOfMethod("NewFile(int)"), 0);
    EXPECT_GE(meta.indexOfSlot("NewFile(int)"), 0);
    for (const char* slot : {"sceneChanged(QList<QRectF>)", "onScreenshot()", "onPrint()", "onShowSettingsPanel()",
                             "onHideSettingsPanel()"})
        EXPECT_GE(meta.indexOfSlot(slot), 0) << slot;
    const int alpha = meta.indexOfProperty("PrevFrameAlpha");
    ASSERT_GE(alpha, 0);
    EXPECT_STREQ(meta.property(alpha).typeName(), "int");
}

TEST(ControlsLayer, WorkerThreadsReachTheLayerByName) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    // Starts with the button disabled, so that its being enabled later can only come from the
    // queued call.
    layer.SetEnabledState(EnabledGui{});
    ASSERT_FALSE(layer.m_pShotButton->isEnabled());
    std::vector<int> newFiles;
    std::thread::id firedOn;
    boost::signals2::scoped_connection c = layer.m_sigNewFile.connect([&](int channel) {
        newFiles.push_back(channel);
        firedOn = std::this_thread::get_id();
    });
    EnabledGui state;
    state.m_bSnapshot = true;
    state.m_bPlayback = true;
    bool invoked = false, invokedNewFile = false;
    std::thread worker([&] {
        // A queued call stores a copy of its argument, so EnabledGui must be known to Qt's
        // meta-type system; if it isn't, invokeMethod returns false.
        invoked = QMetaObject::invokeMethod(&layer, "SetEnabledState", Qt::QueuedConnection, Q_ARG(EnabledGui, state));
        invokedNewFile = QMetaObject::invokeMethod(&layer, "NewFile", Qt::QueuedConnection, Q_ARG(int, 3));
    });
    // The worker writes plain bools, so they may be read only after the join.
    worker.join();
    EXPECT_TRUE(invoked);
    EXPECT_TRUE(invokedNewFile);
    // Nothing happens on the worker; the GUI thread's loop delivers both.
    EXPECT_FALSE(layer.m_pShotButton->isEnabled());
    // Waits for both effects, as each call is an event of its own in this thread's queue.
    QTRY_VERIFY_WITH_TIMEOUT(layer.m_pShotButton->isEnabled() && !newFiles.empty(), 10000);
    EXPECT_TRUE(layer.m_pSelectedTimeLine->isEnabled());
    // The current task flag was not set, so this input stays disabled: the whole state arrived,
    // not just a general switch-on.
    EXPECT_FALSE(layer.m_pFromTimeInput->isEnabled());
    EXPECT_EQ(newFiles, std::vector<int>{3});
    // The slot ran on the thread that owns the layer and not on the worker that asked for it.
    EXPECT_EQ(firedOn, std::this_thread::get_id());
}

TEST(ControlsLayer, TheButtonStripIsCentredAtTheBottomOverTheUnitedLine) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    for (const QSize& window : {QSize(1280, 720), QSize(1920, 1080)}) {
        layer.SetSize(window);
        const double w = layer.m_pShotButton->width();
        // With a width of zero the gap checks below would say nothing.
        ASSERT_GT(w, 0);
        const QRectF selector = layer.m_pTimeSelector->graphicsProxyWidget()->geometry();
        const QRectF shot = layer.m_pShotButton->graphicsProxyWidget()->geometry();
        const QRectF print = layer.m_pPrintButton->graphicsProxyWidget()->geometry();
        const QRectF united = layer.m_pUnitedTimeLine->graphicsProxyWidget()->geometry();
        // Two empty columns of w, a gap of w, the calendar, a gap of w, "shot", "print".
        const double left = selector.left() - 3 * w;
        EXPECT_NEAR((left + print.right()) / 2, window.width() / 2.0, 1.0) << window.width();
        EXPECT_NEAR(shot.left() - selector.right(), w, 1.0);
        EXPECT_NEAR(print.left(), shot.right(), 1.0);
        // The lowest edge of the three is taken, because the items may differ in height and only
        // the tallest need reach the window's edge.
        double bottom = 0;
        for (const QRectF& r : {selector, shot, print}) {
            EXPECT_TRUE(united.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            bottom = std::max(bottom, r.bottom());
        }
        // The strip sits on the window's bottom edge; the two buttons are centred in it.
        EXPECT_NEAR(bottom, window.height(), 1.0);
        EXPECT_NEAR(print.center().y(), shot.center().y(), 1.0);
    }
}
