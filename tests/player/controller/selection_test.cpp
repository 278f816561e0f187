// The export page: the period's time line of the task's channels, the order of the period, the
// default task name and leaving the page.
#include <gtest/gtest.h>

#include <list>

#include "controller_fixture.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/rollbox.h"
#include "gui/timeinputpanel.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "player/src/video/timehelpers.h"

namespace {

// Returns the panel's own selector by reference, so its address can be compared with
// ActiveSelector() and passed to m_sigActiveSelectorChanged.
QTimeSelector& From(ControllerRig& rig) { return *rig.controller->Layer().m_pFromTimeInput->m_pSelector; }
QTimeSelector& To(ControllerRig& rig) { return *rig.controller->Layer().m_pToTimeInput->m_pSelector; }

// The distance between two recordings of one second each, and the intervals the export converter
// must hold for them.
struct GapRow {
    int64_t gap;
    filters::Intervals want;
};

class ExportGaps : public testing::TestWithParam<GapRow> {};

// A gap of 80 joins both recordings and becomes part of the result: 1'000 + 80 + 1'000 = 2'080. A
// gap of 150 stays, and the second interval starts at 1'150.
TEST_P(ExportGaps, GapsUpTo100MsAreClosed) {
    const GapRow& row = GetParam();
    ControllerRig rig;
    rig.Add({{kT0, 1'000}, {kT0 + 1'000 + row.gap, 1'000}});
    rig.Load();
    // The converter is built from the channels of the task, so the channel has to be added before
    // the rebuild.
    rig.controller->AddChannelToTask(0);
    rig.controller->RebuildExportSelection();
    EXPECT_EQ(rig.controller->ExportTimeConverter()->m_source, row.want) << row.gap;
}

// The gap itself becomes the test name, so each row needs a different gap: GoogleTest does not
// accept the same name twice.
INSTANTIATE_TEST_SUITE_P(Gaps, ExportGaps,
                         testing::Values(GapRow{80, {{kT0, 2'080}}}, GapRow{150, {{kT0, 1'000}, {kT0 + 1'150, 1'000}}}),
                         [](const testing::TestParamInfo<GapRow>& info) { return std::to_string(info.param.gap); });

// One channel that is already in the task when the export page opens, so the page has a period to
// work on from the start.
struct PageRig : ControllerRig {
    PageRig() {
        Add({{kT0, 10'000}});
        Load();
        controller->AddChannelToTask(0);
        controller->Layer().m_sigExportMode(true);
    }
};

TEST(ControllerSelection, AToTimeBeforeTheFromTimeFollowsTheActiveEnd) {
    {
        PageRig rig;
        rig.controller->Layer().m_sigActiveSelectorChanged(&From(rig));
        ASSERT_EQ(rig.controller->ActiveSelector(), &From(rig));
        // The ends are set in reverse on purpose, 6'000 and 2'000. With the from end active its
        // time wins: the to end is pulled up to 6'000 and the video shows that time.
        From(rig).SetPosition(kT0 + 6'000);
        To(rig).SetPosition(kT0 + 2'000);
        rig.controller->CheckSelectionOrder();
        EXPECT_EQ(From(rig).Time(), kT0 + 6'000);
        EXPECT_EQ(To(rig).Time(), kT0 + 6'000);
        EXPECT_EQ(rig.Shown(0), kT0 + 6'000);
    }
    {
        // A new rig, since the first case has already moved both ends. The same reversed times now
        // resolve to 2'000 because the to end is active.
        PageRig rig;
        rig.controller->Layer().m_sigActiveSelectorChanged(&To(rig));
        From(rig).SetPosition(kT0 + 6'000);
        To(rig).SetPosition(kT0 + 2'000);
        rig.controller->CheckSelectionOrder();
        EXPECT_EQ(From(rig).Time(), kT0 + 2'000);
        EXPECT_EQ(To(rig).Time(), kT0 + 2'000);
        EXPECT_EQ(rig.Shown(0), kT0 + 2'000);
    }
}

TEST(ControllerSelection, ATaskWhoseBeginIsNotBeforeItsEndSelectsEverything) {
    ControllerRig rig;
    rig.Add({{kT0 + 1'000, 4'000}});
    rig.Add({{kT0 + 3'000, 6'000}});
    rig.Load();
    rig.controller->AddChannelToTask(0);
    rig.controller->AddChannelToTask(1);
    const QDateTime same = QDateTime::fromMSecsSinceEpoch(kT0 + 2'000, Qt::UTC);
    // An empty period, begin equal to end, counts as no selection. The rebuild then takes the
    // earliest start and the latest end of both channels: 1'000 from the first and 3'000 + 6'000 =
    // 9'000 from the second.
    rig.controller->Layer().m_pExportPanel->SetTaskTime(same, same);
    rig.controller->RebuildExportSelection();
    EXPECT_EQ(From(rig).Time(), kT0 + 1'000);
    EXPECT_EQ(To(rig).Time(), kT0 + 9'000);
}

TEST(ControllerSelection, ATaskWithThreeChannelsIsNamedExported3) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    QApplicationSettings::instance().CurrentProfile().SourceNativeVideo = false;
    // Each drop adds one channel to the current task; the number in the default name is the count
    // of channels, here 3.
    for (int channel = 0; channel < 3; ++channel) rig.controller->Layer().m_sigChannelDropped(channel);
    rig.controller->Layer().m_pExportPanel->m_sigTaskChanged();
    Storage::ExportTask task;
    rig.controller->Layer().m_pExportPanel->GetTask(0, task);
    EXPECT_EQ(task.ChannelIds.size(), 3u);
    EXPECT_EQ(task.PrefixFileName, "Exported 3");
}

TEST(ControllerSelection, ASeekOnTheExportPageWritesThePeriodIntoTheTask) {
    PageRig rig;
    rig.controller->Layer().m_sigActiveSelectorChanged(&From(rig));
    // The period has to arrive in the task with both ends, so the task is read back from the panel
    // and not from the selectors.
    rig.controller->SetSelection(kT0 + 1'000, kT0 + 4'000);
    rig.controller->onFinishedPlay();
    Storage::ExportTask task;
    rig.controller->Layer().m_pExportPanel->GetTask(0, task);
    EXPECT_EQ(utils::ToMilliseconds(task.FromTime), kT0 + 1'000);
    EXPECT_EQ(utils::ToMilliseconds(task.ToTime), kT0 + 4'000);
}

TEST(ControllerSelection, ExportModeClampsSeeksIntoTheTasksIntervals) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0 + 2'000, 1'000}});
    rig.Load();
    // Only channel 1 goes into the task, so the export intervals cover 2'000 to 3'000 while the
    // whole time line runs to 10'000.
    rig.controller->Layer().m_sigChannelDropped(1);
    rig.controller->RebuildExportSelection();
    // Outside export mode the task does not limit seeks, and 5'000 passes unchanged. In export
    // mode the same time is pulled back to the end at 3'000, and 500 is moved up to the start at
    // 2'000.
    EXPECT_EQ(rig.controller->ClampToIntervals(kT0 + 5'000), kT0 + 5'000);
    rig.controller->Layer().m_sigExportMode(true);
    EXPECT_EQ(rig.controller->ClampToIntervals(kT0 + 5'000), kT0 + 3'000);
    EXPECT_EQ(rig.controller->ClampToIntervals(kT0 + 500), kT0 + 2'000);
}

TEST(ControllerSelection, MovingAMarkActivatesItsInputPanel) {
    PageRig rig;
    QTimeInputPanel& to = *rig.controller->Layer().m_pToTimeInput;
    int focused = 0;
    // Counts activations, to tell a panel that becomes active from one that already is.
    to.m_sigFocused.connect([&] { ++focused; });
    // The from panel was active; the first activation (which rebuilds the period) is behind us.
    rig.controller->Layer().m_sigActiveSelectorChanged(&From(rig));
    // Moving a mark counts as a drag, so the time push of the timer waits here as it does on the
    // time line.
    rig.controller->MoveSelectionMarker(CUT_SELECTION_END, kT0 + 3'000);
    EXPECT_TRUE(rig.controller->IsTimelineDrag());
    EXPECT_TRUE(to.IsActive());
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(From(rig).Time(), kT0 + 3'000);
    // The to panel is active by now, so a further move of the same mark must not report the focus
    // again and the count stays at 1.
    rig.controller->MoveSelectionMarker(CUT_SELECTION_END, kT0 + 3'500);
    EXPECT_EQ(focused, 1);
}

TEST(ControllerSelection, StoredTasksFillThePanelInOrderAndTheFirstIsSelected) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    Storage::ExportTask first, second;
    first.ChannelIds = {"1"};
    first.FromTime = utils::FromMilliseconds(kT0 + 1'000);
    first.ToTime = utils::FromMilliseconds(kT0 + 2'000);
    // Identifiers are matched against the loaded sources, here "1" and "2". "9" matches none and
    // is left out, while the rest of the task is kept.
    second.ChannelIds = {"2", "9"};
    second.FromTime = utils::FromMilliseconds(kT0 + 3'000);
    second.ToTime = utils::FromMilliseconds(kT0 + 4'000);
    // The tasks have to be in the current profile before FillExportPanel() reads them.
    QApplicationSettings::instance().CurrentProfile().ExportTasks = {first, second};
    rig.controller->FillExportPanel();
    QExportPanel& panel = *rig.controller->Layer().m_pExportPanel;
    Storage::ExportTask got;
    panel.GetTask(0, got);
    EXPECT_EQ(got.ChannelIds, std::vector<std::string>{"1"});
    EXPECT_EQ(utils::ToMilliseconds(got.FromTime), kT0 + 1'000);
    EXPECT_EQ(utils::ToMilliseconds(got.ToTime), kT0 + 2'000);
    panel.GetTask(1, got);
    // An identifier without a source adds nothing.
    EXPECT_EQ(got.ChannelIds, std::vector<std::string>{"2"});
    EXPECT_EQ(utils::ToMilliseconds(got.FromTime), kT0 + 3'000);
    // Filling ends with the second task, so the selection has to be put back on the first.
    EXPECT_EQ(panel.TaskBox()->CurrentIndex(), 0);
}

TEST(ControllerSelection, TaskSettingsOpenWithTheTaskAndCloseOnTheSecondRequest) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    rig.controller->AddChannelToTask(0);
    QControlsGuiLayer& layer = rig.controller->Layer();
    ASSERT_FALSE(layer.m_pExportTaskSettingsPanel->IsShown());
    layer.m_pExportPanel->m_sigTaskSettings(0);
    EXPECT_TRUE(layer.m_pExportTaskSettingsPanel->IsShown());
    EXPECT_EQ(layer.m_pExportTaskSettingsPanel->m_task.ChannelIds, std::vector<std::string>{"1"});
    EXPECT_EQ(layer.m_pExportTaskSettingsPanel->m_task.TaskIndex, 0);
    // The same request works as a switch: for a panel that is already shown it closes it.
    layer.m_pExportPanel->m_sigTaskSettings(0);
    EXPECT_FALSE(layer.m_pExportTaskSettingsPanel->IsShown());
}

TEST(ControllerSelection, BackToThePlayPageLeavesNoActiveSelector) {
    PageRig rig;
    QControlsGuiLayer& layer = rig.controller->Layer();
    layer.m_sigActiveSelectorChanged(&From(rig));
    ASSERT_TRUE(rig.controller->IsExportMode());
    layer.m_sigExportMode(false);
    // Leaving the page takes two signals: the mode is switched off first, then the active selector
    // is cleared with a null pointer.
    layer.m_sigActiveSelectorChanged(nullptr);
    EXPECT_FALSE(rig.controller->IsExportMode());
    EXPECT_EQ(rig.controller->ActiveSelector(), nullptr);
    // Seeks no longer follow the export converter or write the task.
    EXPECT_EQ(rig.controller->ClampToIntervals(kT0 + 20'000), kT0 + 10'000);
}

}  // namespace
