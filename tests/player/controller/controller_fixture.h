/*
 * Runs a real PlayersController inside a test, with the render device and the video sources
 * replaced by doubles the test holds on to. ControllerRig installs static hooks before it makes
 * the controller and removes them after destroying it, so one rig must be gone before the next is
 * built. A test calls Add for each source and then Load, which hands the whole configuration to
 * the controller; sources added later need another Load. Work that the controller queues to the
 * event loop happens only while Spin or SpinUntil pumps it.
 */
#pragma once
// A players controller with its real controls layer, drawing to the recording device, loaded with
// synthetic sources whose frame times the tests know. Times are UTC, text in the C locale.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "controller/playerscontroller.h"
#include "controller/sourceconfiguration.h"
#include "filesystem/reading/playinfo.h"
#include "offscreen_app.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/player/player.h"
#include "player/src/video/timeconverter.h"
#include "recording_device.h"
#include "render/renderer.h"
#include "render/rendererpin.h"
#include "scoped_tz.h"
#include "settings/applicationsettings.h"
#include "synthetic_video_source.h"
#include "temp_folder.h"

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kT0 = 1704067200000;
constexpr int64_t kHourMs = 3'600'000;

// What a reader says about the file it plays: fixed answers for the current and the next file.
class StubPlayInfo : public Storage::IPlayInfo {
public:
    Storage::PlayInfoData data[2];
    // Only 1 selects the second entry; every other value, negative ones included, falls back to
    // the first.
    Storage::PlayInfoData GetPlayInfoData(int32_t which) override { return data[which == 1 ? 1 : 0]; }
    void Announce() { PlayInfoChanged(); }
};

// A synthetic source with an id of its own and, when asked, a play info.
class TestSource : public SyntheticVideoSource {
public:
    TestSource(Options options, std::wstring id, bool withInfo)
        : SyntheticVideoSource(std::move(options)), m_id(std::move(id)), m_bInfo(withInfo) {}
    const std::wstring& GetId() const override { return m_id; }
    // The pointer goes to a member, so it is valid only as long as this source lives.
    Storage::IPlayInfo* GetPlayInfo() override { return m_bInfo ? &info : nullptr; }
    const CameraSettings& GetCameraSettings() const override { return camera; }

    StubPlayInfo info;
    CameraSettings camera;

private:
    std::wstring m_id;
    bool m_bInfo;
};

// Hands out whatever the test put in its public members. The file system is null until a test sets
// one, and the source list may hold null entries.
class FakeConfiguration : public ISourceConfiguration {
public:
    std::shared_ptr<Storage::ISentaraFileSystem> GetFileSystem() override { return fileSystem; }
    // Returns a copy of the list, so a caller does not see sources that are added afterwards.
    std::vector<std::shared_ptr<filters::IVideoSource>> GetSources() override { return sources; }
    ESourceMode GetSourceMode() override { return SOURCE_AVI_FILES; }

    std::shared_ptr<Storage::ISentaraFileSystem> fileSystem;
    std::vector<std::shared_ptr<filters::IVideoSource>> sources;
};

struct ControllerRig {
    // Pass false to get a controller that is made but not started, for a test that calls Start
    // with its own options.
    explicit ControllerRig(bool start = true) {
        ::setenv("LC_ALL", "C", 1);
        OffscreenWidgetApplication();
        QApplicationSettings::instance().Reset();
        // Set after the reset, so that the reset cannot undo it; exports then land in the rig's
        // temporary folder.
        QApplicationSettings::instance().CurrentProfile().ExportFolder = folder / "export";
        device = std::make_shared<recording::RecordingDevice>();
        // The hook captures this and gives the same device for every index, so the destructor has
        // to clear it before the rig's members go.
        PlayersController::SetDeviceFactoryForTests(
            [this](int) { return std::static_pointer_cast<render::IRendererDevice>(device); });
        audio::AudioRenderer::Options audioOptions;
        audioOptions.manualPasses = true;
        PlayersController::SetAudioOptionsForTests(audioOptions);
        controller = std::make_unique<PlayersController>();
        if (start) controller->Start(PlayerOptions(), nullptr, QRect(0, 0, 1280, 720));
    }
    ~ControllerRig() {
        // Destroyed by hand while the hooks are still in place; left to the member order, it would
        // go after they were cleared.
        controller.reset();
        PlayersController::SetDeviceFactoryForTests({});
        PlayersController::SetAudioOptionsForTests(std::nullopt);
        // The constructor never sets this one, but a test may have, and it would leak into the
        // next test.
        PlayersController::SetGrabOverrideForTests({});
        QApplicationSettings::instance().Reset();
    }

    std::shared_ptr<TestSource> Add(filters::Intervals intervals, int64_t phase = 0, int64_t period = 40,
                                    bool withInfo = false, int width = 64, int height = 48) {
        SyntheticVideoSource::Options options;
        options.intervals = std::move(intervals);
        options.phase = phase;
        options.period = period;
        options.width = width;
        options.height = height;
        // Name and id are taken before the push, so they count from 1. A null entry pushed by hand
        // uses up a number too.
        options.name = L"Cam " + std::to_wstring(configuration.sources.size() + 1);
        auto source = std::make_shared<TestSource>(options, std::to_wstring(configuration.sources.size() + 1), withInfo);
        configuration.sources.push_back(source);
        return source;
    }
    void Load(int64_t startTime = kT0, bool takeCameraSettings = true) {
        controller->Init(configuration, startTime, takeCameraSettings);
    }
    render::MediaSamplePin& SamplePin(int i) {
        // The cast is unchecked: i must be a loaded channel.
        return static_cast<render::MediaSamplePin&>(*controller->m_pRenderer->GetPin(i));
    }
    // The source time of the picture channel i shows.
    int64_t Shown(int i) { return SamplePin(i).Sample().GetTime(); }
    // Lets queued calls and timers run for a while.
    static void Spin(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    // Runs the event loop until done() holds or limitMs passed; the result of done().
    template <class Done>
    static bool SpinUntil(Done done, int limitMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        // done() is tested before the time limit, so a condition that already holds returns true
        // without running any event.
        while (!done()) {
            if (timer.elapsed() > limitMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the time zone and the folder outlive the device,
    // the configuration and the controller.
    ScopedTz tz{"UTC"};
    TempFolder folder{"halvik-controller"};
    std::shared_ptr<recording::RecordingDevice> device;
    FakeConfiguration configuration;
    std::unique_ptr<PlayersController> controller;
};
