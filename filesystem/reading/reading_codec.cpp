/*
 * Derives codec facts from a frame's trailer through the codec layer's free functions. CodecCode
 * screens out uncompressed and empty frames first, and the other trailer questions build on its 0
 * answer.
 */
#include "filesystem/reading/reading_codec.h"

#include <mutex>

#include "client/videofrm.h"
#include "compress_1/src/codectags.h"
#include "filesystem/records/keyframetest.h"

namespace reading {
namespace {

int KeyFrameTest(const VideoFrame& frame) { return ::IsKeyFrame(&frame) ? 1 : 0; }

}  // namespace

void InstallKeyFrameTest() {
    static std::once_flag once;
    std::call_once(once, [] { records::SetKeyFrameTest(&KeyFrameTest); });
}

bool IsKeyFrame(const VideoFrame& frame) { return ::IsKeyFrame(&frame); }

int CodecCode(const VideoFrame& frame) {
    if (frame.m_nFormat != VideoFrame::kFormatCompressed || !HoldsData(frame)) return 0;
    return GetFrameCodecCode(frame.m_pData, frame.m_nDataLen);
}

bool HasKeyFlagByte(const VideoFrame& frame) { return CodecCode(frame) != 0 && HasFlaggedTrailer(&frame); }

// 'g' is 103, so a difference frame with code 104 qualifies by code alone, while one with code 103
// qualifies only with a key-flag byte.
bool NeedsExactRebuild(const VideoFrame& frame) {
    return !IsKeyFrame(frame) && (CodecCode(frame) > 'g' || HasKeyFlagByte(frame));
}

bool HoldsData(const VideoFrame& frame) { return frame.m_nDataLen > 0 && frame.m_pData != nullptr; }

}  // namespace reading
