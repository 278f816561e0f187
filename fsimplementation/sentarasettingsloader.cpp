/*
 * Locates the settings for an exported source and loads them into the base class during
 * construction. A missing file or a standard exception while loading is logged, not thrown, so the
 * loader is still built and its callers get no failure result.
 */
#include "fsimplementation/sentarasettingsloader.h"

#include <filesystem>

#include <boost/archive/archive_exception.hpp>

#include "fsimplementation/pathnames.h"
#include "fsimplementation/sources_log.h"
#include "filesystem/catalogue/archivelayout.h"

namespace Storage {

std::string GetPathSettingFile(const std::string& sourcePath) {
    namespace fs = std::filesystem;
    try {
        // "/export/cam1/a.rec" gives "/export". A trailing slash counts as a level, so
        // "/export/cam1/" also gives "/export", but "/export/cam1" gives "/".
        const fs::path folder = fs::path(sourcePath).parent_path().parent_path();
        const std::string found = FindEntry(folder.string(), archivelayout::kSettingsFilePath);
        if (found.empty() || !fs::is_regular_file(found)) return {};
        return found;
    } catch (const fs::filesystem_error& e) {
        SourcesLog(SourcesLogLevel::Error, "Filesystem exception in GetPathSettingFile: %s; path = %s", e.what(),
                   e.path1().string().c_str());
    }
    return {};
}

SentaraSettingsLoader::SentaraSettingsLoader(const std::string& sourcePath) { Load(GetPathSettingFile(sourcePath)); }

void SentaraSettingsLoader::Load(const std::string& settingsFile) {
    if (settingsFile.empty()) {
        SourcesLog(SourcesLogLevel::Error, "Filesystem settings path is empty");
        return;
    }
    try {
        // The qualifier is needed: a plain Load call would recurse into this method.
        FileSystemSettings::Load(settingsFile);
        SourcesLog(SourcesLogLevel::Info, "[FS] File system settings loaded from: %s.", settingsFile.c_str());
    } catch (const boost::archive::archive_exception& e) {
        SourcesLog(SourcesLogLevel::Error, "Failed to load filesystem settings: %s", e.what());
    } catch (const std::exception& e) {
        SourcesLog(SourcesLogLevel::Error, "Exception while loading filesystem settings: %s", e.what());
    }
}

}  // namespace Storage
