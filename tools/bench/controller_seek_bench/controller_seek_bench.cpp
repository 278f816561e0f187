// controller_seek_bench: p50 and p95 of the players controller's SetPosition (the time the
// "PlayersController::SetPosition : N ms" line reports) over 100 paused seeks to random places
// of 16 channels of 1920x1080 planar pictures at 25 fps, each with its own phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>

#include "controller/playerscontroller.h"
#include "controller/sourceconfiguration.h"
#include "player/src/video/timeconverter.h"
#include "recording_device.h"
#include "render/renderer.h"
#include "settings/applicationsettings.h"
#include "synthetic_video_source.h"
#include "tools/bench/common/bench_timing.h"

namespace {

constexpr int64_t kT0 = 1704067200000;

// Hands main's synthetic channels to the controller directly. No archive lies behind them, so the
// file system is null, and GetSources returns a copy of the list as filled at the time of the
// call.
class Configuration : public ISourceConfiguration {
public:
    std::shared_ptr<Storage::ISentaraFileSystem> GetFileSystem() override { return {}; }
    std::vector<std::shared_ptr<filters::IVideoSource>> GetSources() override { return sources; }
    ESourceMode GetSourceMode() override { return SOURCE_AVI_FILES; }
    std::vector<std::shared_ptr<filters::IVideoSource>> sources;
};

// Takes its own copy to sort, so the caller's times keep their order and can be passed again for
// another percentile.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank, no interpolation: with 100 values, p 0.95 gives 94.05 + 0.5, cut to index 94,
    // the 95th smallest; p 0.5 gives index 50.
    const size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin here, so the variable has to be set earlier; a value already in
    // the environment wins.
    QApplication app(argc, argv);
    const int channels = argc > 1 ? std::atoi(argv[1]) : 16;
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 100;
    auto device = std::make_shared<recording::RecordingDevice>();
    // Installed before the controller is built and started. The lambda ignores its argument and
    // returns the same shared device on each call.
    PlayersController::SetDeviceFactoryForTests(
        [device](int) { return std::static_pointer_cast<render::IRendererDevice>(device); });
    PlayersController controller;
    controller.Start(PlayerOptions(), nullptr, QRect(0, 0, 1920, 1080));
    Configuration configuration;
    for (int i = 0; i < channels; ++i) {
        SyntheticVideoSource::Options options;
        options.intervals = {{kT0, 60'000}};
        options.phase = i;
        options.width = 1920;
        options.height = 1080;
        options.planar = true;
        options.name = L"Cam " + std::to_wstring(i + 1);
        configuration.sources.push_back(std::make_shared<SyntheticVideoSource>(options));
    }
    controller.Init(configuration, kT0, true);
    // The fixed seed repeats the same positions from run to run, keeping timings comparable.
    std::mt19937 random(42);
    // Offsets in milliseconds, both ends included, stopping one second short of the 60'000 ms
    // interval.
    std::uniform_int_distribution<int64_t> where(0, 59'000);
    std::vector<double> times;
    for (int i = 0; i < seeks; ++i) {
        const int64_t position = where(random);
        // The position is already drawn, so only SetPosition is timed.
        const auto begin = bench::Clock::now();
        controller.SetPosition(position, false);
        times.push_back(bench::Ms(bench::Clock::now() - begin));
    }
    std::printf("controller_seek_bench: %d channels 1920x1080, %d seeks: SetPosition p50 %.2f ms, p95 %.2f ms\n",
                channels, seeks, Percentile(times, 0.5), Percentile(times, 0.95));
    PlayersController::SetDeviceFactoryForTests({});
    return 0;
}
