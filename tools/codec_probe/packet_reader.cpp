#include "tools/codec_probe/packet_reader.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace codecprobe {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FilterFree {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

void Keep(Stream& out, const AVPacket& packet, AVRational timeBase) {
    Packet kept;
    kept.data.assign(packet.data, packet.data + packet.size);
    kept.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    kept.timeMs = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, timeBase, AVRational{1, 1000}) : 0;
    out.packets.push_back(std::move(kept));
}

}  // namespace

bool ReadStream(const std::string& path, Stream& out, std::string& error) {
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        error = "cannot open " + path + ": " + AvError(result);
        return false;
    }
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if ((result = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        error = "no stream information: " + AvError(result);
        return false;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no video stream";
        return false;
    }
    const AVStream* stream = input->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    out.codec = avcodec_get_name(parameters->codec_id);
    out.width = parameters->width;
    out.height = parameters->height;

    // Containers keep H.264 and H.265 with length prefixes; the archive holds Annex-B.
    std::unique_ptr<AVBSFContext, FilterFree> filter;
    const bool lengthPrefixed = parameters->extradata_size > 0 && parameters->extradata[0] == 1;
    const char* filterName = nullptr;
    if (lengthPrefixed && parameters->codec_id == AV_CODEC_ID_H264) filterName = "h264_mp4toannexb";
    if (lengthPrefixed && parameters->codec_id == AV_CODEC_ID_HEVC) filterName = "hevc_mp4toannexb";
    if (filterName) {
        AVBSFContext* made = nullptr;
        if (av_bsf_alloc(av_bsf_get_by_name(filterName), &made) < 0) {
            error = "no bitstream filter";
            return false;
        }
        filter.reset(made);
        avcodec_parameters_copy(filter->par_in, parameters);
        filter->time_base_in = stream->time_base;
        if (av_bsf_init(filter.get()) < 0) {
            error = "bitstream filter failed";
            return false;
        }
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    while ((result = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == index) {
            if (filter) {
                if (av_bsf_send_packet(filter.get(), packet.get()) >= 0) {
                    while (av_bsf_receive_packet(filter.get(), packet.get()) >= 0) {
                        Keep(out, *packet, stream->time_base);
                        av_packet_unref(packet.get());
                    }
                }
            } else {
                Keep(out, *packet, stream->time_base);
            }
        }
        av_packet_unref(packet.get());
    }
    if (out.packets.empty()) {
        error = "no packets";
        return false;
    }
    return true;
}

bool TrailerOf(const std::string& tagName, std::string& tag, bool& flagByte) {
    struct Row {
        const char* name;
        const char* tag;
        bool flag;
    };
    static const Row kRows[] = {
        {"MJPEG", "JPEG", false}, {"JP2K", "JP2K", false}, {"MPEG4", "MPG4", true}, {"XVID", "XVID", true},
        {"H263", "H263", true},   {"H264", "H264", true},  {"I264", "I264", true},  {"H265", "H265", true},
        {"MPEG2", "MPG2", true},  {"S264", "S264", true},  {"T264", "T264", true},  {"BSCH", "BSCH", true},
        {"IHIK", "IHIK", true},
    };
    for (const auto& row : kRows) {
        if (tagName == row.name) {
            tag = row.tag;
            flagByte = row.flag;
            return true;
        }
    }
    return false;
}

VideoFramePtr MakeArchiveFrame(const Packet& packet, const std::string& tag, bool flagByte, uint32_t number) {
    VideoFramePtr frame(new VideoFrame("codec_probe", 1), false);
    const uint32_t length = static_cast<uint32_t>(packet.data.size() + (flagByte ? 1 : 0) + tag.size());
    frame->AllocateData(length);
    uint8_t* out = frame->m_pData;
    if (!packet.data.empty()) std::memcpy(out, packet.data.data(), packet.data.size());
    out += packet.data.size();
    if (flagByte) *out++ = packet.key ? 1 : 0;
    std::memcpy(out, tag.data(), tag.size());
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    frame->m_nFrameNumber = number;
    frame->m_nTimeMs = packet.timeMs + 1700000000000LL;
    return frame;
}

}  // namespace codecprobe
