/*
 * Hands the global search's out-parameter back as a return value, 0 unless the search sets it.
 */
#include "player/src/video/embeddedvideo.h"

namespace utils {

uint64_t FindEmbeddedVideo(const std::string& path, std::array<uint8_t, 16>& digest) {
    uint64_t offset = 0;
    ::FindEmbeddedVideo(path, offset, digest);
    return offset;
}

}  // namespace utils
