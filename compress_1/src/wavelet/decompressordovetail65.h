#pragma once
// The decompressor of wavelet 6.5 frames (codes 'v' and 'w') over the 6.5 wrapper.
#include <memory>

#include "compress_1/src/wavelet/waveletdecompressformat.h"

namespace wavelet {
class WxWl3;
}

class CDecompressorDovetail65 final : public WaveletDecompressFormat {
public:
    // -3 for code 'v', 0 for code 'w'.
    explicit CDecompressorDovetail65(int colorFormat);
    ~CDecompressorDovetail65() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;

private:
    void ReleaseDecoder() override;
    VideoFramePtr ExtractReduced(VideoFrame* frame, int width) override;
    void EnsureCodec(int width, int height);

    std::unique_ptr<wavelet::WxWl3> m_pCodec;
};
