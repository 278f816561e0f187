/*
 * Turns a media file into compressed video packets and packets into archive frames. Open picks a
 * video stream through libavformat and sets up a bitstream filter when the codec's headers sit
 * outside the packets; it has to succeed before Next is called. Next reads until the queue m_ready
 * holds something, and Keep fills that queue with copies, filtered or not. ReadStream drives both
 * to the end of the file. TrailerOf and MakeArchiveFrame need no reader: the first supplies the
 * tag and flag that the second appends.
 */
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

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace

// The FFmpeg free functions take the address of a pointer and null it. Here that is the deleter's
// own by-value copy, which suits unique_ptr, since it has already given the pointer up.
void PacketReader::InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void PacketReader::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void PacketReader::FilterFree::operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }

PacketReader::PacketReader() = default;
PacketReader::~PacketReader() = default;

bool PacketReader::Open(const std::string& path, std::string& error) {
    AVFormatContext* raw = nullptr;
    // On failure libavformat frees the context itself, so m_input takes ownership only after
    // success.
    int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        error = "cannot open " + path + ": " + AvError(result);
        return false;
    }
    m_input.reset(raw);
    // Reads ahead to fill in codec parameters that the file header may lack, as with elementary
    // streams. The packets it consumed are buffered and still come out of av_read_frame.
    if ((result = avformat_find_stream_info(m_input.get(), nullptr)) < 0) {
        error = "no stream information: " + AvError(result);
        return false;
    }
    // The two -1 arguments ask for no particular stream and no related one. A negative result is
    // an error code, so it cannot serve as an index into streams.
    m_index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_index < 0) {
        error = "no video stream";
        return false;
    }
    const AVStream* stream = m_input->streams[m_index];
    const AVCodecParameters* parameters = stream->codecpar;
    m_codec = avcodec_get_name(parameters->codec_id);
    m_width = parameters->width;
    m_height = parameters->height;
    m_timeBaseNum = stream->time_base.num;
    m_timeBaseDen = stream->time_base.den;

    // Containers keep H.264 and H.265 with length prefixes and their parameter sets apart; the
    // archive holds Annex-B with them in band. Other codecs keep their stream headers in the
    // extradata; the decoder behind the archive only ever sees packets.
    const bool hasExtradata = parameters->extradata_size > 0 && parameters->extradata;
    // The avcC and hvcC records of length-prefixed streams begin with version byte 1, while
    // Annex-B extradata begins with the zero of a start code. A raw H.264 file therefore gets no
    // filter, and its packets pass unchanged.
    const bool lengthPrefixed = hasExtradata && parameters->extradata[0] == 1;
    const bool avc = parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC;
    const char* filterName = nullptr;
    if (lengthPrefixed && parameters->codec_id == AV_CODEC_ID_H264) filterName = "h264_mp4toannexb";
    if (lengthPrefixed && parameters->codec_id == AV_CODEC_ID_HEVC) filterName = "hevc_mp4toannexb";
    if (hasExtradata && !avc) filterName = "dump_extra";
    m_packet.reset(av_packet_alloc());
    if (!m_packet) {
        error = "out of memory";
        return false;
    }
    if (filterName) {
        AVBSFContext* made = nullptr;
        const AVBitStreamFilter* kind = av_bsf_get_by_name(filterName);
        if (!kind || av_bsf_alloc(kind, &made) < 0) {
            error = std::string("no bitstream filter ") + filterName;
            return false;
        }
        // From here m_filter owns the context, so the failure return after av_bsf_init needs no
        // cleanup.
        m_filter.reset(made);
        // Initialisation reads the input parameters and time base, so both must be in place before
        // av_bsf_init.
        avcodec_parameters_copy(m_filter->par_in, parameters);
        m_filter->time_base_in = stream->time_base;
        if (av_bsf_init(m_filter.get()) < 0) {
            error = std::string("bitstream filter ") + filterName + " failed";
            return false;
        }
    }
    return true;
}

// Copies the payload, because the caller reuses or unreferences the libav packet straight
// afterwards.
void PacketReader::Keep(const AVPacket& packet) {
    Packet kept;
    kept.data.assign(packet.data, packet.data + packet.size);
    kept.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    // Without a presentation time the decoding time stands in; with neither, the packet gets time
    // 0. Example: pts 3003 at time base 1/90000 is 33.37 ms and is rounded to 33.
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    kept.timeMs = pts != AV_NOPTS_VALUE
                      ? av_rescale_q(pts, AVRational{m_timeBaseNum, m_timeBaseDen}, AVRational{1, 1000})
                      : 0;
    m_ready.push_back(std::move(kept));
}

// One file packet can yield no output or several from the filter, so results go through m_ready
// and the loop runs until something is queued or the input ends.
bool PacketReader::Next(Packet& out) {
    while (m_ready.empty() && m_input && !m_ended) {
        const int result = av_read_frame(m_input.get(), m_packet.get());
        if (result < 0) {
            // Any negative result, a read error included, counts as the end, and later calls then
            // just empty the queue.
            m_ended = true;
            // A null packet tells the filter that the input is over, so that it hands out whatever
            // it still holds.
            if (m_filter && av_bsf_send_packet(m_filter.get(), nullptr) >= 0) {
                while (av_bsf_receive_packet(m_filter.get(), m_packet.get()) >= 0) {
                    Keep(*m_packet);
                    av_packet_unref(m_packet.get());
                }
            }
            break;
        }
        if (m_packet->stream_index == m_index) {
            if (!m_filter) {
                // Without a filter m_packet keeps its reference after Keep; the unref at the foot
                // of the loop drops it.
                Keep(*m_packet);
            } else if (av_bsf_send_packet(m_filter.get(), m_packet.get()) >= 0) {
                // A successful send moved the reference into the filter and left m_packet blank,
                // which is why the same packet can receive the output.
                while (av_bsf_receive_packet(m_filter.get(), m_packet.get()) >= 0) {
                    Keep(*m_packet);
                    av_packet_unref(m_packet.get());
                }
            }
        }
        // Releases packets of other streams, unfiltered ones and those the filter refused. On an
        // already blank packet it does nothing.
        av_packet_unref(m_packet.get());
    }
    if (m_ready.empty()) return false;
    out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

bool ReadStream(const std::string& path, Stream& out, std::string& error) {
    PacketReader reader;
    if (!reader.Open(path, error)) return false;
    out.codec = reader.Codec();
    out.width = reader.Width();
    out.height = reader.Height();
    for (Packet packet; reader.Next(packet);) out.packets.push_back(std::move(packet));
    // A file that opens but delivers nothing counts as a failure, though codec and size are
    // already set in out by then.
    if (out.packets.empty()) {
        error = "no packets";
        return false;
    }
    return true;
}

// The match is exact and case-sensitive, and tag and flagByte stay untouched for an unknown name.
// Name and tag can differ: "MJPEG" gives "JPEG" without a flag byte, "MPEG2" gives "MPG2" with
// one.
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

// Layout is payload, optional key flag, tag. A 1000-byte key packet with tag "H264" makes 1005
// bytes: the flag 1 at offset 1000 and the tag at 1001 to 1004, with no terminating zero.
VideoFramePtr MakeArchiveFrame(const Packet& packet, const std::string& tag, bool flagByte, uint32_t number) {
    VideoFramePtr frame(new VideoFrame("codec_probe", 1), false);
    const uint32_t length = static_cast<uint32_t>(packet.data.size() + (flagByte ? 1 : 0) + tag.size());
    frame->AllocateData(length);
    uint8_t* out = frame->m_pData;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!packet.data.empty()) std::memcpy(out, packet.data.data(), packet.data.size());
    out += packet.data.size();
    if (flagByte) *out++ = packet.key ? 1 : 0;
    std::memcpy(out, tag.data(), tag.size());
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    frame->m_nFrameNumber = number;
    // The constant shifts all times alike, so packets 40 ms apart stay 40 ms apart.
    frame->m_nTimeMs = packet.timeMs + 1700000000000LL;
    return frame;
}

}  // namespace codecprobe
