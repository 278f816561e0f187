#pragma once
// Video carried by a self-playing executable: a program file, a fixed marker, a 16-byte password
// digest and the video to the end of the file.
#include <array>
#include <cstdint>
#include <string>

namespace utils {

// Marker text, 54 bytes, no terminator.
inline constexpr char kEmbeddedVideoMarker[] = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}";
// Only a marker that lies within the first 50 MiB counts.
inline constexpr uint64_t kEmbeddedVideoScanLimit = 52428800;

// Offset of the video (the byte after the digest), 0 when the file carries none; digest all zero then.
uint64_t FindEmbeddedVideo(const std::string& path, std::array<uint8_t, 16>& digest);

}  // namespace utils
