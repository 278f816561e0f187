#pragma once
// The players controller: owns the renderer, the sources, the file system and the running
// exporter. This build carries the window-less export road; playback comes later.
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

    std::shared_ptr<render::Renderer> m_pRenderer;
    int m_nExportTasks = 0;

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

