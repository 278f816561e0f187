#include "player/src/video/ffmpegvideosource.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "log/halviklogger.h"

namespace filters {

namespace {

// Time stamps come from the file and may lie at the top of the range; one frame on stays there.
int64_t AddSaturated(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

void FFmpegVideoSource::PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }

FFmpegVideoSource::FFmpegVideoSource() : m_pPacket(av_packet_alloc()) {}

FFmpegVideoSource::~FFmpegVideoSource() = default;

int FFmpegVideoSource::MediaType() const { return AVMEDIA_TYPE_VIDEO; }

void FFmpegVideoSource::Close() {
    FFmpegSource::Close();
    Reset();
    m_nRawWidth = -1;
    m_nRawHeight = -1;
}

void FFmpegVideoSource::Reset() {
    m_nPosition = 0;
    m_bEndOfStream = false;
    m_bFrameReady = false;
    m_current = PacketInfo{};
    m_packets.clear();
}

const DecodedPicture& FFmpegVideoSource::Picture() {
    m_picture.frame = m_pFrame.get();
    m_picture.ready = m_bFrameReady && !m_bRawStream;
    return m_picture;
}

int64_t FFmpegVideoSource::FrameDuration() const {
    const AVStream* stream = GetStream();
    if (stream == nullptr) return 0;
    AVRational rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || stream->time_base.num <= 0) return 0;
    return static_cast<int64_t>(std::floor(static_cast<double>(rate.den) * stream->time_base.den / rate.num /
                                               stream->time_base.num +
                                           0.5));
}

int64_t FFmpegVideoSource::NextFrameTime() const {
    if (!m_packets.empty()) return m_packets.front().pts;
    return std::min(m_nEnd - 1, AddSaturated(m_nPosition, FrameDuration()));
}

bool FFmpegVideoSource::ReadFrame() {
    AVStream* stream = GetStream();
    AVCodecContext* codec = m_pCodecContext.get();
    AVPacket* packet = m_pPacket.get();
    bool frame = false;

    // Pictures go out in time-stamp order; the queue is kept in that order so that each picture
    // meets the record of its own packet, also when B-frames arrive out of order.
    auto queuePacket = [this](const PacketInfo& info) {
        auto at = std::upper_bound(m_packets.begin(), m_packets.end(), info.pts,
                                   [](int64_t pts, const PacketInfo& p) { return pts < p.pts; });
        m_packets.insert(at, info);
    };
    auto takeDecoded = [this] {
        if (m_packets.empty()) return;
        const int64_t pts = m_pFrame->best_effort_timestamp;
        // Records of packets whose pictures the decoder dropped.
        if (pts != AV_NOPTS_VALUE)
            while (m_packets.size() > 1 && m_packets.front().pts < pts) m_packets.pop_front();
        m_current = m_packets.front();
        m_nPosition = m_current.pts;
        m_bFrameReady = true;
        m_packets.pop_front();
    };

    if (stream != nullptr && packet != nullptr && (m_bRawStream || codec != nullptr)) {
        // A picture still waiting in the decoder comes before any new packet.
        if (!m_bRawStream && avcodec_receive_frame(codec, m_pFrame.get()) == 0) {
            frame = true;
            takeDecoded();
        }
        while (!frame) {
            const int result = av_read_frame(m_pFormatContext.get(), packet);
            const bool read = result >= 0;
            if (!read) {
                if (result == AVERROR_EOF) {
                    HALVIK_LOG_INFO("[FFMPEG] reached the end of the file");
                } else {
                    HALVIK_LOG_ERROR("[FFMPEG] failed read packet for stream: codestatus = %d", result);
                }
            }
            if (read && packet->stream_index != stream->index) {
                av_packet_unref(packet);
                continue;
            }
            if (read && packet->pts >= 0) queuePacket({packet->pts, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
            if (!read && m_packets.empty()) break;

            if (m_bRawStream) {
                // After the last packet a raw stream has nothing more: it ends like a decoded one.
                if (read) {
                    m_rawData.assign(packet->data, packet->data + packet->size);
                    if (m_nRawWidth < 0 || m_nRawHeight < 0) {
                        m_nRawWidth = stream->codecpar->width;
                        m_nRawHeight = stream->codecpar->height;
                    }
                    frame = true;
                    if (!m_packets.empty()) {
                        // The payload just copied is the current frame.
                        m_current = m_packets.back();
                        m_nPosition = m_current.pts;
                        if (m_current.key) m_bFrameReady = true;
                        m_packets.clear();
                    }
                }
            } else {
                // An empty packet after the end drains the decoder's delayed pictures.
                const int sent = avcodec_send_packet(codec, read ? packet : nullptr);
                if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN))
                    HALVIK_LOG_WARNING("[FFMPEG] packet not accepted by the decoder: codestatus = %d", sent);
                if (avcodec_receive_frame(codec, m_pFrame.get()) == 0) {
                    frame = true;
                    takeDecoded();
                }
            }
            if (!read) break;
            av_packet_unref(packet);
        }
    }
    m_bEndOfStream = !frame;
    if (!frame) {
        m_packets.clear();
        m_bFrameReady = false;
    }
    return frame;
}

void FFmpegVideoSource::Seek(double milliseconds) {
    AVStream* stream = GetStream();
    if (stream == nullptr) return;
    const int64_t t = ToStreamTime(milliseconds);
    if (t != m_nPosition) {
        if (m_pCodecContext) avcodec_flush_buffers(m_pCodecContext.get());
        // The last key frame at or before t; before the first key frame, the nearest one.
        if (avformat_seek_file(m_pFormatContext.get(), stream->index, 0, t, t, 0) < 0)
            avformat_seek_file(m_pFormatContext.get(), stream->index, INT64_MIN, t, INT64_MAX, 0);
        Reset();
    }
    while (!m_bEndOfStream) {
        if (m_bFrameReady) {
            // Not clamped to the end limit: the last frame before the limit covers every time up
            // to it, and reading on would run past the end and leave no frame at all.
            const int64_t next = m_packets.empty() ? AddSaturated(m_nPosition, FrameDuration()) : m_packets.front().pts;
            if (m_bRawStream || t < next || (m_nEnd > 0 && next >= m_nEnd)) break;
        }
        ReadFrame();
    }
}

}  // namespace filters
