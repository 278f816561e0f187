// Loading a source configuration: settings per channel, the time line and clock, one player per
// source, the grid; the roads that lead there and the camera view history.
#include "controller/playerscontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>

#include "controller/cameraviewhistorylog.h"
#include "controller/sourceconfiguration.h"
#include "gui/cameraselectorpanel.h"
#include "gui/channelsgrid.h"
#include "gui/exportpanel.h"
#include "gui/navigationpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "log/halviklogger.h"
#include "platform/process/debug_output.h"
#include "player/src/player/player.h"
#include "player/src/player/playgroup.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/playerutils.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timehelpers.h"
#include "render/renderer.h"
#include "render/title.h"
#include "render/titlemanager.h"
#include "settings/applicationsettings.h"

// Turns a source configuration into running players. ApplyOptions and OpenLauncherFolder both lead
// to Init, which merges the camera settings into the stored ones, has LoadSources rebuild the
// players, then seeks to the start time and fills the panels. LoadSources empties the old state
// first, lets the group build the new players and copies them into lists that share one channel
// index. For a window-less export Init stops early and keeps only what StartExport reads: the file
// system or the plain sources.
void PlayersController::ApplyOptions(const PlayerOptions& options) {
    SourceConfiguration configuration(options);
    m_openError = configuration.OpenError();
    Init(configuration, QApplicationSettings::instance().CurrentProfile().LastPosition, false);
}

// With takeCameraSettings the source's own camera view replaces the stored one; otherwise the
// stored view stays. ApplyOptions passes false, OpenLauncherFolder true.
void PlayersController::Init(ISourceConfiguration& configuration, int64_t startTime, bool takeCameraSettings) {
    m_pFileSystem = configuration.GetFileSystem();
    if (m_bWindowlessExport) {
        // No players are built. Without a ready file system that lists channels, the plain-file
        // sources stand in (container export).
        if (!FileSystemHasChannels()) {
            // Dropped so that StartExport finds no file system and turns to the container export
            // over m_sources.
            m_pFileSystem.reset();
            m_sources = configuration.GetSources();
        }
        return;
    }
    m_sources = configuration.GetSources();
    QApplicationSettings& settings = QApplicationSettings::instance();
    std::vector<std::string> ids;
    for (const auto& source : m_sources) {
        if (!source) continue;
        const std::string id = QString::fromStdWString(source->GetId()).toLocal8Bit().toStdString();
        ids.push_back(id);
        // A reference into the settings, so the assignments below change the stored values
        // directly.
        CameraSettings& stored = settings.GetCameraSettings(id);
        const CameraSettings& own = source->GetCameraSettings();
        if (takeCameraSettings) {
            stored.Lens = own.Lens;
            stored.Pos = own.Pos;
            stored.Display = own.Display;
            stored.Rotation = own.Rotation;
        }
        // Taken from the source in both cases, whatever takeCameraSettings says.
        for (int k = 0; k < 4; ++k) stored.LensCircle[k] = own.LensCircle[k];
    }
    SettingsProfile& profile = settings.CurrentProfile();
    profile.SourceMode = configuration.GetSourceMode();
    profile.SetChannels(ids);
    HALVIK_LOG_INFO("Init complete. %d sources found.", static_cast<int>(m_sources.size()));
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pPlayControlPanel) PlayPanel().ResetSpeed();
    LoadSources();
    // Checked only after LoadSources, so an empty configuration still clears the previous players,
    // grid and time lines.
    if (m_sources.empty()) return;
    // Has to follow LoadSources, because the start time is converted with the time converter of
    // the new load.
    SetPosition(m_pTimeConverter->ToTimeline(startTime, 1), true);
    std::vector<std::wstring> names;
    for (const auto& source : m_sources)
        if (source) names.push_back(source->GetName());
    if (layer.m_pCameraSelectorPanel) layer.m_pCameraSelectorPanel->SetCameras(names);
    if (layer.m_pExportPanel) layer.m_pExportPanel->Initialize();
    LogCameraViewHistory();
}

void PlayersController::LoadSources() {
    // Playback is paused before anything is taken apart. The order after that is: drop the old
    // players, empty the group and the grid, build anew, and enable the controls only if all went
    // well.
    Pause();
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pPlayControlPanel) PlayPanel().SetPlaying(false);
    m_players.clear();
    m_playerSources.clear();
    m_channels.clear();
    m_pMaster.reset();
    // The group drops its players and empties the renderer's pin lists under its lock.
    m_pGroup->Load({});
    layer.m_grid.Clear();
    if (layer.m_pSelectedTimeLine) layer.m_pSelectedTimeLine->ClearIntervals();
    if (layer.m_pUnitedTimeLine) layer.m_pUnitedTimeLine->ClearIntervals();
    UpdateEnabledState(false, false);
    bool failed = false;
    try {
        m_pGroup->Load(m_sources, QApplicationSettings::instance().SkipFrames);
    } catch (const std::exception& error) {
        // The players built so far stay; the controls stay disabled.
        linuxhost::DebugOutput(error.what());
        failed = true;
    }
    // Taken over after a failed load too, because Init goes on to its seek and uses this
    // converter.
    m_pTimeConverter = m_pGroup->Converter();
    m_pSynchronizer = m_pGroup->Synchronizer();
    std::vector<std::shared_ptr<filters::IVideoSource>> built;
    // Null sources have no player, so they are left out to keep the indexes in step: from A, null,
    // C the second player belongs to C, at index 1 here but 2 in m_sources.
    for (const auto& source : m_sources)
        if (source) built.push_back(source);
    std::vector<std::shared_ptr<render::TitleManager>> titles;
    try {
        const std::vector<std::shared_ptr<Player>>& players = m_pGroup->Players();
        // Bounded by both lists, since a load that failed midway can leave fewer players than
        // sources.
        for (size_t f = 0; f < players.size() && f < built.size(); ++f) {
            const std::shared_ptr<Player>& player = players[f];
            const std::shared_ptr<filters::IVideoSource>& source = built[f];
            m_players.push_back(player);
            m_playerSources.push_back(source);
            if (player->m_titleManager) {
                if (std::shared_ptr<render::Title> camera = player->m_titleManager->GetTitle("title_camera"))
                    player->m_titleManager->MarkChanged(camera->SetText(source->GetName()));
            }
            // Added even when null, so that a title's place in the list stays the channel's index.
            titles.push_back(player->m_titleManager);
            auto state = std::make_unique<ChannelState>();
            state->m_pPlayInfo = source->GetPlayInfo();
            if (state->m_pPlayInfo) {
                // Raised on a reader thread: only a queued call by name reaches the GUI thread.
                QControlsGuiLayer* target = &layer;
                const int channel = static_cast<int>(f);
                // Captures the layer and the channel number by value; the local variables are gone
                // by the time the callback is raised.
                state->m_pPlayInfo->SetPlayInfoChanged([target, channel] {
                    QMetaObject::invokeMethod(target, "NewFile", Qt::AutoConnection, Q_ARG(int, channel));
                });
            }
            m_channels.push_back(std::move(state));
        }
    } catch (const std::exception& error) {
        linuxhost::DebugOutput(error.what());
        failed = true;
    }
    // After a failure the grid stays empty and the controls disabled, though the players already
    // built remain in the lists. ApplySettings below runs in either case.
    if (!failed) {
        UpdateEnabledState(true, false);
        const std::vector<int32_t>& stored = QApplicationSettings::instance().CurrentProfile().Layout;
        layer.m_grid.SetChannels(std::vector<int>(stored.begin(), stored.end()), titles);
        PushIntervals();
        if (!m_players.empty()) SelectChannel(0);
    }
    ApplySettings();
}

void PlayersController::PushIntervals() {
    QControlsGuiLayer& layer = Layer();
    // On the export page the time lines show the export converter's intervals, otherwise those of
    // playback. The from and to selectors are filled only in export mode.
    const std::shared_ptr<utils::TimeConverter>& converter = m_bExportMode ? m_pExportTimeConverter : m_pTimeConverter;
    if (layer.m_pUnitedTimeLine) layer.m_pUnitedTimeLine->SetIntervals(converter);
    if (layer.m_pTimeSelector) layer.m_pTimeSelector->SetIntervals(converter);
    if (m_bExportMode) {
        if (ITimeLineControl* from = FromSelector()) from->SetIntervals(m_pExportTimeConverter);
        if (ITimeLineControl* to = ToSelector()) to->SetIntervals(m_pExportTimeConverter);
    }
}

void PlayersController::OpenLauncherFolder() {
    // Only for a start that loaded nothing: sources already open are left alone.
    if (!m_sources.empty()) return;
    const std::string launcher = utils::GetParentProcessPath();
    if (launcher.empty()) return;
    const QString folder = QFileInfo(QString::fromStdString(launcher)).absolutePath();
    QApplicationSettings& settings = QApplicationSettings::instance();
    for (const ESourceMode mode : {SOURCE_AVI_FILES}) {
        SourceConfiguration configuration;
        const std::string path = folder.toLocal8Bit().toStdString();
        configuration.Setup(path, mode, PlayerOptions());
        if (!configuration.HasVideo()) continue;
        // The settings are pointed at the folder before either road below is taken. The channel
        // list is cleared, so no choice from an earlier source carries over.
        settings.SetVideoFolders(mode, {path});
        settings.CurrentProfile().SourceMode = mode;
        settings.CurrentProfile().SetChannels({});
        // With embedded video in the launcher the folder is loaded at once, from time 0 and with
        // the sources' own camera views. Otherwise the navigation panel is shown and its refresh
        // button clicked.
        if (settings.GetEmbeddedVideo(launcher)) {
            Init(configuration, 0, true);
        } else if (QNavigationPanel* navigation = Layer().m_pNavigationPanel) {
            if (!navigation->IsShown()) navigation->ShowPanel();
            if (navigation->RefreshButton()) navigation->RefreshButton()->click();
        }
        // The first mode that finds video ends the search.
        return;
    }
}

std::string PlayersController::ViewHistoryPath() const { return m_pViewHistory ? m_pViewHistory->Path() : std::string(); }

void PlayersController::LogCameraViewHistory() {
    if (!m_pFileSystem) return;
    // Created on first use and kept even if it fails to open. The error is therefore logged once,
    // and later calls stop quietly at the IsOpen check.
    if (!m_pViewHistory) {
        const QString base = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
        m_pViewHistory = std::make_unique<CameraViewHistoryLog>(GetAppDataFolder(), base.toStdString());
        if (!m_pViewHistory->IsOpen())
            HALVIK_LOG_ERROR("LogCameraViewHistory init error: %s", m_pViewHistory->ErrorText().c_str());
    }
    if (!m_pViewHistory->IsOpen()) return;
    std::vector<CameraViewHistoryLog::Camera> cameras;
    for (const auto& source : m_sources) {
        if (!source) continue;
        cameras.push_back({source->GetId(), source->GetName(), utils::FormatTimeW(source->GetCurrentTime())});
    }
    m_pViewHistory->LogSelectedCameras(cameras);
}
