/*
 * Runs playback for a group of players on one shared timeline; the master player's position drives
 * the time display, the audio and the end of play. A seek stops the group, moves it, refreshes the
 * display and resumes if it was playing. A timer carries out pending seeks and watches for the
 * end. Player positions lie on the joined timeline, and m_pTimeConverter maps them to and from
 * recording time. UpdateAudio derives the audio queue from the master's channel and has to run
 * after a change of play state, rate or master.
 */
#include "controller/playerscontroller.h"

#include <chrono>
#include <stdexcept>
#include <cmath>

#include <QCoreApplication>
#include <QTimerEvent>
#include <boost/format.hpp>

#include "controller/cameraviewhistorylog.h"
#include "gui/cameraselectorpanel.h"
#include "gui/channelsgrid.h"
#include "gui/playcontrolpanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "gui/videotile.h"
#include "layer/controlsguilayer.h"
#include "log/halviklogger.h"
#include "platform/process/debug_output.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/player/player.h"
#include "player/src/player/playgroup.h"
#include "player/src/video/externalclock.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timesynchronizer.h"
#include "player/src/video/waitableclock.h"
#include "render/dewarper.h"
#include "render/nulldevice.h"
#include "render/renderer.h"
#include "settings/applicationsettings.h"

namespace {

constexpr int kFadeMs = 500;
constexpr int kShadeMs = 1500;
constexpr int kShade = 150;

// Rounds a time up to the next whole second (a whole second stays).
int64_t CeilSecond(int64_t t) {
    // The remainder takes the sign of t: 1500 leaves 500 and gives 2000, while -1500 leaves -500
    // and gives -1000. Both move towards the later time.
    const int64_t r = t % 1000;
    if (r == 0) return t;
    return r > 0 ? t - r + 1000 : t - r;
}

}  // namespace

namespace {

PlayersController::DeviceFactory& PlayersControllerDeviceFactory() {
    // A function-local static is built on first use, so it does not depend on the order in which
    // other globals are initialised.
    static PlayersController::DeviceFactory factory;
    return factory;
}

}  // namespace

// Reaches only controllers made afterwards, because MakeDeviceFactory takes its copy while the
// constructor runs.
void PlayersController::SetDeviceFactoryForTests(DeviceFactory factory) {
    PlayersControllerDeviceFactory() = std::move(factory);
}

namespace {

// A device that could not even be made fails where a real one does: when the render thread
// creates it, so Start sees a device that is not ready and reports why.
class UnmadeDevice final : public render::NullRendererDevice {
public:
    explicit UnmadeDevice(std::string reason) : m_reason(std::move(reason)) {}
    void Init(QWidget*, const QSize&, bool&) override { throw std::runtime_error(m_reason); }

private:
    std::string m_reason;
};

render::Renderer::DeviceFactory MakeDeviceFactory() {
    PlayersController::DeviceFactory chosen = PlayersControllerDeviceFactory();
    if (!chosen) return {};
    return [chosen](int render) -> std::shared_ptr<render::IRendererDevice> {
        try {
            return chosen(render);
        } catch (const std::exception& error) {
            return std::make_shared<UnmadeDevice>(error.what());
        }
    };
}

std::optional<audio::AudioRenderer::Options>& AudioOptionsForTests() {
    static std::optional<audio::AudioRenderer::Options> options;
    return options;
}

}  // namespace

// Read once, in the constructor, so it must be set before the controller is made.
void PlayersController::SetAudioOptionsForTests(std::optional<audio::AudioRenderer::Options> options) {
    AudioOptionsForTests() = std::move(options);
}

PlayersController::PlayersController() : QObject(nullptr) {
    RegisterEnabledGuiMetaType();
    render::RendererSettings settings;
    QApplicationSettings& app = QApplicationSettings::instance();
    settings.render = app.Render;
    settings.antialiasing = app.Antialiasing;
    settings.watermark = app.Watermark;
    m_pRenderer = std::make_shared<render::Renderer>(settings, &QControlsGuiLayer::Make, MakeDeviceFactory());
    m_pTimeConverter = std::make_shared<utils::TimeConverter>();
    m_pExportTimeConverter = std::make_shared<utils::TimeConverter>();
    m_pGroup = std::make_unique<PlayGroup>(*m_pRenderer);
    ConnectUserInterface();
    // 16 ms is about 60 ticks a second; a coarse timer may drift by a few percent, which is enough
    // for a display refresh.
    startTimer(16, Qt::CoarseTimer);
    m_pAudio = AudioOptionsForTests() ? std::make_unique<audio::AudioRenderer>(*AudioOptionsForTests())
                                      : std::make_unique<audio::AudioRenderer>();
    // Every load's players wait on the audio output's clock.
    m_pGroup->SetClock(m_pAudio->GetWaitableClock());
}

// The order matters: a running export is waited for, the workers are stopped, and only then are
// the audio, the sources and the players released. The renderer goes last because the group was
// built on it.
PlayersController::~PlayersController() {
    WaitForExport();
    // The workers are paused before anything they use goes.
    if (m_pGroup) m_pGroup->Stop();
    m_pViewHistory.reset();
    m_pAudio.reset();
    m_pExport.reset();
    m_pFileSystem.reset();
    m_sources.clear();
    m_channels.clear();
    m_pMaster.reset();
    m_players.clear();
    m_pGroup.reset();
    m_pSynchronizer.reset();
    m_pExportTimeConverter.reset();
    m_pTimeConverter.reset();
    if (m_pRenderer) m_pRenderer->Stop();
    m_pRenderer.reset();
}

QControlsGuiLayer& PlayersController::Layer() { return static_cast<QControlsGuiLayer&>(m_pRenderer->GuiLayer()); }

IPlayControlPanel& PlayersController::PlayPanel() const {
    return *static_cast<QControlsGuiLayer&>(m_pRenderer->GuiLayer()).m_pPlayControlPanel;
}

ITimeLineControl* PlayersController::FromSelector() const {
    auto& layer = static_cast<QControlsGuiLayer&>(m_pRenderer->GuiLayer());
    return layer.m_pFromTimeInput ? layer.m_pFromTimeInput->m_pSelector : nullptr;
}

ITimeLineControl* PlayersController::ToSelector() const {
    auto& layer = static_cast<QControlsGuiLayer&>(m_pRenderer->GuiLayer());
    return layer.m_pToTimeInput ? layer.m_pToTimeInput->m_pSelector : nullptr;
}

// An index past the last channel reads as not shaded.
bool PlayersController::IsChannelShaded(size_t index) const {
    return index < m_channels.size() && m_channels[index]->m_bShaded;
}

// ---- play, stop, pause, steps ----

void PlayersController::Play() {
    // A repeated Play changes nothing, so audio that is already running is not queued again.
    if (m_bPlaying) return;
    // Set before UpdateAudio, which silences the output while the flag is false.
    m_bPlaying = true;
    Layer().PrevFrameAlphaAnimation().stop();
    m_pRenderer->SetPrevFrameAlpha(0);
    m_pRenderer->InvalidateAll();
    UpdateAudio(true);
    ResumeAll();
}

void PlayersController::ResumeAll() { m_pGroup->ResumeAll(); }

// With the flag cleared, UpdateAudio stops the audio. The group itself is left alone here; Stop
// halts it as well.
void PlayersController::Pause() {
    m_bPlaying = false;
    UpdateAudio(true);
}

void PlayersController::Stop() {
    Pause();
    m_pGroup->Stop();
}

// A target of -1 marks a step instead of a position, and Seek runs its fade only for targets of 0
// or more.
void PlayersController::StepBackward() { Seek(false, -1, false); }
void PlayersController::StepForward() { Seek(true, -1, false); }

void PlayersController::SetTimelinePosition(int64_t time) {
    const filters::Intervals& line = m_pTimeConverter->m_timeline;
    const int64_t span = line.empty() ? 0 : line.back().End() - line.front().start;
    if (span <= 0) return;
    if (m_bExportMode) {
        time = ClampToIntervals(time);
        // Consumed by the next ShowTime, which writes the selection to the task once the new
        // position is on display.
        m_bSyncTaskTime = true;
    }
    SetPosition(m_pTimeConverter->ToTimeline(time, 1), false);
    // While the flag is set, onFinishedPlay returns early and leaves the displayed time alone;
    // clearing it after the seek lets the next tick update the display again.
    m_bTimelineDrag = false;
}

void PlayersController::SetPosition(int64_t position, bool silent) {
    const auto begin = std::chrono::steady_clock::now();
    Seek(true, position, silent);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    linuxhost::DebugOutput(
        (boost::format("%1% : %2% ms\n") % "PlayersController::SetPosition" % static_cast<long long>(ms.count())).str());
}

void PlayersController::Seek(bool forward, int64_t target, bool silent) {
    if (m_players.empty()) return;
    // Saved before Stop, which clears m_bPlaying; otherwise play would not resume after the seek.
    const bool wasPlaying = m_bPlaying;
    // Only a jump to a position made while paused gets the fade: not a step, a silent seek or a
    // seek during play.
    const bool visible = !wasPlaying && target >= 0 && !silent;
    Stop();
    QControlsGuiLayer& layer = Layer();
    if (visible) {
        layer.PrevFrameAlphaAnimation().stop();
        for (int i = 0; i < m_pRenderer->GetCount(); ++i)
            if (auto pin = std::dynamic_pointer_cast<render::MediaSamplePin>(m_pRenderer->GetPin(i)))
                pin->SetHasSample(false);
        // The previous frame starts at full strength, and the animation at the end of the seek
        // takes it from 255 to 0 in kFadeMs = 500 ms.
        m_pRenderer->SetPrevFrameAlpha(255);
        m_pRenderer->InvalidateAll();
    }
    // Positions, seeks and the pause that waits for each worker's picture.
    m_pGroup->Seek(forward, target);
    // Playing is off at this point, so the end-of-data branch is skipped and the call only
    // refreshes the time and the shading. That also keeps a seek made from onFinishedPlay from
    // starting another one.
    onFinishedPlay();
    // Events posted during the seek are delivered now and not on return to the event loop, so
    // their effects are in place before FlushDirty.
    QCoreApplication::sendPostedEvents();
    layer.FlushDirty();
    if (wasPlaying) Play();
    if (visible) {
        QPropertyAnimation& fade = layer.PrevFrameAlphaAnimation();
        fade.stop();
        fade.setDuration(kFadeMs);
        fade.setStartValue(255);
        fade.setEndValue(0);
        fade.start();
    }
}

// ---- rate, settings, mode ----

void PlayersController::SetRate(double rate) {
    // Without a synchronizer the rate stays as it is and GetRate reports 1.0. UpdateAudio follows
    // because sound is played at rate 1.0 only.
    if (m_pSynchronizer) m_pAudio->GetWaitableClock()->SetRate(rate);
    UpdateAudio(true);
}

double PlayersController::GetRate() {
    if (!m_pSynchronizer) return 1.0;
    return m_pAudio->GetWaitableClock()->GetRate();
}

void PlayersController::ApplySettings() {
    const bool playing = m_bPlaying;
    // The group is halted while the pins change; play resumes at the end only if it was on before.
    Stop();
    const bool skip = QApplicationSettings::instance().SkipFrames;
    for (const auto& player : m_players) {
        std::lock_guard lock(player->m_worker.PinLock());
        player->Pin().SetSkipFrames(skip);
    }
    ApplyCameraSettings();
    if (playing) Play();
}

void PlayersController::ApplyCameraSettings() {
    QApplicationSettings& settings = QApplicationSettings::instance();
    const std::vector<std::string> channels = settings.CurrentProfile().Channels;
    // Tile, profile channel and ChannelState are matched by index, so the loop ends with the
    // shortest of the three lists.
    for (int i = 0; i < m_pRenderer->GetCount() && i < static_cast<int>(channels.size()); ++i) {
        const CameraSettings camera = settings.GetCameraSettings(channels[static_cast<size_t>(i)]);
        if (static_cast<size_t>(i) >= m_channels.size()) break;
        ChannelState& state = *m_channels[static_cast<size_t>(i)];
        // Position and display count only while a lens is set: going from Lens 0 to Lens 0 with
        // another Pos is no change, but the same step with Lens 2 is.
        const bool changed = camera.Lens != state.m_nLens ||
                             (camera.Lens != 0 && (camera.Pos != state.m_nPos || camera.Display != state.m_nDisplay));
        if (!changed) continue;
        if (camera.Lens != 0) {
            // A fresh dewarper, owned by no one else yet, takes the settings before the pin gets it.
            auto dewarper = std::make_unique<render::Dewarper>();
            // RendererLockHeld has to be built from a held lock, and a local mutex is enough while
            // no other thread can reach the dewarper.
            std::mutex local;
            std::lock_guard held(local);
            const render::LensCircle circle{camera.LensCircle[0], camera.LensCircle[1], camera.LensCircle[2],
                                            camera.LensCircle[3]};
            dewarper->SetSettings(render::RendererLockHeld(held), camera.Lens, camera.Pos, circle);
            m_pRenderer->SetDewarper(i, std::move(dewarper));
        }
        m_pRenderer->SetDewarping(i, camera.Lens != 0, camera.Display);
        m_pRenderer->SetZoomRect(i, QRectF());
        state.m_nLens = camera.Lens;
        state.m_nPos = camera.Pos;
        state.m_nDisplay = camera.Display;
        m_pRenderer->InvalidateAll();
    }
}

void PlayersController::SetMode(bool mode) { QApplicationSettings::instance().PlayCycle = mode; }

// ---- the timer, end of data, time push ----

void PlayersController::timerEvent(QTimerEvent*) {
    if (m_bPendingSeek.load() && m_pMaster) {
        // Moves the whole group to the position the master already has; silent, so that no fade
        // runs.
        SetPosition(m_pMaster->GetPosition(), true);
        Layer().AddDirtyRect(QRectF());
        m_bPendingSeek = false;
    }
    onFinishedPlay();
}

void PlayersController::onFinishedPlay() {
    if (m_bTimelineDrag || !m_pMaster) return;
    if (m_bPlaying) {
        const int64_t p = m_pMaster->GetPosition();
        // Play has reached the stretch that MakePlayRequest noted while there was nothing to play,
        // so the audio is queued now. Zero means nothing was noted.
        if (m_nAudioResync != 0 && p >= m_nAudioResync) UpdateAudio(true);
        const int64_t end = m_pMaster->m_pPin->GetDuration();
        if (p >= end) {
            HALVIK_LOG_INFO("%s", "PlayersController::onFinishedPlay");
            if (QApplicationSettings::instance().PlayCycle) {
                SetPosition(0, false);
                Play();
            } else {
                Stop();
                // Stop changes only the controller and the group, so the panel has to be told
                // separately.
                PlayPanel().SetPlaying(false);
            }
        }
    }
    const int64_t t = m_pMaster ? m_pTimeConverter->ToSource(m_pMaster->GetPosition(), 0) : 0;
    ShowTime(t);
    UpdateChannelShading();
}

void PlayersController::ShowTime(int64_t time) {
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pSelectedTimeLine) layer.m_pSelectedTimeLine->SetPosition(time);
    if (layer.m_pUnitedTimeLine) layer.m_pUnitedTimeLine->SetPosition(time);
    if (layer.m_pTimeSelector) layer.m_pTimeSelector->SetPosition(time);
    // The null test comes first because FromSelector returns null when its input is absent, and
    // two nulls would compare equal.
    if (m_pActiveSelector && m_pActiveSelector == FromSelector()) m_pActiveSelector->SetPosition(time);
    if (m_pActiveSelector && m_pActiveSelector == ToSelector()) m_pActiveSelector->SetPosition(time);
    if (m_bSyncTaskTime) {
        WriteSelectionToTask();
        m_bSyncTaskTime = false;
    }
}

void PlayersController::UpdateChannelShading() {
    for (size_t i = 0; i < m_players.size() && i < m_channels.size(); ++i) {
        Player& player = *m_players[i];
        if (!player.m_pTimeConverter || player.m_pTimeConverter->m_source.empty()) continue;
        const filters::Intervals& own = player.m_pTimeConverter->m_source;
        // The shared converter turns the player's position into recording time, which is then
        // compared with the channel's own intervals.
        const int64_t m = m_pTimeConverter->ToSource(player.GetPosition(), 0);
        const filters::Interval& interval = own[utils::TimeConverter::FindInterval(m, own)];
        const int64_t rm = CeilSecond(m);
        // Rounding both sides to whole seconds hides differences below a second: with an interval
        // ending at 10200, a time of 10900 is still inside, as both become 11000, while 11100
        // becomes 12000 and is outside.
        const bool outside = rm < CeilSecond(interval.start) || rm > CeilSecond(interval.End());
        ChannelState& state = *m_channels[i];
        // The animation starts only when the state flips; without this test each timer tick would
        // restart it.
        if (outside == state.m_bShaded) continue;
        if (QVideoItem* item = Layer().m_grid.GetItem(static_cast<int>(i))) {
            QPropertyAnimation& alpha = item->AlphaAnimation();
            alpha.stop();
            alpha.setStartValue(outside ? 0 : kShade);
            alpha.setEndValue(outside ? kShade : 0);
            alpha.setDuration(kShadeMs);
            alpha.start();
        }
        Layer().AddDirtyRect(QRectF());
        state.m_bShaded = outside;
    }
}

// ---- master ----

void PlayersController::SelectChannel(size_t index) {
    // An index out of range and the present master are both ignored.
    if (index >= m_players.size() || m_players[index] == m_pMaster) return;
    m_pMaster = m_players[index];
    // The group keeps its own master, so it must change together with m_pMaster.
    m_pGroup->SetMaster(index);
    QControlsGuiLayer& layer = Layer();
    if (layer.m_pSelectedTimeLine) layer.m_pSelectedTimeLine->SetIntervals(m_pMaster->m_pTimeConverter);
    if (layer.m_pCameraSelectorPanel && index < m_playerSources.size())
        layer.m_pCameraSelectorPanel->SelectCamera(m_playerSources[index]->GetName());
    bool maximised = false;
    for (size_t i = 0; i < m_players.size(); ++i)
        if (QVideoItem* item = layer.m_grid.GetItem(static_cast<int>(i)); item && item->IsMaximized()) maximised = true;
    // If a tile was maximised, the new master's tile takes that place, so the view stays on one
    // channel.
    if (maximised) layer.m_grid.Maximize(static_cast<int>(index), true, true);
    // The master's tile is the active one.
    if (QVideoItem* item = layer.m_grid.GetItem(static_cast<int>(index))) layer.m_grid.SetActiveItem(item);
}

void PlayersController::SelectChannelByName(const std::wstring& name) {
    for (size_t i = 0; i < m_playerSources.size() && i < m_players.size(); ++i) {
        if (m_playerSources[i]->GetName() != name) continue;
        SelectChannel(i);
        // SelectChannel leaves the sound alone, so the queue is rebuilt here for the new master.
        // This also happens when the named channel was the master already.
        UpdateAudio(true);
        return;
    }
}

// ---- audio ----

void PlayersController::UpdateAudio(bool requeue) {
    // Cleared first, since MakePlayRequest sets it again below if the position still lies before
    // the stretch. With requeue the queue is dropped and rebuilt from the present position;
    // without it, a queue that already holds the current request is kept and only topped up.
    m_nAudioResync = 0;
    const bool rateOk = !m_pSynchronizer || GetRate() == 1.0;
    if (!m_bPlaying || !rateOk || m_pAudio->GetVolume() <= 0.0) {
        m_pAudio->Stop();
        return;
    }
    ChannelState* state = nullptr;
    for (size_t i = 0; i < m_players.size() && i < m_channels.size(); ++i)
        if (m_players[i] == m_pMaster) state = m_channels[i].get();
    if (!state || !state->m_pPlayInfo) {
        m_pAudio->Stop();
        return;
    }
    // Entry 0 is the current stretch and entry 1 the one after it. Only the current one may be
    // offset by the play position; the next always starts at its own beginning.
    const audio::PlayRequest current = MakePlayRequest(state->m_pPlayInfo->GetPlayInfoData(0), requeue);
    const audio::PlayRequest next = MakePlayRequest(state->m_pPlayInfo->GetPlayInfoData(1), false);
    const auto same = [](const audio::PlayRequest& a, const audio::PlayRequest& b) {
        // File and start identify a request; the length is not compared.
        return a.filePath == b.filePath && a.start == b.start;
    };
    const auto contains = [&](const std::list<audio::PlayRequest>& list, const audio::PlayRequest& r) {
        for (const audio::PlayRequest& entry : list)
            if (same(entry, r)) return true;
        return false;
    };
    bool keep = false;
    {
        // The request list is read and changed under the audio renderer's mutex. The lock is let
        // go before Stop is called and taken again for the additions.
        std::lock_guard lock(m_pAudio->Mutex());
        keep = !requeue && contains(m_pAudio->Requests(), current);
    }
    // Requests gone, the stop flag set and the clock back on its own.
    if (!keep) m_pAudio->Stop();
    // An empty path means there is nothing to play at this position, for example in a gap between
    // recordings.
    if (current.filePath.empty()) return;
    std::lock_guard lock(m_pAudio->Mutex());
    std::list<audio::PlayRequest>& requests = m_pAudio->Requests();
    // The external time restarts at 0 only with a rebuilt queue; a kept queue runs on with its
    // clock undisturbed.
    if (!keep) m_pAudio->GetExternalClock()->SetExternalTime(0);
    if (!contains(requests, current)) requests.push_back(current);
    if (!next.filePath.empty() && !contains(requests, next)) requests.push_back(next);
}

audio::PlayRequest PlayersController::MakePlayRequest(const Storage::PlayInfoData& info, bool relative) {
    namespace pt = boost::posix_time;
    const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // A special time means there is no usable interval. The default request has no file path,
    // which UpdateAudio reads as nothing to play.
    if (info.Interval.begin().is_special() || info.Interval.end().is_special()) return {};
    const int64_t p = m_pMaster ? m_pMaster->GetPosition() : 0;
    const int64_t beginMs = (info.Interval.begin() - epoch).total_milliseconds();
    // The extra microsecond makes up for truncation to milliseconds: an end at 9.999999 s gives
    // 10000, where it would otherwise give 9999.
    const int64_t endMs = (info.Interval.end() + pt::microseconds(1) - epoch).total_milliseconds();
    const int64_t b = m_pTimeConverter->ToTimeline(beginMs, 1);
    const int64_t d = m_pTimeConverter->ToTimeline(endMs, 1);
    const int64_t e = info.Value;
    if (relative) {
        if (p < b) {
            // With p = 3000 and b = 5000 the stretch is still ahead: 5000 is noted, nothing is
            // queued, and onFinishedPlay calls UpdateAudio again once the master gets there.
            m_nAudioResync = b;
            return {};
        }
        // The end is exclusive, so a position equal to d already lies past this stretch.
        if (p >= d) return {};
    }
    audio::PlayRequest request;
    request.filePath = info.FilePath;
    request.stream.title = info.Text;
    request.stream.index = info.Number;
    // The division brings Value to the unit of the timeline before the offset is added: Value =
    // 40000, b = 5000 and p = 7000 give 40 + 2000 = 2040. When not relative, the start is 40.
    request.start = e / 1000 + (relative ? p - b : 0);
    request.length = d - b;
    return request;
}
