#pragma once
// The players controller: the spine of playback. Owns the renderer (and through it the controls
// layer), one player per source, the time conversion, the shared clock, the audio output and the
// running exporter; the only object that plays, stops, steps, seeks and changes the speed.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QRect>
#include <boost/signals2/signal.hpp>

#include "settings/playeroptions.h"
#include "controller/exit_status.h"
#include "export/baseplayerexport.h"
#include "export/exporttask.h"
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
namespace audio {
class AudioRenderer;
}
namespace Storage {
class IPlayInfo;
}
class Player;
class QControlsGuiLayer;
class CameraViewHistoryLog;
class QImage;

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

    // Timed seek to a time-line position.
    void SetPosition(int64_t position, bool silent);
    // target -1: one frame forward or backward.
    void Seek(bool forward, int64_t target, bool silent);
    void onFinishedPlay();
    void SelectChannel(size_t index);
    void SelectChannelByName(const std::wstring& name);
    void UpdateAudio(bool requeue);
    void ShowTime(int64_t time);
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

    // The controls layer the renderer embeds.
    QControlsGuiLayer& Layer();

    std::shared_ptr<render::Renderer> m_pRenderer;
    std::vector<std::shared_ptr<Player>> m_players;
    std::shared_ptr<Player> m_pMaster;
    std::shared_ptr<utils::TimeConverter> m_pTimeConverter;
    std::unique_ptr<audio::AudioRenderer> m_pAudio;
    std::atomic<int> m_nExportTasks{0};

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnExportProgress(const Storage::IPlayerExport& exporter, int percent, const Storage::ExportTask& task);
    void OnExportFinished(const Storage::IPlayerExport& exporter, const Storage::ExportError& result);
    // The file system is ready and lists at least one channel.
    bool FileSystemHasChannels() const;
    // At least one source is a plain-file video source.
    bool HasVideoSource() const;
    // Delivers the window-less result once.
    void DeliverResult(int32_t kind, int32_t value, const std::string& text, bool started = false);

    bool m_bPlaying = false;
    std::vector<std::shared_ptr<filters::IVideoSource>> m_sources;
    std::shared_ptr<Storage::ISentaraFileSystem> m_pFileSystem;
    std::shared_ptr<Storage::IPlayerExport> m_pExport;
    int m_nExportTasksDone = 0;
    bool m_bWindowlessExport = false;
    std::string m_openError;

    mutable std::mutex m_resultLock;
    bool m_bResultDelivered = false;
    Storage::ExportError m_lastResult;
    bool m_bLastResultStarted = false;
};

