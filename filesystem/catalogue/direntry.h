#pragma once
// One record file of a camera's catalogue, and what the catalogue keeps per hour.
#include <cstdint>
#include <map>
#include <set>

namespace SentaraFileSystem {

inline constexpr uint64_t kMillisecondsPerHour = 3600000;

// No byte image of this record is ever stored, so it keeps its natural alignment; the disk forms
// are the hour index record and DirEntryIndexEx.
struct DirEntry {
    uint64_t start = 0;   // first frame, ms since 1970 UTC; 0: no entry
    uint64_t finish = 0;  // last frame, same unit
    int32_t fileNumber = 0;
    uint8_t volume = 0;
    bool isProtected = false;
    bool isHidden = false;
    uint64_t reserved1 = 0;  // the record file's size where a folder listing gave it
    int64_t reserved2 = -1;
    uint64_t hourTime = 0;  // start of the hour folder that holds the file, ms since 1970 UTC
    int32_t camera = 0;

    // Hours since 1970 UTC of the entry's start.
    int32_t Hour() const { return static_cast<int32_t>(start / kMillisecondsPerHour); }
    bool IsEmpty() const { return start == 0 && finish == 0; }
};

// Entries are one and the same when start and finish agree.
inline bool operator<(const DirEntry& a, const DirEntry& b) {
    return a.start < b.start || (a.start == b.start && a.finish < b.finish);
}

using EntrySet = std::set<DirEntry>;
using VolumeCounts = std::map<uint8_t, uint64_t>;

struct HourInfo {
    bool loaded = false;
    EntrySet protectedEntries;
    VolumeCounts hiddenCounts;  // per volume: hidden entries (1 = "some" when only announced)
    VolumeCounts volumeCounts;  // per volume: entries of the hour; the volumes that hold it
};

}  // namespace SentaraFileSystem
