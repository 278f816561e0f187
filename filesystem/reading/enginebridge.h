/*
 * Lets file readers work against IReaderEngine while a FileSystem does the work. Calls go straight
 * through to the engine, and the bridge keeps no volumes or recorders of its own.
 */
#pragma once
// The archive engine seen through the narrow interface its file readers use.
#include <memory>

#include "filesystem/reading/readerengine.h"

class FileSystem;

class EngineReaderBridge : public IReaderEngine {
public:
    // The engine must outlive the bridge.
    explicit EngineReaderBridge(FileSystem& engine);

    std::string GetName() const override;
    int32_t Kind() const override;
    std::shared_ptr<SentaraFileSystem::Dir> FindChannelDir(int32_t camera) override;
    std::string FileName(const SentaraFileSystem::DirEntry& entry, int32_t camera) const override;
    std::string EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& entry, bool isProtected,
                              char letter) const override;
    std::string CameraObjectType(int32_t camera) const override;
    // Builds a new list on each call, so a list taken earlier does not follow later changes.
    std::vector<Volume> Volumes() const override;
    std::size_t GetVolumesCount() const override;
    std::shared_ptr<FileRecorder> FindRecorder(int32_t camera) override;

private:
    FileSystem& m_engine;
};
