/*
 * Turns the packets of a container's subtitle stream into timed text cues. The base class's Open
 * calls OpenStream and then OnOpened, which runs LoadAll; that rewinds and calls ReadPacket until
 * the input ends, then closes the cues. SubRip packets are used directly as text, while other
 * codecs go through the decoder and SubtitleRectText. Cue times are in milliseconds. ListTracks
 * needs only an open container, not a source object.
 */
#include "player/src/video/ffmpegsubtitles.h"

#include <cstring>
#include <memory>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "log/halviklogger.h"
#include "player/src/video/dictvalue.h"
#include "player/src/video/videochannelinfo.h"

namespace filters {

namespace {

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// avsubtitle_free releases what the structure holds, not the structure itself, so a unique_ptr
// with this deleter may point at a local variable.
struct SubtitleFreer {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

}  // namespace

int FFmpegSubtitlesSource::MediaType() const { return AVMEDIA_TYPE_SUBTITLE; }

bool FFmpegSubtitlesSource::Open(const std::string& videoPath, const TextSourceInfo& info) {
    return FFmpegSource::Open(videoPath, info.stream);
}

// Reached only when a stream is really opened: a repeated request returns earlier in the base
// class, and the cues are not read again.
bool FFmpegSubtitlesSource::OpenStream(int32_t streamIndex) {
    Clear();
    return FFmpegSource::OpenStream(streamIndex);
}

std::string FFmpegSubtitlesSource::SubtitleRectText(const AVSubtitleRect& rect) {
    if (rect.type == SUBTITLE_ASS && rect.ass != nullptr) {
        std::string event = rect.ass;
        // Older decoders give a whole "Dialogue:" line, which has one field more before the text.
        const int fields = event.rfind("Dialogue:", 0) == 0 ? 9 : 8;
        // Skips the fields before the text by counting commas. In "0,0,Default,,0,0,0,,Hi, there"
        // the eighth comma ends the last of them, so the text is "Hi, there" with its own comma
        // kept. An event with too few commas gives an empty text.
        std::size_t at = 0;
        for (int i = 0; i < fields; ++i) {
            at = event.find(',', at);
            if (at == std::string::npos) return {};
            ++at;
        }
        std::string text = event.substr(at);
        for (std::size_t n = text.find("\\N"); n != std::string::npos; n = text.find("\\N", n + 1))
            text.replace(n, 2, "\n");
        return text;
    }
    if (rect.type == SUBTITLE_TEXT && rect.text != nullptr) return rect.text;
    return {};
}

std::vector<TextSourceInfo> FFmpegSubtitlesSource::ListTracks(const AVFormatContext* context) {
    std::vector<TextSourceInfo> tracks;
    if (context == nullptr) return tracks;
    std::set<std::string> names;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        std::string name = utils::GetDictValue(stream->metadata, "title");
        // The number is the stream's index in the container, not a count of subtitles: if streams
        // 2 and 3 are both titled "English", the second becomes "Subtitles 3".
        if (name.empty() || names.count(name)) name = "Subtitles " + std::to_string(i);
        names.insert(name);
        tracks.push_back(TextSourceInfo{StreamInfo{name, static_cast<int32_t>(i)}, nullptr, false});
    }
    return tracks;
}

void FFmpegSubtitlesSource::LoadAll() {
    AVStream* stream = GetStream();
    if (stream == nullptr) return;
    avformat_seek_file(m_pFormatContext.get(), stream->index, 0, 0, 0, 0);
    // Packets of all streams come through here, so this reads the container to its end.
    while (ReadPacket()) {
    }
    CloseCues();
}

// True means "carry on", also for a packet that was skipped or could not be decoded; a failed read
// or allocation gives false and ends the loading.
bool FFmpegSubtitlesSource::ReadPacket() {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet || av_read_frame(m_pFormatContext.get(), packet.get()) < 0) return false;
    if (packet->stream_index != m_streamInfo.index) return true;
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE) return true;
    const int64_t t = ToMilliseconds(stamp);
    if (t < 0) {
        HALVIK_LOG_ERROR("Subtitle cue left out: file(%s), stream(%d): it starts before the file", m_sFile.c_str(),
                         m_streamInfo.index);
        return true;
    }
    // Without a packet duration the end equals the start, which marks the length as unknown; the
    // decoder's display time may still fill it in below.
    int64_t end = packet->duration > 0 ? t + ToMilliseconds(packet->duration) : t;
    const AVStream* stream = GetStream();
    if (stream->codecpar->codec_id == AV_CODEC_ID_SUBRIP) {
        const char* data = reinterpret_cast<const char*>(packet->data);
        const std::size_t size = data == nullptr ? 0 : static_cast<std::size_t>(packet->size);
        // The payload is bounded by the packet size and also stops at an earlier zero byte; null
        // data counts as empty text.
        std::string text(data == nullptr ? "" : data, strnlen(data == nullptr ? "" : data, size));
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
        // A packet of size 0 still makes a cue, with empty text; one that has bytes but yields no
        // text does not.
        if (!text.empty() || packet->size == 0) {
            SubtitleEntry entry;
            if (packet->side_data_elems > 0 && packet->side_data[0].type == AV_PKT_DATA_SUBTITLE_POSITION) {
                size_t length = 0;
                const uint8_t* position = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SUBTITLE_POSITION, &length);
                if (position != nullptr && length >= 16) {
                    const auto x1 = static_cast<int32_t>(AV_RL32(position));
                    const auto y1 = static_cast<int32_t>(AV_RL32(position + 4));
                    const auto x2 = static_cast<int32_t>(AV_RL32(position + 8));
                    const auto y2 = static_cast<int32_t>(AV_RL32(position + 12));
                    entry.x = x1;
                    entry.y = y1;
                    // The side data holds two corners, here turned into a size: 10,20 and 110,60
                    // give 100 by 40. Widening to double first keeps extreme corners from
                    // overflowing the subtraction.
                    entry.w = static_cast<double>(x2) - x1;
                    entry.h = static_cast<double>(y2) - y1;
                } else {
                    entry.x = entry.y = -1;
                }
            }
            entry.text = ToWideText(text);
            AddCue(t, end, std::move(entry));
        }
        return true;
    }
    if (!m_pCodecContext) return true;
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(m_pCodecContext.get(), &subtitle, &got, packet.get()) < 0 || got == 0) return true;
    // Frees the decoded contents on leaving the function, after the rectangles below have been
    // copied into cues.
    const std::unique_ptr<AVSubtitle, SubtitleFreer> owner(&subtitle);
    // Display times are milliseconds relative to the packet: a start of 5000 and a display end of
    // 2000 give 7000. The largest 32-bit value stands for "no end given" and is not added.
    if (end == t && subtitle.end_display_time > subtitle.start_display_time && subtitle.end_display_time != UINT32_MAX)
        end = t + subtitle.end_display_time;
    // Each rectangle becomes a cue of its own with the same times.
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        SubtitleEntry entry;
        entry.text = ToWideText(SubtitleRectText(rect));
        entry.x = rect.x;
        entry.y = rect.y;
        entry.w = rect.w;
        entry.h = rect.h;
        AddCue(t, end, std::move(entry));
    }
    return true;
}

}  // namespace filters
