#pragma once
// The plain records of audio playback: a PCM layout, a buffer of interleaved samples, a stretch
// of a file to play, and how played output maps onto playback time.
#include <cstdint>
#include <string>
#include <vector>

#include "player/src/video/streaminfo.h"

namespace audio {

struct AudioFormat {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bytesPerSample = 0;  // 1, 2 or 4
    bool isSigned = true;

    bool operator==(const AudioFormat&) const = default;
    int32_t BytesPerFrame() const { return channels * bytesPerSample; }
};

struct PcmBuffer {
    AudioFormat format;
    std::vector<uint8_t> data;
    int32_t offset = 0;  // bytes before it are written to the output
    int32_t size = 0;    // bytes filled

    int32_t Unread() const { return size - offset; }
    void Clear() {
        offset = 0;
        size = 0;
    }
    // Room for `bytes` more at the end; gives where they go.
    uint8_t* Grow(int32_t bytes) {
        if (data.size() < static_cast<std::size_t>(size) + static_cast<std::size_t>(bytes))
            data.resize((static_cast<std::size_t>(size) + static_cast<std::size_t>(bytes)) * 3 / 2);
        uint8_t* at = data.data() + size;
        size += bytes;
        return at;
    }
};

struct PlayRequest {
    std::string filePath;
    StreamInfo stream;
    int64_t start = 0;   // ms of the file's own time
    int64_t length = 0;  // ms

    bool operator==(const PlayRequest&) const = default;
};

// Audio times are ms of played output from the start of playing; media times ms of playback time
// from the first request.
struct TimeMapEntry {
    int64_t audioStart = 0;
    int64_t audioLength = 0;
    int64_t mediaStart = 0;
    int64_t mediaLength = 0;
};

}  // namespace audio
