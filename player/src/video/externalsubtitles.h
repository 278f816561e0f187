#pragma once
// SubRip files that travel beside a video file.
#include <cstdint>
#include <string>

#include "player/src/video/subtitlessource.h"

namespace filters {

class ExternalSubtitlesSource : public BaseSubtitlesSource {
public:
    ExternalSubtitlesSource() { m_info.index = -1; }

    // The track's title names the SubRip file: a bare file name in the video's folder.
    bool Open(const std::string& videoPath, const TextSourceInfo& info) override;
    bool IsExternal() const override { return true; }
    StreamInfo GetInfo() const override { return m_info; }

    // Reads every cue of a UTF-8 SubRip file; false when it cannot be opened or read. Damaged cues
    // (bad encoding, out of order, ending before they start, overlapping the cue before) are
    // left out with a log line.
    bool Load(const std::string& path);

    // "hh:mm:ss,mmm" at the start of the text, in milliseconds.
    static int64_t ParseTime(const std::string& text);
    // "X1:a X2:b Y1:c Y2:d" as the rectangle {a, c, b - a, d - c}; zero when absent or unreadable.
    static SubtitleEntry ParsePosition(const std::string& text);

    // The path of the SubRip file of a track (number n) for a video file; empty unless that file
    // exists beside the video.
    static std::string MakeFileName(const std::string& videoPath, const std::string& track, int number);
    // The canonical path of a file named `name` in the video's folder; empty when the name is no
    // bare file name, the file does not exist, or it resolves (through links) out of the folder.
    static std::string FileBesideVideo(const std::string& videoPath, const std::string& name);

private:
    std::string m_videoPath;
    StreamInfo m_info;
};

}  // namespace filters
