#pragma once
// The sound card through QAudioOutput on the default output device.
#include <memory>

#include "player/src/audio/iaudiosink.h"

class QAudioOutput;
class QIODevice;

namespace audio {

class QtAudioSink final : public IAudioSink {
public:
    explicit QtAudioSink(const AudioFormat& format);
    ~QtAudioSink() override;
    QtAudioSink(const QtAudioSink&) = delete;
    QtAudioSink& operator=(const QtAudioSink&) = delete;

    const AudioFormat& Format() const override { return m_format; }
    bool Start() override;
    void Stop() override;
    int32_t BytesFree() const override;
    int32_t PeriodSize() const override;
    int64_t Write(const uint8_t* data, int64_t size) override;
    int64_t ProcessedUSecs() const override;
    void SetVolume(double volume) override;

    static std::unique_ptr<IAudioSink> Create(const AudioFormat& format);

private:
    AudioFormat m_format;
    std::unique_ptr<QAudioOutput> m_output;  // null without an output device
    QIODevice* m_device = nullptr;           // owned by m_output while started
};

}  // namespace audio
