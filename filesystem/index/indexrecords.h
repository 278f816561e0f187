#pragma once
// Fixed-size records of the fast index and of the hidden-records files, with their byte images.
#include <cstddef>
#include <cstdint>

#include "filesystem/index/le_bytes.h"

namespace SentaraFileSystem {

// One (camera, hour) pair that has records on a volume.
struct HourEntry {
    static constexpr std::size_t kSize = 9;
    static constexpr uint8_t kHiddenFlag = 0x01;

    uint8_t flags = 0;      // bit 0: the camera has hidden records in that hour
    int32_t camera = 0;
    int32_t epochHour = 0;  // Unix ms / 3,600,000

    bool HasHidden() const { return (flags & kHiddenFlag) != 0; }
    void Encode(uint8_t* at) const {
        at[0] = flags;
        bytes::Put<int32_t>(at + 1, camera);
        bytes::Put<int32_t>(at + 5, epochHour);
    }
    static HourEntry Decode(const uint8_t* at) {
        HourEntry entry;
        entry.flags = static_cast<uint8_t>(at[0] & kHiddenFlag);  // other bits are ignored
        entry.camera = bytes::Get<int32_t>(at + 1);
        entry.epochHour = bytes::Get<int32_t>(at + 5);
        return entry;
    }
};

namespace serialize {

// One hidden mark of a record file.
struct DirEntryIndexEx {
    static constexpr std::size_t kSize = 21;
    static constexpr uint8_t kHiddenFlag = 0x01;

    int32_t camera = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint8_t flags = 0;  // bit 0: hidden

    void Encode(uint8_t* at) const {
        bytes::Put<int32_t>(at, camera);
        bytes::Put<uint64_t>(at + 4, begin);
        bytes::Put<uint64_t>(at + 12, end);
        at[20] = flags;
    }
    static DirEntryIndexEx Decode(const uint8_t* at) {
        DirEntryIndexEx record;
        record.camera = bytes::Get<int32_t>(at);
        record.begin = bytes::Get<uint64_t>(at + 4);
        record.end = bytes::Get<uint64_t>(at + 12);
        record.flags = at[20];
        return record;
    }
};

}  // namespace serialize
}  // namespace SentaraFileSystem
