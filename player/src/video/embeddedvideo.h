#pragma once
// Video carried by a self-playing executable: a program file, a fixed marker, a 16-byte password
// digest and the video to the end of the file.
#include <array>
#include <cstdint>
#include <string>

#include "shell/selfplaying.h"

namespace utils {

using ::kEmbeddedVideoMarker;
using ::kEmbeddedVideoScanLimit;

// Offset of the video (the byte after the digest), 0 when the file carries none; digest all zero then.
uint64_t FindEmbeddedVideo(const std::string& path, std::array<uint8_t, 16>& digest);

}  // namespace utils
