#include "mediaconvertermanager/avdecoder.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "compress_1/src/contract/planehelpers.h"
#include "mediaconvertermanager/hostlog.h"
#include "platform/memory/stream_copy.h"

namespace mcm {

namespace {

struct DecoderRow {
    const char* type;
    const char* decoder;
};

// "I264" has no public description; it is taken for plain H.264.
constexpr DecoderRow kDecoders[] = {
    {"H264", "h264"},   {"H265", "hevc"},   {"MPEG2", "mpeg2video"}, {"MPEG4", "mpeg4"}, {"XVID", "mpeg4"},
    {"H263", "h263"},   {"MJPEG", "mjpeg"}, {"JP2K", "jpeg2000"},    {"MxPEG", "mxpeg"}, {"I264", "h264"},
};

constexpr int kStatusNoBackend = -1;
constexpr int kStatusNoBuffer = -3;

MFF::ICompressedBuffer* AsCompressed(MFF::IMultimediaBuffer* input) {
    return input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
}

// The picture goes to memory the decoder will not read again: streaming stores keep it out of
// the caches, where the decoder's reference pictures live.
void CopyRows(uint8_t* out, uint32_t outPitch, const uint8_t* in, int inPitch, uint32_t width, uint32_t rows) {
    if (static_cast<int64_t>(outPitch) == inPitch && outPitch == width) {
        linuxhost::StreamBytes(out, in, static_cast<size_t>(width) * rows);
    } else {
        for (uint32_t r = 0; r < rows; ++r)
            linuxhost::StreamBytes(out + r * outPitch, in + static_cast<ptrdiff_t>(r) * inPitch, width);
    }
    linuxhost::StreamFence();
}

}  // namespace

const char* AvDecoderName(const std::string& typeName) {
    for (const auto& row : kDecoders)
        if (typeName == row.type) return row.decoder;
    return nullptr;
}

namespace {

// What the start codes of one MPEG-2 access unit say; the first picture header counts.
struct Mpeg2Unit {
    bool sequenceHeader = false;
    bool gopHeader = false;  // before the picture
    bool picture = false;
    int temporal = 0;  // temporal_reference, 10 bits
    int type = 0;      // picture_coding_type: 1 I, 2 P, 3 B
};

Mpeg2Unit ReadMpeg2Unit(const uint8_t* data, uint32_t size) {
    Mpeg2Unit unit;
    for (uint32_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (code == 0xB3) unit.sequenceHeader = true;
        if (code == 0xB8 && !unit.picture) unit.gopHeader = true;
        if (code == 0x00 && !unit.picture && i + 5 < size) {
            unit.picture = true;
            unit.temporal = data[i + 4] << 2 | data[i + 5] >> 6;
            unit.type = (data[i + 5] >> 3) & 7;
        }
        i += 3;
    }
    return unit;
}

// Units kept for a reopen; a longer run since the last sequence header is let go.
constexpr size_t kMaxKeptBytes = 64u << 20;

}  // namespace

AvDecoder::AvDecoder(const std::string& typeName, MFF::IMultimediaFrameFactory* factory)
    : m_sType(typeName), m_pFactory(factory) {
    // MPEG-2 streams say nothing of B pictures up front, and the decoder would hold every
    // picture back by one call; until the stream shows that it reorders, pictures leave at once.
    Open(typeName == "MPEG2");
}

bool AvDecoder::Open(bool lowDelay) {
    avcodec_free_context(&m_pContext);
    m_bLowDelay = lowDelay;
    const char* name = AvDecoderName(m_sType);
    const AVCodec* decoder = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (!decoder) return false;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context) return false;
    // Slice threads only: frame threads would hold every picture back by several calls.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;
    context->max_pixels = kMaxPixels;
    if (lowDelay) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        return false;
    }
    if (!m_pPacket) m_pPacket = av_packet_alloc();
    if (!m_pFrame) m_pFrame = av_frame_alloc();
    if (!m_pPacket || !m_pFrame) {
        avcodec_free_context(&context);
        return false;
    }
    m_pContext = context;
    return true;
}

AvDecoder::~AvDecoder() {
    sws_freeContext(m_pScaler);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pContext);
}

void AvDecoder::Release() { std::unique_ptr<AvDecoder> self(this); }

bool AvDecoder::IsSupported(MFF::IMultimediaBuffer* input, uint32_t) {
    return AsCompressed(input) && input->GetTypeName() && m_sType == input->GetTypeName();
}

void AvDecoder::Reset() {
    if (m_pContext) avcodec_flush_buffers(m_pContext);
    m_nStatus = 0;
    m_bDraining = false;
    m_nShownAlready = 0;
    m_nLastTemporal = -1;
    ForgetKeptUnits();
}

bool AvDecoder::StartsReordering(const uint8_t* data, uint32_t size) {
    const Mpeg2Unit unit = ReadMpeg2Unit(data, size);
    if (unit.sequenceHeader) ForgetKeptUnits();
    if (!unit.picture) return false;
    // Without reordering, display numbers run 0, 1, 2 ... from each GOP header; the two fields
    // of one frame share theirs. A reference picture that skips numbers has B pictures to show
    // before it, and must be held back from now on: this is the moment to switch, before the
    // picture would leave too early.
    bool reorders = unit.type == 3;
    if (!reorders && unit.gopHeader) reorders = unit.temporal != 0;
    else if (!reorders && m_nLastTemporal >= 0)
        reorders = unit.temporal != m_nLastTemporal && unit.temporal != ((m_nLastTemporal + 1) & 1023);
    m_nLastTemporal = unit.temporal;
    if (reorders) return true;
    if (m_nKeptBytes + size > kMaxKeptBytes) {
        ForgetKeptUnits();
        return false;
    }
    if (unit.sequenceHeader || !m_keptUnits.empty()) {
        m_keptUnits.emplace_back(data, data + size);
        m_nKeptBytes += size;
    }
    return false;
}

void AvDecoder::ForgetKeptUnits() {
    m_keptUnits.clear();
    m_nKeptBytes = 0;
}

bool AvDecoder::ReopenReordering() {
    HostLog(kInfo, "MPEG2 stream reorders its pictures; decoding with reordering");
    const std::vector<std::vector<uint8_t>> kept = std::move(m_keptUnits);
    ForgetKeptUnits();
    m_nLastTemporal = -1;
    if (!Open(false)) return false;
    // Every kept picture was shown already. The decoder gives back all but the last of them
    // now; the last comes out when the next reference picture goes in.
    m_nShownAlready = 0;
    for (const auto& unit : kept) {
        if (av_new_packet(m_pPacket, static_cast<int>(unit.size())) < 0) break;
        std::memcpy(m_pPacket->data, unit.data(), unit.size());
        const int sent = avcodec_send_packet(m_pContext, m_pPacket);
        av_packet_unref(m_pPacket);
        if (sent < 0) continue;
        m_nShownAlready = 1;
        while (avcodec_receive_frame(m_pContext, m_pFrame) >= 0) av_frame_unref(m_pFrame);
    }
    return true;
}

MFF::IMultimediaBuffer* AvDecoder::ReceivePicture(uint64_t fallbackTime) {
    for (;;) {
        const int result = avcodec_receive_frame(m_pContext, m_pFrame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            m_nStatus = 1;
            return nullptr;
        }
        if (result < 0) {
            m_nStatus = result;
            return nullptr;
        }
        if (m_nShownAlready > 0) {
            --m_nShownAlready;
            av_frame_unref(m_pFrame);
            continue;
        }
        MFF::IMultimediaBuffer* picture = MakePicture(fallbackTime);
        av_frame_unref(m_pFrame);
        return picture;
    }
}

// An empty unit marks the end of a stream: each one takes a picture the decoder still holds.
// When none is left, the decoder starts afresh for whatever comes next.
MFF::IMultimediaBuffer* AvDecoder::Drain(uint64_t fallbackTime) {
    if (!m_bDraining) {
        m_bDraining = true;
        const int result = avcodec_send_packet(m_pContext, nullptr);
        if (result < 0 && result != AVERROR_EOF) {
            Reset();
            m_nStatus = result;
            return nullptr;
        }
    }
    MFF::IMultimediaBuffer* picture = ReceivePicture(fallbackTime);
    if (!picture && m_nStatus == 1) {
        Reset();
        m_nStatus = 1;
    }
    return picture;
}

MFF::IMultimediaBuffer* AvDecoder::Convert(MFF::IMultimediaBuffer* input, uint32_t) {
    MFF::ICompressedBuffer* compressed = AsCompressed(input);
    if (!m_pContext || !compressed) {
        m_nStatus = kStatusNoBackend;
        return nullptr;
    }
    const uint32_t size = compressed->GetSize();
    const uint8_t* data = compressed->GetData();
    const uint64_t time = input->GetTimestamp();
    if (size == 0) return Drain(time);
    if (!data) {
        m_nStatus = AVERROR_INVALIDDATA;
        return nullptr;
    }
    if (m_bDraining) Reset();
    if (m_bLowDelay && StartsReordering(data, size) && !ReopenReordering()) {
        m_nStatus = AVERROR(ENOMEM);
        return nullptr;
    }
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        m_nStatus = AVERROR_INVALIDDATA;
        return nullptr;
    }
    // The decoder may read past the packet: it gets its own copy with zeroed padding.
    int result = av_new_packet(m_pPacket, static_cast<int>(size));
    if (result < 0) {
        m_nStatus = result;
        return nullptr;
    }
    std::memcpy(m_pPacket->data, data, size);
    m_pPacket->pts = static_cast<int64_t>(time);
    m_pPacket->dts = AV_NOPTS_VALUE;
    m_pPacket->flags = (compressed->GetFlags() & 1) ? AV_PKT_FLAG_KEY : 0;

    result = avcodec_send_packet(m_pContext, m_pPacket);
    if (result == AVERROR(EAGAIN)) {
        // A picture is still waiting: take it now and hand the packet in afterwards.
        MFF::IMultimediaBuffer* picture = ReceivePicture(time);
        if (picture || m_nStatus != 1) {
            const int status = m_nStatus;
            avcodec_send_packet(m_pContext, m_pPacket);
            av_packet_unref(m_pPacket);
            m_nStatus = status;
            return picture;
        }
        result = avcodec_send_packet(m_pContext, m_pPacket);
    }
    av_packet_unref(m_pPacket);
    if (result < 0) {
        m_nStatus = result;
        return nullptr;
    }
    return ReceivePicture(time);
}

MFF::IMultimediaBuffer* AvDecoder::MakePicture(uint64_t fallbackTime) {
    const AVFrame* f = m_pFrame;
    const uint64_t stamp = f->pts != AV_NOPTS_VALUE ? static_cast<uint64_t>(f->pts) : fallbackTime;
    // A picture beyond the player's limit on either side is refused, whatever its area.
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide ||
        static_cast<int64_t>(f->width) * f->height > kMaxPixels) {
        m_nStatus = AVERROR_INVALIDDATA;
        return nullptr;
    }
    const auto format = static_cast<AVPixelFormat>(f->format);
    if (format == AV_PIX_FMT_GRAY8) {
        const auto w = static_cast<uint32_t>(f->width);
        const auto h = static_cast<uint32_t>(f->height);
        MFF::IMultimediaBuffer* out = m_pFactory->CreatePlanarBuffer("GRAY", w * h, 0, 0, w, 0, 0, stamp, f->width,
                                                                     f->height);
        auto* planar = out ? static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar)) : nullptr;
        if (!planar) {
            if (out) out->Release();
            m_nStatus = kStatusNoBuffer;
            return nullptr;
        }
        CopyRows(planar->GetPlane0(), w, f->data[0], f->linesize[0], w, h);
        m_nStatus = 0;
        return out;
    }

    // Colour pictures: even size, tight planes Y, U, V one after the other.
    const uint32_t w = static_cast<uint32_t>(f->width) & ~1u;
    const uint32_t h = static_cast<uint32_t>(f->height) & ~1u;
    if (w == 0 || h == 0) {
        m_nStatus = AVERROR_INVALIDDATA;
        return nullptr;
    }
    const uint32_t cw = w / 2;
    const uint32_t ch = h / 2;
    MFF::IMultimediaBuffer* out = m_pFactory->CreatePlanarBuffer("YUV420", w * h, cw * ch, cw * ch, w, cw, cw, stamp,
                                                                 static_cast<int>(w), static_cast<int>(h));
    auto* planar = out ? static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar)) : nullptr;
    if (!planar || !planar->GetPlane1() || !planar->GetPlane2()) {
        if (out) out->Release();
        m_nStatus = kStatusNoBuffer;
        return nullptr;
    }
    uint8_t* planes[3] = {planar->GetPlane0(), planar->GetPlane1(), planar->GetPlane2()};
    // 4:2:0 planes are copied as they are; 4:2:2 and 4:4:4 chroma is averaged down to 4:2:0.
    auto copyPlanes = [&] {
        CopyRows(planes[0], w, f->data[0], f->linesize[0], w, h);
        for (int p = 1; p <= 2; ++p) {
            switch (format) {
                case AV_PIX_FMT_YUV420P:
                case AV_PIX_FMT_YUVJ420P: CopyRows(planes[p], cw, f->data[p], f->linesize[p], cw, ch); break;
                case AV_PIX_FMT_YUV422P:
                case AV_PIX_FMT_YUVJ422P:
                    planehelpers::Chroma422To420(planes[p], cw, f->data[p], f->linesize[p], cw, ch);
                    break;
                default: planehelpers::Chroma444To420(planes[p], cw, f->data[p], f->linesize[p], cw, ch); break;
            }
        }
    };
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            copyPlanes();
            break;
        default: {
            m_pScaler = sws_getCachedContext(m_pScaler, static_cast<int>(w), static_cast<int>(h), format,
                                             static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_YUV420P,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!m_pScaler) {
                out->Release();
                m_nStatus = AVERROR(ENOSYS);
                return nullptr;
            }
            const int pitches[3] = {static_cast<int>(w), static_cast<int>(cw), static_cast<int>(cw)};
            sws_scale(m_pScaler, f->data, f->linesize, 0, static_cast<int>(h), planes, pitches);
            break;
        }
    }
    m_nStatus = 0;
    return out;
}

MFF::IMultimediaBuffer* SvcPassThrough::Convert(MFF::IMultimediaBuffer* input, uint32_t) {
    MFF::ICompressedBuffer* compressed = AsCompressed(input);
    if (!compressed || !m_pFactory) {
        m_nStatus = kStatusNoBackend;
        return nullptr;
    }
    const uint8_t* data = compressed->GetData();
    const uint32_t size = compressed->GetSize();
    if (!data || size < 4) {
        m_nStatus = kStatusNoBackend;
        return nullptr;
    }
    // Start codes: offsets of each 00 00 01 and the length of its prefix (a fourth zero before it counts).
    struct Unit {
        uint32_t prefix;  // where the start code begins
        uint32_t payload; // first byte after 00 00 01
    };
    std::vector<Unit> units;
    for (uint32_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const uint32_t prefix = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            units.push_back({prefix, i + 3});
            i += 2;
        }
    }
    if (units.empty()) {
        m_nStatus = kStatusNoBackend;
        return nullptr;
    }
    std::vector<uint8_t> base;
    base.reserve(size);
    for (size_t u = 0; u < units.size(); ++u) {
        const uint32_t end = u + 1 < units.size() ? units[u + 1].prefix : size;
        if (units[u].payload >= end) continue;  // empty unit
        const int type = data[units[u].payload] & 0x1F;
        if (type == 14 || type == 15 || type == 20) continue;
        base.insert(base.end(), data + units[u].prefix, data + end);
    }
    if (base.empty()) {
        m_nStatus = kStatusNoBackend;
        return nullptr;
    }
    MFF::IMultimediaBuffer* out = m_pFactory->CreateCompressedBuffer("H264", static_cast<uint32_t>(base.size()),
                                                                     input->GetTimestamp(), compressed->GetFlags());
    auto* outBytes = out ? static_cast<MFF::ICompressedBuffer*>(out->QueryContract(MFF::kContractCompressed)) : nullptr;
    if (!outBytes || !outBytes->GetData()) {
        if (out) out->Release();
        m_nStatus = kStatusNoBuffer;
        return nullptr;
    }
    std::memcpy(outBytes->GetData(), base.data(), base.size());
    m_nStatus = 0;
    return out;
}

void SvcPassThrough::Release() { std::unique_ptr<SvcPassThrough> self(this); }

bool SvcPassThrough::IsSupported(MFF::IMultimediaBuffer* input, uint32_t) {
    return AsCompressed(input) && input->GetTypeName() && m_sSource == input->GetTypeName();
}

}  // namespace mcm
