#pragma once
// Subtitle files that travel beside a video file.
#include <string>

namespace filters {

class ExternalSubtitlesSource {
public:
    // The path of the SubRip file of a track (number n) for a video file; empty unless that file
    // exists.
    static std::string MakeFileName(const std::string& videoPath, const std::string& track, int number);
};

}  // namespace filters
