// Loading a configuration: players, master, camera names, camera settings, titles, the view
// history log and the portable launcher folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "controller_fixture.h"
#include "fake_channel_reader.h"
#include "gui/cameraselectorpanel.h"
#include "gui/customcombobox.h"
#include "gui/exportpanel.h"
#include "gui/navigationpanel.h"
#include "layer/controlsguilayer.h"
#include "render/renderer.h"
#include "render/title.h"
#include "render/titlemanager.h"

namespace {

// Sources, players, pins and channels share one index here, from 0, while the names and ids made
// by Add count from 1. The camera box shows the names, but the profile stores the ids.
TEST(ControllerLoading, ThreeSourcesGiveThreePlayersWithChannelZeroTheMaster) {
    ControllerRig rig;
    for (int i = 0; i < 3; ++i) rig.Add({{kT0, 10'000}});
    rig.Load();
    ASSERT_EQ(rig.controller->m_players.size(), 3u);
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[0]);
    EXPECT_EQ(rig.controller->m_pRenderer->GetCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.controller->m_pRenderer->GetPin(i)->GetChannel(), i);
    QCustomComboBox& box = *rig.controller->Layer().m_pCameraSelectorPanel->ComboBox();
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(0), QStringLiteral("Cam 1"));
    EXPECT_EQ(box.itemText(1), QStringLiteral("Cam 2"));
    EXPECT_EQ(box.itemText(2), QStringLiteral("Cam 3"));
    EXPECT_EQ(QApplicationSettings::instance().CurrentProfile().Channels, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(rig.controller->LastEnabledState().m_bPlayback);
}

// The null entry uses up number 2, so the third source is "Cam 3" with id 3 although it becomes
// player 1. Picking a camera by name and exporting by channel must both use the player's index,
// not the place in the source list.
TEST(ControllerLoading, ANullSourceGetsNoPlayerAndTheLaterOnesMoveUp) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.configuration.sources.push_back(nullptr);
    rig.Add({{kT0 + 1'000, 9'000}});
    rig.Load();
    ASSERT_EQ(rig.controller->m_players.size(), 2u);
    rig.controller->Layer().m_pCameraSelectorPanel->m_sigCameraSelected(L"Cam 3");
    EXPECT_EQ(rig.controller->m_pMaster, rig.controller->m_players[1]);
    rig.controller->AddChannelToTask(1);
    Storage::ExportTask task;
    rig.controller->Layer().m_pExportPanel->GetTask(0, task);
    // Channel 1 has to resolve to id 3; an id worked out from the index would give 2.
    EXPECT_EQ(task.ChannelIds, std::vector<std::string>{"3"});
}

TEST(ControllerLoading, TheCameraTitleShowsTheSourceName) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load();
    for (int i = 0; i < 2; ++i) {
        const auto& titles = rig.controller->m_players[static_cast<size_t>(i)]->m_titleManager;
        ASSERT_TRUE(titles);
        const std::shared_ptr<render::Title> camera = titles->GetTitle("title_camera");
        ASSERT_TRUE(camera) << i;
        EXPECT_EQ(camera->GetText(), L"Cam " + std::to_wstring(i + 1));
    }
}

// Source and stored settings differ in each compared field, so every check tells which side won:
// the rotation, for example, ends at 180 when the stored view is kept and at 90 when the source's
// is taken.
TEST(ControllerLoading, OptionsKeepTheStoredViewANavigationLoadTakesTheSources) {
    for (const bool take : {false, true}) {
        // A new rig for each pass resets the settings, so the first pass leaves nothing behind for
        // the second.
        ControllerRig rig;
        auto source = rig.Add({{kT0, 10'000}});
        source->camera = CameraSettings{1, 1, 1, 90, {0.1, 0.2, 0.3, 0.4}};
        // This is a reference into the settings, so the assignment below changes the stored entry
        // itself, before Load reads it.
        CameraSettings& stored = QApplicationSettings::instance().GetCameraSettings("1");
        stored = CameraSettings{2, 2, 0, 180, {0, 0, 0, 0}};
        rig.Load(kT0, take);
        const CameraSettings& now = QApplicationSettings::instance().GetCameraSettings("1");
        EXPECT_EQ(now.Lens, take ? 1 : 2) << take;
        EXPECT_EQ(now.Pos, take ? 1 : 2) << take;
        EXPECT_EQ(now.Display, take ? 1 : 0) << take;
        EXPECT_EQ(now.Rotation, take ? 90 : 180) << take;
        // The lens circle always comes from the source.
        EXPECT_DOUBLE_EQ(now.LensCircle[0], 0.1) << take;
        EXPECT_DOUBLE_EQ(now.LensCircle[3], 0.4) << take;
    }
}

// A changed lens view resets the channel's zoom; settings that did not change leave it.
TEST(ControllerLoading, ApplyingChangedCameraSettingsResetsTheZoomOnlyThen) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    rig.Load(kT0, false);
    render::Renderer& renderer = *rig.controller->m_pRenderer;
    const QRectF whole = renderer.GetZoomRect(0);
    // The middle of the picture at half its width and height, which differs from the full view on
    // all four sides.
    const QRectF zoomed(whole.x() + whole.width() / 4, whole.y() + whole.height() / 4, whole.width() / 2,
                        whole.height() / 2);
    renderer.SetZoomRect(0, zoomed);
    renderer.SetZoomRect(1, zoomed);
    ASSERT_EQ(renderer.GetZoomRect(0), zoomed);
    // Nothing has changed since the load, so this call must leave the zoom as it is.
    rig.controller->ApplySettings();
    EXPECT_EQ(renderer.GetZoomRect(0), zoomed);
    // Id 2 belongs to channel 1, so only that channel may lose its zoom; channel 0 is the control.
    QApplicationSettings::instance().GetCameraSettings("2").Lens = 1;
    rig.controller->ApplySettings();
    EXPECT_EQ(renderer.GetZoomRect(0), zoomed);
    EXPECT_NE(renderer.GetZoomRect(1), zoomed);
}

// The start line belongs to the controller's life and the camera block to each load, so two loads
// by one controller give one start line and two blocks.
TEST(ControllerLoading, TwoLoadsWriteTwoBlocksUnderOneStartLine) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Add({{kT0, 10'000}});
    // Needed for a log to be written at all; the rig's configuration has no file system by
    // default.
    rig.configuration.fileSystem = std::make_shared<fake_archive::FakeFileSystem>();
    rig.Load();
    rig.Load();
    const std::string path = rig.controller->ViewHistoryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.size() - 3), ".lh");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    size_t starts = 0, blocks = 0;
    // Counts the matches by searching again from one character past the last one, until nothing is
    // found.
    for (size_t at = log.find("TarvisPlayer start date: "); at != std::string::npos; at = log.find("TarvisPlayer start date: ", at + 1)) ++starts;
    for (size_t at = log.find("Selected cameras: count = 2, date: "); at != std::string::npos;
         at = log.find("Selected cameras: count = 2, date: ", at + 1))
        ++blocks;
    EXPECT_EQ(starts, 1u) << log;
    EXPECT_EQ(blocks, 2u) << log;
    EXPECT_NE(log.find("id = 1, name = Cam 1, startTime = 01-01-24T00:00:00\n"), std::string::npos) << log;
    // The last camera's line is followed by an empty one, which closes the block; the first
    // camera's line above ends in a single line break.
    EXPECT_NE(log.find("id = 2, name = Cam 2, startTime = 01-01-24T00:00:00\n\n"), std::string::npos) << log;
}

// The rig leaves the file system null, and an empty path is how the controller says that it keeps
// no log.
TEST(ControllerLoading, WithoutAFileSystemNoHistoryIsWritten) {
    ControllerRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    EXPECT_TRUE(rig.controller->ViewHistoryPath().empty());
}

// An empty list is a valid load: it must leave the master null and the camera box empty rather
// than fail.
TEST(ControllerLoading, AConfigurationWithoutSourcesLeavesNoPlayers) {
    ControllerRig rig;
    rig.Load();
    EXPECT_TRUE(rig.controller->m_players.empty());
    EXPECT_EQ(rig.controller->m_pMaster, nullptr);
    EXPECT_EQ(rig.controller->Layer().m_pCameraSelectorPanel->ComboBox()->count(), 0);
}

TEST(ControllerLoading, APortableLauncherFolderWithoutVideoOpensNothing) {
    // Not started by the rig, so the Start call below is the first one and runs with the portable
    // option.
    ControllerRig rig(false);
    PlayerOptions options;
    options.portable = true;
    rig.controller->Start(options, nullptr, QRect(0, 0, 1280, 720));
    EXPECT_TRUE(rig.controller->m_players.empty());
    EXPECT_FALSE(rig.controller->Layer().m_pNavigationPanel->IsShown());
}

}  // namespace
