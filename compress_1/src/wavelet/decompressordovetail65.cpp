#include "compress_1/src/wavelet/decompressordovetail65.h"

#include <cstring>

#include "compress_1/src/codecoptions.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/packplanes.h"
#include "compress_1/src/wavelet/compressionrates.h"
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

CDecompressorDovetail65::CDecompressorDovetail65(int colorFormat) : m_nColorFormat(colorFormat) {}

CDecompressorDovetail65::~CDecompressorDovetail65() {
    FreeMemory();
    HALVIK_LOG_DETAIL("CDecompressorDovetail65 0x%08X removed", wavelet::AddressWord(this));
}

void CDecompressorDovetail65::FreeMemory() {
    wavelet::LogFreeMemoryStart(this);
    m_pCodec.reset();
    m_nStreamWidth = m_nStreamHeight = 0;
    m_nDecodedWidth = m_nDecodedHeight = 0;
    m_bColor = false;
    wavelet::LogFreeMemoryEnd();
}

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
    if (fault == wavelet::WxPayloadFault::BadPair) {
        HALVIK_LOG_ERROR("ERROR: bad complex frame size %d (expected %d). Rejected.\n",
                         static_cast<int>(layout.firstLength + layout.secondLength), static_cast<int>(length - 8));
        return nullptr;
    }
    if (fault == wavelet::WxPayloadFault::BadSize) {
        HALVIK_LOG_ERROR("ERROR: bad frame size %d (expected %d). Rejected.\n", static_cast<int>(layout.firstLength),
                         static_cast<int>(length - 4));
        return nullptr;
    }
    const double factor = m_nColorFormat == -3 ? 1.5 : (frame->m_bColor ? 1 : 0) + 1;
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
    const uint8_t* shown = layout.pair ? payload + layout.secondOffset : payload;
    if (m_pCodec->DecodeScaled(shown, buffer.Get(), width) <= 0) return nullptr;
    const int s = wavelet::ScaleLevelForWidth(w, width);
    m_nDecodedWidth = w >> s;
    m_nDecodedHeight = h >> s;
    if (m_nDecodedWidth != m_nStreamWidth || m_nDecodedHeight != m_nStreamHeight) {
        const codec::ChromaMode mode = grey ? codec::ChromaMode::LumaOnly
                                            : (m_nColorFormat == -3 ? codec::ChromaMode::Chroma420
                                                                    : codec::ChromaMode::Chroma422);
        codec::PackPlanes(buffer.Get(), static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                          static_cast<uint32_t>(m_nDecodedWidth), static_cast<uint32_t>(m_nDecodedHeight), mode);
    }
    if (m_nDecodedWidth == 0) return nullptr;
    const size_t luma = static_cast<size_t>(m_nDecodedWidth) * m_nDecodedHeight;
    const auto outLength = static_cast<uint32_t>(static_cast<double>(luma) * factor);
    if ((!frame->m_bColor || grey) && outLength > luma) std::memset(buffer.Get() + luma, 0x80, outLength - luma);
    if (codec::GetCodecCheckOptions().CheckOutputFrame && !IsBufferReadable(buffer.Get(), outLength)) {
        HALVIK_LOG_ERROR("Invalid decompressed buffer for frame %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_nFormat=%d, ver=Dovetail 6.5",
                         frame->m_sSlaveId.c_str(), frame->m_nChannel, frame->m_nHeight, frame->m_nWidth,
                         frame->m_nFormat);
        return nullptr;
    }
    status = 0;
    return wavelet::MakeDecodedFrame(*frame, std::move(buffer), outLength, m_nDecodedWidth, m_nDecodedHeight, m_nColorFormat);
}

VideoFramePtr CDecompressorDovetail65::Extract(VideoFrame* frame, int width) {
    if (!frame) return nullptr;
    if (!codec::GetCodecCheckOptions().ExtractWidth) return VideoFramePtr(frame);
    const int w = frame->m_nWidth;
    const int h = frame->m_nHeight;
    const int d = w > 600 && h < 400 ? 2 : 1;
    EnsureCodec(w, h);
    const int requested = width * d;
    return wavelet::ExtractWxPieces(frame, false, [&](const uint8_t* piece, uint32_t room, uint8_t*& output) {
        return m_pCodec->Extract(piece, room, output, requested);
    });
}
