// The panels' requests and the enabled state the controller sends back to the controls layer.
#include <gtest/gtest.h>

#include <QMetaObject>

#include "controller_fixture.h"
#include "gui/cameraselectorpanel.h"
#include "gui/channelsgrid.h"
#include "gui/videotile.h"
#include "gui/custombutton.h"
#include "gui/customcombobox.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/playcontrolpanel.h"
#include "layer/controlsguilayer.h"

namespace {

// The conditions before the call, the two arguments of UpdateEnabledState and the state expected
// from them.
struct EnabledRow {
    const char* name;
    bool sources;
    // Adding channel 0 to the task needs that channel to exist, so this may be true only in a row
    // that also has sources.
    bool taskWithChannel;
    bool enable;
    bool settingsOpen;
    EnabledGui want;  // playback, settings, current task, all tasks, snapshot, export page
};

// Playback and snapshot need both sources and the enable argument. The task fields need a channel
// in the task as well. Settings stay on when either argument is true, so an open settings panel
// can still be used while the rest is disabled. The export page is on in every row.
const EnabledRow kEnabledRows[] = {
    {"loaded, enabled", true, true, true, false, {true, true, true, true, true, true}},
    {"loaded, task without channel", true, false, true, false, {true, true, false, false, true, true}},
    {"loaded, disabled", true, true, false, false, {false, false, false, false, false, true}},
    {"loaded, settings open", true, true, false, true, {false, true, false, false, false, true}},
    {"no sources, enabled", false, false, true, false, {false, true, false, false, false, true}},
    {"no sources, settings open", false, false, false, true, {false, true, false, false, false, true}},
    {"no sources, disabled", false, false, false, false, {false, false, false, false, false, true}},
};

class EnabledTable : public testing::TestWithParam<EnabledRow> {};

TEST_P(EnabledTable, FieldsFollowTheArgumentsTheSourcesAndTheTasks) {
    const EnabledRow& row = GetParam();
    ControllerRig rig;
    if (row.sources) {
        rig.Add({{kT0, 10'000}});
        rig.Load();
    }
    if (row.taskWithChannel) rig.controller->AddChannelToTask(0);
    rig.controller->UpdateEnabledState(row.enable, row.settingsOpen);
    const EnabledGui got = rig.controller->LastEnabledState();
    // The fields are compared one by one so that a failure names the field and the row.
    EXPECT_EQ(got.m_bPlayback, row.want.m_bPlayback) << row.name;
    EXPECT_EQ(got.m_bSettings, row.want.m_bSettings) << row.name;
    EXPECT_EQ(got.m_bCurrentTask, row.want.m_bCurrentTask) << row.name;
    EXPECT_EQ(got.m_bAllTasks, row.want.m_bAllTasks) << row.name;
    EXPECT_EQ(got.m_bSnapshot, row.want.m_bSnapshot) << row.name;
    EXPECT_EQ(got.m_bExportPage, row.want.m_bExportPage) << row.name;
}

// The row names contain spaces and commas, which GoogleTest does not accept in test names, so the
// index is used.
INSTANTIATE_TEST_SUITE_P(States, EnabledTable, testing::ValuesIn(kEnabledRows),
                         [](const testing::TestParamInfo<EnabledRow>& info) { return std::to_string(info.index); });

TEST(ControllerWiring, APanelShownWhilePlayingStopsAndReleasesPlay) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QControlsGuiLayer& layer = rig.controller->Layer();
    // OnPlay() is called without a click, so the button is checked by hand to make its release
    // visible below.
    layer.m_pPlayControlPanel->m_pPlayPause->setChecked(true);
    layer.m_pPlayControlPanel->OnPlay();
    ASSERT_TRUE(rig.controller->IsPlaying());
    layer.m_sigPanelShown();
    EXPECT_FALSE(rig.controller->IsPlaying());
    EXPECT_FALSE(layer.m_pPlayControlPanel->m_pPlayPause->isChecked());
    // The same state as in the "loaded, settings open" row: everything is disabled except the
    // settings and the export page.
    const EnabledGui want{false, true, false, false, false, true};
    EXPECT_EQ(rig.controller->LastEnabledState(), want);
}

TEST(ControllerWiring, APanelHiddenEnablesAgainAndReSeeksOnTheNextTick) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QControlsGuiLayer& layer = rig.controller->Layer();
    layer.m_sigPanelShown();
    // Hiding a panel enables the controls at once but merely notes the seek. The flag is still set
    // here because no event loop has run; SpinUntil lets the timer carry the seek out and clear
    // it.
    layer.m_sigPanelHidden();
    EXPECT_TRUE(rig.controller->LastEnabledState().m_bPlayback);
    EXPECT_TRUE(rig.controller->IsPendingSeek());
    ASSERT_TRUE(ControllerRig::SpinUntil([&] { return !rig.controller->IsPendingSeek(); }));
}

TEST(ControllerWiring, PlayPanelSignalsDriveThePlayback) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QPlayControlPanel& panel = *rig.controller->Layer().m_pPlayControlPanel;
    rig.controller->SetPosition(1'000, false);
    // One step is one frame of 40 ms, from 1'000 to 1'040, and the step back returns to exactly
    // the frame it left.
    panel.OnStepForward();
    EXPECT_EQ(rig.Shown(0), kT0 + 1'040);
    panel.OnStepBackward();
    EXPECT_EQ(rig.Shown(0), kT0 + 1'000);
    panel.OnSpeedChanged(4.0);
    EXPECT_DOUBLE_EQ(rig.controller->GetRate(), 4.0);
    panel.OnPlay();
    EXPECT_TRUE(rig.controller->IsPlaying());
    panel.OnPause();
    EXPECT_FALSE(rig.controller->IsPlaying());
}

TEST(ControllerWiring, TheCameraSelectorChoosesTheMaster) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QCameraSelectorPanel& selector = *rig.controller->Layer().m_pCameraSelectorPanel;
    // The name decides the player: "Cam 3" is the third channel added, index 2. A name that
    // matches no camera must keep the current master and not clear it.
    selector.m_sigCameraSelected(L"Cam 3");
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[2]);
    selector.m_sigCameraSelected(L"No such camera");
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[2]);
    selector.m_sigCameraSelected(L"Cam 1");
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[0]);
}

TEST(ControllerWiring, ANewMasterTakesOverTheMaximisedTile) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QChannelsGrid& grid = rig.controller->Layer().m_grid;
    // Channel 0 is maximised while it is the master. Choosing another master has to hand the
    // maximised state over, so that one tile is never left large for a channel that is no longer
    // the master.
    grid.Maximize(0, true, false);
    ASSERT_TRUE(grid.GetItem(0)->IsMaximized());
    rig.controller->SelectChannel(1);
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[1]);
    EXPECT_TRUE(grid.GetItem(1)->IsMaximized());
    EXPECT_FALSE(grid.GetItem(0)->IsMaximized());
}

TEST(ControllerWiring, TheDeviceCreatedSignalOnlyFlagsAReSeek) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    // The flag is checked right after the signal, before any timer tick could carry out the seek
    // and clear it.
    rig.controller->m_pRenderer->m_deviceCreated();
    EXPECT_TRUE(rig.controller->IsPendingSeek());
}

// The members called by name exist with the argument types the controller passes.
TEST(ControllerWiring, MembersInvokedByNameExist) {
    ControllerRig rig;
    QControlsGuiLayer& layer = rig.controller->Layer();
    const QMetaObject* layerMeta = layer.metaObject();
    // Qt resolves these names at run time, so a renamed method or a changed argument type would
    // still compile and the call would just fail. indexOfMethod returns -1 when nothing matches,
    // and the signature must be in normalized form, without spaces after commas.
    EXPECT_GE(layerMeta->indexOfMethod("SetEnabledState(EnabledGui)"), 0);
    EXPECT_GE(layerMeta->indexOfMethod("NewFile(int)"), 0);
    // Needed by the fade: a property animation also finds its target by name.
    EXPECT_GE(layerMeta->indexOfProperty("PrevFrameAlpha"), 0);
    const QMetaObject* exportMeta = layer.m_pExportPanel->metaObject();
    EXPECT_GE(exportMeta->indexOfMethod("SetProgressItem(int,int)"), 0);
    EXPECT_GE(exportMeta->indexOfMethod("SelectTask(int)"), 0);
    EXPECT_GE(layer.m_pExportControlPanel->metaObject()->indexOfMethod("setMessage(QString)"), 0);
}

}  // namespace
