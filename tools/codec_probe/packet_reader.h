#pragma once
// Compressed video packets of one file (an elementary stream or a container), read through
// libavformat, and the archive frames made from them: payload plus the codec trailer.
#include <cstdint>
#include <string>
#include <vector>

#include "client/videofrm.h"

namespace codecprobe {

struct Packet {
    std::vector<uint8_t> data;  // one access unit; Annex-B for H.264 and H.265
    bool key = false;
    int64_t timeMs = 0;
};

struct Stream {
    std::string codec;  // libavcodec's name of the stream's codec
    int width = 0;
    int height = 0;
    std::vector<Packet> packets;
};

// Reads every packet of the best video stream; false with a reason on failure.
bool ReadStream(const std::string& path, Stream& out, std::string& error);

// The trailer of a tag name ("H264", "H265", "MPEG2", "MPEG4", "XVID", "MJPEG", "H263", "JP2K",
// "I264", "S264", "T264", "BSCH", "IHIK"): the four-letter tag and whether a key-flag byte goes
// before it. False for an unknown name.
bool TrailerOf(const std::string& tagName, std::string& tag, bool& flagByte);

// An archive frame (compressed, owning its payload) of the packet with the trailer appended.
VideoFramePtr MakeArchiveFrame(const Packet& packet, const std::string& tag, bool flagByte, uint32_t number);

}  // namespace codecprobe
