#pragma once
// Subtitle files that travel beside a video file.
#include <optional>
#include <string>

namespace filters {

class ExternalSubtitlesSource {
public:
    // The path of the SubRip file of a track (number n) for a video file; empty unless that file
    // exists.
    static std::string MakeFileName(const std::string& videoPath, const std::string& track, int number);

    // Pixels of the picture: X1, Y1, X2 - X1, Y2 - Y1.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };
    // The rectangle a time line ("hh:mm:ss,mmm --> hh:mm:ss,mmm X1:a X2:b Y1:c Y2:d") places its
    // entry in; none when the line is no time line or lacks the four keys.
    static std::optional<Rect> ParsePosition(const std::string& line);
};

}  // namespace filters
