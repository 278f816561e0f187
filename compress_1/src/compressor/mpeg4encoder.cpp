/*
 * Encodes planar pictures to MPEG-4 packets with a key byte and tag behind each. Open must succeed
 * before Encode yields anything; it builds the codec context, one reusable frame and packet, and a
 * scaler unless the input is already 4:2:0. Encode fills the frame through the scaler or points it
 * at the caller's planes, then sends it and receives one packet. Close undoes any state Open can
 * leave, including a partial one.
 */
#include "compress_1/src/compressor/mpeg4encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "log/halviklogger.h"

Mpeg4Encoder::~Mpeg4Encoder() { Close(); }

void Mpeg4Encoder::Close() {
    // av_image_alloc's planes are one block that the frame does not own, so it is freed here,
    // before the frame. Without the flag this would free the caller's picture, which data[0]
    // points to in 4:2:0 mode.
    if (m_pFrame && m_bOwnPlanes) av_freep(&m_pFrame->data[0]);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pContext);
    sws_freeContext(m_pScaler);
    // Unlike the FFmpeg calls above, sws_freeContext cannot clear the pointer, and a stale one
    // would be freed twice.
    m_pScaler = nullptr;
    m_bOwnPlanes = false;
}

// Closing first allows reopening with another size. After a failure the parts already made stay
// until the next Close.
bool Mpeg4Encoder::Open(int width, int height, int level, int colourMode) {
    Close();
    m_nWidth = width;
    m_nHeight = height;
    m_nColourMode = colourMode;
    m_nPts = 0;
    // The scaler changes only the pixel format, not the size. Encode takes a null scaler to mean
    // that the picture can be read in place.
    if (colourMode != 1) {
        const AVPixelFormat source = colourMode == 0 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV422P;
        m_pScaler = sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
        if (!m_pScaler) {
            HALVIK_LOG_ERROR("Swscontext is invalid. Color: %i", colourMode);
            return false;
        }
    }
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        HALVIK_LOG_ERROR("Encoder for MPEG4 not found");
        return false;
    }
    m_pContext = avcodec_alloc_context3(codec);
    if (!m_pContext || !m_pFrame || !m_pPacket) {
        HALVIK_LOG_ERROR("Can`t allocate context for MPEG4");
        return false;
    }
    // Level is bits per pixel per second: 640 x 480 at level 2 asks for 614400 bit/s.
    m_pContext->bit_rate = static_cast<int64_t>(width) * height * level;
    m_pContext->width = width;
    m_pContext->height = height;
    m_pContext->time_base = AVRational{1, 25};
    m_pContext->framerate = AVRational{25, 1};
    m_pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    m_pContext->gop_size = 25;
    // B-frames would hold packets back, while Encode expects one straight after each picture.
    m_pContext->max_b_frames = 0;
    m_pContext->thread_count = 1;  // one packet back for every picture
    m_pFrame->format = AV_PIX_FMT_YUV420P;
    m_pFrame->width = width;
    m_pFrame->height = height;
    if (av_image_fill_linesizes(m_pFrame->linesize, AV_PIX_FMT_YUV420P, width) < 0) {
        HALVIK_LOG_ERROR("Can`t get linesize. av_image_fill_linesizes");
        return false;
    }
    if (m_pScaler) {
        // Replaces the line sizes computed above with ones aligned to 32 bytes.
        if (av_image_alloc(m_pFrame->data, m_pFrame->linesize, width, height, AV_PIX_FMT_YUV420P, 32) < 0) {
            HALVIK_LOG_ERROR("Can`t allocate frame. av_image_alloc");
            return false;
        }
        m_bOwnPlanes = true;
    }
    if (avcodec_open2(m_pContext, codec, nullptr) < 0) {
        HALVIK_LOG_ERROR("Can`t open codec(MPEG4), avcodec_open2");
        return false;
    }
    return true;
}

int Mpeg4Encoder::Encode(const uint8_t* picture, uint8_t* output, uint64_t capacity) {
    if (!m_pContext || !avcodec_is_open(m_pContext)) return 0;
    const size_t area = static_cast<size_t>(m_nWidth) * m_nHeight;
    // A chroma row covers the last luma column too when the width is odd (and a chroma plane
    // the last luma row when the height is); for even sizes this is width / 2 by height / 2.
    const int chromaWidth = (m_nWidth + 1) / 2;
    // For a 5 x 3 picture luma takes 15 bytes and each chroma plane 3 x 2 = 6, so the planes start
    // at 0, 15 and 21.
    const size_t chromaArea420 = static_cast<size_t>(chromaWidth) * ((m_nHeight + 1) / 2);
    if (m_pScaler) {
        const uint8_t* planes[4] = {picture, nullptr, nullptr, nullptr};
        int strides[4] = {m_nWidth, 0, 0, 0};
        if (m_nColourMode == 2) {
            planes[1] = picture + area;
            // 4:2:2 chroma keeps the full height: at 5 x 3 each plane is 3 x 3 = 9 bytes, so this
            // one starts at 24.
            planes[2] = picture + area + static_cast<size_t>(chromaWidth) * m_nHeight;
            strides[1] = strides[2] = chromaWidth;
        }
        if (sws_scale(m_pScaler, planes, strides, 0, m_nHeight, m_pFrame->data, m_pFrame->linesize) <= 0) {
            HALVIK_LOG_ERROR("Can`t convert color to YUV420P");
            return 0;
        }
    } else {
        // The 4:2:0 picture is read where it lies.
        m_pFrame->data[0] = const_cast<uint8_t*>(picture);
        m_pFrame->data[1] = const_cast<uint8_t*>(picture) + area;
        m_pFrame->data[2] = const_cast<uint8_t*>(picture) + area + chromaArea420;
        m_pFrame->linesize[0] = m_nWidth;
        m_pFrame->linesize[1] = m_pFrame->linesize[2] = chromaWidth;
    }
    // Counts in units of 1/25 second. The encoder needs rising timestamps, so the number advances
    // even when the picture then fails.
    m_pFrame->pts = m_nPts++;
    int result = avcodec_send_frame(m_pContext, m_pFrame);
    if (result >= 0) result = avcodec_receive_packet(m_pContext, m_pPacket);
    if (result < 0) {
        HALVIK_LOG_ERROR("Can`t encode frame, result = %i", result);
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(m_pPacket->size);
    int length = 0;
    // Five bytes follow the packet: for 1000 bytes the key flag is at offset 1000 and the tag at
    // 1001 to 1004, giving 1005.
    if (size + 5 <= capacity) {
        std::memcpy(output, m_pPacket->data, size);
        output[size] = (m_pPacket->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        std::memcpy(output + size + 1, "MPG4", 4);
        length = static_cast<int>(size + 5);
    } else {
        HALVIK_LOG_ERROR("Can`t encode frame, result = %i", AVERROR(ENOSPC));
    }
    // Reached whether or not the packet fitted, so its data is released before the next picture.
    av_packet_unref(m_pPacket);
    return length;
}
