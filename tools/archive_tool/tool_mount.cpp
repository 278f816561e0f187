/*
 * Gives a verb a ready engine or none at all. SOURCE is split at '|', its folders are checked, and
 * only then does Init run, without callbacks, so the state can be read right after it.
 */
#include "tool_mount.h"

#include <filesystem>
#include <iostream>
#include <vector>
#include <sstream>

#include "filesystem/catalogue/volume.h"
#include "filesystem/engine/filesystem.h"

std::shared_ptr<FileSystem> MountForTool(const std::string& source, int32_t writeLevel, bool noVideoSubfolder) {
    Volume::InitTempWritingDir();
    auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
    // Has to come before Init, so that the mount already runs at this level.
    if (writeLevel >= 0) engine->SetArchiveWriteLevel(writeLevel);
    FileSystem::DriveSet drives;
    std::vector<std::string> parts;
    std::stringstream stream(source);
    std::string part;
    while (std::getline(stream, part, '|'))
        if (!part.empty()) drives.insert(part), parts.push_back(part);
    if (!SourceExists("archive_tool", parts)) return nullptr;
    engine->Init(drives, nullptr, nullptr, noVideoSubfolder);
    if (engine->GetInitState() != FileSystem::Started) {
        std::cerr << "archive_tool: the archive in '" << source << "' did not mount (state " << engine->GetInitState()
                  << ")\n";
        return nullptr;
    }
    return engine;
}

bool SourceExists(std::string_view program, const std::vector<std::string>& parts) {
    if (parts.empty()) {
        std::cerr << program << ": SOURCE names no folder\n";
        return false;
    }
    for (const std::string& part : parts) {
        std::error_code error;
        // The error_code form makes a path that cannot be examined answer false instead of
        // throwing, so it ends in the message below.
        if (std::filesystem::is_directory(part, error)) continue;
        std::cerr << program << ": SOURCE '" << part << "' "
                  << (std::filesystem::exists(part, error) ? "is not a folder" : "does not exist") << "\n";
        return false;
    }
    return true;
}
