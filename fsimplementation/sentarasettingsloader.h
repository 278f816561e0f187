#pragma once
// The channel settings stored beside exported files ("Settings.xml", JSON inside), found from a
// file or folder source's path and loaded once. Shared by a source and every reader it makes.
#include <string>

#include "filesystem/catalogue/filesystemsettings.h"

namespace Storage {

// The settings file of a file or folder source: the path's parent's parent joined with
// "Settings.xml"; empty when there is none.
std::string GetPathSettingFile(const std::string& sourcePath);

class SentaraSettingsLoader : public FileSystemSettings {
public:
    explicit SentaraSettingsLoader(const std::string& sourcePath);
    void Load(const std::string& settingsFile);
};

}  // namespace Storage
