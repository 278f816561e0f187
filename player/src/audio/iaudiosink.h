#pragma once
// Where the audio renderer pushes PCM: a Qt audio output in the player, a sink that consumes at a
// hand-stepped pace in tests. A sink is made, used and destroyed on the renderer's thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "player/src/audio/audioformat.h"

namespace audio {

class IAudioSink {
public:
    virtual ~IAudioSink() = default;

    virtual const AudioFormat& Format() const = 0;
    // Push mode; false when there is no device or it cannot be opened.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual int32_t BytesFree() const = 0;
    virtual int32_t PeriodSize() const = 0;
    // Bytes taken (fewer when the output is full, negative on an error).
    virtual int64_t Write(const uint8_t* data, int64_t size) = 0;
    // Microseconds of audio played since Start.
    virtual int64_t ProcessedUSecs() const = 0;
    virtual void SetVolume(double volume) = 0;
};

using AudioSinkFactory = std::function<std::unique_ptr<IAudioSink>(const AudioFormat&)>;

}  // namespace audio
