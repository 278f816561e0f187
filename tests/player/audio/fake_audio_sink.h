#pragma once
// An output that plays at the pace of hand-stepped ticks: it takes bytes up to its buffer size
// and plays them at its sample rate from the tick it started on. What every sink it makes was
// given stays in a shared record after the sink is gone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "manual_ticks.h"
#include "player/src/audio/iaudiosink.h"

namespace audiotest {

struct SinkSettings {
    int32_t bufferBytes = 19200;  // 100 ms of 48 kHz stereo 16-bit
    int32_t periodBytes = 3840;
    bool startFails = false;
    int32_t playsForMs = -1;  // then it hangs (0: plays nothing); -1 never hangs
};

// One output as the renderer used it.
struct SinkRecord {
    audio::AudioFormat format;
    int starts = 0;
    std::vector<uint8_t> bytes;
    std::vector<int64_t> writeSizes;
    double volume = -1;
};

struct SinkLog {
    std::mutex mutex;
    std::vector<std::shared_ptr<SinkRecord>> sinks;
    int created = 0;

    std::vector<audio::AudioFormat> Formats() {
        std::lock_guard lock(mutex);
        std::vector<audio::AudioFormat> out;
        for (const auto& sink : sinks) out.push_back(sink->format);
        return out;
    }
    std::shared_ptr<SinkRecord> Last() {
        std::lock_guard lock(mutex);
        return sinks.empty() ? nullptr : sinks.back();
    }
    int64_t TotalBytes() {
        std::lock_guard lock(mutex);
        int64_t total = 0;
        for (const auto& sink : sinks) total += static_cast<int64_t>(sink->bytes.size());
        return total;
    }
};

class FakeAudioSink final : public audio::IAudioSink {
public:
    FakeAudioSink(const audio::AudioFormat& format, std::shared_ptr<ManualTicks> ticks, SinkSettings settings,
                  std::shared_ptr<SinkLog> log)
        : m_format(format), m_pTicks(std::move(ticks)), m_settings(settings), m_pLog(std::move(log)),
          m_pRecord(std::make_shared<SinkRecord>()) {
        m_pRecord->format = format;
        std::lock_guard lock(m_pLog->mutex);
        m_pLog->sinks.push_back(m_pRecord);
        ++m_pLog->created;
    }

    const audio::AudioFormat& Format() const override { return m_format; }
    bool Start() override {
        if (m_settings.startFails) return false;
        m_bStarted = true;
        m_nLastTick = m_pTicks->NowMs();
        m_nWritten = 0;
        m_nPlayedFrames = 0;
        m_nRemainder = 0;
        std::lock_guard lock(m_pLog->mutex);
        ++m_pRecord->starts;
        return true;
    }
    void Stop() override { m_bStarted = false; }
    int32_t BytesFree() const override {
        if (!m_bStarted) return 0;
        return m_settings.bufferBytes - static_cast<int32_t>(m_nWritten - Played());
    }
    int32_t PeriodSize() const override { return m_bStarted ? m_settings.periodBytes : 0; }
    int64_t Write(const uint8_t* data, int64_t size) override {
        if (!m_bStarted) return -1;
        const int64_t taken = std::min<int64_t>(size, BytesFree());
        Played();  // time so far counts against what it held before this write
        m_nWritten += taken;
        std::lock_guard lock(m_pLog->mutex);
        m_pRecord->bytes.insert(m_pRecord->bytes.end(), data, data + taken);
        m_pRecord->writeSizes.push_back(size);
        return taken;
    }
    int64_t ProcessedUSecs() const override {
        const int64_t frame = m_format.BytesPerFrame();
        return Played() / frame * 1000000 / m_format.sampleRate;
    }
    void SetVolume(double volume) override {
        std::lock_guard lock(m_pLog->mutex);
        m_pRecord->volume = volume;
    }

private:
    // Bytes played: whole frames at the sample rate while it has any; time without data is not
    // made up later (an output that ran dry plays on from where new data comes).
    int64_t Played() const {
        if (!m_bStarted) return 0;
        const uint32_t now = m_pTicks->NowMs();
        const int64_t elapsed = static_cast<uint32_t>(now - m_nLastTick);
        m_nLastTick = now;
        const int64_t frame = m_format.BytesPerFrame();
        const int64_t writtenFrames = m_nWritten / frame;
        int64_t limit = writtenFrames;
        if (m_settings.playsForMs >= 0)
            limit = std::min<int64_t>(limit, static_cast<int64_t>(m_settings.playsForMs) * m_format.sampleRate / 1000);
        const int64_t total = elapsed * m_format.sampleRate + m_nRemainder;
        m_nPlayedFrames += total / 1000;
        m_nRemainder = total % 1000;
        if (m_nPlayedFrames >= limit) {
            m_nPlayedFrames = std::max(limit, int64_t{0});
            m_nRemainder = 0;
        }
        return m_nPlayedFrames * frame;
    }

    audio::AudioFormat m_format;
    std::shared_ptr<ManualTicks> m_pTicks;
    SinkSettings m_settings;
    std::shared_ptr<SinkLog> m_pLog;
    std::shared_ptr<SinkRecord> m_pRecord;
    bool m_bStarted = false;
    int64_t m_nWritten = 0;
    mutable uint32_t m_nLastTick = 0;
    mutable int64_t m_nPlayedFrames = 0;
    mutable int64_t m_nRemainder = 0;  // rate x ms not yet a whole frame
};

}  // namespace audiotest
