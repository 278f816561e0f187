/*
 * Passes a file reader's questions about its archive on to the FileSystem engine, so the reader
 * code need not see the engine itself. Volumes() reshapes the answer on the way, into a list that
 * can be indexed by volume number. Three free helpers for kind names, hour folder names and path
 * tests stand beside the bridge and keep no state.
 */
#include "filesystem/reading/enginebridge.h"

#include <filesystem>

#include "filesystem/engine/filesystem.h"
#include "filesystem/index/hournames.h"

// A kind outside 0 to 3 gives an empty string; a reader without an engine passes 4 and so gets
// that.
std::string ArchiveKindName(int32_t kind) {
    switch (kind) {
    case 0: return "VIDEO_ARCH";
    case 1: return "BACKUP_ARCH";
    case 2: return "GATE_ARCH";
    case 3: return "EXT_STORAGE_ARCH";
    default: return {};
    }
}

std::string FormatArchiveTime(uint64_t unixMs) {
    const std::string key = SentaraFileSystem::HourKeyOfUnixMs(unixMs);
    if (key.size() < 8) return {};
    return SentaraFileSystem::HourFolderName(key);
}

bool PathExists(const std::string& path) {
    // With the error_code overload a lookup that fails counts as "does not exist" instead of
    // throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

EngineReaderBridge::EngineReaderBridge(FileSystem& engine) : m_engine(engine) {}

std::string EngineReaderBridge::GetName() const { return m_engine.GetName(); }
int32_t EngineReaderBridge::Kind() const { return m_engine.Kind(); }

std::shared_ptr<SentaraFileSystem::Dir> EngineReaderBridge::FindChannelDir(int32_t camera) {
    return m_engine.GetChannelDir(camera, false);
}

std::string EngineReaderBridge::FileName(const SentaraFileSystem::DirEntry& entry, int32_t camera) const {
    return m_engine.FileName(entry, camera);
}

std::string EngineReaderBridge::EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& entry,
                                              bool isProtected, char letter) const {
    return m_engine.EntryFileName(camera, entry, isProtected, letter);
}

std::string EngineReaderBridge::CameraObjectType(int32_t camera) const { return m_engine.CameraObjectType(camera); }

std::vector<Volume> EngineReaderBridge::Volumes() const {
    std::vector<Volume> volumes;
    // The engine keeps volumes in mount order; the paths carry the archive folder already.
    for (const auto& [index, path] : m_engine.GetVolumePaths()) {
        while (volumes.size() < index) volumes.emplace_back(true, std::string(), true);
        // Gaps are filled with blank volumes so that position equals index: volumes 0 and 2 give
        // three elements, with a blank one at 1.
        volumes.emplace_back(true, path, true);
    }
    return volumes;
}

std::size_t EngineReaderBridge::GetVolumesCount() const { return m_engine.GetVolumesCount(); }

std::shared_ptr<FileRecorder> EngineReaderBridge::FindRecorder(int32_t camera) { return m_engine.FindRecorder(camera); }
