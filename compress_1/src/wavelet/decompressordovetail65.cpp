/*
 * Decodes a record holding one frame or a pair into a newly allocated picture, and cuts smaller
 * compressed frames from such records. Decompress has the layout, sizes and flags checked and the
 * buffer allocated before it touches the codec, so a refused record leaves the current codec as it
 * was. Both paths share that codec, which EnsureCodec rebuilds when the stream size changes.
 */
#include "compress_1/src/wavelet/decompressordovetail65.h"

#include "compress_1/src/wavelet/waveletsupport.h"
#include "compress_1/src/wavelet/wxframe.h"
#include "compress_1/src/wavelet/wxwl3.h"
#include "log/halviklogger.h"

using wavelet::AllocatorBlock;

namespace {

constexpr uint32_t kGreyFlag65 = 0x04000000u;
constexpr uint32_t kChroma420Flag65 = 0x10u;

void LogInvalidInput(const VideoFrame& frame) { wavelet::LogInvalidWxInput(frame, "Dovetail 6.5"); }

}  // namespace

CDecompressorDovetail65::CDecompressorDovetail65(int colorFormat) : WaveletDecompressFormat(colorFormat) {}

CDecompressorDovetail65::~CDecompressorDovetail65() {
    FreeMemory();
    HALVIK_LOG_DETAIL("CDecompressorDovetail65 0x%08X removed", wavelet::AddressWord(this));
}

void CDecompressorDovetail65::ReleaseDecoder() { m_pCodec.reset(); }

void CDecompressorDovetail65::EnsureCodec(int width, int height) {
    if (m_pCodec && width == m_nStreamWidth && height == m_nStreamHeight) return;
    m_nStreamWidth = width;
    m_nStreamHeight = height;
    auto next = std::make_unique<wavelet::WxWl3>(width, height, m_nColorFormat);
    m_pCodec = std::move(next);
}

VideoFramePtr CDecompressorDovetail65::Decompress(VideoFrame* frame, int width, int& status) {
    if (!frame || frame->m_nDataLen <= 4 || !frame->m_pData) return nullptr;
    const uint8_t* payload = frame->m_pData;
    const uint32_t length = frame->m_nDataLen;
    wavelet::WxPayload layout;
    wavelet::WxPayloadFault fault;
    if (!wavelet::ReadWxLayout(*frame, false, "Dovetail 6.5", layout, fault)) return nullptr;
    const int w = layout.width;
    const int h = layout.height;
    const bool grey = (layout.shownFlags & kGreyFlag65) != 0;
    const bool chroma420 = (layout.shownFlags & kChroma420Flag65) != 0;
    // Sizes the library would be trusted with, and chroma that fits the buffer's layout.
    if (w < 1 || h < 1 || w > wavelet::kMaxSide || h > wavelet::kMaxSide || (w & 3) != 0 || (h & 3) != 0 ||
        (!grey && chroma420 != (m_nColorFormat == -3))) {
        LogInvalidInput(*frame);
        return nullptr;
    }
    if (RejectWxSize(fault, layout, length)) return nullptr;
    // For colour format 0 the factor follows the record's colour flag: 2 for colour, 1 for grey.
    // It is also what FinishPicture receives.
    const double factor = m_nColorFormat == -3 ? 1.5 : (frame->m_bColor ? 1 : 0) + 1;
    // Room follows the stream's own grey flag instead. A colour stream in a grey record has factor
    // 1 but room 2, and the larger one sizes the buffer: 640x480 then takes 307200 * 2 + 16 =
    // 614416 bytes.
    const double room = grey ? factor : (m_nColorFormat == -3 ? 1.5 : 2.0);
    const auto area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint64_t size = static_cast<uint64_t>(static_cast<double>(area) * (room > factor ? room : factor)) + 16;
    AllocatorBlock buffer(wavelet::FrameAllocator(), size);
    if (!buffer) {
        HALVIK_LOG_ERROR("Failed to allocate %d bytes for decompressed frame, chan=%d, ver=Dovetail 6.5",
                         static_cast<int>(size), frame->m_nChannel);
        return nullptr;
    }

    m_bColor = frame->m_bColor;
    EnsureCodec(w, h);
    // A frame the library reports as failed is dropped: its picture would be whatever the
    // buffer held before.
    if (layout.pair && m_pCodec->DecodeScaled(payload, nullptr, width) <= 0) return nullptr;
    // The first frame of a pair was decoded without a picture, so only the second reaches the
    // buffer. Both go through the same codec and must keep this order.
    const uint8_t* shown = layout.pair ? payload + layout.secondOffset : payload;
    if (m_pCodec->DecodeScaled(shown, buffer.Get(), width) <= 0) return nullptr;
    PackReducedPicture(buffer.Get(), w, h, width, !grey);
    // A grey record shows neutral chroma, as does a frame that carries none.
    return FinishPicture(*frame, std::move(buffer), factor, !frame->m_bColor || grey, "", ", ver=Dovetail 6.5",
                         status);
}

VideoFramePtr CDecompressorDovetail65::ExtractReduced(VideoFrame* frame, int width) {
    // The codec size comes from the record's fields here, whereas Decompress takes it from the
    // layout read out of the payload.
    EnsureCodec(frame->m_nWidth, frame->m_nHeight);
    return wavelet::ExtractWxPieces(frame, false, [&](const uint8_t* piece, uint32_t room, uint8_t*& output) {
        return m_pCodec->Extract(piece, room, output, width);
    });
}
