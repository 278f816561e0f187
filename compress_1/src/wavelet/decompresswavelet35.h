#pragma once
// The decompressor of wavelet 3.5 frames (codes 'n' and 'o'): full or reduced pictures, and
// smaller compressed frames for a display width (Extract).
#include <memory>

#include "compress_1/src/wavelet/waveletdecompressformat.h"

namespace wavelet {
class Wavelet3;
}

class CDecompressWavelet35 final : public WaveletDecompressFormat {
public:
    // -3 for code 'n', 0 for code 'o'.
    explicit CDecompressWavelet35(int colorFormat);
    ~CDecompressWavelet35() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;

    // The reduction the library is asked for: 0 (full size) or 4 to `levels`.
    static int ExtractionLevel(int requestedWidth, int streamWidth, int levels);

private:
    void ReleaseDecoder() override;
    VideoFramePtr ExtractReduced(VideoFrame* frame, int width) override;
    bool DecodeFrame(VideoFrame* frame, uint8_t* picture, int width, int& status);
    bool EnsureCodec(int width, int height);

    bool m_bChromaWritten = false;  // the last decoded frame carried chroma planes
    std::unique_ptr<wavelet::Wavelet3> m_pCodec;
};
