#pragma once
// The part of a trajectory within a time window, with boxes interpolated at the window's ends.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "filesystem/masking/maskingrecords.h"

using MaskingBoxes = std::map<uint64_t, MaskingBox>;

// [from, to], both ends included; callers pass from <= to.
std::optional<MaskingTrajectory> CutTrajectory(const MaskingTrajectory& trajectory, uint64_t from, uint64_t to);
std::optional<std::pair<uint64_t, MaskingBox>> BoxAtTime(const MaskingBoxes& boxes, uint64_t t);
MaskingBox InterpolateBox(uint64_t t, const std::pair<uint64_t, MaskingBox>& first,
                          const std::pair<uint64_t, MaskingBox>& second);
