#pragma once
// Shared pieces of the engine tests: a private settings store, a private folder, the archive
// writer, and helpers that read files and the settings store without the engine.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_writer/archive_layout.h"
#include "filesystem/engine/filesystem.h"
#include "misc/files/properties.h"
#include "scoped_tz.h"
#include "temp_folder.h"
#include "temp_registry.h"

namespace engine_test {

inline constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
inline constexpr const char* kFileSystemKey = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem";

class TempFolder : public ::TempFolder {
public:
    TempFolder() : ::TempFolder("halvik-engine") {}
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Numbers in the properties layer's own form, as the engine reads them.
inline void SetNumber(const char* key, const char* name, int32_t value) {
    properties::ReadWriteConfig(key).SetInt(name, value);
}

inline int32_t GetNumber(const char* key, const char* name, int32_t fallback) {
    return properties::ReadOnlyConfig(key).GetInt(name, fallback);
}

// Base: private settings store, Europe/Berlin, a private folder.
class EngineTest : public ::testing::Test {
protected:
    TempRegistry registry;
    ScopedTz tz{"Europe/Berlin"};
    TempFolder folder;

    archive_writer::ArchiveOptions Options(int volumes, int cameras, int hours) const {
        archive_writer::ArchiveOptions o;
        o.out = folder.Path() + "/archive";
        o.tz = "Europe/Berlin";
        o.volumes = volumes;
        o.cameras = cameras;
        o.hours = hours;
        o.fps = 1;
        o.fileSeconds = 900;
        o.frameBytes = 64;
        return o;
    }
    std::string Write(const archive_writer::ArchiveOptions& o) {
        const archive_writer::ArchiveResult result = archive_writer::WriteArchive(o);
        EXPECT_TRUE(result.error.empty()) << result.error;
        last = result;
        return o.out;
    }
    FileSystem::DriveSet Drives(const archive_writer::ArchiveOptions& o) const {
        FileSystem::DriveSet drives;
        for (const std::string& root : last.volumeRoots) drives.insert(root.empty() ? o.out : o.out + "/" + root);
        return drives;
    }
    archive_writer::ArchiveResult last;
};

}  // namespace engine_test
