#pragma once
// The decoder implementations a CDecompressor installs, one per codec code.
#include "client/videofrm.h"

class DecompressFormat {
public:
    virtual ~DecompressFormat() = default;
    // A new decoded frame the caller owns, or null. `width` 0 asks for the full picture;
    // `status` is set to 0 on success.
    virtual VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) = 0;
    // The frame reduced for `width` where the codec can, else the frame itself (or null).
    virtual VideoFramePtr Extract(VideoFrame* frame, int width) = 0;
    // SVC frames as plain H.264 frames; null elsewhere.
    virtual VideoFramePtr ConvertSvc(VideoFrame* frame, int width, float scale) = 0;
    virtual void Reset() = 0;
    virtual void FreeMemory() = 0;
    virtual int GetColorFormat() = 0;
};

// Stands in until the first frame with a recognised trailer arrives.
class CDecompressorEmpty final : public DecompressFormat {
public:
    VideoFramePtr Decompress(VideoFrame*, int, int&) override { return nullptr; }
    VideoFramePtr Extract(VideoFrame*, int) override { return nullptr; }
    VideoFramePtr ConvertSvc(VideoFrame*, int, float) override { return nullptr; }
    void Reset() override {}
    void FreeMemory() override {}
    int GetColorFormat() override { return 0; }
};
