#pragma once
// Codec trailers of compressed frames: the one-byte codec code read from the last bytes of a
// payload, the codec names, the key-frame and flagged-trailer tests, the builder of
// self-contained wavelet frames and the memory probe of the check options.
#include <cstdint>
#include <string>

#include "client/videofrm.h"

// Codec codes; 0 means that the trailer was not recognised.
namespace codec {
inline constexpr int kMjpeg = '7';
inline constexpr int kMpeg4 = '8';
inline constexpr int kJpeg2000 = '9';
inline constexpr int kPng = ':';
inline constexpr int kMxPeg = ';';
inline constexpr int kBosch = '<';
inline constexpr int kXvid = '=';
inline constexpr int kH263 = '>';
inline constexpr int kH264 = '?';
inline constexpr int kI264 = '@';
inline constexpr int kVendor06 = 'A';
inline constexpr int kH264Svc = 'B';
inline constexpr int kH264SvcT = 'C';
inline constexpr int kH265 = 'D';
inline constexpr int kVwv = 'E';
inline constexpr int kMpeg2 = 'F';
inline constexpr int kWavelet35 = 'n';
inline constexpr int kWavelet35Color = 'o';
inline constexpr int kWavelet65 = 'v';
inline constexpr int kWavelet65Color = 'w';
inline constexpr int kWavelet71 = 'z';
inline constexpr int kWavelet71Color = '{';
}  // namespace codec

// 0 for null bytes, fewer than five bytes, or no known trailer. Reads only the last four bytes.
int GetFrameCodecCode(const uint8_t* bytes, uint32_t length);
// GetFrameCodecCode, with an error line when the trailer is not recognised.
int CheckFrameCodecCode(const uint8_t* bytes, uint32_t length);
// 0 without a line for null and for frames that are not compressed; otherwise
// CheckFrameCodecCode, with a warning naming the frame when it gives 0.
int GetVideoFrameCodecCode(const VideoFrame* frame);
// The codec name of the code, empty for codes without one.
std::string GetCodecName(int code);
bool IsKeyFrame(const VideoFrame* frame);
// True for codecs whose trailer carries a key-flag byte before the tag.
bool HasFlaggedTrailer(const VideoFrame* frame);
// A frame a wavelet decompressor can decode alone: the key frame of the stream, then `frame`.
// For other codecs, or when the key frame cannot serve, a copy that shares `frame`'s payload.
// Null only for a null `frame`.
VideoFramePtr MakeFrameWithStreamHeader(const VideoFrame* keyFrame, const VideoFrame* frame);
// True when every one of the first `length` bytes can be read (nothing is read for 0 or less).
bool IsBufferReadable(const void* bytes, int64_t length);

// How many bytes of trailer the codec-pack decompressor strips before the host sees the frame:
// the tag and, for codecs with a key-flag byte, that byte too.
uint32_t TrailerLength(int code);

// A new frame with `source`'s header and its payload shared, not owned. The source keeps any
// media buffer it has.
VideoFramePtr CopyFrameHeader(const VideoFrame& source);
