// Start, the window-less result, exports of the panel's tasks, frame capture, screenshots,
// printing and the titles' visibility.
#include "controller/playerscontroller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMetaObject>
#include <QThread>

#include "controller/sourceconfiguration.h"
#include "export/ffmpegexport.h"
#include "export/nativeexport.h"
#include "fsimplementation/sentarafilesystem.h"
#include "gui/customprint.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/qtmediasample.h"
#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "gui/settingspanel.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "log/halviklogger.h"
#include "platform/files/atomic_file.h"
#include "player/src/player/player.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timehelpers.h"
#include "render/renderer.h"
#include "render/title.h"
#include "render/titlemanager.h"
#include "settings/applicationsettings.h"
#include "video/videosource.h"

namespace {

// Runs exports, still-frame capture, screenshots and printing for the controller. With a
// destination in its options, Start works without a window: it either saves one picture per
// channel or hands the profile's tasks to StartExport, and the outcome leaves once through
// DeliverResult. With a window it fills the export panel, and the same StartExport serves the
// panel's tasks. StartExport picks a native or a container exporter and connects its signals
// before starting it; OnExportProgress and OnExportFinished then carry its news to the widgets.
// The task counters are atomic and the last result sits behind a mutex, because these callbacks
// run on the exporter's thread.
constexpr int32_t kNoStart = 22;
// Same number as kNoStart, so the value alone can't tell a failed capture from an export that
// never began. Start delivers a capture with started set to true, and LastResultStarted makes the
// difference visible.
constexpr int kCaptureFailed = 22;

// The English text doubles as the translation key in OnExportFinished. Null means the kind has no
// fixed wording, and the caller then falls back on the result's own text.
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

// A function-local static is built on first use, so it doesn't depend on the order in which
// globals are initialised.
std::function<QImage(const QRect&)>& GrabOverride() {
    static std::function<QImage(const QRect&)> grab;
    return grab;
}

// The same calendar second (times in ms since 1970, UTC).
bool SameSecond(int64_t a, int64_t b) {
    // Rounds down on both sides of 1970. Plain division truncates towards zero and would put -1 ms
    // and 1 ms both in second 0; here -1 gives (-1 - 999) / 1000 = -1, and -1001 gives -2.
    const auto second = [](int64_t t) { return t >= 0 ? t / 1000 : (t - 999) / 1000; };
    return second(a) == second(b);
}

}  // namespace

// An empty function brings the real grab back, since GrabGrid uses the override only when it holds
// something.
void PlayersController::SetGrabOverrideForTests(std::function<QImage(const QRect&)> grab) {
    GrabOverride() = std::move(grab);
}

// ---- the window-less result ----

Storage::ExportError PlayersController::LastResult() const {
    // Returned as a copy made under the lock, because the exporter's thread may be delivering the
    // result at the same moment.
    std::lock_guard lock(m_resultLock);
    return m_lastResult;
}

// Written in the same locked block as the result. It is true for an export that reported its end
// and for a snapshot that was attempted, whether or not they succeeded.
bool PlayersController::LastResultStarted() const {
    std::lock_guard lock(m_resultLock);
    return m_bLastResultStarted;
}

// The first result wins and later calls do nothing, so the guard in Start may fire after a result
// has already gone out without the caller hearing two.
void PlayersController::DeliverResult(int32_t kind, int32_t value, const std::string& text, bool started) {
    {
        std::lock_guard lock(m_resultLock);
        if (m_bResultDelivered) return;
        m_bResultDelivered = true;
        m_lastResult = Storage::ExportError{kind, text, value};
        m_bLastResultStarted = started;
    }
    // Emitted after the lock is released: a slot may call LastResult or LastResultStarted, which
    // take the same non-recursive mutex and would otherwise deadlock.
    m_sigResult(value);
}

// ---- Start ----

void PlayersController::Start(const PlayerOptions& options, QWidget* window, QRect geometry) {
    // Every way out of a window-less start delivers a result, or the caller would wait forever.
    const bool windowless = !options.destination.empty();
    // Declared outside the try block so that it outlives the handlers: they can still set the
    // reason, and the destructor delivers it on the way out. It stays active until a result has
    // been delivered or StartExport has taken over that duty.
    struct ResultGuard {
        PlayersController* self;
        bool active;
        std::string reason = "the run ended without a result";
        ~ResultGuard() {
            if (active) self->DeliverResult(Storage::ExportFailed, kNoStart, reason);
        }
    } guard{this, windowless};
    try {
        if (!m_pRenderer->IsRunning()) m_pRenderer->Start(window, geometry);
        QControlsGuiLayer& layer = Layer();
        if (layer.m_pSettingsPanel) layer.m_pSettingsPanel->SetPortable(options.portable);
        if (!m_pRenderer->IsDeviceReady()) {
            guard.reason = "the render device is not ready: " + m_pRenderer->DeviceError();
            HALVIK_LOG_ERROR("Render device creation failed: %s", m_pRenderer->DeviceError().c_str());
            return;
        }
        // A destination without a usable time means an export; with a time it means a snapshot.
        // This has to be set before ApplyOptions, because Init builds no players for an export,
        // while SaveSnapshot needs them.
        m_bWindowlessExport = windowless && options.time.is_special();
        if (!QApplicationSettings::instance().GetEmbeddedVideo(options.executable)) ApplyOptions(options);
        if (windowless) {
            if (m_bWindowlessExport) {
                // An open error ends the run only when nothing usable was opened. With a file
                // system or at least one plain-file source the export goes on.
                if (!m_openError.empty() && !m_pFileSystem && !HasVideoSource()) {
                    guard.reason = m_openError;
                    return;
                }
                StartExport(QApplicationSettings::instance().CurrentProfile().ExportTasks);
            } else {
                // Runs to its end before returning, so the result can be delivered here, unlike an
                // export's, which comes later from OnExportFinished.
                const int code = SaveSnapshot(options);
                DeliverResult(code == 0 ? Storage::ExportSucceeded : Storage::ExportFailed, code,
                              code == 0 ? std::string() : "not every channel's frame could be saved", true);
            }
            // Reached only when nothing threw. From here StartExport has either delivered its own
            // failure or left the result to the exporter's Completed signal.
            guard.active = false;
            return;
        }
        FillExportPanel();
        if (layer.m_pExportPanel && !m_bTaskListConnected) {
            // The flag keeps a second Start from connecting again, which would refresh the
            // selection twice for each change.
            m_bTaskListConnected = true;
            layer.m_pExportPanel->m_sigTaskChanged.connect([this] { RefreshExportSelection(); });
        }
        RefreshExportSelection();
        if (layer.m_pPlayControlPanel) PlayPanel().SetVolume(QApplicationSettings::instance().SoundVolume);
        if (options.portable) OpenLauncherFolder();
    } catch (const std::exception& error) {
        guard.reason = error.what();
    } catch (...) {
        guard.reason = "unknown failure";
    }
}

// ---- export ----

void PlayersController::ExportAllTasks() {
    // The first entry is selected up front because OnExportProgress moves the selection on by one
    // as each task ends.
    QExportPanel* panel = Layer().m_pExportPanel;
    if (!panel) return;
    if (QRollBox* box = panel->TaskBox()) {
        box->SelectItem(0, true);
        box->ScrollTo(0, true);
    }
    std::list<Storage::ExportTask> tasks;
    panel->GetTasks(tasks);
    StartExport(std::vector<Storage::ExportTask>(tasks.begin(), tasks.end()));
}

// Takes the same road as a full export, so a task without channels ends there as an empty list.
void PlayersController::ExportCurrentTask() { StartExport({CurrentTask()}); }

// Filters the tasks, resets the panel's progress, chooses the exporter and starts it. Each early
// return tells the control panel that the work is complete and, in a window-less run, delivers a
// reason.
void PlayersController::StartExport(const std::vector<Storage::ExportTask>& all) {
    std::vector<Storage::ExportTask> tasks;
    for (const Storage::ExportTask& task : all) {
        if (task.ChannelIds.empty()) continue;
        // Copied first, so the name is filled in on the copy and the caller's task stays as it
        // was. The number counts from one: an unnamed task with index 0 becomes "Exported 1".
        tasks.push_back(task);
        // Container exports need a name before the date.
        if (tasks.back().PrefixFileName.empty())
            tasks.back().PrefixFileName = "Exported " + std::to_string(task.TaskIndex + 1);
    }
    QControlsGuiLayer& layer = Layer();
    QExportPanel* panel = layer.m_pExportPanel;
    QExportControlPanel* control = layer.m_pExportControlPanel;
    if (panel) {
        for (int j = 0; j < panel->CountTasks(); ++j) {
            panel->Tasks().SetProgress(j, 0);
            panel->Tasks().SetChecked(j, false);
        }
    }
    if (control) emit control->OnProcessed(0);
    QApplicationSettings& settings = QApplicationSettings::instance();
    const std::vector<std::string> folders = settings.CurrentVideoFolders();
    const std::string exportFolder = settings.CurrentProfile().ExportFolder;
    // Checked before the controls are disabled, so this way out has nothing to enable again.
    if (folders.empty() || tasks.empty() || exportFolder.empty()) {
        if (control) emit control->OnComplete();
        if (m_bWindowlessExport)
            DeliverResult(Storage::ExportFailed, kNoStart,
                          folders.empty() ? "no source was given"
                          : tasks.empty() ? "no channels were chosen"
                                          : "no destination was given");
        return;
    }
    UpdateEnabledState(false, false);
    // Both counters must be set before the exporter starts: OnExportProgress divides by the total
    // and takes zero to mean that there is nothing to show.
    m_nExportTasks = static_cast<int>(tasks.size());
    m_nExportTasksDone = 0;
    std::shared_ptr<Storage::IPlayerExport> exporter;
    const bool videoSources = HasVideoSource();
    bool native = false;
    if (m_bWindowlessExport) {
        // Without a window the profile's choice of format isn't asked: a file system that lists
        // channels always gets the native export.
        native = FileSystemHasChannels();
    } else {
        // With a window, native export needs a ready file system, and then either the profile asks
        // for it or there is no plain-file source that a container export could read.
        native = (settings.CurrentProfile().SourceNativeVideo || !videoSources) && m_pFileSystem &&
                 m_pFileSystem->IsReady();
    }
    if (native) {
        exporter = Storage::CreateNativeExport(m_pFileSystem);
    } else if (videoSources) {
        // The exporter opens its own input on each record's file: the players keep theirs.
        exporter = Storage::CreateFFmpegExport(m_sources);
    }
    // Kept as a member so that CancelExport and WaitForExport can reach the running exporter.
    m_pExport = exporter;
    if (!exporter) {
        HALVIK_LOG_ERROR("Can't get export storage ptr. taskSize = [%i]", static_cast<int>(tasks.size()));
        // Undoes the preparation above, since no Completed signal will come to reset the count and
        // enable the controls.
        m_nExportTasks = 0;
        UpdateEnabledState(true, false);
        if (control) emit control->OnComplete();
        if (m_bWindowlessExport)
            DeliverResult(Storage::ExportFailed, kNoStart,
                          !m_openError.empty() ? m_openError
                          : m_pFileSystem      ? "the source holds no channels"
                                               : "the source has nothing to export");
        return;
    }
    // Connected before Start, or a short export could report progress or its end before anyone
    // listens.
    exporter->Progress.connect([this](const Storage::IPlayerExport& e, int percent, const Storage::ExportTask& task) {
        OnExportProgress(e, percent, task);
    });
    exporter->Completed.connect([this](const Storage::IPlayerExport& e, const Storage::ExportError& result) {
        OnExportFinished(e, result);
    });
    exporter->Start(exportFolder, tasks);
}

// Called on the exporter's thread, so the export panel is reached by method name through
// invokeMethod, which queues the call when the panel lives in another thread.
void PlayersController::OnExportProgress(const Storage::IPlayerExport&, int percent, const Storage::ExportTask& task) {
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pExportPanel)
        QMetaObject::invokeMethod(layer.m_pExportPanel, "SetProgressItem", Qt::AutoConnection,
                                  Q_ARG(int, task.TaskIndex), Q_ARG(int, percent));
    // Read once, before the increment at the end, so that all steps below agree on which task is
    // running.
    const int total = m_nExportTasks.load();
    const int done = m_nExportTasksDone.load();
    // Moves the panel on to the next task. With three tasks, the end of the first (done 0) selects
    // index 1, and the end of the last (done 2) selects nothing.
    if (total > 1 && percent == 100 && done < total - 1 && layer.m_pExportPanel)
        QMetaObject::invokeMethod(layer.m_pExportPanel, "SelectTask", Qt::AutoConnection, Q_ARG(int, done + 1));
    if (total > 0) {
        // Rounds to the nearest percent over all tasks: with 4 tasks, 1 done and the current one
        // at 50, (0.5 + 1) / 4 gives 37.5, shown as 38.
        const int overall = static_cast<int>(std::floor((percent / 100.0 + done) / total * 100.0 + 0.5));
        if (layer.m_pExportControlPanel) emit layer.m_pExportControlPanel->OnProcessed(overall);
    }
    // Counted only after the overall figure is worked out. Earlier, the finished task would count
    // twice: the second of four at 100 would show 75 instead of 50.
    if (percent == 100) ++m_nExportTasksDone;
}

void PlayersController::OnExportFinished(const Storage::IPlayerExport&, const Storage::ExportError& result) {
    HALVIK_LOG_INFO("Export error. Reason: %s. Code: %d.", result.text.c_str(), result.value);
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pExportControlPanel) emit layer.m_pExportControlPanel->OnComplete();
    // Known kinds get a translated text. Other kinds show the exporter's own text when the value
    // isn't zero, and otherwise an empty message.
    const char* message = KindMessage(result.kind);
    const QString text = message ? QCoreApplication::translate("QLocalizer", message)
                         : result.value != 0 ? QString::fromLocal8Bit(result.text.c_str())
                                             : QString();
    if (layer.m_pExportControlPanel)
        QMetaObject::invokeMethod(layer.m_pExportControlPanel, "setMessage", Qt::AutoConnection, Q_ARG(QString, text));
    m_nExportTasks = 0;
    UpdateEnabledState(true, false);
    // A window-less export has no players, so there is no position to restore and delivering the
    // result is the last step.
    if (m_bWindowlessExport) {
        DeliverResult(result.kind, result.value, result.text, true);
        return;
    }
    // The seek back touches players and widgets: it runs on the GUI thread.
    if (QThread::currentThread() == thread())
        FinishExportOnGuiThread();
    else
        QMetaObject::invokeMethod(this, [this] { FinishExportOnGuiThread(); }, Qt::QueuedConnection);
}

// Puts the players back at the time of the active selector, clamped to the intervals. Nothing
// moves when the profile asks for native video, when no selector is active, or when the active one
// isn't a QTimeSelector.
void PlayersController::FinishExportOnGuiThread() {
    if (QApplicationSettings::instance().CurrentProfile().SourceNativeVideo || !m_pActiveSelector) return;
    const QTimeSelector* selector = dynamic_cast<const QTimeSelector*>(m_pActiveSelector);
    if (selector) SetTimelinePosition(ClampToIntervals(selector->Time()));
}

// Init applies the same test when it decides whether to keep the file system for a window-less
// export, so loading and StartExport agree on the kind of export.
bool PlayersController::FileSystemHasChannels() const {
    if (!m_pFileSystem || !m_pFileSystem->IsReady()) return false;
    std::vector<std::string> ids;
    m_pFileSystem->GetChannelIds(ids);
    return !ids.empty();
}

// Null entries in the list are harmless: the cast yields null for them and they don't count.
bool PlayersController::HasVideoSource() const {
    return std::any_of(m_sources.begin(), m_sources.end(), [](const std::shared_ptr<filters::IVideoSource>& source) {
        return std::dynamic_pointer_cast<filters::VideoSource>(source) != nullptr;
    });
}

void PlayersController::CancelExport() {
    // The local copy keeps the exporter alive through Cancel even if the member is replaced
    // meanwhile.
    std::shared_ptr<Storage::IPlayerExport> exporter = m_pExport;
    if (exporter) exporter->Cancel();
}

void PlayersController::WaitForExport() {
    // Returns at once when there is no exporter or when it doesn't derive from BasePlayerExport.
    if (auto base = std::dynamic_pointer_cast<Storage::BasePlayerExport>(m_pExport)) base->Wait();
}

// ---- frame capture ----

QImage PlayersController::GetFrameImage(size_t channel, const boost::posix_time::ptime& time, int rotation) {
    // A special time, such as not-a-date-time, has no milliseconds to convert, so it gets a null
    // image just like a channel out of range.
    if (channel >= m_players.size() || time.is_special()) return QImage();
    const int64_t t = utils::ToMilliseconds(time);
    const int64_t position = m_pTimeConverter->ToTimeline(t, 1);
    QtMediaSample first;
    QtMediaSample second;
    // The search runs on the time line, but the samples carry their own times, which are compared
    // with the requested t below.
    m_players[channel]->m_worker.ReadPair(first, second, position);
    const int64_t t1 = first.GetTime();
    const int64_t t2 = second.GetTime();
    // The nearer sample is preferred, and a tie goes to the second: for t = 10400 with samples at
    // 10360 and 10440, 40 < 40 is false.
    const bool preferFirst = !first.m_image.isNull() && (second.m_image.isNull() || t - t1 < t2 - t);
    // A near frame from another second isn't accepted. For t = 10020, a first sample at 9990 is
    // nearer but lies in second 9, so the second sample at 10080 is returned instead.
    if (preferFirst && SameSecond(t1, t)) return first.RenderImage(rotation);
    if (!second.m_image.isNull() && SameSecond(t2, t)) return second.RenderImage(rotation);
    return QImage();
}

namespace {

// The image is encoded first and then put in place whole: a full disk leaves neither a cut-off
// picture nor a damaged earlier file of that name.
bool SaveWhole(const QImage& image, const QString& name, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encoding goes to memory, so a format Qt can't write fails here, before the destination is
    // touched.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) return false;
    int error = 0;
    if (linuxhost::ReplaceFileAtomically(name.toLocal8Bit().toStdString(), bytes.constData(),
                                         static_cast<std::size_t>(bytes.size()), error))
        return true;
    HALVIK_LOG_ERROR("Image not written to \"%s\": %s", name.toLocal8Bit().constData(), std::strerror(error));
    return false;
}

}  // namespace

// A destination with a suffix names a file, and the suffix also picks the image format; without
// one it is a folder, and the requested time in local time names a jpg. Returns 0 or
// kCaptureFailed.
int PlayersController::SaveSnapshot(const PlayerOptions& options) {
    const QString destination = QString::fromLocal8Bit(options.destination.c_str());
    const QFileInfo info(destination);
    QString folder;
    QString base;
    QString suffix = info.suffix();
    if (!suffix.isEmpty()) {
        folder = info.absolutePath();
        base = info.completeBaseName();
    } else {
        folder = destination;
        suffix = QStringLiteral("jpg");
        base = QDateTime::fromMSecsSinceEpoch(utils::ToMilliseconds(options.time), Qt::UTC)
                   .toLocalTime()
                   .toString(QStringLiteral("dd-MM-yyyy hh-mm-ss-zzz"));
    }
    // Also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        HALVIK_LOG_ERROR("%s", "Error creating folder");
        return kCaptureFailed;
    }
    HALVIK_LOG_INFO("%s", "LogSupportedImageFormats");
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) HALVIK_LOG_INFO("%s", format.constData());
    // Success only when every channel's picture was saved; what was saved stays either way.
    bool all = !m_players.empty();
    // Only a lone channel gets exactly the name asked for. With two channels, "shot.png" becomes
    // "shot", a space and the source's id, then ".png", so the pictures don't replace each other.
    const bool single = !info.suffix().isEmpty() && m_players.size() == 1;
    for (size_t i = 0; i < m_players.size(); ++i) {
        // Same index in both lists: LoadSources appends to m_players and m_playerSources together.
        const filters::IVideoSource& source = *m_playerSources[i];
        const QString part = single ? QString() : QStringLiteral(" ") + QString::fromStdWString(source.GetId());
        const QString name = QDir(folder).filePath(base + part + "." + suffix);
        const QImage image = GetFrameImage(i, options.time, source.GetCameraSettings().Rotation);
        // A channel without a frame only spoils the overall result and the loop goes on, while a
        // picture that can't be written ends the capture at once.
        if (image.isNull()) {
            HALVIK_LOG_INFO("%s", "No frame to save");
            all = false;
            continue;
        }
        if (!SaveWhole(image, name, suffix.toLatin1().constData())) {
            HALVIK_LOG_ERROR("%s", "Error saving image");
            return kCaptureFailed;
        }
        std::printf("%s\n", name.toLocal8Bit().constData());
        // Flushed for each picture, so a process reading the output through a pipe sees each name
        // as soon as its file is in place.
        std::fflush(stdout);
    }
    return all ? 0 : kCaptureFailed;
}

// ---- screenshots and printing ----

QImage PlayersController::GrabGrid() {
    QControlsGuiLayer& layer = Layer();
    // Closed before the grab so that the calendar doesn't end up in the picture.
    layer.CloseCalendar();
    const QRect rect = layer.m_grid.geometry().toRect();
    if (GrabOverride()) return GrabOverride()(rect);
    return m_pRenderer->Grab(rect);
}

void PlayersController::SaveScreenshot() {
    const QImage image = GrabGrid();
    if (image.isNull()) {
        HALVIK_LOG_ERROR("%s", "Screenshot failed: no picture");
        return;
    }
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh-mm-ss"));
    const QString folder = QString::fromStdString(QApplicationSettings::instance().CurrentProfile().ExportFolder);
    QDir().mkpath(folder);
    QString name;
    // SaveWhole replaces a file of the same name, so a free one is looked for first: a second
    // screenshot within one second gets " 1" after the time, the next " 2".
    for (int i = 0;; ++i) {
        name = QDir(folder).filePath(date + (i > 0 ? QStringLiteral(" %1").arg(i) : QString()) + ".jpg");
        if (!QFileInfo::exists(name)) break;
    }
    if (!SaveWhole(image, name, "JPEG")) HALVIK_LOG_ERROR("Screenshot not saved: %s", name.toLocal8Bit().constData());
}

void PlayersController::PrintFrame() {
    const QImage image = GrabGrid();
    if (image.isNull()) {
        HALVIK_LOG_ERROR("%s", "Print failed: no picture");
        return;
    }
    QCustomPrint print(image);
    RunPrintPreview(print, QApplication::activeWindow());
}

void PlayersController::SaveTitlesVisibility() {
    // One map per player, in channel order. A player without a title manager keeps an empty map,
    // so the later channels don't shift.
    std::vector<std::map<std::string, bool>> maps(m_players.size());
    for (size_t i = 0; i < m_players.size(); ++i) {
        if (!m_players[i]->m_titleManager) continue;
        for (const std::shared_ptr<render::Title>& title : m_players[i]->m_titleManager->GetTitles(true, render::kTitleSource))
            maps[i][title->GetName()] = title->IsVisible();
    }
    QApplicationSettings::instance().SetTitlesSettings(std::move(maps));
}
