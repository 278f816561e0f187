#include "tool_mount.h"

#include <iostream>
#include <sstream>

#include "filesystem/catalogue/volume.h"
#include "filesystem/engine/filesystem.h"

std::shared_ptr<FileSystem> MountForTool(const std::string& source, int32_t writeLevel, bool noVideoSubfolder) {
    Volume::InitTempWritingDir();
    auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
    if (writeLevel >= 0) engine->SetArchiveWriteLevel(writeLevel);
    FileSystem::DriveSet drives;
    std::stringstream stream(source);
    std::string part;
    while (std::getline(stream, part, '|'))
        if (!part.empty()) drives.insert(part);
    engine->Init(drives, nullptr, nullptr, noVideoSubfolder);
    if (engine->GetInitState() != FileSystem::Started) {
        std::cerr << "archive did not mount (state " << engine->GetInitState() << ")\n";
        return nullptr;
    }
    return engine;
}
