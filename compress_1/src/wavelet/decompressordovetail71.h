#pragma once
// The decompressor of wavelet 7.1 frames (codes 'z' and '{').
#include <memory>

#include "compress_1/src/decompressformat.h"

namespace wavelet {
class Wavelet71decoder;
class Wavelet71downscaler;
}  // namespace wavelet

class CDecompressorDovetail71 final : public DecompressFormat {
public:
    // -3 for code 'z', 0 for code '{'.
    explicit CDecompressorDovetail71(int colorFormat);
    ~CDecompressorDovetail71() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;
    VideoFramePtr Extract(VideoFrame* frame, int width) override;
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) override { return nullptr; }
    void Reset() override {}
    void FreeMemory() override;
    int GetColorFormat() override { return m_nColorFormat; }

private:
    int DecodeScaled(const uint8_t* frame, uint8_t* picture, int width);
    int Downscale(const uint8_t* frame, uint32_t available, uint8_t*& output, int width);

    int m_nStreamWidth = 0;
    int m_nStreamHeight = 0;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    bool m_bColor = false;
    const int m_nColorFormat;
    std::unique_ptr<wavelet::Wavelet71decoder> m_pDecoder;
    std::unique_ptr<wavelet::Wavelet71downscaler> m_pDownscaler;
};
