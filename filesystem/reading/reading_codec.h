#pragma once
// The codec facts the readers act on, over the codec layer's trailer tests.
#include <cstdint>

class VideoFrame;

namespace reading {

// Installs the codec layer's key-frame test into the record readers (once per process).
void InstallKeyFrameTest();
bool IsKeyFrame(const VideoFrame& frame);
// The codec code of a compressed frame's trailer; 0 for other frames.
int CodecCode(const VideoFrame& frame);
// The trailer carries a key-flag byte before its tag.
bool HasKeyFlagByte(const VideoFrame& frame);
// A lone difference frame of this codec cannot be shown as it is: wavelet codes and flagged trailers.
bool NeedsExactRebuild(const VideoFrame& frame);
bool HoldsData(const VideoFrame& frame);

}  // namespace reading
