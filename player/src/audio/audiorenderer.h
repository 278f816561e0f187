#pragma once
// Plays the requested stretches of video files' audio and drives the playback clock from the
// amount the output has played. One thread with an event loop decodes into two buffers, one
// playing while the other fills, and every 16 ms pushes whole periods into the output and moves
// the clock; every output lives on that thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "player/src/audio/audioformat.h"
#include "player/src/audio/audiosource.h"
#include "player/src/audio/iaudiosink.h"

class QObject;
class QThread;

namespace linuxhost {
class Ticks;
}
namespace utils {
class ExternalClock;
class WaitableClock;
}  // namespace utils

namespace audio {

class AudioRenderer {
public:
    struct Options {
        std::shared_ptr<linuxhost::Ticks> ticks;  // the system's when empty
        AudioSinkFactory sinkFactory;             // the default sound output when empty
        // Passes run only through RunPass (tests), not on the thread's 16 ms timer.
        bool manualPasses = false;
    };

    AudioRenderer();
    explicit AudioRenderer(Options options);
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    // Drops the requests; the clock goes on from where the audio left it.
    void Stop();

    // The request list; the front is the one being played. Change it with the mutex held.
    std::mutex& Mutex() { return m_mutex; }
    std::list<PlayRequest>& Requests() { return m_requests; }

    const std::shared_ptr<utils::ExternalClock>& GetExternalClock() const { return m_externalClock; }
    const std::shared_ptr<utils::WaitableClock>& GetWaitableClock() const { return m_waitableClock; }

    double GetVolume() const { return m_dVolume.load(); }
    void SetVolume(double volume);

    // One pass on the renderer's thread; returns when it is done.
    void RunPass();
    uint64_t Passes() const { return m_nPasses.load(); }

private:
    void ThreadMain();
    void Pass();
    void FillBack();
    bool NextRequest();
    void Push(PcmBuffer& buffer);
    void Tick();
    void Reset();
    // Stop's effect on the thread's side: nothing left to read or play.
    void Drop();
    // The output could not start: its audio and the requests go, the clock runs on.
    void OutputFailed();
    // Bytes written to the output that it has not played yet.
    bool Queued(int64_t processedUs) const;
    int64_t WrittenUs() const;

    std::shared_ptr<linuxhost::Ticks> m_pTicks;
    AudioSinkFactory m_sinkFactory;
    bool m_bManualPasses;

    std::unique_ptr<IAudioSink> m_output;  // made, used and destroyed on the thread
    bool m_bStarted = false;               // the output is started (push mode)
    std::unique_ptr<QThread> m_thread;
    QObject* m_pContext = nullptr;  // on the thread's stack while it runs
    std::mutex m_contextMutex;
    std::condition_variable m_contextReady;
    std::mutex m_mutex;
    std::list<PlayRequest> m_requests;
    std::atomic<bool> m_bStop{false};
    int32_t m_nBackState = 0;  // 0 idle, 1 to be filled, 2 ready
    std::array<PcmBuffer, 2> m_buffers;
    int32_t m_nPlaying = 0;
    bool m_bRequestTaken = false;
    std::shared_ptr<utils::ExternalClock> m_externalClock;
    std::shared_ptr<utils::WaitableClock> m_waitableClock;
    std::deque<TimeMapEntry> m_timeMap;
    int64_t m_nFirstProcessedMs = 0;  // processed time at the start of playing
    std::atomic<double> m_dVolume{1.0};
    std::atomic<bool> m_bVolumeChanged{false};
    std::atomic<uint64_t> m_nPasses{0};

    AudioSource m_source;  // used on the thread only
    int64_t m_nWrittenBytes = 0;      // since the output started
    int64_t m_nPlayedBaseMs = 0;      // played through earlier outputs since the start of playing
    int64_t m_nLastProcessedUs = -1;  // the last processed time read
    uint32_t m_nLastAdvanceTick = 0;  // when it last moved (or the start)
    bool m_bAdvanced = false;         // it moved since the start
};

}  // namespace audio
