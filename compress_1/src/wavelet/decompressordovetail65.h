#pragma once
// The decompressor of wavelet 6.5 frames (codes 'v' and 'w') over the 6.5 wrapper.
#include <memory>

#include "compress_1/src/decompressformat.h"

namespace wavelet {
class WxWl3;
}

class CDecompressorDovetail65 final : public DecompressFormat {
public:
    // -3 for code 'v', 0 for code 'w'.
    explicit CDecompressorDovetail65(int colorFormat);
    ~CDecompressorDovetail65() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;
    VideoFramePtr Extract(VideoFrame* frame, int width) override;
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) override { return nullptr; }
    void Reset() override {}
    void FreeMemory() override;
    int GetColorFormat() override { return m_nColorFormat; }

private:
    void EnsureCodec(int width, int height);

    int m_nStreamWidth = 0;
    int m_nStreamHeight = 0;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    bool m_bColor = false;
    const int m_nColorFormat;
    std::unique_ptr<wavelet::WxWl3> m_pCodec;
};
