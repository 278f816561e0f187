/*
 * Turns the packets of a file's audio stream into interleaved PCM, one packet per ReadAudio call.
 * OnOpened has to set m_format and the planar flags from the codec context first, because
 * ReadAudio and Append size and copy by them. ReadAudio trims frames against m_nEnd and moves
 * m_nPosition, both in ticks of the stream's time base; the renderer loops until the two meet or a
 * read fails.
 */
#include "player/src/audio/audiosource.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace audio {

namespace {

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

int AudioSource::MediaType() const { return AVMEDIA_TYPE_AUDIO; }

void AudioSource::OnOpened() {
    const AVCodecContext* context = GetCodecContext();
    if (context == nullptr) throw std::runtime_error("Unknown format");
    const auto format = static_cast<AVSampleFormat>(context->sample_fmt);
    // FLTP sets both flags; Append tests m_bFloatPlanar first, so these samples are converted
    // rather than copied.
    m_bFloatPlanar = format == AV_SAMPLE_FMT_FLTP;
    m_bPlanar = format == AV_SAMPLE_FMT_U8P || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S32P ||
                format == AV_SAMPLE_FMT_FLTP;
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        m_format.bytesPerSample = 1;
        break;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_FLTP:  // played as 16-bit
        m_format.bytesPerSample = 2;
        break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        m_format.bytesPerSample = 4;
        break;
    // Packed float, double and 64-bit samples end up here and are refused.
    default:
        throw std::runtime_error("Unknown format");
    }
    m_format.isSigned = format != AV_SAMPLE_FMT_U8 && format != AV_SAMPLE_FMT_U8P;
    m_format.channels = context->ch_layout.nb_channels;
    m_format.sampleRate = context->sample_rate;
    if (m_format.channels <= 0 || m_format.sampleRate <= 0) throw std::runtime_error("Unknown format");
}

// False means nothing more can be read, be it the end of the file or a read error. True may come
// with nothing appended, as for another stream's packet, so the caller just calls again.
bool AudioSource::ReadAudio(PcmBuffer& buffer) {
    AVFormatContext* formatContext = GetFormatContext();
    AVCodecContext* codec = GetCodecContext();
    const AVStream* stream = GetStream();
    if (formatContext == nullptr || codec == nullptr || stream == nullptr) return false;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet || av_read_frame(formatContext, packet.get()) < 0) return false;
    if (packet->stream_index != stream->index) return true;
    // A timestamp can only move the position forward; without one, the position rests on the
    // sample counts added below.
    if (packet->pts != AV_NOPTS_VALUE) m_nPosition = std::max(m_nPosition, static_cast<int64_t>(packet->pts));
    if (avcodec_send_packet(codec, packet.get()) < 0) return true;
    AVFrame* frame = GetFrame();
    const AVRational base = stream->time_base;
    while (avcodec_receive_frame(codec, frame) == 0) {
        int64_t samples = frame->nb_samples;
        if (base.den > 0) {
            // Samples left before the end: 10 ticks of 1/1000 s at 44100 Hz give 10 * 1 * 44100 /
            // 1000 = 441, so a 1024-sample frame is cut to 441. Past the end the clamp gives 0.
            const int64_t left = (m_nEnd - m_nPosition) * base.num * m_format.sampleRate / base.den;
            samples = std::clamp<int64_t>(left, 0, samples);
        }
        // A decoder may change its layout mid-stream; such frames do not fit the buffer's format.
        if (frame->ch_layout.nb_channels == m_format.channels && frame->format == codec->sample_fmt && samples > 0)
            Append(buffer, static_cast<int32_t>(samples));
        // Samples back to ticks, rounded down: 1000 * 1024 / 1 / 44100 = 23. Frames skipped for
        // their layout count too.
        if (base.num > 0 && m_format.sampleRate > 0)
            m_nPosition += base.den * samples / base.num / m_format.sampleRate;
        av_frame_unref(frame);
    }
    return true;
}

void AudioSource::Append(PcmBuffer& buffer, int32_t samples) {
    const AVFrame* frame = GetFrame();
    const int32_t channels = m_format.channels;
    const int32_t width = m_format.bytesPerSample;
    // Grow counts these bytes as filled at once, so each branch below must write exactly that
    // many.
    uint8_t* out = buffer.Grow(samples * channels * width);
    if (m_bFloatPlanar) {
        for (int32_t i = 0; i < samples; ++i) {
            for (int32_t c = 0; c < channels; ++c) {
                const float value = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                // Out-of-range floats are clipped rather than wrapped into the other sign.
                const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
                const auto sample = static_cast<int16_t>(scaled);
                std::memcpy(out, &sample, sizeof sample);
                out += sizeof sample;
            }
        }
    } else if (m_bPlanar) {
        for (int32_t i = 0; i < samples; ++i) {
            for (int32_t c = 0; c < channels; ++c) {
                std::memcpy(out, frame->extended_data[c] + static_cast<std::size_t>(i) * width,
                            static_cast<std::size_t>(width));
                out += width;
            }
        }
    } else {
        std::memcpy(out, frame->data[0], static_cast<std::size_t>(samples) * channels * width);
    }
}

}  // namespace audio
