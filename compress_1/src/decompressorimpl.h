#pragma once
// The decompressor of older built-in frame versions: no decoder is carried for them, so each
// frame is checked, reported and answered without a picture.
#include "compress_1/src/decompressformat.h"

class CDecompressorImpl final : public DecompressFormat {
public:
    CDecompressorImpl() = default;
    ~CDecompressorImpl() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;
    VideoFramePtr Extract(VideoFrame*, int) override { return nullptr; }
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) override { return nullptr; }
    void Reset() override {}
    void FreeMemory() override;
    int GetColorFormat() override { return 0; }
};
