#pragma once
// The key-frame test of the codec layer, which sits above the records in the build: the codec
// layer installs its test here; until it does, no frame counts as a key frame.
class VideoFrame;

namespace records {

using KeyFrameTest = int (*)(const VideoFrame& frame);

// Null puts the default back.
void SetKeyFrameTest(KeyFrameTest test);
// 1 when the frame is a key frame; the payload must have been read.
int IsKeyFrame(const VideoFrame& frame);

}  // namespace records
