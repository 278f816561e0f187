#pragma once
// The decompressor of wavelet 3.5 frames (codes 'n' and 'o'): full or reduced pictures, and
// smaller compressed frames for a display width (Extract).
#include <memory>

#include "compress_1/src/decompressformat.h"

namespace wavelet {
class Wavelet3;
}

class CDecompressWavelet35 final : public DecompressFormat {
public:
    // -3 for code 'n', 0 for code 'o'.
    explicit CDecompressWavelet35(int colorFormat);
    ~CDecompressWavelet35() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;
    VideoFramePtr Extract(VideoFrame* frame, int width) override;
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) override { return nullptr; }
    void Reset() override {}
    void FreeMemory() override;
    int GetColorFormat() override { return m_nColorFormat; }

    // The reduction the library is asked for: 0 (full size) or 4 to `levels`.
    static int ExtractionLevel(int requestedWidth, int streamWidth, int levels);

private:
    bool DecodeFrame(VideoFrame* frame, uint8_t* picture, int width, int& status);
    bool EnsureCodec(int width, int height);

    int m_nStreamWidth = 0;
    int m_nStreamHeight = 0;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    bool m_bColor = false;
    bool m_bChromaWritten = false;  // the last decoded frame carried chroma planes
    const int m_nColorFormat;
    std::unique_ptr<wavelet::Wavelet3> m_pCodec;
};
