// The panels' requests reach the controller here, and the enabled state goes back to the layer.
#include "controller/playerscontroller.h"

#include <list>

#include <QMetaObject>
#include <QThread>

#include "gui/cameraselectorpanel.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/rollbox.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "player/src/audio/audiorenderer.h"
#include "render/renderer.h"

// Binds the signals of the panels, the layer and the renderer to this controller's methods. Call
// it once, after the panels exist: a panel that is null is passed over and gets no slot later, and
// a second call would make the slots run twice.
void PlayersController::ConnectUserInterface() {
    QControlsGuiLayer& layer = Layer();
    // The panels belong to the renderer this controller owns, so no slot outlives its panel.
    if (layer.m_pTimeSelector)
        layer.m_pTimeSelector->m_sigPositionSelected.connect([this](int64_t time) { SetTimelinePosition(time); });
    // The time sent is ignored, because putting the period in order needs both ends and
    // CheckSelectionOrder reads them from the selectors.
    if (ITimeLineControl* from = FromSelector())
        from->m_sigPositionSelected.connect([this](int64_t) { CheckSelectionOrder(); });
    if (ITimeLineControl* to = ToSelector()) to->m_sigPositionSelected.connect([this](int64_t) { CheckSelectionOrder(); });
    if (layer.m_pSelectedTimeLine)
        layer.m_pSelectedTimeLine->m_sigPositionSelected.connect([this](int64_t time) { SetTimelinePosition(time); });
    if (layer.m_pUnitedTimeLine)
        layer.m_pUnitedTimeLine->m_sigPositionSelected.connect([this](int64_t time) { SetTimelinePosition(time); });
    if (layer.m_pSelectedTimeLine)
        layer.m_pSelectedTimeLine->m_sigPositionPreview.connect([this](int64_t time) { PreviewTime(time); });
    if (layer.m_pUnitedTimeLine) {
        // A preview only shows the time under the pointer and marks a drag; the position itself
        // moves when the selected signal arrives.
        layer.m_pUnitedTimeLine->m_sigPositionPreview.connect([this](int64_t time) { PreviewTime(time); });
        layer.m_pUnitedTimeLine->m_sigSelectionMoved.connect(
            [this](ECutSelectionMode mark, int64_t time) { MoveSelectionMarker(mark, time); });
    }
    if (layer.m_pPlayControlPanel) {
        IPlayControlPanel& panel = *layer.m_pPlayControlPanel;
        panel.OnPlay.connect([this] { Play(); });
        // A pause can release a pin whose next frame was not yet due, and it is shown ahead of
        // the time the panels show: the next tick seeks every channel back onto that time.
        panel.OnPause.connect([this] {
            Stop();
            m_bPendingSeek = true;
        });
        panel.OnStepBackward.connect([this] { StepBackward(); });
        panel.OnStepForward.connect([this] { StepForward(); });
        panel.OnSpeedChanged.connect([this](double speed) { SetRate(speed); });
        panel.OnVolumeChanged.connect([this](int volume) { OnVolumeChanged(volume); });
    }
    if (layer.m_pCameraSelectorPanel)
        layer.m_pCameraSelectorPanel->m_sigCameraSelected.connect(
            [this](const std::wstring& name) { SelectChannelByName(name); });
    // The render thread raises it: only the atomic flag is touched there.
    m_pRenderer->m_deviceCreated.connect([this] { m_bPendingSeek = true; });
    layer.m_sigScreenshot.connect([this] { SaveScreenshot(); });
    layer.m_sigPrint.connect([this] { PrintFrame(); });
    layer.m_sigSourcesChosen.connect([this](ISourceConfiguration& configuration) { Init(configuration, 0, true); });
    // With a panel open, playback stops and its controls are disabled, but the settings stay
    // enabled so that the panel can be closed again.
    layer.m_sigPanelShown.connect([this] {
        Stop();
        PlayPanel().SetPlaying(false);
        UpdateEnabledState(false, true);
    });
    // Hiding the panel applies the settings and asks for a seek, so the channels are brought back
    // to the current time under the new settings.
    layer.m_sigPanelHidden.connect([this] {
        UpdateEnabledState(true, false);
        ApplySettings();
        m_bPendingSeek = true;
    });
    layer.m_sigChannelDropped.connect([this](int channel) { AddChannelToTask(channel); });
    layer.m_sigExportMode.connect([this](bool exportPage) { SwitchPage(exportPage); });
    layer.m_sigActiveSelectorChanged.connect([this](ITimeLineControl* selector) { SetActiveSelector(selector); });
    layer.m_sigNewFile.connect([this](int channel) {
        // A negative channel turns into a huge unsigned number and fails the range test. Only a
        // new file on the master channel updates the audio.
        if (static_cast<size_t>(channel) < m_players.size() && m_players[static_cast<size_t>(channel)] == m_pMaster)
            UpdateAudio(false);
    });
    if (layer.m_pExportControlPanel) {
        layer.m_pExportControlPanel->m_sigExportAll.connect([this] { ExportAllTasks(); });
        layer.m_pExportControlPanel->m_sigExportCurrent.connect([this] { ExportCurrentTask(); });
        layer.m_pExportControlPanel->m_sigCancel.connect([this] { CancelExport(); });
    }
    if (layer.m_pExportPanel) layer.m_pExportPanel->m_sigTaskSettings.connect([this](int task) { EditTask(task); });
    if (layer.m_pExportTaskSettingsPanel)
        layer.m_pExportTaskSettingsPanel->m_sigTaskChanged.connect([this](Storage::ExportTask& task) {
            // The panel pointer is read when the signal arrives, not when the slot is connected.
            if (QExportPanel* panel = Layer().m_pExportPanel) panel->SetTask(task);
        });
}

// Without an export panel the result is a default task with no channels, which callers treat as
// nothing to export. Without a roll box, task 0 is read.
Storage::ExportTask PlayersController::CurrentTask() {
    Storage::ExportTask task;
    QExportPanel* panel = Layer().m_pExportPanel;
    if (!panel) return task;
    const int index = panel->TaskBox() ? panel->TaskBox()->CurrentIndex() : 0;
    task.TaskIndex = index;
    panel->GetTask(index, task);
    return task;
}

// Works out which controls may be used and passes the result to the layer. For example, (false,
// true) leaves only the settings and the export page enabled, while (true, false) with no sources
// loaded also keeps playback, snapshot and both export flags from being switched on.
void PlayersController::UpdateEnabledState(bool enable, bool settingsOpen) {
    // The export thread's call reads the export panel: it is handed to the GUI thread.
    if (QThread::currentThread() != thread()) {
        // The queued call runs later on the thread this object belongs to, where the test above no
        // longer holds, so it is not queued a second time. Both arguments are copied because the
        // caller has returned by then.
        QMetaObject::invokeMethod(
            this, [this, enable, settingsOpen] { UpdateEnabledState(enable, settingsOpen); }, Qt::QueuedConnection);
        return;
    }
    const bool loaded = !m_sources.empty();
    EnabledGui state;
    state.m_bPlayback = enable && loaded;
    state.m_bSettings = enable || settingsOpen;
    // The tasks are read only when they can matter; otherwise both task flags keep the values
    // EnabledGui starts with.
    if (enable && loaded) {
        state.m_bCurrentTask = !CurrentTask().ChannelIds.empty();
        std::list<Storage::ExportTask> tasks;
        if (QExportPanel* panel = Layer().m_pExportPanel) panel->GetTasks(tasks);
        state.m_bAllTasks = !tasks.empty();
    }
    state.m_bSnapshot = enable && loaded && !m_players.empty();
    state.m_bExportPage = true;
    m_lastEnabled = state;
    // The slot is found by its name at run time, so renaming it still compiles but breaks the
    // call. The call is direct when the layer lives on this thread and queued otherwise.
    QMetaObject::invokeMethod(&Layer(), "SetEnabledState", Qt::AutoConnection, Q_ARG(EnabledGui, state));
}

void PlayersController::PreviewTime(int64_t time) {
    // The flag keeps SetActiveSelector from moving the time line while the user is still dragging.
    m_bTimelineDrag = true;
    ShowTime(ClampToIntervals(time));
}

void PlayersController::OnVolumeChanged(int volume) {
    const double v = volume / 100.0;
    // The old volume must be read before the new one is set, since only the step away from zero
    // restarts the audio. Going from 80 to 0 stops it, 0 to 30 calls UpdateAudio, and 30 to 60
    // changes nothing but the volume.
    const double previous = m_pAudio->GetVolume();
    m_pAudio->SetVolume(v);
    if (v == 0.0) {
        m_pAudio->Stop();
    } else if (previous == 0.0) {
        UpdateAudio(true);
    }
}
