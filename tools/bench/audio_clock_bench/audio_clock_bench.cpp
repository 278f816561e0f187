// Plays 60 s of a 440 Hz tone through Qt's audio output into a private PulseAudio null sink and
// reports how far the playback clock drifts: against the output's processedUSecs every 100 ms, at
// the end of the audio against the request's length, and the recorded sound's length against it.
// Goal: every drift within 20 ms.
// usage: audio_clock_bench [seconds]
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "program_run.h"
#include "pulse_server.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/audio/qtaudiosink.h"
#include "player/src/video/externalclock.h"

namespace {

// The real output; remembers the last processedUSecs the renderer read.
class WatchedSink final : public audio::IAudioSink {
public:
    WatchedSink(std::unique_ptr<audio::IAudioSink> inner, std::shared_ptr<std::atomic<int64_t>> last)
        : m_inner(std::move(inner)), m_last(std::move(last)) {}
    const audio::AudioFormat& Format() const override { return m_inner->Format(); }
    bool Start() override { return m_inner->Start(); }
    void Stop() override { m_inner->Stop(); }
    int32_t BytesFree() const override { return m_inner->BytesFree(); }
    int32_t PeriodSize() const override { return m_inner->PeriodSize(); }
    int64_t Write(const uint8_t* data, int64_t size) override { return m_inner->Write(data, size); }
    int64_t ProcessedUSecs() const override {
        const int64_t us = m_inner->ProcessedUSecs();
        m_last->store(us);
        return us;
    }
    void SetVolume(double volume) override { m_inner->SetVolume(volume); }

private:
    std::unique_ptr<audio::IAudioSink> m_inner;
    std::shared_ptr<std::atomic<int64_t>> m_last;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (!pulsetest::PulseServer::Available()) {
        std::fprintf(stderr, "pulseaudio and parec are needed\n");
        return 2;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-clock-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    const std::filesystem::path folder = pattern;
    int status = 1;
    {
        pulsetest::PulseServer server;
        if (!server.Start()) {
            std::fprintf(stderr, "the private PulseAudio server did not start\n");
            return 2;
        }
        const std::string tone = (folder / "tone.wav").string();
        const std::string wav = (folder / "recorded.wav").string();
        if (program_run::QuietShell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=" +
                                    std::to_string(seconds) + " -ac 2 -c:a pcm_s16le " + program_run::Quote(tone)) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the tone\n");
            return 2;
        }
        if (!server.Record(wav)) return 2;

        QCoreApplication app(argc, argv);
        auto processed = std::make_shared<std::atomic<int64_t>>(-1);
        audio::AudioRenderer::Options options;
        options.sinkFactory = [processed](const audio::AudioFormat& format) {
            return std::make_unique<WatchedSink>(audio::QtAudioSink::Create(format), processed);
        };
        audio::AudioRenderer renderer(options);
        const auto& clock = renderer.GetExternalClock();
        const int64_t clockStart = clock->GetTime();
        {
            std::lock_guard lock(renderer.Mutex());
            clock->SetExternalTime(0);
            renderer.Requests().push_back(audio::PlayRequest{tone, {"", -1}, 0, seconds * 1000LL});
        }
        // Every 100 ms: the clock against the played time the renderer last read.
        // processedUSecs counts from the output's start, where the clock follows from 0.
        const int64_t firstProcessed = 0;
        double worst = 0, sum = 0;
        int samples = 0;
        int64_t endClock = -1;
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds + 5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t p = processed->load();
            const int64_t c = clock->GetTime() - clockStart;
            if (p < 0) continue;
            bool empty;
            {
                std::lock_guard lock(renderer.Mutex());
                empty = renderer.Requests().empty();
            }
            if (empty && c >= seconds * 1000LL - 100) {
                // The audio has ended once the clock runs on its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (clock->GetTime() - clockStart > c + 50) {
                    endClock = c;
                    break;
                }
            }
            const double drift = static_cast<double>(c) - (p - firstProcessed) / 1000.0;
            worst = std::max(worst, std::abs(drift));
            sum += std::abs(drift);
            ++samples;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        server.StopRecording();
        int channels = 0, rate = 0;
        const std::vector<int16_t> recorded = pulsetest::WavSamples(wav, channels, rate);
        const double sound = pulsetest::SoundSeconds(recorded, channels, rate);
        // The clock ends where the output's processed time ends (1:1 for a request as long as its file).
        const double endDrift = endClock < 0 ? NAN : processed->load() / 1000.0 - sound * 1000.0;
        const double wavDrift = (sound - seconds) * 1000.0;
        std::printf("audio clock over %d s (goal: every drift within 20 ms)\n", seconds);
        std::printf("  clock - processedUSecs, every 100 ms: worst %.1f ms, mean %.1f ms (%d samples)\n", worst,
                    samples ? sum / samples : 0.0, samples);
        std::printf("  processedUSecs at the end - recorded sound: %.1f ms\n", endDrift);
        std::printf("  recorded sound %.3f s - request length: %.1f ms\n", sound, wavDrift);
        const bool met = worst <= 20 && std::abs(endDrift) <= 20 && std::abs(wavDrift) <= 20;
        std::printf("  %s\n", met ? "goal met" : "goal missed");
        status = met ? 0 : 1;
    }
    std::error_code ec;
    if (!std::getenv("AUDIO_BENCH_KEEP")) std::filesystem::remove_all(folder, ec);
    return status;
}
