#pragma once
// What the decompressors of the three wavelet generations share: the stream and decoded sizes,
// FreeMemory, the gate of Extract, and the last steps that turn a decoded buffer into a frame.
#include <cstdint>

#include "compress_1/src/decompressformat.h"
#include "compress_1/src/wavelet/waveletsupport.h"

namespace wavelet {
struct WxPayload;
enum class WxPayloadFault;
}  // namespace wavelet

class WaveletDecompressFormat : public DecompressFormat {
public:
    // With reduced frames off, the very frame; otherwise ExtractReduced.
    VideoFramePtr Extract(VideoFrame* frame, int width) final;
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) final { return nullptr; }
    void Reset() final {}
    // Drops the decoder and forgets the sizes, between two log lines.
    void FreeMemory() final;
    int GetColorFormat() final { return m_nColorFormat; }

protected:
    // -3 for the 4:2:0 code of a generation, 0 for its 4:2:2 one.
    explicit WaveletDecompressFormat(int colorFormat) : m_nColorFormat(colorFormat) {}

    // The decoder FreeMemory lets go.
    virtual void ReleaseDecoder() = 0;
    // Extract once reduced frames are on; `width` already counts half-height pictures twice.
    virtual VideoFramePtr ExtractReduced(VideoFrame* frame, int width) = 0;

    // The size lines of a 6.5 or 7.1 payload whose lengths do not add up; true when rejected.
    static bool RejectWxSize(wavelet::WxPayloadFault fault, const wavelet::WxPayload& layout, uint32_t length);

    // A 6.5 or 7.1 decoder wrote a picture reduced for `requestedWidth` into the layout of its
    // full `width` x `height`: stores the decoded size and packs the planes behind each other.
    void PackReducedPicture(uint8_t* buffer, int width, int height, int requestedWidth, bool chroma);

    // The decoded picture as a new frame: `factor` bytes a pixel, chroma made neutral (0x80) when
    // asked, the output check run. Null when nothing was decoded or the check fails; `tag` and
    // `suffix` frame the check's line as each generation writes it.
    VideoFramePtr FinishPicture(const VideoFrame& frame, wavelet::AllocatorBlock buffer, double factor,
                                bool neutralChroma, const char* tag, const char* suffix, int& status);

    int m_nStreamWidth = 0;
    int m_nStreamHeight = 0;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    bool m_bColor = false;
    const int m_nColorFormat;
};
