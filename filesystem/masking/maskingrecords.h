#pragma once
// The in-memory masking record that every masking form reads and writes: per object id text a
// trajectory of boxes over time, with a filter and a comment.
#include <cstdint>
#include <map>
#include <string>

#include "filesystem/masking/maskingfilters.h"

// Position and size in units of the frame's size.
struct MaskingBox {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

inline bool operator==(const MaskingBox& a, const MaskingBox& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

struct MaskingTrajectory {
    // Milliseconds since 1970-01-01 UTC to box.
    std::map<uint64_t, MaskingBox> boxes;
    UnionMaskingAlgorithmFilter filter;
    std::string comment;
};

// Keyed by object id text, ordered by plain byte comparison.
using MaskingTrajectoryMap = std::map<std::string, MaskingTrajectory>;

// Absent id: a copy goes in. Present: the boxes are added, equal times replaced; the existing
// filter and comment stay.
void MergeTrajectory(MaskingTrajectoryMap& map, const std::string& id, const MaskingTrajectory& trajectory);
void MergeTrajectory(MaskingTrajectoryMap& map, const std::string& id, MaskingTrajectory&& trajectory);
