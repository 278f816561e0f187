#pragma once
// Hidden-records files, <volume>/INDEX_DATA/<hour key>.data: a container ("INDEX_DATA", version 0)
// of 21-byte DirEntryIndexEx records, one per hidden record file of the hour on that volume.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/catalogue/direntry.h"
#include "filesystem/index/fastindexfile.h"
#include "filesystem/index/indexrecords.h"
#include "filesystem/catalogue/archivelayout.h"

namespace SentaraFileSystem {

inline constexpr const char* kHiddenRecordsSignature = "INDEX_DATA";
inline constexpr uint64_t kHiddenRecordsVersion = 0;
inline constexpr const char* kHiddenRecordsFolder = archivelayout::kIndexDataFolder;

class HiddenRecords {
public:
    // The records of one file, in file order; empty when the file is missing or does not load.
    static std::vector<DirEntry> LoadHiddenEntries(const std::string& volumeRoot, const std::string& fileName);

    // Rewrites the files touched by the changed entries (grouped by volume, then by hour key).
    // volumeRoots[i] is the folder of volume i. False when a file could not be written, or
    // when its old content does not load (it is then left as it is, so no mark is lost).
    bool SaveHiddenEntries(const std::vector<std::string>& volumeRoots, const std::vector<DirEntry>& changed,
                           int32_t writeBufferMiB);

    // Test hook for byte-identical files.
    void SetClock(FastIndexFileBase::Clock clock) { m_clock = std::move(clock); }
    void SetMessageEvent(FastIndexFileBase::MessageEvent event) { m_messages = std::move(event); }

private:
    // Two rewrites of one file at once would lose one of the changes.
    std::mutex m_writeLock;
    FastIndexFileBase::Clock m_clock;
    FastIndexFileBase::MessageEvent m_messages;
};

using HiddenRecordsFile = FastIndexFile<serialize::DirEntryIndexEx>;

}  // namespace SentaraFileSystem
