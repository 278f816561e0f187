// Reader of the camera description a container file carries in its comment (XML archive or its
// Base64 form): any bytes add entries or are logged and add nothing; never a crash.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/src/video/meta/readfilemetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, int32_t> titles{{"v0", 0}, {"a0", 1}, {"t0", 2}};
    VideoChannelInfo entry;
    entry.filePath = "/nonexistent/clip.mkv";
    std::vector<VideoChannelInfo> entries;
    metadata::ApplyAviFileData(titles, entry, text, entries);
    return 0;
}
