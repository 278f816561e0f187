#pragma once
// The audio stream of a media file, decoded into interleaved PCM of 8, 16 or 32 bits.
#include "player/src/audio/audioformat.h"
#include "player/src/video/ffmpegsource.h"

namespace audio {

class AudioSource : public FFmpegSource {
public:
    int MediaType() const override;

    // Decodes the next packet of the stream onto the end of `buffer`, up to the end limit.
    // False when no packet could be read.
    bool ReadAudio(PcmBuffer& buffer);

    const AudioFormat& Format() const { return m_format; }
    // Nothing left to read: the position moves to the end.
    void Exhaust() { m_nPosition = m_nEnd; }

protected:
    // Throws std::runtime_error("Unknown format") for sample formats we cannot play.
    void OnOpened() override;

private:
    void Append(PcmBuffer& buffer, int32_t samples);

    AudioFormat m_format;
    bool m_bFloatPlanar = false;
    bool m_bPlanar = false;
};

}  // namespace audio
