/*
 * Answers time queries on one camera's records from two sets ordered by start, one of every known
 * entry and one of those not hidden, beside a map that tells which hours exist and whether their
 * entries were fetched. Lookups and walks choose hours from the map, pass them to LoadHours and
 * then search a set. LoadHours gives up its hold on the lock while the loader runs, so iterators
 * are looked up again after it. An hour has to be known through AddVolume or AddEntry before it
 * can be fetched.
 */
#include "filesystem/catalogue/dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <tuple>
#include <vector>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/index/hournames.h"

namespace SentaraFileSystem {

namespace {

// Only start and finish take part in the order of entries, so a key needs nothing else. Key(t, 0)
// sorts at or before every entry that starts at t, which makes it the lower edge for searches by
// time.
DirEntry Key(uint64_t start, uint64_t finish) {
    DirEntry key;
    key.start = start;
    key.finish = finish;
    return key;
}

int32_t HourOf(uint64_t ms) { return static_cast<int32_t>(ms / kMillisecondsPerHour); }

// The time fields keep their initial values, so all moments of one date give equal keys in a
// DateSet; TssOrder compares the time fields too.
TSS DateOnly(const TSS& time) {
    TSS date;
    date.year = time.year;
    date.month = time.month;
    date.day = time.day;
    return date;
}

std::string HourFolderText(uint64_t unixMs) {
    const TSS local = LocalTimeOf(unixMs);
    char text[32];
    std::snprintf(text, sizeof text, "%02u-%02u-%02d %02u", static_cast<unsigned>(local.day),
                  static_cast<unsigned>(local.month), local.year % 100, static_cast<unsigned>(local.hour));
    return text;
}

}  // namespace

bool TssOrder::operator()(const TSS& a, const TSS& b) const {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
}

TSS LocalTimeOf(uint64_t unixMs) {
    TSS local;
    CalendarTime::FromMilliseconds(local, unixMs + CalendarTime::kUnixEpochMs);
    return local;
}

// A time before 1970 gives 0 as well, since the unsigned subtraction would otherwise wrap to a
// huge value.
uint64_t UnixMsOfLocal(const TSS& local) {
    const uint64_t ms = CalendarTime::ToMilliseconds(local);
    return ms >= CalendarTime::kUnixEpochMs ? ms - CalendarTime::kUnixEpochMs : 0;
}

uint64_t NextLocalMidnight(const TSS& day) {
    // The next calendar date, not 24 hours later: days around a clock change last 23 or 25 hours.
    using namespace std::chrono;
    const year_month_day date{year{day.year}, month{day.month}, std::chrono::day{day.day}};
    const year_month_day next{sys_days{date} + days{1}};
    TSS midnight;
    midnight.year = static_cast<int16_t>(static_cast<int>(next.year()));
    midnight.month = static_cast<uint16_t>(static_cast<unsigned>(next.month()));
    midnight.day = static_cast<uint16_t>(static_cast<unsigned>(next.day()));
    return UnixMsOfLocal(midnight);
}

std::string LocalTimeText(uint64_t unixMs) {
    const TSS t = LocalTimeOf(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03u", t.year, static_cast<unsigned>(t.month),
                  static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                  static_cast<unsigned>(t.second), static_cast<unsigned>(t.millisecond & 0xFFFF));
    return text;
}

void Dir::SetLoader(Loader newLoader) {
    Holder holder(lock);
    loader = std::move(newLoader);
}

// --- changes ---

bool Dir::AddEntry(const DirEntry& entry) {
    Holder holder(lock);
    if (checkIntersections && !entries.empty()) {
        // Only an existing entry with the same start that lasts at least as long covers the new
        // one; those are the entries between (start, 0) and (start + 1, 0).
        for (auto it = entries.lower_bound(Key(entry.start, 0));
             it != entries.end() && it->start == entry.start; ++it) {
            // With an entry 1000-5000 in place, a new 1000-4000 is refused, while 1000-6000 is
            // added beside it. Entries that overlap but start at different times are not compared.
            if (it->finish >= entry.finish) {
                CatalogueLog(LogLevel::Warning,
                             "Dir::AddEntry for entry (%d %d %s - %s), found intersection on (%d %d %s - %s) in "
                             "entries list",
                             entry.volume, entry.fileNumber, LocalTimeText(entry.start).c_str(),
                             LocalTimeText(entry.finish).c_str(), it->volume, it->fileNumber,
                             LocalTimeText(it->start).c_str(), LocalTimeText(it->finish).c_str());
                return false;
            }
        }
    }
    // The insert comes before any change to the hour counts, so a refused entry leaves them as
    // they were. With checkIntersections off, this is where a second entry with equal start and
    // finish is stopped.
    const auto [where, inserted] = entries.insert(entry);
    if (!inserted) {
        CatalogueLog(LogLevel::Warning,
                     "Dir::AddEntry for entry (%d %d %s - %s), found duplicate on (%d %d %s - %s) in entries list",
                     entry.volume, entry.fileNumber, LocalTimeText(entry.start).c_str(),
                     LocalTimeText(entry.finish).c_str(), where->volume, where->fileNumber,
                     LocalTimeText(where->start).c_str(), LocalTimeText(where->finish).c_str());
        return false;
    }
    const int32_t hour = entry.Hour();
    auto found = hours.find(hour);
    if (found == hours.end()) {
        // A new hour keeps loaded = false, so the first lookup that needs it still asks the loader
        // for its other entries.
        HourInfo info;
        info.volumeCounts[entry.volume] = 1;
        info.hiddenCounts[entry.volume] = 0;
        found = hours.emplace(hour, std::move(info)).first;
    } else {
        ++found->second.volumeCounts[entry.volume];
    }
    if (entry.isProtected) found->second.protectedEntries.insert(entry);
    if (entry.isHidden)
        ++found->second.hiddenCounts[entry.volume];
    else
        visibleEntries.insert(entry);
    return true;
}

bool Dir::AddEntryLogged(const DirEntry& entry, const std::string& logPrefix, const std::string& fileName) {
    if (AddEntry(entry)) return true;
    CatalogueLog(LogLevel::Error, "%s[DIR] Failed to add new file to cash %s, start = %s finish = %s. Entry already exists.",
                 logPrefix.c_str(), fileName.c_str(), LocalTimeText(entry.start).c_str(),
                 LocalTimeText(entry.finish).c_str());
    return false;
}

// The sets match by start and finish alone, but the counts follow the volume and isHidden of the
// entry passed in. Pass the values it was added with, or the counts no longer agree with the sets.
void Dir::RemoveEntry(const DirEntry& entry) {
    Holder holder(lock);
    entries.erase(entry);
    visibleEntries.erase(entry);
    const auto found = hours.find(entry.Hour());
    if (found == hours.end()) return;
    HourInfo& info = found->second;
    info.protectedEntries.erase(entry);
    if (entry.isHidden) {
        const auto hidden = info.hiddenCounts.find(entry.volume);
        if (hidden != info.hiddenCounts.end() && --hidden->second == 0) info.hiddenCounts.erase(hidden);
    }
    const auto count = info.volumeCounts.find(entry.volume);
    if (count != info.volumeCounts.end()) {
        // A count that is already 0 would wrap and keep the hour forever: the volume goes instead.
        if (count->second == 0) {
            CatalogueLog(LogLevel::Error, "Dir::RemoveEntry error. itVolume->second = 0.");
            info.volumeCounts.erase(count);
        } else if (--count->second == 0) {
            info.volumeCounts.erase(count);
        }
    }
    // An hour stays only as long as some volume holds it; once erased, loads and walks that go by
    // the hour map pass it over.
    if (info.volumeCounts.empty()) {
        hours.erase(found);
        CatalogueLog(LogLevel::Info, "Dir::RemoveEntry remove hour: %s.", HourFolderText(entry.hourTime).c_str());
    }
}

bool Dir::RemoveEntryLogged(const DirEntry& entry, const std::string& logPrefix, const std::string& fileName) {
    CatalogueLog(LogLevel::Info, "%s[DIR] Removing file %s from cash", logPrefix.c_str(), fileName.c_str());
    RemoveEntry(entry);
    return true;
}

// Counts that exist stay untouched, so announcing the same volume twice changes nothing. The
// volume's 1 only stands for "some" until a count from the loader replaces it.
void Dir::AddVolume(int32_t hour, uint8_t volume, bool hasHidden) {
    Holder holder(lock);
    HourInfo& info = hours[hour];
    info.volumeCounts.try_emplace(volume, 1);
    if (hasHidden) info.hiddenCounts.try_emplace(volume, 1);
}

// --- loading ---

bool Dir::LocalHoursCutUtcHours(int32_t hour) {
    // Hours are named by the recorder: its offset, where the archive showed one of another zone.
    if (const auto offset = RecorderOffsetAt(static_cast<uint64_t>(hour) * kMillisecondsPerHour))
        return *offset % static_cast<int64_t>(kMillisecondsPerHour) != 0;
    const TSS local = LocalTimeOf(static_cast<uint64_t>(hour) * kMillisecondsPerHour);
    return !CalendarTime::IsEmpty(local) && (local.minute != 0 || local.second != 0);
}

void Dir::LoadHours(const std::set<int32_t>& asked, Holder& holder) {
    // Where local hours do not start on UTC hours (zones whose offset is not whole hours) an hour's
    // index holds the start of the next UTC hour too: the entries of a UTC hour lie in its own
    // index and in the one before.
    std::set<int32_t> wanted = asked;
    // At UTC+5:30 the local hour 10:00-11:00 is 04:30-05:30 UTC, so an entry that starts at 05:10
    // UTC lies in the index of hour 4, and loading hour 5 alone would miss it.
    for (const int32_t hour : asked)
        if (hour > 0 && hours.count(hour - 1) && LocalHoursCutUtcHours(hour)) wanted.insert(hour - 1);
    for (const int32_t hour : wanted) {
        auto found = hours.find(hour);
        if (found == hours.end() || found->second.loaded || !loader) continue;
        // A loader that calls back into this Dir must not fetch its own hour again. Other
        // threads may fetch the same hour meanwhile: the first merge wins.
        const auto loadingKey = std::make_pair(hour, std::this_thread::get_id());
        if (loading.count(loadingKey)) continue;
        // Volumes and loader are copied because AddVolume, RemoveEntry or SetLoader may change the
        // originals while the lock is released.
        std::set<uint8_t> volumes;
        for (const auto& [volume, count] : found->second.volumeCounts) volumes.insert(volume);
        EntrySet loaded;
        VolumeCounts counts;
        Loader call = loader;
        loading.insert(loadingKey);
        // This frees one level of the recursive lock. A thread that already holds it, through
        // Lock() or from inside a callback, keeps other threads out for the whole loader call.
        holder.unlock();
        try {
            call(hour, volumes, loaded, counts);
        } catch (...) {
            // The key must go even on failure, or this thread could not fetch the hour again. The
            // hour stays unloaded, so the next request tries once more.
            holder.lock();
            loading.erase(loadingKey);
            throw;
        }
        holder.lock();
        loading.erase(loadingKey);
        // While unlocked the hour may have gone or been loaded by another caller: look again.
        found = hours.find(hour);
        if (found == hours.end() || found->second.loaded) continue;
        for (const DirEntry& entry : loaded) {
            // An entry that AddEntry put in first wins over a loaded one with equal start and
            // finish, flags included. visibleEntries takes an entry only when entries did, so the
            // two sets stay in step.
            if (entries.insert(entry).second && !entry.isHidden) visibleEntries.insert(entry);
        }
        for (const auto& [volume, count] : counts) found->second.volumeCounts[volume] = count;
        // Set even when the loader gave no entries, so an empty hour is not fetched over and over.
        found->second.loaded = true;
    }
}

void Dir::LoadHoursInRange(uint64_t from, uint64_t to, Holder& holder) {
    if (hours.empty()) return;
    const int32_t fromHour = HourOf(from);
    const int32_t toHour = HourOf(to);
    auto first = fromHour == 0 ? hours.begin() : hours.lower_bound(fromHour);
    auto last = hours.end();
    // A to in hour 0 means no upper end. Otherwise the first known hour at or after to is taken in
    // as well: with hours 10, 12 and 15, a range from hour 11 to 13 loads 12 and 15.
    if (toHour != 0) {
        last = hours.lower_bound(toHour);
        if (last != hours.end()) ++last;
    }
    std::set<int32_t> wanted;
    for (auto it = first; it != hours.end() && it != last; ++it) wanted.insert(it->first);
    LoadHours(wanted, holder);
}

void Dir::LoadHoursAround(int32_t hour, bool wantPrevious, bool wantNext, Holder& holder) {
    if (hours.empty()) return;
    auto base = hours.begin();
    // Only a look both ways starts after h (it takes h as its previous hour); a one-way look starts at
    // h itself, or a search from a time inside h would miss h's own entries.
    if (hour > 0) base = (wantPrevious && wantNext) ? hours.upper_bound(hour) : hours.lower_bound(hour);
    // A time past the last hour falls back on the last one. With hours 10, 12, 15 and 20, a look
    // both ways at 12 starts from 15 and loads 12, 15 and 20.
    if (base == hours.end()) base = std::prev(hours.end());
    std::set<int32_t> wanted{base->first};
    if (wantPrevious && base != hours.begin()) wanted.insert(std::prev(base)->first);
    if (wantNext && std::next(base) != hours.end()) wanted.insert(std::next(base)->first);
    LoadHours(wanted, holder);
}

// --- lookups ---

DirEntry Dir::GetFirstEntry(bool includeHidden) {
    Holder holder(lock);
    if (!hours.empty()) LoadHours({hours.begin()->first}, holder);
    const EntrySet& set = Chosen(includeHidden);
    return set.empty() ? EmptyEntry() : *set.begin();
}

DirEntry Dir::GetLastEntry(bool includeHidden) {
    Holder holder(lock);
    if (!hours.empty()) LoadHours({hours.rbegin()->first}, holder);
    const EntrySet& set = Chosen(includeHidden);
    return set.empty() ? EmptyEntry() : *set.rbegin();
}

DirEntry Dir::FindNearestEntry(uint64_t time, bool includeHidden) {
    Holder holder(lock);
    LoadHoursAround(HourOf(time), true, true, holder);
    const EntrySet& set = Chosen(includeHidden);
    if (set.empty()) return EmptyEntry();
    const auto s = set.lower_bound(Key(time, 0));
    if (s == set.end()) return *set.rbegin();
    if (s == set.begin() || s->start == time) return *s;
    const auto p = std::prev(s);
    // An entry that still runs at time wins outright, and testing that first keeps time -
    // p->finish from wrapping. Otherwise the shorter gap wins: for time 5000, p ending at 4000 and
    // s starting at 7000, 1000 < 2000 picks p. Equal gaps pick s.
    if (p->finish >= time || time - p->finish < s->start - time) return *p;
    return *s;
}

DirEntry Dir::FindEntryBefore(uint64_t time, bool includeHidden) {
    Holder holder(lock);
    LoadHoursAround(HourOf(time), true, false, holder);
    const EntrySet& set = Chosen(includeHidden);
    // An entry that starts exactly at time sorts after Key(time, 0) as long as its finish is not
    // 0, so the result starts strictly before time. FindEntryFrom is the one that returns an entry
    // starting at time.
    const auto after = set.upper_bound(Key(time, 0));
    return after == set.begin() ? EmptyEntry() : *std::prev(after);
}

DirEntry Dir::FindEntryFrom(uint64_t time, bool includeHidden) {
    Holder holder(lock);
    LoadHoursAround(HourOf(time), false, true, holder);
    const EntrySet& set = Chosen(includeHidden);
    const auto from = set.lower_bound(Key(time, 0));
    return from == set.end() ? EmptyEntry() : *from;
}

// --- walks ---

void Dir::ForEachEntryOfHour(int32_t hour, const EntryCallback& callback, bool includeHidden) {
    Holder holder(lock);
    if (hours.count(hour)) LoadHours({hour}, holder);
    const EntrySet& set = Chosen(includeHidden);
    for (auto it = set.lower_bound(Key(static_cast<uint64_t>(hour) * kMillisecondsPerHour, 0)); it != set.end();) {
        if (it->Hour() > hour) break;
        const DirEntry key = *it;
        if (key.Hour() == hour && key.start != 0 && key.finish != 0) {
            // The callback gets a copy, so its edits do not reach the set, whose order hangs on
            // start and finish.
            DirEntry copy = key;
            if (!callback(copy)) break;
        }
        it = set.upper_bound(key);
    }
}

void Dir::ForEachEntryInRange(uint64_t from, uint64_t to, const EntryCallback& callback, bool includeHidden) {
    Holder holder(lock);
    // With to = 0 and a from above 0, the swap makes the range 0 to from. So to is still 0 below
    // only when both were 0, and then the walk covers all hours.
    if (from > to) std::swap(from, to);
    LoadHoursInRange(from, to, holder);
    const EntrySet& set = Chosen(includeHidden);
    if (set.empty()) return;
    auto first = set.begin();
    if (from != 0) {
        first = set.upper_bound(Key(from, 0));
        // The last entry before from is taken in when it still runs then: for from = 5000, an
        // entry 3000-6000 is visited first.
        if (first != set.begin() && std::prev(first)->finish >= from) --first;
    }
    // The callback may change the catalogue on this thread: walk by key, not by iterator.
    for (auto it = first; it != set.end();) {
        if (to != 0 && Key(to, 0) < *it) break;
        const DirEntry key = *it;
        DirEntry copy = key;
        if (!callback(copy)) break;
        it = set.upper_bound(key);
    }
}

void Dir::ForEachEntryOfDay(const std::shared_ptr<Dir>& dir, const TSS& day, bool includeHidden,
                            const DayCallback& callback) {
    dir->DayWalk(day, includeHidden, callback);
}

void Dir::DayWalk(const TSS& day, bool includeHidden, const DayCallback& callback) {
    const TSS date = DateOnly(day);
    // The range walk steps back to a record that runs across the first midnight; the start test in
    // the callback drops it, so a record counts for the day it starts in.
    const uint64_t from = UnixMsOfLocal(date);
    const uint64_t to = NextLocalMidnight(date);
    ForEachEntryInRange(
        from, to,
        [&](DirEntry& entry) {
            // An entry that starts at the next midnight belongs to the next day.
            if ((from == 0 || entry.start >= from) && entry.start < to) callback(entry);
            return true;
        },
        includeHidden);
}

// Hidden entries are included, and intervals are appended by rising start to whatever out holds.
// The finish is not cut at midnight, so the last interval may end on the next day.
void Dir::GetIntervalsOfDay(const TSS& day, std::queue<std::pair<TSS, TSS>>& out) {
    DayWalk(day, true, [&](DirEntry& entry) { out.emplace(LocalTimeOf(entry.start), LocalTimeOf(entry.finish)); });
}

void Dir::ForEachEntryOldestFirst(int32_t volume, const EntryCallback& callback) {
    Holder holder(lock);
    // Hour numbers are copied because loads and callbacks may add or remove hours during the walk;
    // each number is checked again before use.
    std::set<int32_t> order;
    for (const auto& [hour, info] : hours)
        if (volume == -1 || info.volumeCounts.count(static_cast<uint8_t>(volume))) order.insert(hour);
    for (const int32_t hour : order) {
        if (!hours.count(hour)) continue;
        LoadHours({hour}, holder);
        // The hour's entries are copied before the first callback, so the callback may remove them
        // from the catalogue. One removed by an earlier callback of the same hour is still
        // delivered.
        std::vector<DirEntry> ofHour;
        for (auto it = entries.lower_bound(Key(static_cast<uint64_t>(hour) * kMillisecondsPerHour, 0));
             it != entries.end() && it->Hour() <= hour; ++it) {
            if (it->Hour() < hour || it->start == 0 || it->finish == 0) continue;
            if (volume != -1 && it->volume != volume) continue;
            ofHour.push_back(*it);
        }
        for (DirEntry& entry : ofHour)
            if (!callback(entry)) return;
    }
}

void Dir::ForEachEntryNewestFirst(const EntryCallback& callback) {
    Holder holder(lock);
    std::vector<int32_t> order;
    for (auto it = hours.rbegin(); it != hours.rend(); ++it) order.push_back(it->first);
    for (const int32_t hour : order) {
        if (!hours.count(hour)) continue;
        LoadHours({hour}, holder);
        std::vector<DirEntry> ofHour;
        // The search starts at the first entry of the next hour and steps back, so ofHour fills
        // with the latest start first. For hour 10 the key is 11 * 3600000 = 39600000.
        auto it = entries.lower_bound(Key(static_cast<uint64_t>(hour + 1) * kMillisecondsPerHour, 0));
        while (it != entries.begin()) {
            --it;
            if (it->Hour() > hour) continue;
            if (it->Hour() < hour) break;
            if (it->start != 0 && it->finish != 0) ofHour.push_back(*it);
        }
        for (DirEntry& entry : ofHour)
            if (!callback(entry)) return;
    }
}

void Dir::ForEachHour(int32_t volume, const HourCallback& callback) {
    Holder holder(lock);
    // This loop runs on the live map, so the callback must not remove the hour it is given, for
    // example by removing its last entry. Nothing is loaded here: the counts of an hour not yet
    // fetched may be the placeholder 1.
    for (auto& [hour, info] : hours)
        if (volume == -1 || info.volumeCounts.count(static_cast<uint8_t>(volume)))
            callback(static_cast<uint64_t>(static_cast<uint32_t>(hour)), info);
}

DateSet Dir::GetDates(const TSS& from, bool includeHidden) {
    Holder holder(lock);
    DateSet dates;
    const uint64_t fromMs = CalendarTime::IsEmpty(from) ? 0 : UnixMsOfLocal(from);
    if (includeHidden) {
        // The hour list alone tells the dates, except for an hour that local midnight cuts (zones
        // whose offset is not whole hours): that hour is loaded to see which side holds records.
        // After each date the walk goes on at the local midnight that starts the next date.
        uint64_t cursor = fromMs;
        auto it = hours.lower_bound(HourOf(fromMs));
        while (it != hours.end()) {
            const int32_t hour = it->first;
            const uint64_t hourStart = static_cast<uint64_t>(hour) * kMillisecondsPerHour;
            const uint64_t hourEnd = hourStart + kMillisecondsPerHour;
            const uint64_t at = std::max(hourStart, cursor);
            const TSS date = DateOnly(LocalTimeOf(at));
            const uint64_t next = NextLocalMidnight(date);
            // NextLocalMidnight gives 0 when the time cannot be converted; without this stop the
            // walk would start over without end.
            if (next <= at) break;
            if (at == hourStart && next >= hourEnd) {
                dates.insert(date);
            } else {
                LoadHours({hour}, holder);
                // At UTC+5:30 local midnight is 18:30 UTC. For hour 18 with at = 18:00, only a
                // record that starts before 18:30 speaks for this date.
                const uint64_t until = std::min(next, hourEnd);
                const auto found = entries.lower_bound(Key(at, 0));
                if (found != entries.end() && found->start < until) dates.insert(date);
            }
            cursor = next;
            it = hours.lower_bound(HourOf(next));
        }
        return dates;
    }
    LoadHoursInRange(fromMs, hours.empty() ? 0 : static_cast<uint64_t>(hours.rbegin()->first) * kMillisecondsPerHour,
                     holder);
    auto it = visibleEntries.lower_bound(Key(fromMs, 0));
    while (it != visibleEntries.end()) {
        const TSS date = DateOnly(LocalTimeOf(it->start));
        // A date met twice means that the jump below did not move forward, for instance because
        // NextLocalMidnight gave 0; going on would loop forever.
        if (!dates.insert(date).second) {
            CatalogueLog(LogLevel::Error, "Dir::GetDates. Failed to iterate from %s. Archive is potentially broken. Check",
                         CalendarTime::ToString(date, true, false).c_str());
            break;
        }
        // One search per date is enough: the jump to the next midnight passes over the remaining
        // entries of the day.
        it = visibleEntries.lower_bound(Key(NextLocalMidnight(date), 0));
    }
    return dates;
}

}  // namespace SentaraFileSystem
