#pragma once
// One entry of a record file's frames index.
#include <cstdint>
#include <vector>

struct FramesIndexEntry {
    int64_t time = 0;     // UTC milliseconds since 1970
    uint64_t offset = 0;  // absolute offset of the frame record's header
    bool key = false;     // a key frame ("PFrame" in messages)

    bool operator==(const FramesIndexEntry&) const = default;
};

using FramesIndex = std::vector<FramesIndexEntry>;
