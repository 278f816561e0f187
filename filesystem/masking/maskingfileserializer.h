#pragma once
// A masking file on disk: written in the binary form, falling back to JSON and then to the
// message's parameter text when a form cannot be written; read by trying the three in order.
#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/masking/maskingrecords.h"

class ExportMaskingFileSerializer {
public:
    // Replaces the file atomically. False when no form could be written; the old file stays whole.
    static bool Serialize(const std::string& path, const MaskingTrajectoryMap& map);
    // A missing or unreadable file gives an empty map.
    static MaskingTrajectoryMap Deserialize(const std::string& path);
    static MaskingTrajectoryMap Deserialize(const std::vector<uint8_t>& bytes);

    // Largest masking file read (bytes).
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 30;
};
