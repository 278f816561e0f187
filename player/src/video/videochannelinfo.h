#pragma once
// One record of a plain-file video source: one file, or one camera record that a file's metadata
// describes, with the stretch of absolute time it covers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/catalogue/filesystemsettings.h"
#include "player/src/settings/camerasettings.h"
#include "player/src/video/interval.h"
#include "player/src/video/streaminfo.h"
#include "player/src/video/timeconverter.h"

struct TextSourceInfo {
    StreamInfo stream;                                 // track title and stream index
    std::shared_ptr<TITLES::TitleSettings> settings;   // may be empty
    bool external = false;                             // a subtitle file beside the video
};

struct VideoChannelInfo {
    std::wstring channelId;
    std::wstring channelName;
    std::string filePath;  // UTF-8
    StreamInfo video;
    bool hasAudio = false;
    StreamInfo audio;
    std::vector<TextSourceInfo> subtitles;
    utils::TimeConverter converter;  // source: absolute intervals; time line: the file's own time
    filters::Interval span;          // absolute start and length, ms
    CameraSettings camera;
    int32_t timeZone = 0;  // seconds
    bool watermarked = false;
};
