#pragma once
// Turns the description a container file carries about itself into the file entries of its video
// source: one entry per camera record and video stream.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "player/src/video/videochannelinfo.h"

struct AVFormatContext;

namespace metadata {

struct AviCamData;

// Reads the track titles into `titles` and appends, to `entries`, copies of `entry` filled from the
// XML archive in the container's "comment". True when `entries` is not empty afterwards.
bool ReadFileMetadata(std::map<std::string, int32_t>& titles, const VideoChannelInfo& entry, AVFormatContext* context,
                      std::vector<VideoChannelInfo>& entries);

// Reads `text` (the XML archive, or its Base64 form) and appends its entries; a text that cannot
// be read is logged and adds nothing.
void ApplyAviFileData(const std::map<std::string, int32_t>& titles, const VideoChannelInfo& entry,
                      const std::string& text, std::vector<VideoChannelInfo>& entries);

// One camera record's entry while its subtitle sources are being added.
struct CameraRecordContext {
    const AviCamData& camera;
    const std::map<std::string, int32_t>& titles;
    VideoChannelInfo& entry;
};

// Adds the subtitle sources of the title stream `track`: the embedded track when the file has it,
// and the SubRip file beside the video when one exists.
void LoadTitleSettings(const CameraRecordContext& context, const std::string& track);

// The panomorph lens codes; lens setting k + 3 names entry k.
inline constexpr std::array<std::string_view, 7> kPanomorphLenses{"A0**V", "A1UST", "A8TRT", "B0QQV",
                                                                  "B4QQV", "B5SST", "B6SST"};

// 0 for no lens, 1 "Standart", 2 "AutoCalibrated", 3 to 9 for the known lens codes, else 0.
int32_t LensKind(const std::string& lens);

}  // namespace metadata
