/*
 * Shared steps for wavelet decompression: choosing the width for a reduced extract, reporting bad
 * payload sizes, packing a reduced picture and wrapping the pixels in an output frame.
 * PackReducedPicture records the decoded size in members, and FinishPicture computes the output
 * length from them, so the size must be set before finishing. FreeMemory puts that state back to
 * zero.
 */
#include "compress_1/src/wavelet/waveletdecompressformat.h"

#include <cstring>

#include "compress_1/src/codecoptions.h"
#include "compress_1/src/codectags.h"
#include "compress_1/src/packplanes.h"
#include "compress_1/src/wavelet/compressionrates.h"
#include "compress_1/src/wavelet/wxframe.h"
#include "log/halviklogger.h"

// With the ExtractWidth option off, the frame itself is returned, not reduced. Otherwise a 704x288
// frame asked for at width 352 is extracted for 704, because its height is to be doubled on
// display.
VideoFramePtr WaveletDecompressFormat::Extract(VideoFrame* frame, int width) {
    if (!frame) return nullptr;
    if (!codec::GetCodecCheckOptions().ExtractWidth) return VideoFramePtr(frame);
    // A wide, low picture is half of an interlaced one: it is shown at twice its height.
    const int d = frame->m_nWidth > 600 && frame->m_nHeight < 400 ? 2 : 1;
    return ExtractReduced(frame, width * d);
}

void WaveletDecompressFormat::FreeMemory() {
    wavelet::LogFreeMemoryStart(this);
    ReleaseDecoder();
    m_nStreamWidth = m_nStreamHeight = 0;
    // A decoded width of 0 makes FinishPicture return null until a new size is set.
    m_nDecodedWidth = m_nDecodedHeight = 0;
    m_bColor = false;
    wavelet::LogFreeMemoryEnd();
}

// Logs and returns true for the two size faults alone; the caller has to deal with other faults
// itself. The expected length leaves out 8 bytes for a pair and 4 for a single frame, so a pair in
// 1008 bytes should add up to 1000.
bool WaveletDecompressFormat::RejectWxSize(wavelet::WxPayloadFault fault, const wavelet::WxPayload& layout,
                                           uint32_t length) {
    if (fault == wavelet::WxPayloadFault::BadPair) {
        HALVIK_LOG_ERROR("ERROR: bad complex frame size %d (expected %d). Rejected.\n",
                         static_cast<int>(layout.firstLength + layout.secondLength), static_cast<int>(length - 8));
        return true;
    }
    if (fault == wavelet::WxPayloadFault::BadSize) {
        HALVIK_LOG_ERROR("ERROR: bad frame size %d (expected %d). Rejected.\n", static_cast<int>(layout.firstLength),
                         static_cast<int>(length - 4));
        return true;
    }
    return false;
}

void WaveletDecompressFormat::PackReducedPicture(uint8_t* buffer, int width, int height, int requestedWidth,
                                                 bool chroma) {
    // Each scale level halves both sides: 1920x1080 at level 2 becomes 480x270. At level 0 the
    // sizes are still recorded, but the buffer is left alone.
    const int s = wavelet::ScaleLevelForWidth(width, requestedWidth);
    m_nDecodedWidth = width >> s;
    m_nDecodedHeight = height >> s;
    // The decoder lays the picture out for the size it was opened for, which is the frame's.
    if (m_nDecodedWidth == width && m_nDecodedHeight == height) return;
    const codec::ChromaMode mode = !chroma ? codec::ChromaMode::LumaOnly
                                           : (m_nColorFormat == -3 ? codec::ChromaMode::Chroma420
                                                                   : codec::ChromaMode::Chroma422);
    codec::PackPlanes(buffer, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                      static_cast<uint32_t>(m_nDecodedWidth), static_cast<uint32_t>(m_nDecodedHeight), mode);
}

// Takes over the buffer and passes it on to the new frame. `status` becomes 0 only on success; on
// a null return it keeps the caller's value.
VideoFramePtr WaveletDecompressFormat::FinishPicture(const VideoFrame& frame, wavelet::AllocatorBlock buffer,
                                                     double factor, bool neutralChroma, const char* tag,
                                                     const char* suffix, int& status) {
    if (m_nDecodedWidth == 0) return nullptr;
    const size_t luma = static_cast<size_t>(m_nDecodedWidth) * m_nDecodedHeight;
    // `factor` is output bytes per luma pixel: 352x288 at 1.5 gives 101376 * 1.5 = 152064.
    const auto length = static_cast<uint32_t>(static_cast<double>(luma) * factor);
    // 0x80 is the zero point of chroma, so the picture shows as grey. The length test keeps the
    // subtraction from wrapping when there is no chroma room.
    if (neutralChroma && length > luma) std::memset(buffer.Get() + luma, 0x80, length - luma);
    if (codec::GetCodecCheckOptions().CheckOutputFrame && !IsBufferReadable(buffer.Get(), length)) {
        HALVIK_LOG_ERROR("%sInvalid decompressed buffer for frame %s, chan=%d, m_nHeight=%d, m_nWidth=%d, m_nFormat=%d%s",
                         tag, frame.m_sSlaveId.c_str(), frame.m_nChannel, frame.m_nHeight, frame.m_nWidth,
                         frame.m_nFormat, suffix);
        return nullptr;
    }
    status = 0;
    return wavelet::MakeDecodedFrame(frame, std::move(buffer), length, m_nDecodedWidth, m_nDecodedHeight,
                                     m_nColorFormat);
}
