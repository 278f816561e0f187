/*
 * Plays PCM through a QAudioOutput in push mode. The constructor builds the output from the
 * format, Start obtains the QIODevice that Write pushes into, and Stop drops that pointer again.
 * The pointer doubles as the started flag: while it is null, Write returns -1 and the two byte
 * queries return 0.
 */
#include "player/src/audio/qtaudiosink.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>

namespace audio {

QtAudioSink::QtAudioSink(const AudioFormat& format) : m_format(format) {
    QAudioFormat qtFormat;
    qtFormat.setCodec("audio/pcm");
    qtFormat.setSampleType(format.isSigned ? QAudioFormat::SignedInt : QAudioFormat::UnSignedInt);
    qtFormat.setChannelCount(format.channels);
    qtFormat.setSampleRate(format.sampleRate);
    // QAudioFormat counts bits, so 2 bytes per sample become 16.
    qtFormat.setSampleSize(format.bytesPerSample * 8);
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (!device.isNull()) m_output = std::make_unique<QAudioOutput>(device, qtFormat);
}

QtAudioSink::~QtAudioSink() { Stop(); }

bool QtAudioSink::Start() {
    if (!m_output) return false;
    m_device = m_output->start();
    if (m_device != nullptr && m_output->error() == QAudio::NoError) return true;
    // The output may report an error although it handed out a device; Stop clears the pointer, so
    // a failed Start leaves the sink stopped.
    Stop();
    return false;
}

void QtAudioSink::Stop() {
    if (m_output) m_output->stop();
    m_device = nullptr;
}

int32_t QtAudioSink::BytesFree() const { return m_device != nullptr ? m_output->bytesFree() : 0; }

int32_t QtAudioSink::PeriodSize() const { return m_device != nullptr ? m_output->periodSize() : 0; }

int64_t QtAudioSink::Write(const uint8_t* data, int64_t size) {
    if (m_device == nullptr) return -1;
    return m_device->write(reinterpret_cast<const char*>(data), size);
}

int64_t QtAudioSink::ProcessedUSecs() const { return m_output ? m_output->processedUSecs() : 0; }

void QtAudioSink::SetVolume(double volume) {
    if (m_output) m_output->setVolume(volume);
}

std::unique_ptr<IAudioSink> QtAudioSink::Create(const AudioFormat& format) {
    return std::make_unique<QtAudioSink>(format);
}

}  // namespace audio
