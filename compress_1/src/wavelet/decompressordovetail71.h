/*
 * Declares a decompressor with two independent library objects, a decoder for pictures and a
 * downscaler for smaller compressed frames, each built on first use and kept between calls.
 */
#pragma once
// The decompressor of wavelet 7.1 frames (codes 'z' and '{').
#include <memory>

#include "compress_1/src/wavelet/waveletdecompressformat.h"

namespace wavelet {
class Wavelet71decoder;
class Wavelet71downscaler;
}  // namespace wavelet

class CDecompressorDovetail71 final : public WaveletDecompressFormat {
public:
    // -3 for code 'z', 0 for code '{'.
    explicit CDecompressorDovetail71(int colorFormat);
    ~CDecompressorDovetail71() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;

private:
    int DecodeScaled(const uint8_t* frame, uint8_t* picture, int width);
    // Returns the length of output with its trailer, or 0 with output null.
    int Downscale(const uint8_t* frame, uint32_t available, uint8_t*& output, int width);
    void ReleaseDecoder() override;
    VideoFramePtr ExtractReduced(VideoFrame* frame, int width) override;

    std::unique_ptr<wavelet::Wavelet71decoder> m_pDecoder;
    std::unique_ptr<wavelet::Wavelet71downscaler> m_pDownscaler;
};
