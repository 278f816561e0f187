#pragma once
// The players controller: the spine of playback. Owns the renderer (and through it the controls
// layer), one player per source, the time conversion, the shared clock, the audio output and the
// running exporter; the only object that plays, stops, steps, seeks and changes the speed.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QImage>
#include <QRect>
#include <boost/signals2/signal.hpp>

#include "settings/playeroptions.h"
#include "controller/exit_status.h"
#include "export/baseplayerexport.h"
#include "export/exporttask.h"
#include "player/src/audio/audioformat.h"
#include "player/src/audio/audiorenderer.h"
#include "filesystem/reading/playinfo.h"
#include "panels/enabledgui.h"
#include "panels/itimelinecontrol.h"

#include <boost/date_time/posix_time/ptime.hpp>

class QWidget;
class ISourceConfiguration;

namespace Storage {
class ISentaraFileSystem;
}
namespace filters {
class IVideoSource;
}
namespace render {
class Renderer;
class IRendererDevice;
}
namespace utils {
class TimeConverter;
}
namespace filters {
class TimeSynchronizer;
}
class Player;
class PlayGroup;
class QControlsGuiLayer;
class QTimerEvent;
class CameraViewHistoryLog;
class QImage;
class IPlayControlPanel;

class IPlayersController {
public:
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void StepBackward() = 0;
    virtual void StepForward() = 0;
    virtual void SetTimelinePosition(int64_t time) = 0;
    virtual void SetRate(double rate) = 0;
    virtual double GetRate() = 0;
    virtual void ApplySettings() = 0;
    virtual void SetMode(bool mode) = 0;

protected:
    ~IPlayersController() = default;
};

class PlayersController : public IPlayersController, public QObject {
public:
    // The result of a window-less run: 0 success, else the export's value or 22.
    boost::signals2::signal<void(int)> m_sigResult;

    PlayersController();
    ~PlayersController() override;

    void Play() override;
    void Stop() override;
    void Pause() override;
    void StepBackward() override;
    void StepForward() override;
    void SetTimelinePosition(int64_t time) override;
    void SetRate(double rate) override;
    double GetRate() override;
    void ApplySettings() override;
    void SetMode(bool mode) override;
    virtual void Start(const PlayerOptions& options, QWidget* window, QRect geometry);

    void ApplyOptions(const PlayerOptions& options);
    void Init(ISourceConfiguration& configuration, int64_t startTime, bool takeCameraSettings);
    void StartExport(const std::vector<Storage::ExportTask>& tasks);
    // The exporter's callbacks; they run on its thread.
    void OnExportProgress(const Storage::IPlayerExport& exporter, int percent, const Storage::ExportTask& task);
    void OnExportFinished(const Storage::IPlayerExport& exporter, const Storage::ExportError& result);
    void CancelExport();
    // Waits until a running export's worker has ended (callers without an event loop).
    void WaitForExport();

    // The last result delivered on m_sigResult, with its kind and text.
    Storage::ExportError LastResult() const;
    // False when that result says no export could start.
    bool LastResultStarted() const;

    // Tests replace the device the renderer makes.
    using DeviceFactory = std::function<std::shared_ptr<render::IRendererDevice>(int)>;
    static void SetDeviceFactoryForTests(DeviceFactory factory);
    // Tests make the audio output with their own options (hand-run passes, a fake sink).
    static void SetAudioOptionsForTests(std::optional<audio::AudioRenderer::Options> options);

    // Timed seek to a time-line position.
    void SetPosition(int64_t position, bool silent);
    // target -1: one frame forward or backward.
    void Seek(bool forward, int64_t target, bool silent);
    void onFinishedPlay();
    void SelectChannel(size_t index);
    void SelectChannelByName(const std::wstring& name);
    void UpdateAudio(bool requeue);
    void ResumeAll();
    void ShowTime(int64_t time);
    void UpdateChannelShading();
    void ApplyCameraSettings();
    void UpdateEnabledState(bool enable, bool settingsOpen);
    // The enabled state the last UpdateEnabledState computed.
    EnabledGui LastEnabledState() const { return m_lastEnabled; }
    void PreviewTime(int64_t time);
    void OnVolumeChanged(int volume);
    void OpenLauncherFolder();
    void LogCameraViewHistory();
    int64_t ClampToIntervals(int64_t time);
    void LoadSources();
    void PushIntervals();

    // Export, capture, screenshots and printing.
    void ExportAllTasks();
    void ExportCurrentTask();
    int SaveSnapshot(const PlayerOptions& options);
    QImage GetFrameImage(size_t channel, const boost::posix_time::ptime& time, int rotation);
    void SaveScreenshot();
    void PrintFrame();
    void SaveTitlesVisibility();

    // The export page.
    void SwitchPage(bool exportPage);
    void SetActiveSelector(ITimeLineControl* selector);
    void MoveSelectionMarker(ECutSelectionMode mark, int64_t time);
    void CheckSelectionOrder();
    void SetSelection(int64_t from, int64_t to);
    void WriteSelectionToTask();
    void RebuildExportSelection();
    void RefreshExportSelection();
    void SetDefaultTaskName();
    void AddChannelToTask(int channel);
    void EditTask(int task);
    void FillExportPanel();
    std::vector<std::shared_ptr<filters::IVideoSource>> SourcesOfTask(const std::vector<std::string>& channels) const;

    // Why the sources of the last ApplyOptions did not open; empty when they did.
    const std::string& OpenError() const { return m_openError; }

    // The controls layer the renderer embeds.
    QControlsGuiLayer& Layer();

    // State the window and the tests read.
    bool IsPlaying() const { return m_bPlaying; }
    bool IsExportMode() const { return m_bExportMode; }
    bool IsTimelineDrag() const { return m_bTimelineDrag; }
    bool IsPendingSeek() const { return m_bPendingSeek.load(); }
    bool IsChannelShaded(size_t index) const;
    ITimeLineControl* ActiveSelector() const { return m_pActiveSelector; }
    const std::shared_ptr<utils::TimeConverter>& ExportTimeConverter() const { return m_pExportTimeConverter; }
    const std::shared_ptr<filters::TimeSynchronizer>& Synchronizer() const { return m_pSynchronizer; }
    const std::vector<std::shared_ptr<filters::IVideoSource>>& Sources() const { return m_sources; }
    int64_t AudioResync() const { return m_nAudioResync; }
    // Where the view history log is written; empty before the first load that writes it.
    std::string ViewHistoryPath() const;
    // A null image from the screen grab, as when the render loop has ended (tests).
    static void SetGrabOverrideForTests(std::function<QImage(const QRect&)> grab);

    std::shared_ptr<render::Renderer> m_pRenderer;
    std::vector<std::shared_ptr<Player>> m_players;
    std::shared_ptr<Player> m_pMaster;
    std::shared_ptr<utils::TimeConverter> m_pTimeConverter;
    std::unique_ptr<audio::AudioRenderer> m_pAudio;
    std::atomic<int> m_nExportTasks{0};

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct ChannelState {
        bool m_bShaded = false;
        Storage::IPlayInfo* m_pPlayInfo = nullptr;
        // The camera view last given to the channel's renderer pin.
        int m_nLens = 0;
        int m_nPos = 0;
        int m_nDisplay = 0;
    };

    void ConnectUserInterface();
    audio::PlayRequest MakePlayRequest(const Storage::PlayInfoData& info, bool relative);
    // The export panel's task selected in its roll box.
    Storage::ExportTask CurrentTask();
    ITimeLineControl* FromSelector() const;
    ITimeLineControl* ToSelector() const;
    IPlayControlPanel& PlayPanel() const;
    // The grid's picture: null when the grab failed.
    QImage GrabGrid();
    void FinishExportOnGuiThread();
    // The file system is ready and lists at least one channel.
    bool FileSystemHasChannels() const;
    // At least one source is a plain-file video source.
    bool HasVideoSource() const;
    // Delivers the window-less result once.
    void DeliverResult(int32_t kind, int32_t value, const std::string& text, bool started = false);

    bool m_bPlaying = false;
    std::shared_ptr<utils::TimeConverter> m_pExportTimeConverter;
    std::shared_ptr<filters::TimeSynchronizer> m_pSynchronizer;
    std::vector<std::unique_ptr<ChannelState>> m_channels;
    bool m_bTimelineDrag = false;
    std::atomic<bool> m_bPendingSeek{false};
    bool m_bExportMode = false;
    ITimeLineControl* m_pActiveSelector = nullptr;
    bool m_bSyncTaskTime = false;
    std::vector<std::shared_ptr<filters::IVideoSource>> m_sources;
    // The source of each player, by channel index (null sources have no player).
    std::vector<std::shared_ptr<filters::IVideoSource>> m_playerSources;
    std::shared_ptr<Storage::ISentaraFileSystem> m_pFileSystem;
    std::shared_ptr<Storage::IPlayerExport> m_pExport;
    std::atomic<int> m_nExportTasksDone{0};
    bool m_bWindowlessExport = false;
    std::unique_ptr<CameraViewHistoryLog> m_pViewHistory;
    int64_t m_nAudioResync = 0;
    // The tested play, stop and seek steps over the players of the current load.
    std::unique_ptr<PlayGroup> m_pGroup;
    EnabledGui m_lastEnabled;
    bool m_bTaskListConnected = false;
    std::string m_openError;

    mutable std::mutex m_resultLock;
    bool m_bResultDelivered = false;
    Storage::ExportError m_lastResult;
    bool m_bLastResultStarted = false;
};

