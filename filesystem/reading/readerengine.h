#pragma once
// What a file reader asks of the archive engine that owns it. The engine implements it (see
// enginebridge.h for the adapter over FileSystem); tests give a small fake.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/catalogue/dir.h"
#include "filesystem/catalogue/volume.h"

class FileRecorder;

class IReaderEngine {
public:
    virtual ~IReaderEngine() = default;
    // The engine's name, the first part of every log prefix ("Player").
    virtual std::string GetName() const = 0;
    // 4 is the player's own engine: answers are then not delivered to a sink.
    virtual int32_t Kind() const = 0;
    // The camera's catalogue, never created here.
    virtual std::shared_ptr<SentaraFileSystem::Dir> FindChannelDir(int32_t camera) = 0;
    // Record file path of an entry (normal folder), used in log lines.
    virtual std::string FileName(const SentaraFileSystem::DirEntry& entry, int32_t camera) const = 0;
    // Record file path of an entry on its volume, protected or not; empty when it cannot be built.
    virtual std::string EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& entry, bool isProtected,
                                      char letter) const = 0;
    // "CAM_FACECAPTURE" above the first face-capture camera, else "CAM".
    virtual std::string CameraObjectType(int32_t camera) const = 0;
    virtual std::vector<Volume> Volumes() const = 0;
    virtual std::size_t GetVolumesCount() const = 0;
    // The recorder of a camera that is being recorded by this engine, or none.
    virtual std::shared_ptr<FileRecorder> FindRecorder(int32_t camera) { return {}; }
};

// "VIDEO_ARCH", "BACKUP_ARCH", "GATE_ARCH", "EXT_STORAGE_ARCH"; empty for any other kind.
std::string ArchiveKindName(int32_t kind);
// The hour-folder text of a time: "dd-mm-yy HH" of its local time.
std::string FormatArchiveTime(uint64_t unixMs);
bool PathExists(const std::string& path);
