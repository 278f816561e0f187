#pragma once
// The catalogue of one camera's record files on every volume, grouped by the hour they start in.
// Hours are announced cheaply at mount time; their entries are fetched through the loader the
// first time an operation needs them, and never again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "filesystem/catalogue/direntry.h"
#include "misc/time/tss.h"

namespace SentaraFileSystem {

// Orders calendar times by their fields (year first).
struct TssOrder {
    bool operator()(const TSS& a, const TSS& b) const;
};
using DateSet = std::set<TSS, TssOrder>;

class Dir {
public:
    // (hour, volumes of the hour, entries out, per-volume counts out) -> unused value.
    using Loader = std::function<uint64_t(int32_t hour, const std::set<uint8_t>& volumes, EntrySet& entries,
                                          VolumeCounts& counts)>;
    using EntryCallback = std::function<bool(DirEntry&)>;
    using DayCallback = std::function<void(DirEntry&)>;
    using HourCallback = std::function<void(uint64_t hour, HourInfo&)>;

    explicit Dir(bool checkIntersections = true) : checkIntersections(checkIntersections) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    void SetLoader(Loader newLoader);
    // Callers may hold it across several calls (the same thread may take it again).
    std::recursive_mutex& Lock() const { return lock; }

    bool AddEntry(const DirEntry& entry);
    bool AddEntryLogged(const DirEntry& entry, const std::string& logPrefix, const std::string& fileName);
    void RemoveEntry(const DirEntry& entry);
    bool RemoveEntryLogged(const DirEntry& entry, const std::string& logPrefix, const std::string& fileName);
    void AddVolume(int32_t hour, uint8_t volume, bool hasHidden);

    DirEntry GetFirstEntry(bool includeHidden);
    DirEntry GetLastEntry(bool includeHidden);
    DirEntry FindNearestEntry(uint64_t time, bool includeHidden);
    DirEntry FindEntryBefore(uint64_t time, bool includeHidden);
    DirEntry FindEntryFrom(uint64_t time, bool includeHidden);

    void ForEachEntryOfHour(int32_t hour, const EntryCallback& callback, bool includeHidden);
    void ForEachEntryInRange(uint64_t from, uint64_t to, const EntryCallback& callback, bool includeHidden);
    static void ForEachEntryOfDay(const std::shared_ptr<Dir>& dir, const TSS& day, bool includeHidden,
                                  const DayCallback& callback);
    void GetIntervalsOfDay(const TSS& day, std::queue<std::pair<TSS, TSS>>& out);
    void ForEachEntryOldestFirst(int32_t volume, const EntryCallback& callback);
    void ForEachEntryNewestFirst(const EntryCallback& callback);
    void ForEachHour(int32_t volume, const HourCallback& callback);
    DateSet GetDates(const TSS& from, bool includeHidden);

    // The empty entry: all zeros, reserved2 = -1.
    static DirEntry EmptyEntry() { return DirEntry{}; }

private:
    using Holder = std::unique_lock<std::recursive_mutex>;

    const EntrySet& Chosen(bool includeHidden) const { return includeHidden ? entries : visibleEntries; }
    void DayWalk(const TSS& day, bool includeHidden, const DayCallback& callback);
    void LoadHours(const std::set<int32_t>& asked, Holder& holder);
    // The local hour at the start of this UTC hour does not begin with it.
    static bool LocalHoursCutUtcHours(int32_t hour);
    void LoadHoursInRange(uint64_t from, uint64_t to, Holder& holder);
    void LoadHoursAround(int32_t hour, bool wantPrevious, bool wantNext, Holder& holder);

    Loader loader;
    mutable std::recursive_mutex lock;
    EntrySet entries;
    EntrySet visibleEntries;
    std::map<int32_t, HourInfo> hours;
    bool checkIntersections;
    // (hour, thread) of the loader calls in flight.
    std::set<std::pair<int32_t, std::thread::id>> loading;
};

// Local calendar time of ms since 1970 UTC.
TSS LocalTimeOf(uint64_t unixMs);
// ms since 1970 UTC of the local midnight that starts the day after `day`'s date.
uint64_t NextLocalMidnight(const TSS& day);
// ms since 1970 UTC of a local calendar time (0 when it cannot be converted).
uint64_t UnixMsOfLocal(const TSS& local);
// "%04d-%02d-%02dT%02d:%02d:%02d.%03d" of the local time of ms since 1970 UTC.
std::string LocalTimeText(uint64_t unixMs);

}  // namespace SentaraFileSystem
