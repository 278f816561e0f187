// The renderer on Qt's audio output under a private PulseAudio server, its sound recorded from
// the null sink's monitor and checked with ffmpeg.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "decode_fakes.h"
#include "pulse_server.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/audio/qtaudiosink.h"
#include "player/src/video/externalclock.h"
#include "player/src/video/waitableclock.h"

using audio::AudioFormat;
using audio::AudioRenderer;
using audio::PlayRequest;
using audiotest::Queue;
using audiotest::RequestCount;
using Steady = std::chrono::steady_clock;

namespace {

double SecondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Every processedUSecs the renderer reads, with when it read it.
struct Readings {
    std::mutex mutex;
    std::vector<std::pair<double, int64_t>> points;  // (seconds since the test's start, us)
};

// The real output, watched.
class WatchedSink final : public audio::IAudioSink {
public:
    WatchedSink(std::unique_ptr<audio::IAudioSink> inner, std::shared_ptr<Readings> readings, Steady::time_point start)
        : m_inner(std::move(inner)), m_readings(std::move(readings)), m_start(start) {}
    const AudioFormat& Format() const override { return m_inner->Format(); }
    bool Start() override { return m_inner->Start(); }
    void Stop() override { m_inner->Stop(); }
    int32_t BytesFree() const override { return m_inner->BytesFree(); }
    int32_t PeriodSize() const override { return m_inner->PeriodSize(); }
    int64_t Write(const uint8_t* data, int64_t size) override { return m_inner->Write(data, size); }
    int64_t ProcessedUSecs() const override {
        const int64_t us = m_inner->ProcessedUSecs();
        std::lock_guard lock(m_readings->mutex);
        m_readings->points.emplace_back(SecondsSince(m_start), us);
        return us;
    }
    void SetVolume(double volume) override { m_inner->SetVolume(volume); }

private:
    std::unique_ptr<audio::IAudioSink> m_inner;
    std::shared_ptr<Readings> m_readings;
    Steady::time_point m_start;
};

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FFMPEG();
        if (!pulsetest::PulseServer::Available()) GTEST_SKIP() << "pulseaudio and parec are not installed";
        m_server = std::make_unique<pulsetest::PulseServer>();
    }
    void TearDown() override {
        m_renderer.reset();
        m_server.reset();
    }

    void Make() {
        audiotest::CoreApplication();
        AudioRenderer::Options options;
        options.sinkFactory = [readings = m_readings, start = m_start](const AudioFormat& format) {
            return std::make_unique<WatchedSink>(audio::QtAudioSink::Create(format), readings, start);
        };
        m_renderer = std::make_unique<AudioRenderer>(options);
    }

    std::unique_ptr<pulsetest::PulseServer> m_server;
    std::unique_ptr<AudioRenderer> m_renderer;
    std::shared_ptr<Readings> m_readings = std::make_shared<Readings>();
    Steady::time_point m_start = Steady::now();
    mediatest::MediaFolder m_folder;
};

TEST_F(PulseAudioTest, ATenSecondRequestPlaysTenSecondsAtItsPitchAndTheClockFollows) {
    ASSERT_TRUE(m_server->Start());
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 10);
    const std::string wav = m_folder.File("recorded.wav");
    ASSERT_TRUE(m_server->Record(wav));
    Make();
    const int64_t clockStart = m_renderer->GetExternalClock()->GetTime();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 10000}});

    // The clock as the players see it, every 20 ms until the audio has ended.
    std::vector<std::pair<double, int64_t>> clock;
    const Steady::time_point queued = Steady::now();
    while (SecondsSince(queued) < 14) {
        clock.emplace_back(SecondsSince(m_start), m_renderer->GetExternalClock()->GetTime() - clockStart);
        if (SecondsSince(queued) > 10.5 && RequestCount(*m_renderer) == 0 && clock.back().second > 9900) {
            // Ended: the clock runs on its own again.
            const int64_t before = m_renderer->GetExternalClock()->GetTime();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (m_renderer->GetExternalClock()->GetTime() > before + 50) break;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server still holds what it was given last.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    m_server->StopRecording();

    // processedUSecs runs at 1.00 +- 0.02 after its first advance.
    std::vector<std::pair<double, int64_t>> points;
    {
        std::lock_guard lock(m_readings->mutex);
        points = m_readings->points;
    }
    ASSERT_GT(points.size(), 100u);
    const auto first =
        std::find_if(points.begin(), points.end(), [&](const auto& p) { return p.second > points.front().second; });
    ASSERT_NE(first, points.end());
    const auto last = std::find_if(points.begin(), points.end(), [](const auto& p) { return p.second >= 9500000; });
    ASSERT_NE(last, points.end());
    const double rate = (last->second - first->second) / 1e6 / (last->first - first->first);
    EXPECT_NEAR(rate, 1.0, 0.02);

    // The clock follows processedUSecs within 60 ms: each clock sample against the readings the
    // renderer had made by then (the last one, or the one before when the sample fell between a
    // reading and the clock's update).
    const int64_t processedStart = 0;  // processedUSecs counts from the output's start
    int checked = 0;
    double worst = 0;
    for (const auto& [when, time] : clock) {
        const auto after = std::upper_bound(points.begin(), points.end(), when,
                                            [](double t, const auto& p) { return t < p.first; });
        if (after == points.begin() || std::prev(after) == points.begin() || after == points.end() ||
            after->first <= first->first || after->second >= 9900000)
            continue;
        const auto last = std::prev(after);
        double diff = std::abs((last->second - processedStart) / 1000.0 - static_cast<double>(time));
        diff = std::min(diff, std::abs((std::prev(last)->second - processedStart) / 1000.0 - static_cast<double>(time)));
        worst = std::max(worst, diff);
        ++checked;
    }
    EXPECT_GT(checked, 300);
    EXPECT_LE(worst, 60.0);

    // The recording holds 10 s +- 100 ms of sound.
    int channels = 0, rate48 = 0;
    const std::vector<int16_t> samples = pulsetest::WavSamples(wav, channels, rate48);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rate48, 48000);
    const auto loud = [](int16_t s) { return s > 1000 || s < -1000; };
    const auto begin = std::find_if(samples.begin(), samples.end(), loud);
    const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    ASSERT_LT(begin, end);
    const double seconds = static_cast<double>(end - begin) / channels / rate48;
    EXPECT_NEAR(seconds, 10.0, 0.1);

    // Each second of it is a 440 Hz sine (zero crossings counted by ffmpeg's astats).
    const double from = static_cast<double>(begin - samples.begin()) / channels / rate48;
    const std::string stats = mediatest::Capture(
        "ffmpeg -nostdin -v error -i " + mediatest::Quote(wav) + " -af 'atrim=start=" + std::to_string(from) +
        ":duration=10,asetnsamples=n=48000,astats=metadata=1:reset=1,"
        "ametadata=print:key=lavfi.astats.1.Zero_crossings_rate:file=-' -f null -");
    std::istringstream lines(stats);
    std::string line;
    int windows = 0;
    while (std::getline(lines, line)) {
        const auto equals = line.find("Zero_crossings_rate=");
        if (equals == std::string::npos) continue;
        const double frequency = std::stod(line.substr(equals + 20)) * 48000 / 2;
        if (++windows > 9) break;  // the last window may hold the trailing silence
        EXPECT_NEAR(frequency, 440.0, 2.0) << "second " << windows;
    }
    EXPECT_GE(windows, 9);
}

TEST_F(PulseAudioTest, WithoutAServerOneWarningAndThePictureRunsOnTheInnerClock) {
    decodefakes::LogLines log;
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 2);
    Make();
    const auto clock = m_renderer->GetWaitableClock();
    clock->SetEnabled(true);
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 2000}, PlayRequest{file, {"", -1}, 0, 2000}});
    const Steady::time_point queued = Steady::now();
    while (RequestCount(*m_renderer) != 0 && SecondsSince(queued) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RequestCount(*m_renderer), 0u);
    // A player waiting 300 ms of clock time waits that long: never less, and late only by what a
    // busy machine adds to a wake-up.
    const Steady::time_point waited = Steady::now();
    clock->WaitUntil(clock->GetTime() + 300);
    EXPECT_GE(SecondsSince(waited), 0.29);
    EXPECT_LE(SecondsSince(waited), 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.Count("audio output cannot start"), 1);
}

}  // namespace
