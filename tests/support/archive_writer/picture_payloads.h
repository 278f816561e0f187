#pragma once
// Real-codec payloads for the test archive: each picture carries the camera number and the
// frame's local time burned in as 5x7 digit cells, so that a decoded picture tells which
// frame it is without any text recognition.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archive_writer {

// Picture size of the stamped pictures; two rows of digits fill it.
constexpr int kStampWidth = 240;
constexpr int kStampHeight = 80;

// The 17 digits of a stamp: camera (2), local YYMMDDHHMMSSmmm (15) of the process TZ.
std::string StampDigits(int camera, int64_t utcMs);

// A gray 4:2:0 picture of kStampWidth x kStampHeight with the digits drawn in (luma, then
// the two chroma planes).
std::vector<uint8_t> StampedPicture(const std::string& digits);

// Reads the digits back from a luma plane by sampling the middle of every cell; an empty text
// when a cell group matches no digit.
std::string ReadStampDigits(const uint8_t* luma, int stride, int width, int height);

struct StampedFrame {
    int64_t utcMs = 0;
    bool key = false;
};

// One H.264 stream (libx264, Annex B, SPS/PPS before every key frame, no B-frames) of the
// frames, each payload followed by the key-flag byte and "H264". Key frames fall exactly where
// asked. Empty with `error` set on failure. Same input, same bytes.
std::vector<std::vector<uint8_t>> EncodeH264Payloads(const std::vector<StampedFrame>& frames, int camera, int fps,
                                                     std::string& error);

// Draws frame `index` into the three planes of a 4:2:0 picture (luma, then the two chroma
// planes, each with its line size).
using PictureDrawer = std::function<void(std::size_t index, uint8_t* const planes[3], const int lineSizes[3])>;

// EncodeH264Payloads for pictures of any even size, drawn by `draw`.
std::vector<std::vector<uint8_t>> EncodeH264Pictures(const std::vector<StampedFrame>& frames, int width, int height,
                                                     int fps, const PictureDrawer& draw, std::string& error);

// Packets and key packets of a raw H.264 file as libavformat's parser splits it; false with
// `error` when the file cannot be read.
bool CountH264Packets(const std::string& path, int& packets, int& keyPackets, std::string& error);

}  // namespace archive_writer
