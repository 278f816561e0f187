#pragma once
// The current record file of one camera as a reader sees it: the catalogue entry, its volume,
// number and hour folder, and the lookups that choose it by time or as the camera's last file.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/catalogue/direntry.h"
#include "filesystem/catalogue/volume.h"
#include "misc/time/tss.h"

class IReaderEngine;

class FileProcessor {
public:
    FileProcessor(int32_t camera, IReaderEngine* engine, std::vector<Volume> volumes);
    virtual ~FileProcessor() = default;
    FileProcessor(const FileProcessor&) = delete;
    FileProcessor& operator=(const FileProcessor&) = delete;

    virtual std::string GetName() const = 0;
    virtual bool IsOpen() = 0;
    virtual void Close();
    virtual void OnClose() {}

    // Start-up: the two class-wide values (nothing in reading consults them).
    static void LoadSettings();
    static int32_t IndexUpdateAttempts();
    static int32_t FileSizeTimeLimit();

    // 0 none, 1 found, 2 found with kind 3 and the time not after the entry's finish.
    int32_t FindFileForTime(const TSS& time, int32_t kind);
    int32_t SelectLastEntry();
    std::string GetProtectedFilePath(int32_t fileNumber);
    std::string GetRecordFilePath(int32_t fileNumber, const std::string& hourFolder);
    TSS GetFileTime(int32_t fileNumber, const std::string& hourFolder);
    std::string GetLogPrefix() const;

    int32_t Camera() const { return camera; }
    SentaraFileSystem::DirEntry CurrentEntry();
    std::string HourFolder();
    int32_t FileNumber();
    int32_t VolumeIndex();

    // Set by the engine from other threads while commands run.
    std::atomic<bool> includeHidden{true};
    std::atomic<bool> exactFrame{false};

protected:
    // Makes e current; hourFolder is set by the caller.
    void MakeCurrent(const SentaraFileSystem::DirEntry& e);
    // Existence test of an entry's file; the folder text that names it goes to `folder`.
    bool EntryFileExists(const SentaraFileSystem::DirEntry& e, std::string& folder);

    std::vector<Volume> volumes;
    mutable std::recursive_mutex lock;
    int32_t volumeIndex = -1;
    int32_t camera = 0;
    int32_t fileNumber = 0;
    std::string hourFolder;
    bool isProtected = false;
    TSS startTime{};
    IReaderEngine* engine = nullptr;
    SentaraFileSystem::DirEntry currentEntry{};
};
