#pragma once
// The engine's file readers, one per (client id, camera), made on first use, and the playback
// operations of the engine's reading interface that go to them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "filesystem/reading/filereader.h"

class IReaderEngine;

class ReaderRegistry {
public:
    explicit ReaderRegistry(IReaderEngine& engine);
    ~ReaderRegistry();
    ReaderRegistry(const ReaderRegistry&) = delete;
    ReaderRegistry& operator=(const ReaderRegistry&) = delete;

    // "%s\%d" of client id and camera.
    static std::string ReaderKey(const std::string& clientId, int32_t camera);
    // The part after the first "!" (trimmed), or the whole id when it holds "|", else empty.
    static std::string SubSlaveIdOf(const std::string& clientId);

    // Never empty unless the reader's construction throws.
    std::shared_ptr<FileReader> GetReader(const std::string& clientId, int32_t camera);

    // Interface slots 0-4, 11-14.
    int32_t Play(const std::string& clientId, int32_t camera, std::shared_ptr<IPlaySink> receiver, int32_t p1,
                 int32_t p2, uint64_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7);
    int32_t Stop(const std::string& clientId, int32_t camera);
    void SetReaderSpeed(const std::string& clientId, int32_t camera, double speed);
    int32_t PauseReader(const std::string& clientId, int32_t camera);
    int32_t ResumeReader(const std::string& clientId, int32_t camera);
    std::string FindRecordFile(const std::string& clientId, int32_t camera, std::string& timeText);
    void SetReaderToken(const std::string& clientId, int32_t ignored, int32_t camera, const std::string& token);
    void SetReaderIncludeHidden(const std::string& clientId, int32_t ignored, int32_t camera, int32_t flag);
    void SetReaderFrameMode(const std::string& clientId, int32_t ignored, int32_t camera, int32_t mode);

    std::deque<std::shared_ptr<FileReader>> ReadersOfCamera(int32_t camera);
    void CloseReadersOfFile(const std::string& path);
    // Removes every reader of a camera (all clients) and closes their files; for record deletion.
    std::vector<std::shared_ptr<FileReader>> RemoveReadersOfCamera(int32_t camera);
    // The close-reader command: closes the reader's file and erases it.
    int32_t CloseReader(const std::string& clientId, int32_t camera);
    std::size_t Count() const;
    void Reset();

    void SetAdaptivePlayer(bool value) { m_adaptivePlayer = value; }
    // The look-up line is written once per reader key per second with the count of calls in
    // between; false writes it on every call.
    void SetThrottleLookupLog(bool value) { m_throttleLookupLog = value; }

private:
    std::shared_ptr<FileReader> CreateReader(const std::string& clientId, int32_t camera, bool create);
    void LogLookup(const std::string& clientId, int32_t camera, const std::string& key, FileReader& reader);
    std::string LogPrefix() const;

    IReaderEngine& m_engine;
    mutable std::shared_mutex m_readersLock;
    std::map<std::string, std::shared_ptr<FileReader>> m_readers;
    std::atomic<bool> m_adaptivePlayer{true};
    std::atomic<bool> m_throttleLookupLog{true};
    struct LookupCount {
        int64_t second = 0;
        uint64_t calls = 0;
    };
    std::mutex m_lookupLogLock;
    std::map<std::string, LookupCount> m_lookupCounts;
};
