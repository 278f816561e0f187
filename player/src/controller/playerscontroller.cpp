#include "controller/playerscontroller.h"

#include <algorithm>
#include <cmath>

#include "audio/audiorenderer.h"
#include "settings/applicationsettings.h"
#include "controller/sourceconfiguration.h"
#include "export/ffmpegexport.h"
#include "export/nativeexport.h"
#include "fsimplementation/sentarafilesystem.h"
#include "gui/guilayer.h"
#include "log/halviklogger.h"
#include "render/renderer.h"
#include "video/videosource.h"

namespace {

constexpr int32_t kNoStart = 22;

PlayersController::DeviceFactory& TestDeviceFactory() {
    static PlayersController::DeviceFactory factory;
    return factory;
}

const char* KindMessage(int32_t kind) {
    switch (kind) {
    case 1: return "Cancelled by user";
    case 2: return "No space";
    case 3: return "No destination";
    case 4: return "Copy error";
    case 5: return "Destination folder is the same as the source folder";
    case 6: return "No video";
    case 7: return "Error create exported file";
    case 8: return "Open output file error";
    case 9: return "Write header file error";
    case 10: return "Write frame error";
    default: return nullptr;
    }
}

// The window-less road shows nothing: a layer without panels, and no titles to lay out.
class WindowlessLayer final : public QGuiLayer, public render::ITitlesProcessor {
public:
    using QGuiLayer::QGuiLayer;
    void ProcessTitles(int) override {}
};

render::Renderer::GuiLayerParts MakeWindowlessLayer(render::Renderer& renderer) {
    auto layer = std::make_unique<WindowlessLayer>(&renderer);
    render::ITitlesProcessor* titles = layer.get();
    return {std::move(layer), titles};
}

// The export panels come with the user interface; until then their requests are logged.
void ControlsLayer(const char* request, int a = 0, int b = 0) {
    HALVIK_LOG_DETAIL("Controls layer: %s %d %d", request, a, b);
}

}  // namespace

void PlayersController::SetDeviceFactoryForTests(DeviceFactory factory) {
    TestDeviceFactory() = std::move(factory);
}

PlayersController::PlayersController() : QObject(nullptr) {
    // The user interface is connected here once it exists; the 16 ms timer drives playback only.
}

PlayersController::~PlayersController() {
    WaitForExport();
}

void PlayersController::Play() { HALVIK_LOG_INFO("PlayersController::Play: not yet"); }
void PlayersController::Stop() { Pause(); }
void PlayersController::Pause() { m_bPlaying = false; }
void PlayersController::StepBackward() { HALVIK_LOG_INFO("PlayersController::StepBackward: not yet"); }
void PlayersController::StepForward() { HALVIK_LOG_INFO("PlayersController::StepForward: not yet"); }
void PlayersController::SetTimelinePosition(int64_t) { HALVIK_LOG_INFO("PlayersController::SetTimelinePosition: not yet"); }
void PlayersController::SetRate(double) { HALVIK_LOG_INFO("PlayersController::SetRate: not yet"); }
double PlayersController::GetRate() { return 1.0; }
void PlayersController::ApplySettings() {
    const bool playing = m_bPlaying;
    Stop();
    if (playing) Play();
}
void PlayersController::SetMode(bool) { HALVIK_LOG_INFO("PlayersController::SetMode: not yet"); }

Storage::ExportError PlayersController::LastResult() const {
    std::lock_guard lock(m_resultLock);
    return m_lastResult;
}

bool PlayersController::LastResultStarted() const {
    std::lock_guard lock(m_resultLock);
    return m_bLastResultStarted;
}

void PlayersController::DeliverResult(int32_t kind, int32_t value, const std::string& text, bool started) {
    {
        std::lock_guard lock(m_resultLock);
        if (m_bResultDelivered) return;
        m_bResultDelivered = true;
        m_lastResult = Storage::ExportError{kind, text, value};
        m_bLastResultStarted = started;
    }
    m_sigResult(value);
}

void PlayersController::Start(const PlayerOptions& options, QWidget* window, QRect geometry) {
    // Every way out of a window-less start delivers a result, or the caller would wait forever.
    const bool windowless = !options.destination.empty();
    struct ResultGuard {
        PlayersController* self;
        bool active;
        std::string reason = "the run ended without a result";
        ~ResultGuard() {
            if (active) self->DeliverResult(Storage::ExportFailed, kNoStart, reason);
        }
    } guard{this, windowless};
    try {
        // Made here, so a device that cannot be made ends the run with its reason.
        if (!m_pRenderer) {
            render::RendererSettings settings;
            settings.render = QApplicationSettings::instance().Render;
            m_pRenderer = std::make_shared<render::Renderer>(settings, &MakeWindowlessLayer, TestDeviceFactory());
        }
        if (!m_pRenderer->IsRunning()) m_pRenderer->Start(window, geometry);
        if (!m_pRenderer->IsDeviceReady()) {
            guard.reason = "the render device is not ready: " + m_pRenderer->DeviceError();
            HALVIK_LOG_ERROR("Render device creation failed: %s", m_pRenderer->DeviceError().c_str());
            return;
        }
        m_bWindowlessExport = windowless && options.time.is_special();
        if (!QApplicationSettings::instance().GetEmbeddedVideo(options.executable)) ApplyOptions(options);
        if (!windowless) return;
        if (m_bWindowlessExport) {
            if (!m_openError.empty() && !m_pFileSystem && !HasVideoSource()) {
                guard.reason = m_openError;
                return;
            }
            StartExport(QApplicationSettings::instance().CurrentProfile().ExportTasks);
            guard.active = false;
        } else {
            guard.reason = "frame capture needs the playback pipeline, which this build does not have";
        }
    } catch (const std::exception& error) {
        guard.reason = error.what();
    } catch (...) {
        guard.reason = "unknown failure";
    }
}

void PlayersController::ApplyOptions(const PlayerOptions& options) {
    SourceConfiguration configuration(options);
    m_openError = configuration.OpenError();
    Init(configuration, QApplicationSettings::instance().CurrentProfile().LastPosition, false);
}

void PlayersController::Init(ISourceConfiguration& configuration, int64_t, bool) {
    m_pFileSystem = configuration.GetFileSystem();
    if (m_bWindowlessExport) {
        // No players are built. Without a ready file system that lists channels, the plain-file
        // sources stand in (container export).
        if (!FileSystemHasChannels()) {
            m_pFileSystem.reset();
            m_sources = configuration.GetSources();
        }
        return;
    }
    m_sources = configuration.GetSources();
    SettingsProfile& profile = QApplicationSettings::instance().CurrentProfile();
    profile.SourceMode = configuration.GetSourceMode();
    HALVIK_LOG_INFO("Init complete. %d sources found.", static_cast<int>(m_sources.size()));
}

void PlayersController::StartExport(const std::vector<Storage::ExportTask>& all) {
    std::vector<Storage::ExportTask> tasks;
    for (const Storage::ExportTask& task : all) {
        if (task.ChannelIds.empty()) continue;
        tasks.push_back(task);
        // Container exports need a name before the date.
        if (tasks.back().PrefixFileName.empty())
            tasks.back().PrefixFileName = "Exported " + std::to_string(task.TaskIndex + 1);
    }
    ControlsLayer("OnProcessed", 0);
    QApplicationSettings& settings = QApplicationSettings::instance();
    const std::vector<std::string> folders = settings.CurrentVideoFolders();
    const std::string exportFolder = settings.CurrentProfile().ExportFolder;
    if (folders.empty() || tasks.empty() || exportFolder.empty()) {
        ControlsLayer("OnComplete");
        if (m_bWindowlessExport)
            DeliverResult(Storage::ExportFailed, kNoStart,
                          folders.empty() ? "no source was given"
                          : tasks.empty() ? "no channels were chosen"
                                          : "no destination was given");
        return;
    }
    m_nExportTasks = static_cast<int>(tasks.size());
    m_nExportTasksDone = 0;
    std::shared_ptr<Storage::IPlayerExport> exporter;
    const bool videoSources = HasVideoSource();
    bool native = false;
    if (m_bWindowlessExport) {
        native = FileSystemHasChannels();
    } else {
        native = (settings.CurrentProfile().SourceNativeVideo || !videoSources) && m_pFileSystem &&
                 m_pFileSystem->IsReady();
    }
    if (native) {
        exporter = Storage::CreateNativeExport(m_pFileSystem);
    } else if (videoSources) {
        exporter = Storage::CreateFFmpegExport(m_sources);
    }
    m_pExport = exporter;
    if (!exporter) {
        HALVIK_LOG_ERROR("Can't get export storage ptr. taskSize = [%i]", static_cast<int>(tasks.size()));
        m_nExportTasks = 0;
        ControlsLayer("OnComplete");
        if (m_bWindowlessExport)
            DeliverResult(Storage::ExportFailed, kNoStart,
                          !m_openError.empty() ? m_openError
                          : m_pFileSystem      ? "the source holds no channels"
                                               : "the source has nothing to export");
        return;
    }
    exporter->Progress.connect([this](const Storage::IPlayerExport& e, int percent, const Storage::ExportTask& task) {
        OnExportProgress(e, percent, task);
    });
    exporter->Completed.connect([this](const Storage::IPlayerExport& e, const Storage::ExportError& result) {
        OnExportFinished(e, result);
    });
    exporter->Start(exportFolder, tasks);
}

void PlayersController::OnExportProgress(const Storage::IPlayerExport&, int percent, const Storage::ExportTask& task) {
    ControlsLayer("SetProgressItem", task.TaskIndex, percent);
    if (m_nExportTasks > 1 && percent == 100 && m_nExportTasksDone < m_nExportTasks - 1)
        ControlsLayer("SelectTask", m_nExportTasksDone + 1);
    if (m_nExportTasks > 0) {
        const int overall =
            static_cast<int>(std::floor((percent / 100.0 + m_nExportTasksDone) / m_nExportTasks * 100.0 + 0.5));
        ControlsLayer("OnProcessed", overall);
    }
    if (percent == 100) ++m_nExportTasksDone;
}

void PlayersController::OnExportFinished(const Storage::IPlayerExport&, const Storage::ExportError& result) {
    HALVIK_LOG_INFO("Export error. Reason: %s. Code: %d.", result.text.c_str(), result.value);
    ControlsLayer("OnComplete");
    const char* message = KindMessage(result.kind);
    ControlsLayer(message ? message : (result.value != 0 ? result.text.c_str() : ""));
    m_nExportTasks = 0;
    if (m_bWindowlessExport) DeliverResult(result.kind, result.value, result.text, true);
}

bool PlayersController::FileSystemHasChannels() const {
    if (!m_pFileSystem || !m_pFileSystem->IsReady()) return false;
    std::vector<std::string> ids;
    m_pFileSystem->GetChannelIds(ids);
    return !ids.empty();
}

bool PlayersController::HasVideoSource() const {
    return std::any_of(m_sources.begin(), m_sources.end(), [](const std::shared_ptr<filters::IVideoSource>& source) {
        return std::dynamic_pointer_cast<filters::VideoSource>(source) != nullptr;
    });
}

void PlayersController::CancelExport() {
    std::shared_ptr<Storage::IPlayerExport> exporter = m_pExport;
    if (exporter) exporter->Cancel();
}

void PlayersController::WaitForExport() {
    if (auto base = std::dynamic_pointer_cast<Storage::BasePlayerExport>(m_pExport)) base->Wait();
}
