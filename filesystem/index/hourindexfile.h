#pragma once
// Hour index files, INDEX/<ddmmyyHH>.idx: an int32 version, then fixed records up to the end of
// the file (no count). Version 43777 records are 25 bytes: uint32 begin s, uint32 end s, uint32
// file number, uint8 volume, uint32 begin ms part, uint32 end ms part, int32 camera. 43776 has
// an int16 camera (23 bytes); 43775 has no ms parts and an int16 camera (15 bytes).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/catalogue/direntry.h"

// One index entry in memory: the entry and the camera it belongs to.
struct ChannelDirEntry {
    SentaraFileSystem::DirEntry m_entry;
    int32_t m_channel = 0;
};

namespace SentaraFileSystem {

inline constexpr int32_t kIndexVersion43775 = 43775;  // 0xAAFF
inline constexpr int32_t kIndexVersion43776 = 43776;  // 0xAB00
inline constexpr int32_t kIndexVersion43777 = 43777;  // 0xAB01, the one written
// An hour holds at most a few thousand records; a file far beyond that is not an hour index.
inline constexpr std::size_t kMaxHourIndexSize = 64u << 20;

class HourIndexFile {
public:
    // (camera, code, text) of a failure the owner should see.
    using ErrorReport = std::function<void(int32_t camera, uint32_t code, const std::string& text)>;

    explicit HourIndexFile(std::string logPrefix = {}) : m_logPrefix(std::move(logPrefix)) {}

    // Versions below this one are refused silently (43776 once the engine has started).
    void SetWantedVersion(int32_t version) { m_indexVersion = version; }
    void SetErrorReport(ErrorReport report) { m_errorReport = std::move(report); }

    // Appends the entries of the file at indexPath to `entries`; true when the whole file was
    // read. With a volume path and a hidden-records name, marks the hidden entries.
    bool LoadIndex(const std::string& volumePath, const std::string& indexPath, const std::string& hiddenName,
                   std::vector<ChannelDirEntry>& entries);
    // Writes the list as a version-43777 file, replacing the old one atomically.
    bool SaveIndex(const std::string& indexPath, const std::vector<ChannelDirEntry>& entries);

    // The byte image SaveIndex writes.
    static std::vector<uint8_t> Encode(const std::vector<ChannelDirEntry>& entries);
    // Parses a whole file image (the hour start of every entry given); throws the read errors.
    // Returns false (nothing thrown) for a version below `wantedVersion` or a short version field.
    static bool Decode(const uint8_t* data, std::size_t size, int32_t wantedVersion, uint64_t hourStart,
                       const std::string& indexPath, std::vector<ChannelDirEntry>& entries);

    const std::string& LastError() const { return m_lastError; }

private:
    void Report(const std::string& logLine, const std::string& reportText);

    std::string m_logPrefix;
    int32_t m_indexVersion = kIndexVersion43775;
    ErrorReport m_errorReport;
    std::recursive_timed_mutex m_indexFileLock;
    std::string m_lastError;
};

}  // namespace SentaraFileSystem
