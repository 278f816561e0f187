#pragma once
// The names that make a folder an archive, shared by the archive engine, the sources above it and
// the native export. Compared without regard to case: "settings.xml" and "Settings.xml" are one file.
#include <array>

namespace archivelayout {

inline constexpr const char* kVideoFolder = "VIDEO";
inline constexpr const char* kIndexFolder = "INDEX";
inline constexpr const char* kIndexDataFolder = "INDEX_DATA";
inline constexpr const char* kArchiveSettingsFile = "settings.xml";
// The spelling the native export writes and the settings loader looks for.
inline constexpr const char* kSettingsFilePath = "Settings.xml";
inline constexpr const char* kVolumesMarker = ".volumes";
// Between the roots of a source text; the archive engine takes "," instead.
inline constexpr const char* kSourceSeparator = "|";
// A volume's own folders below its archive folder, made in this order.
inline constexpr std::array<const char*, 4> kVolumeFolders{"INDEX", "INDEX_DATA", "PROTECTED", "META"};

}  // namespace archivelayout
