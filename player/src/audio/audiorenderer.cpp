#include "player/src/audio/audiorenderer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "log/halviklogger.h"
#include "platform/threads/thread_start.h"
#include "platform/threads/ticks.h"
#include "player/src/audio/qtaudiosink.h"
#include "player/src/video/clock.h"
#include "player/src/video/externalclock.h"
#include "player/src/video/waitableclock.h"

namespace audio {

namespace {

constexpr int kPassMs = 16;
constexpr int32_t kReadAhead = 0x20000;
// A request and the file's audio may differ by this much before the request is cut or dropped.
constexpr int64_t kLengthSlackMs = 500;
// An output that plays nothing for this long while it holds our bytes has stalled.
constexpr int32_t kFirstAdvanceMs = 1500;
constexpr int32_t kAdvanceMs = 500;
// What an output may keep of what it was given, in microseconds, and still count as played out.
constexpr int64_t kDrainedUs = 5000;

class AudioThread final : public QThread {
public:
    explicit AudioThread(std::function<void(AudioThread&)> body) : m_body(std::move(body)) {}
    int RunLoop() { return exec(); }

protected:
    void run() override { m_body(*this); }

private:
    std::function<void(AudioThread&)> m_body;
};

}  // namespace

AudioRenderer::AudioRenderer() : AudioRenderer(Options{}) {}

AudioRenderer::AudioRenderer(Options options)
    : m_pTicks(options.ticks ? std::move(options.ticks) : linuxhost::Ticks::System()),
      m_sinkFactory(options.sinkFactory ? std::move(options.sinkFactory) : AudioSinkFactory(&QtAudioSink::Create)),
      m_bManualPasses(options.manualPasses) {
    m_externalClock = std::make_shared<utils::ExternalClock>(std::make_shared<utils::Clock>(m_pTicks));
    m_externalClock->ResumeInternal();
    m_waitableClock = std::make_shared<utils::WaitableClock>(m_externalClock, m_pTicks);
    Reset();
    // A Qt thread, started like every other: its body runs on an alternate signal stack of its own.
    m_thread = std::make_unique<AudioThread>(linuxhost::WithSignalStack([this](AudioThread& thread) {
        QObject context;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kPassMs);
        QObject::connect(&timer, &QTimer::timeout, &context, [this] { Pass(); });
        if (!m_bManualPasses) timer.start();
        {
            std::lock_guard lock(m_contextMutex);
            m_pContext = &context;
        }
        m_contextReady.notify_all();
        thread.RunLoop();
        timer.stop();
        {
            std::lock_guard lock(m_contextMutex);
            m_pContext = nullptr;
        }
        // The output was made on this thread and goes here too.
        Reset();
        m_output.reset();
        m_source.Close();
        // Published once more through a mutex of ours for the destructor: when the thread is done
        // before wait() is called, QThread::wait synchronises only inside Qt's futex mutex, which
        // the thread checkers do not see.
        std::lock_guard done(m_contextMutex);
    }));
    m_thread->setObjectName("AudioRenderer");
    m_thread->start();
    std::unique_lock lock(m_contextMutex);
    m_contextReady.wait(lock, [this] { return m_pContext != nullptr; });
}

AudioRenderer::~AudioRenderer() {
    m_thread->quit();
    m_thread->wait();
    std::lock_guard done(m_contextMutex);
}

void AudioRenderer::Stop() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_bStop = true;
    m_externalClock->ResumeInternal();
}

void AudioRenderer::SetVolume(double volume) {
    m_dVolume = std::clamp(volume, 0.0, 1.0);
    m_bVolumeChanged = true;
}

void AudioRenderer::RunPass() {
    QObject* context;
    {
        std::lock_guard lock(m_contextMutex);
        context = m_pContext;
    }
    if (context != nullptr) QMetaObject::invokeMethod(context, [this] { Pass(); }, Qt::BlockingQueuedConnection);
}

void AudioRenderer::Pass() {
    if (m_bStop.exchange(false)) Drop();
    bool pending;
    {
        std::lock_guard lock(m_mutex);
        pending = !m_requests.empty();
    }
    if (m_nBackState == 1 || (m_nBackState == 0 && pending)) FillBack();
    Tick();
    ++m_nPasses;
}

void AudioRenderer::Drop() {
    m_source.Exhaust();
    Reset();
    bool requeued;
    {
        std::lock_guard lock(m_mutex);
        requeued = !m_requests.empty();
    }
    // A pass that was under way when Stop came may have set an outside time after Stop returned
    // to the inner clock; unless new requests follow the audio, go back to it.
    if (!requeued) m_externalClock->ResumeInternal();
}

void AudioRenderer::FillBack() {
    PcmBuffer& back = m_buffers[static_cast<std::size_t>(1 - m_nPlaying)];
    back.Clear();
    for (;;) {
        if (m_source.Position() < m_source.End()) {
            // Two formats never share a buffer: the new one starts the next buffer.
            if (back.size > 0 && !(back.format == m_source.Format())) break;
            back.format = m_source.Format();
            // Reading stops at the end limit too: what lies beyond it is never played.
            while (back.Unread() < kReadAhead && m_source.Position() < m_source.End()) {
                if (!m_source.ReadAudio(back)) {
                    // The file ends before its stated end: nothing more will come from it.
                    m_source.Exhaust();
                    break;
                }
            }
        }
        if (!NextRequest()) break;
    }
    m_nBackState = back.Unread() > 0 ? 2 : 0;
}

bool AudioRenderer::NextRequest() {
    if (m_source.Position() < m_source.End()) return false;
    PlayRequest request;
    {
        std::lock_guard lock(m_mutex);
        // A Stop that came during this pass is handled first, at the next one.
        if (m_bStop) return false;
        if (m_bRequestTaken && !m_requests.empty()) m_requests.pop_front();
        if (!m_requests.empty()) {
            request = m_requests.front();
            m_bRequestTaken = true;
        }
    }
    if (request.filePath.empty()) return false;
    try {
        if (!m_source.Open(request.filePath, request.stream)) {
            HALVIK_LOG_WARNING("Can't open audio: file=%s, streamInfo=%s", request.filePath.c_str(),
                               request.stream.ToString().c_str());
            return false;
        }
    } catch (const std::exception& e) {
        HALVIK_LOG_WARNING("Can't play audio: file=%s, streamInfo=%s: %s", request.filePath.c_str(),
                           request.stream.ToString().c_str(), e.what());
        m_source.Close();
        return false;
    }
    m_source.Seek(static_cast<double>(request.start));
    int64_t d = m_source.ToMilliseconds(m_source.End()) - m_source.ToMilliseconds(m_source.Position());
    if (d <= 0) return false;
    const int64_t length = request.length;
    TimeMapEntry entry;
    if (d + kLengthSlackMs < length) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.clear();
        }
        entry.audioLength = length;
    } else if (length < d - kLengthSlackMs) {
        m_source.LimitLength(length);
        d = m_source.ToMilliseconds(m_source.End()) - m_source.ToMilliseconds(m_source.Position());
        entry.audioLength = d;
    } else {
        entry.audioLength = d;
    }
    entry.mediaLength = length;
    if (!m_timeMap.empty()) {
        entry.audioStart = m_timeMap.back().audioStart + m_timeMap.back().audioLength;
        entry.mediaStart = m_timeMap.back().mediaStart + m_timeMap.back().mediaLength;
    }
    m_timeMap.push_back(entry);
    return true;
}

void AudioRenderer::Push(PcmBuffer& buffer) {
    if (buffer.Unread() <= 0) return;
    if (!m_output || !(m_output->Format() == buffer.format)) {
        // The old output plays out what it holds before another format takes the device.
        if (m_output && m_bStarted && Queued(m_output->ProcessedUSecs())) return;
        // The new output counts from 0: played time goes on from all the old one was given.
        if (m_output && m_bStarted) m_nPlayedBaseMs += WrittenUs() / 1000 - m_nFirstProcessedMs;
        m_output.reset();  // the old one first: one device at a time
        m_output = m_sinkFactory(buffer.format);
        m_bStarted = false;
    }
    if (!m_bStarted) {
        if (!m_output || !m_output->Start()) {
            OutputFailed();
            return;
        }
        m_bStarted = true;
        m_bVolumeChanged = true;
        // processedUSecs counts from the start; the first reading may already be past the first write.
        m_nFirstProcessedMs = 0;
        m_nWrittenBytes = 0;
        m_nLastProcessedUs = -1;
        m_nLastAdvanceTick = m_pTicks->NowMs();
        m_bAdvanced = false;
    }
    const int32_t period = m_output->PeriodSize();
    if (period <= 0) {
        buffer.Clear();
    } else {
        const int32_t periods = m_output->BytesFree() / period;
        for (int32_t i = 0; i < periods && buffer.Unread() > 0; ++i) {
            const int32_t size = std::min(period, buffer.Unread());
            const int64_t written = m_output->Write(buffer.data.data() + buffer.offset, size);
            if (written > 0) {
                buffer.offset += static_cast<int32_t>(written);
                m_nWrittenBytes += written;
            }
            if (written < size) break;
        }
    }
    if (m_bVolumeChanged.exchange(false)) m_output->SetVolume(m_dVolume);
}

int64_t AudioRenderer::WrittenUs() const {
    if (!m_output) return 0;
    const AudioFormat& format = m_output->Format();
    const int64_t bytesPerSecond = static_cast<int64_t>(format.sampleRate) * format.BytesPerFrame();
    return bytesPerSecond > 0 ? m_nWrittenBytes * 1000000 / bytesPerSecond : 0;
}

bool AudioRenderer::Queued(int64_t processedUs) const { return WrittenUs() - processedUs > kDrainedUs; }

void AudioRenderer::Tick() {
    PcmBuffer& playing = m_buffers[static_cast<std::size_t>(m_nPlaying)];
    Push(playing);
    bool queued = false;
    if (m_bStarted) {
        const int64_t processedUs = m_output->ProcessedUSecs();
        const int64_t p = processedUs / 1000;
        const int64_t played = m_nPlayedBaseMs + p - m_nFirstProcessedMs;
        while (!m_timeMap.empty() && m_timeMap.front().audioStart + m_timeMap.front().audioLength < played)
            m_timeMap.pop_front();
        if (!m_timeMap.empty() && !m_bStop) {
            // Each request plays over its requested length: the clock is stretched or squeezed.
            const TimeMapEntry& entry = m_timeMap.front();
            const int64_t audioLength = std::max<int64_t>(entry.audioLength, 1);
            m_externalClock->SetExternalTime(entry.mediaStart +
                                             (played - entry.audioStart) * entry.mediaLength / audioLength);
        }
        queued = Queued(processedUs);
        const uint32_t now = m_pTicks->NowMs();
        if (processedUs != m_nLastProcessedUs || !queued) {
            if (processedUs != m_nLastProcessedUs && m_nLastProcessedUs >= 0) m_bAdvanced = true;
            m_nLastProcessedUs = processedUs;
            m_nLastAdvanceTick = now;
        } else if (static_cast<int32_t>(now - m_nLastAdvanceTick) >= (m_bAdvanced ? kAdvanceMs : kFirstAdvanceMs)) {
            // The picture must not wait for an output that plays nothing.
            HALVIK_LOG_WARNING("audio output stalled");
            Stop();
            m_bStop = false;
            Drop();
            return;
        }
    }
    if (playing.Unread() > 0) return;
    if (m_nBackState == 2) {
        m_nPlaying = 1 - m_nPlaying;
        m_nBackState = 1;
    } else if (m_nBackState == 0 && m_bRequestTaken && !queued) {
        bool left;
        {
            std::lock_guard lock(m_mutex);
            left = !m_requests.empty();
        }
        if (!left) {
            m_externalClock->ResumeInternal();
            // The output stays open: stopping it would throw away what it still holds for the device.
            m_timeMap.clear();
            m_nBackState = 0;
            m_bRequestTaken = false;
            // What comes next counts from all it has been given so far.
            m_nFirstProcessedMs = WrittenUs() / 1000;
            m_nPlayedBaseMs = 0;
        }
    }
}

void AudioRenderer::OutputFailed() {
    const AudioFormat& format = m_buffers[static_cast<std::size_t>(m_nPlaying)].format;
    HALVIK_LOG_WARNING("audio output cannot start (%d Hz, %d channels, %d bits): the audio is dropped",
                       format.sampleRate, format.channels, format.bytesPerSample * 8);
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    m_output.reset();
    m_source.Exhaust();
    Reset();
    m_externalClock->ResumeInternal();
}

void AudioRenderer::Reset() {
    m_timeMap.clear();
    if (m_output) m_output->Stop();
    m_bStarted = false;
    m_nPlayedBaseMs = 0;
    m_nBackState = 0;
    for (PcmBuffer& buffer : m_buffers) buffer.Clear();
    m_bRequestTaken = false;
    m_bStop = false;
}

}  // namespace audio
