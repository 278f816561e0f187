// Index loading of the volumes, camera directories with their detail index, and the parse of
// hour folders. Below the maintenance level nothing here writes: unusable hour indexes and hour
// folders without one are parsed into memory, and frame-derived record times stay in memory.
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/engine/foreachvolume.h"
#include "filesystem/index/hiddenrecords.h"
#include "client/videofrm.h"
#include "filesystem/records/dynamicframesreader.h"
#include "log/halviklogger.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_times.h"
#include "platform/files/folder_listing.h"
#include "platform/text/local_time.h"

using SentaraFileSystem::DirEntry;
using SentaraFileSystem::HourEntry;

// Shared by the per-volume callbacks of one LoadIndexes run. The mutex guards both results and
// total. LoadIndexes enters each mounted volume as false beforehand, so a volume that reports
// nothing still appears in the answer.
struct FileSystem::VolumeLoadContext {
    std::mutex mutex;
    VolumeLoadResults results;
    uint64_t total = 0;
};

// Carries one camera and one hour through the per-volume callbacks. The entries and counts
// pointers belong to the caller of LoadDetailIndex and are borrowed for the length of that call;
// the mutex guards what they point to as well as total.
struct FileSystem::DetailLoadContext {
    std::string hourKey;
    std::mutex mutex;
    int32_t camera = 0;
    SentaraFileSystem::EntrySet* entries = nullptr;
    SentaraFileSystem::VolumeCounts* counts = nullptr;
    uint64_t total = 0;
};

using Halvik_FS::ForEachVolume;
using Halvik_FS::JoinPaths;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool ContainsText(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Names come in listing order, so callers that need them sorted must do it themselves;
// LoadVolumeIndexes puts them in a set. The listing's own result is not looked at, so a volume
// that can't be listed looks like one without hour folders.
std::vector<std::string> FileSystem::HourFolderNames(const std::string& volumePath) const {
    std::vector<std::string> names;
    std::vector<linuxhost::FolderEntry> entries;
    linuxhost::ListFolder(volumePath, entries);
    for (const auto& entry : entries)
        if (entry.isFolder && SentaraFileSystem::IsHourFolderName(entry.name)) names.push_back(entry.name);
    return names;
}

// Without create, an unknown camera gives an empty pointer; with create, the Dir is made and
// registered under the cameras lock, so two threads asking for the same camera get the same
// object. A new Dir holds no hours yet: the loading roads fill it, or its loader does on demand.
std::shared_ptr<SentaraFileSystem::Dir> FileSystem::GetChannelDir(int32_t camera, bool create) {
    std::lock_guard lock(m_camerasLock);
    auto found = m_cameraDirs.find(camera);
    if (found != m_cameraDirs.end()) return found->second;
    if (!create) return {};
    const std::map<uint8_t, std::string> volumes = GetVolumePaths();
    auto dir = std::make_shared<SentaraFileSystem::Dir>(m_clientName != "FS");
    // The volume paths are copied into the loader when the Dir is made, so a volume mounted later
    // stays unknown to it until ClearCameraDirs drops the Dir and a new one is created. The engine
    // itself is captured as a bare pointer, so a Dir kept by a caller must not load hours after
    // the engine is gone.
    dir->SetLoader([this, volumes, camera](int32_t hour, const std::set<uint8_t>& wanted,
                                           SentaraFileSystem::EntrySet& entries, SentaraFileSystem::VolumeCounts& counts) {
        // A wanted volume without a known path is left out silently, so the detail load then runs
        // on fewer volumes than were asked for.
        std::map<uint8_t, std::string> chosen;
        for (const uint8_t volume : wanted) {
            auto it = volumes.find(volume);
            if (it != volumes.end()) chosen.insert(*it);
        }
        return LoadDetailIndex(camera, hour, chosen, entries, counts);
    });
    m_cameraDirs.emplace(camera, dir);
    return dir;
}

// Camera numbers from m_faceCaptureFirstCamera upwards have Dirs but are not reported: with the
// default of 50000, camera 49999 is listed and 50000 is not.
std::vector<int32_t> FileSystem::ListCameras() const {
    std::lock_guard lock(m_camerasLock);
    std::vector<int32_t> cameras;
    for (const auto& [camera, dir] : m_cameraDirs)
        if (camera < m_faceCaptureFirstCamera) cameras.push_back(camera);
    return cameras;
}

// Reads into a local list and appends to out only after a full success, so a false return leaves
// the caller's rows as they were. Callers set the volume number on the rows themselves, as nothing
// here does.
bool FileSystem::ReadHourIndex(const std::string& volumePath, const std::string& hourKey,
                               std::vector<ChannelDirEntry>& out) {
    SentaraFileSystem::HourIndexFile file(m_logPrefix);
    file.SetWantedVersion(m_indexVersion);
    file.SetErrorReport([this](int32_t camera, uint32_t code, const std::string& text) { m_errorReport(camera, text, code); });
    std::vector<ChannelDirEntry> entries;
    bool ok;
    {
        // ParseFolder holds the same lock while it saves an index, so within this process a read
        // does not meet a half-written file. It is released before LearnRecorderHour, which may
        // open a record file and take a while.
        std::lock_guard lock(m_indexLoadLock);
        ok = file.LoadIndex(volumePath, volumePath + "/INDEX/" + hourKey + ".idx", hourKey + ".data", entries);
    }
    // A partly read index gives nothing: the hour is parsed instead, so no record file is seen
    // twice and none is taken for a duplicate.
    if (ok) {
        // Must run before the rows are copied out, because it may rewrite their hourTime.
        LearnRecorderHour(volumePath, hourKey, entries);
        out.insert(out.end(), entries.begin(), entries.end());
    }
    return ok;
}

namespace {

// Time zone offsets in use today are whole multiples of 15 minutes, so a measured difference can
// be snapped to this grid.
constexpr int64_t kQuarterHourMs = 900000;

// Rounds to the nearest step and mirrors negative values, since integer division cuts towards
// zero. 7200350 ms gives (7200350 + 450000) / 900000 = 8 steps, so 7200000, exactly two hours;
// -3599000 gives -4 steps, so -3600000.
int64_t RoundToQuarterHour(int64_t ms) {
    const int64_t half = kQuarterHourMs / 2;
    return (ms >= 0 ? (ms + half) / kQuarterHourMs : -((-ms + half) / kQuarterHourMs)) * kQuarterHourMs;
}

// Rounds upwards on both sides of zero: 100000 becomes 900000, while -1000000 becomes -900000,
// because cutting towards zero already rounds a negative number up.
int64_t CeilToQuarterHour(int64_t ms) {
    return ms >= 0 ? (ms + kQuarterHourMs - 1) / kQuarterHourMs * kQuarterHourMs
                   : -(-ms / kQuarterHourMs) * kQuarterHourMs;
}

}  // namespace

// Works out the UTC start of an hour folder named in another zone's wall time. It takes the
// earliest row, measures the recorder's offset from that file's first frame, and otherwise
// estimates it from the row times. It returns without changing anything when the rows are empty,
// the key can't be read, this machine's zone already fits, or no offset is plausible.
void FileSystem::LearnRecorderHour(const std::string& volumePath, const std::string& hourKey,
                                   std::vector<ChannelDirEntry>& rows) {
    if (rows.empty()) return;
    const auto civil = SentaraFileSystem::CivilMsOfKey(hourKey);
    if (!civil) return;
    const ChannelDirEntry* first = &rows.front();
    // The rows are not assumed to be sorted, so the earliest start is searched for.
    for (const ChannelDirEntry& row : rows)
        if (row.m_entry.start < first->m_entry.start) first = &row;
    // Signed from here on, because offsets west of UTC are negative and the differences below may
    // be too.
    const int64_t firstStart = static_cast<int64_t>(first->m_entry.start);
    // This machine's zone names the hour as the recorder did: nothing to learn. Near hours already
    // learnt, each hour is learnt from its own file (the guess may be a clock change away).
    if (!SentaraFileSystem::RecorderOffsetAt(first->m_entry.start) &&
        SentaraFileSystem::HourKeyOfUnixMs(first->m_entry.start) == hourKey.substr(0, 8))
        return;
    // The recorder's offset: the first frame's wall clock against its UTC time (the reader takes
    // the row's time as its hint).
    auto fits = [&](int64_t offset) { return firstStart + offset >= *civil && firstStart + offset < *civil + 3600000; };
    std::optional<int64_t> offset;
    std::string path;
    {
        // The caller gives a path and no volume number, so the volume is found by comparing mount
        // paths. No match leaves path empty, and the row times decide. The lock ends before the
        // file is opened, so slow disk access does not block users of the volume list.
        std::lock_guard lock(m_volumesLock);
        for (const auto& volume : m_volumes)
            if (volume.MakePath() == volumePath)
                path = volume.GetRecordFileName(first->m_channel, first->m_entry.fileNumber,
                                                SentaraFileSystem::HourFolderName(hourKey), '_');
    }
    if (!path.empty()) {
        try {
            DynamicFramesReader reader(0);
            reader.SetTimeHint(firstStart);
            if (reader.Open(path, -1) && reader.GetFrameCount() > 0) {
                const TSS local = reader.TimeOfIndex(0);
                const int64_t utc = reader.UtcTimeOfIndex(0);
                // The first frame's wall clock is turned into milliseconds as if it were UTC, so
                // subtracting the true UTC time leaves the recorder's offset. A wall time of 10:05
                // against 07:05 UTC gives 3 hours.
                const int64_t wall =
                    linuxhost::CivilToSeconds(linuxhost::CivilTime{local.year, local.month, local.day, local.hour,
                                                                   local.minute, local.second}) *
                        1000 +
                    (local.millisecond & 0xFFFF);
                // The fit test refuses an offset that would put the first record outside the named
                // hour. For a folder named 10:00 and a start at 07:05 UTC, 3 hours gives 10:05 and
                // passes; 2 hours gives 09:05 and is dropped.
                if (utc > 0 && fits(RoundToQuarterHour(wall - utc))) offset = RoundToQuarterHour(wall - utc);
            }
        } catch (const std::exception&) {
            // The rows alone decide below.
        }
    }
    // Without a readable first frame: the hour's first file is taken to start in its first quarter.
    if (!offset && fits(CeilToQuarterHour(*civil - firstStart))) offset = CeilToQuarterHour(*civil - firstStart);
    if (!offset) return;
    const int64_t hourStart = *civil - *offset;
    // Checked while still signed: a start before 1970 would turn into a huge number in the
    // unsigned casts below.
    if (hourStart <= 0) return;
    SentaraFileSystem::NoteRecorderHour(hourKey, static_cast<uint64_t>(hourStart));
    // The hour repeated when the recorder's clocks went back holds a second pass an hour later.
    for (const ChannelDirEntry& row : rows)
        if (static_cast<int64_t>(row.m_entry.start) >= hourStart + 3600000) {
            // The same key is noted a second time, now with the later start, and one row of the
            // second pass is enough to prove it. Rows of a plain hour all start before hourStart +
            // 3600000 and do not get here.
            SentaraFileSystem::NoteRecorderHour(hourKey, static_cast<uint64_t>(hourStart + 3600000));
            break;
        }
    HALVIK_LOG_INFO("%s[INDEX] hour '%s' was recorded at UTC%+lld min: its names are read with that offset.",
                    m_logPrefix.c_str(), hourKey.c_str(), static_cast<long long>(*offset / 60000));
    // All rows receive the start of the first pass, including those recorded in a repeated hour.
    for (ChannelDirEntry& row : rows) row.m_entry.hourTime = static_cast<uint64_t>(hourStart);
}

// Rebuilds the catalogue from nothing. The Dirs are dropped first, which also discards loaders
// holding an older set of volume paths. Each volume is then loaded by the fast or the index road,
// and the channel settings are pruned to the cameras found. With no volumes it stops after the
// clearing and leaves the settings alone.
FileSystem::VolumeLoadResults FileSystem::LoadIndexes() {
    ClearCameraDirs();
    const std::map<uint8_t, std::string> volumes = GetVolumePaths();
    VolumeLoadContext context;
    if (volumes.empty()) return {};
    const auto start = Clock::now();
    for (const auto& [index, path] : volumes) context.results[index] = false;
    const std::string joined = JoinPaths(volumes);
    LogBoth((boost::format("%1%[INDEX] Loading indexes from '%2%.'") % m_logPrefix % joined).str());
    ForEachVolume(volumes, [&](uint8_t index, const std::string& path) { LoadVolumeIndexes(context, index, path); });
    // With the fast index off, each volume went through the index road, which puts the file
    // entries themselves into the Dirs. The hours are therefore marked as loaded and need no
    // detail index. With the fast index on, the Dirs may know just the hours, so nothing is marked
    // here.
    if (m_useFastIndex == 0) {
        std::lock_guard lock(m_camerasLock);
        for (auto& [camera, dir] : m_cameraDirs)
            dir->ForEachHour(-1, [](uint64_t, SentaraFileSystem::HourInfo& info) { info.loaded = true; });
    }
    LogBoth((boost::format("%1%[INDEX] Total index loading time: %2% ms. Total indexes %3% from volumes: '%4%'.") %
             m_logPrefix % MsSince(start) % context.total % joined)
                .str());
    const std::vector<int32_t> cameras = ListCameras();
    // An empty camera list may just mean that nothing could be read, and pruning by it would throw
    // away the settings of every channel.
    if (!cameras.empty()) {
        std::lock_guard lock(m_volumesLock);
        // Pruned in memory only; the settings files are never saved from here.
        m_channelSettings.RemoveChannelsExcept(cameras);
    }
    return context.results;
}

// Tries the fast road when the setting allows it and takes the index road when that is off or
// refuses the volume. The PROTECTED folder is parsed whichever road was taken, with its entries
// going into the Dirs.
void FileSystem::LoadVolumeIndexes(VolumeLoadContext& context, uint8_t volume, const std::string& path) {
    const std::vector<std::string> listed = HourFolderNames(path);
    const std::set<std::string> hourFolders(listed.begin(), listed.end());
    if (m_useFastIndex == 0 || !LoadFastRoad(context, volume, path, hourFolders))
        LoadIndexRoad(context, volume, path, hourFolders);
    ParseHourDirectory(volume, "PROTECTED", false, false);
}

// Registers hours, not files: a fast index record names a camera and an hour, and the Dir's loader
// reads the files of that hour later. A false return hands the volume to LoadIndexRoad, and
// context is left untouched until the load has succeeded.
bool FileSystem::LoadFastRoad(VolumeLoadContext& context, uint8_t volume, const std::string& path,
                              const std::set<std::string>& hourFolders) {
    // The fast index holds UTC hours; hour names are the recorder's local time. When the first or
    // last hour's index shows a recorder in another zone, every hour's index is read instead, so
    // each name finds its own UTC hour.
    if (!hourFolders.empty()) {
        // The set is sorted, so its two ends are sampled; with a single folder both pointers name
        // the same one. The read has to come before the offset test, because ReadHourIndex is what
        // notes a foreign hour. An index that can't be read or is empty proves nothing and does
        // not stop the fast road.
        for (const std::string* folder : {&*hourFolders.begin(), &*hourFolders.rbegin()}) {
            const std::string key = SentaraFileSystem::RemoveDashesAndSpaces(*folder);
            std::vector<ChannelDirEntry> sample;
            const auto civil = SentaraFileSystem::CivilMsOfKey(key);
            if (civil && ReadHourIndex(path, key, sample) && !sample.empty() &&
                SentaraFileSystem::RecorderOffsetAt(sample.front().m_entry.start)) {
                LogBoth((boost::format("%1%[INDEX] volume '%2%' was recorded in another time zone: its hour "
                                       "indexes are read instead of the fast index.") %
                         m_logPrefix % path)
                            .str());
                return false;
            }
        }
    }
    const auto start = Clock::now();
    bool synchronized = true;
    uint64_t hours = 0;
    std::set<int32_t> knownHours;
    // Epoch hours of the hour folders found, so each record is one look-up.
    std::set<int32_t> presentHours;
    // Folder names become hour numbers by dividing their start by the length of an hour:
    // 1700000000000 ms falls in epoch hour 472222. Names that give no start are skipped, so they
    // can't pass for hour 0.
    for (const std::string& folder : hourFolders) {
        const uint64_t hourStart = SentaraFileSystem::HourStartOfKey(SentaraFileSystem::RemoveDashesAndSpaces(folder));
        if (hourStart != 0) presentHours.insert(static_cast<int32_t>(hourStart / SentaraFileSystem::kMillisecondsPerHour));
    }
    // Records go straight into the Dirs: a copy of a large fast index would double the memory
    // that loading needs.
    std::map<int32_t, std::shared_ptr<SentaraFileSystem::Dir>> dirs;
    std::map<int32_t, std::pair<int32_t, int32_t>> spans;  // camera -> first, last hour
    const auto loaded = m_fastIndex.Load(path, [&](const HourEntry& entry) {
        // Keeps the Dir of each camera at hand, so GetChannelDir and its lock are needed once per
        // camera and not once per record.
        auto& dir = dirs[entry.camera];
        if (!dir) dir = GetChannelDir(entry.camera, true);
        // The first record of a camera sets both ends and later ones widen them: hours 100, 97 and
        // 103 give the span 97 to 103. Hours whose folder is missing count too, since this runs
        // before the folder test; the span serves the log lines below.
        auto span = spans.try_emplace(entry.camera, entry.epochHour, entry.epochHour).first;
        span->second.first = std::min(span->second.first, entry.epochHour);
        span->second.second = std::max(span->second.second, entry.epochHour);
        // An hour whose folder is gone holds nothing; it is left out in memory whatever the
        // setting, and the file is rewritten only under maintenance.
        if (!presentHours.count(entry.epochHour)) {
            // A key shorter than eight characters can't be made into a folder name, so the log
            // line then shows the volume path alone.
            const std::string key = SentaraFileSystem::HourKeyOfEpochHour(entry.epochHour, m_logPrefix);
            const std::string folder = key.size() >= 8 ? SentaraFileSystem::HourFolderName(key) : std::string();
            HALVIK_LOG_ERROR("%s[INDEX] Invalid hour index entry (cam %d). Folder '%s' is not exist.",
                             m_logPrefix.c_str(), entry.camera, (path + "/" + folder).c_str());
            synchronized = false;
            return;
        }
        // Tells the Dir that this volume has something for the hour and whether any of it is
        // hidden. The hour goes into knownHours as well, so the pass over the folders further down
        // does not read it again.
        dir->AddVolume(entry.epochHour, volume, entry.HasHidden());
        knownHours.insert(entry.epochHour);
        ++hours;
    });
    if (loaded.failed) return false;
    const int64_t loadMs = MsSince(start);
    const auto copyStart = Clock::now();
    for (const auto& [camera, span] : spans)
        HALVIK_LOG_INFO("%s[INDEX] volume: %s, cam: %d, beginHour: %s, endHour: %s.", m_logPrefix.c_str(), path.c_str(),
                        camera,
                        SentaraFileSystem::HourFolderName(
                            SentaraFileSystem::HourKeyOfEpochHour(span.first, m_logPrefix) + "00000000")
                            .c_str(),
                        SentaraFileSystem::HourFolderName(
                            SentaraFileSystem::HourKeyOfEpochHour(span.second, m_logPrefix) + "00000000")
                            .c_str());
    // Rewriting needs three things together: a record without a folder was found, the setting is
    // 2, and this volume may be maintained. Otherwise the correction stays in the Dirs.
    if (!synchronized && m_useFastIndex == 2 && MayMaintain(volume)) {
        LogBoth((boost::format("%s[INDEX] Hour index at volume '%s' is not synchronized, will be overwritten.") %
                 m_logPrefix % path)
                    .str());
        SaveFastIndex(volume);
    }
    // Hour folders the fast index does not name are read at once, so a stale fast index hides
    // no record.
    for (const std::string& folder : hourFolders) {
        const std::string key = SentaraFileSystem::RemoveDashesAndSpaces(folder);
        const uint64_t hourStart = SentaraFileSystem::HourStartOfKey(key);
        if (hourStart == 0) continue;
        // Hours outside the time window set for the engine are not read, which keeps a player that
        // wants a short period from parsing a long archive.
        if (!m_window.Contains(SentaraFileSystem::HourNumber(SentaraFileSystem::LocalTimeOf(hourStart)))) continue;
        const int32_t epochHour = static_cast<int32_t>(hourStart / SentaraFileSystem::kMillisecondsPerHour);
        if (knownHours.count(epochHour)) continue;
        std::vector<ChannelDirEntry> entries;
        if (ReadHourIndex(path, key, entries)) {
            for (ChannelDirEntry& e : entries) {
                // The rows are given the number this volume is mounted under, before the Dir and
                // FileName see them, since both depend on it.
                e.m_entry.volume = volume;
                auto dir = GetChannelDir(e.m_channel, true);
                if (dir) dir->AddEntryLogged(e.m_entry, m_logPrefix + "[ReadIndex]", FileName(e.m_entry, e.m_channel));
            }
            // Up to here the counter grew by one per camera and hour; from here it grows by files.
            // The sum is a figure for the log and for context.total, not a number of hours.
            hours += entries.size();
        } else {
            hours += ParseHourDirectory(volume, folder, false, false).m_files;
        }
    }
    const int64_t copyMs = MsSince(copyStart);
    const double mb = static_cast<double>(loaded.fileSize) / 1024.0 / 1024.0;
    // At least one millisecond is assumed, so the speed below does not divide by zero: 5 MB read
    // in 0 ms is reported as 5000 MB/sec.
    const double seconds = static_cast<double>(std::max<int64_t>(loadMs + copyMs, 1)) / 1000.0;
    LogBoth((boost::format("%1%[INDEX] fast index reading at '%2%' finished. Duration load: %3% ms, copy: %4% ms, total "
                           "indexes: %5%, file size: %6$0.2f MB, speed: %7$0.2f MB/sec.") %
             m_logPrefix % path % loadMs % copyMs % hours % mb % (mb / seconds))
                .str());
    std::lock_guard lock(context.mutex);
    // Set even when the fast index held no usable hour: a readable but empty one still counts as
    // loaded.
    context.results[volume] = true;
    context.total += hours;
    return true;
}

// The slow but complete road. It reads the hour indexes in name order and puts their entries into
// the Dirs, queues the folders whose index is missing, broken or just a marker, and parses those
// at the end. Along the way it gathers one row per camera and hour, from which a maintained volume
// gets a new fast index.
void FileSystem::LoadIndexRoad(VolumeLoadContext& context, uint8_t volume, const std::string& path,
                               const std::set<std::string>& hourFolders) {
    const auto volumeStart = Clock::now();
    std::vector<HourEntry> hourList;
    std::vector<std::string> parseQueue;
    std::set<std::string> indexedFolders;
    uint64_t entryCount = 0;
    std::vector<std::string> names;
    {
        std::vector<linuxhost::FolderEntry> entries;
        linuxhost::ListFolder(path + "/INDEX", entries);
        for (const auto& entry : entries) names.push_back(entry.name);
        // The listing's order is not relied upon; sorting makes hours load in the same order on
        // each run, and the log can be followed.
        std::sort(names.begin(), names.end());
    }
    for (const std::string& name : names) {
        const auto nameStart = Clock::now();
        // Twelve characters are the eight of the hour key plus a four-character extension, as in
        // 24050110.idx. Anything else in the folder is passed over without a message.
        if (name.size() != 12 || !(ContainsText(name, ".idx") || ContainsText(name, ".ndx"))) continue;
        const std::string key = name.substr(0, 8);
        const uint64_t hourStart = SentaraFileSystem::HourStartOfKey(key);
        if (hourStart == 0) continue;
        if (!m_window.Contains(SentaraFileSystem::HourNumber(SentaraFileSystem::LocalTimeOf(hourStart)))) continue;
        const std::string folder = SentaraFileSystem::HourFolderName(key);
        const std::string folderPath = path + "/" + folder;
        // An index without its hour folder describes records that are gone, so it adds nothing to
        // the catalogue. The file itself is removed just on volumes that may be maintained.
        if (!hourFolders.count(folder)) {
            HALVIK_LOG_INFO("%s[INDEX] no recordings for %s", m_logPrefix.c_str(), folderPath.c_str());
            if (MayMaintain(volume)) {
                int error = 0;
                const bool removed = linuxhost::RemoveFile(path + "/INDEX/" + name, error);
                HALVIK_LOG_INFO("%s[INDEX] removing index %s: %s, error = %s", m_logPrefix.c_str(),
                                (path + "/INDEX/" + name).c_str(), removed ? "OK" : "FAILED",
                                error ? std::strerror(error) : "none");
            }
            continue;
        }
        // Noted before the index is read, because a failed read queues the folder further down.
        // Without this, the pass over folders without an index would queue it once more.
        indexedFolders.insert(folder);
        const auto folderChecked = Clock::now();
        // Memory processing starts where the file was read (an index marker reads nothing).
        auto processingStart = folderChecked;
        bool ok = true;
        if (ContainsText(name, ".idx")) {
            std::vector<ChannelDirEntry> list;
            ok = ReadHourIndex(path, key, list);
            processingStart = Clock::now();
            // Many files shrink to one row per camera and hour, flagged as hidden when at least
            // one of them is. Forty files of camera 3 in hour 472222 with one hidden among them
            // become the single row {1, 3, 472222}.
            std::map<int32_t, std::set<int32_t>> cameraHours;
            std::set<std::pair<int32_t, int32_t>> hiddenPairs;
            std::map<int32_t, std::shared_ptr<SentaraFileSystem::Dir>> dirs;
            for (ChannelDirEntry& e : list) {
                e.m_entry.volume = volume;
                auto& dir = dirs[e.m_channel];
                if (!dir) dir = GetChannelDir(e.m_channel, true);
                if (!dir) continue;
                // The file name is built only for the refusal line: building it for every entry
                // costs more than the insertion.
                if (!dir->AddEntry(e.m_entry))
                    SentaraFileSystem::CatalogueLog(
                        SentaraFileSystem::LogLevel::Error,
                        "%s[ReadIndex][DIR] Failed to add new file to cash %s, start = %s finish = %s. Entry already exists.",
                        m_logPrefix.c_str(), FileName(e.m_entry, e.m_channel).c_str(),
                        SentaraFileSystem::LocalTimeText(e.m_entry.start).c_str(),
                        SentaraFileSystem::LocalTimeText(e.m_entry.finish).c_str());
                // Reached for refused entries as well: the hour exists on this volume even when
                // the Dir already had the record.
                cameraHours[e.m_channel].insert(e.m_entry.Hour());
                if (e.m_entry.isHidden) hiddenPairs.insert({e.m_channel, e.m_entry.Hour()});
            }
            for (const auto& [camera, hours] : cameraHours)
                for (const int32_t hour : hours)
                    hourList.push_back(
                        HourEntry{static_cast<uint8_t>(hiddenPairs.count({camera, hour}) ? 1 : 0), camera, hour});
            entryCount += list.size();
            {
                std::lock_guard lock(context.mutex);
                context.results[volume] = !list.empty();
            }
            // Covers two cases. A broken index (ok is false) may be deleted under maintenance, and
            // its folder is queued for parsing below. An index that was read correctly but holds
            // no rows is kept and only reported.
            if (list.empty()) {
                const std::string indexPath = path + "/INDEX/" + name;
                if (!ok && MayMaintain(volume)) {
                    int error = 0;
                    if (linuxhost::RemoveFile(indexPath, error))
                        HALVIK_LOG_INFO("%s[INDEX] Broken index file \"%s\" removed.", m_logPrefix.c_str(),
                                        indexPath.c_str());
                    else
                        HALVIK_LOG_WARNING("%s[INDEX] Failed to remove broken index file \"%s\". Error : %s.",
                                           m_logPrefix.c_str(), indexPath.c_str(), std::strerror(error));
                }
                HALVIK_LOG_WARNING("%s Failed to load any entry from index: %s", m_logPrefix.c_str(), indexPath.c_str());
                if (MayMaintain(volume)) {
                    // Only an empty folder goes; one that holds anything stays with its files.
                    std::error_code removeError;
                    if (std::filesystem::remove(folderPath, removeError))
                        HALVIK_LOG_INFO("%s[INDEX] Empty directory \"%s\" removed.", m_logPrefix.c_str(),
                                        folderPath.c_str());
                    else
                        HALVIK_LOG_WARNING("%s[INDEX] Failed to remove directory \"%s\". Error: %s.",
                                           m_logPrefix.c_str(), folderPath.c_str(),
                                           (removeError ? removeError.message() : std::string("not removed")).c_str());
                }
            }
        }
        // A .ndx name is a marker without rows, and a broken .idx gave none, so in both cases the
        // records have to come from the folder itself.
        if (ContainsText(name, ".ndx") || !ok) parseQueue.push_back(folder);
        const auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
        };
        const auto now = Clock::now();
        LogBoth((boost::format("%1%[INDEX] Parsing index at '%2%' finished. Integrity checks: %3% ms, Total reading "
                               "time: %4%, memory processing time: %5%.") %
                 m_logPrefix % name % ms(nameStart, folderChecked) % ms(nameStart, now) % ms(processingStart, now))
                    .str());
    }
    // Hour folders of the window without any index are parsed as well: in memory this replaces
    // the lost-index check and the re-index it would ask for.
    for (const std::string& folder : hourFolders) {
        if (indexedFolders.count(folder)) continue;
        const std::string key = SentaraFileSystem::RemoveDashesAndSpaces(folder);
        const uint64_t hourStart = SentaraFileSystem::HourStartOfKey(key);
        if (hourStart == 0) continue;
        if (!m_window.Contains(SentaraFileSystem::HourNumber(SentaraFileSystem::LocalTimeOf(hourStart)))) continue;
        parseQueue.push_back(folder);
    }
    // Parsing waits until the indexes have been read. A record that an index already named is then
    // refused by the Dir and counted as a duplicate, so it can't appear twice.
    for (const std::string& folder : parseQueue) {
        const auto parseStart = Clock::now();
        entryCount += ParseHourDirectory(volume, folder, false, false).m_files;
        LogBoth((boost::format("%1%[INDEX] Parsing directory %2% at '%3%' finished. Duration: %4% ms.") % m_logPrefix %
                 folder % path % MsSince(parseStart))
                    .str());
    }
    LogBoth((boost::format("%1%[INDEX] Parsing index at '%2%' finished. Duration: %3% ms, total indexes: %4%.") %
             m_logPrefix % path % MsSince(volumeStart) % entryCount)
                .str());
    if (MayMaintain(volume)) {
        const auto saveStart = Clock::now();
        m_fastIndex.Save(path, hourList, m_writeBufferSize);
        LogBoth((boost::format("%1%[INDEX] fast index saving at '%2%' finished. Duration: %3% ms, total indexes: %4%. "
                               "Buffer: %5% MB.") %
                 m_logPrefix % path % MsSince(saveStart) % hourList.size() % m_writeBufferSize)
                    .str());
    }
    std::lock_guard lock(context.mutex);
    context.total += entryCount;
}

// --- detail index ---

uint64_t FileSystem::LoadDetailIndex(int32_t camera, int32_t hour, const std::map<uint8_t, std::string>& volumes,
                                     SentaraFileSystem::EntrySet& entries, SentaraFileSystem::VolumeCounts& counts) {
    // Runs on behalf of a Dir's loader and fills the caller's entries and counts through pointers.
    // The context lives on this stack frame, so ForEachVolume must not return while a callback is
    // still running.
    DetailLoadContext context;
    context.hourKey = SentaraFileSystem::HourKeyOfEpochHour(hour, m_logPrefix);
    context.camera = camera;
    context.entries = &entries;
    context.counts = &counts;
    // A failing volume does not reach the Dir as an exception: it is logged, and whatever was
    // merged before it stays in entries and in the returned total.
    try {
        ForEachVolume(volumes, [&](uint8_t index, const std::string& path) { LoadVolumeDetailIndex(context, index, path); });
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("%s[INDEX] error loading index for hour: %s. Error: '%s'.", m_logPrefix.c_str(),
                         context.hourKey.c_str(), error.what());
    }
    std::lock_guard lock(context.mutex);
    return context.total;
}

// Serves one camera from a list that holds the whole hour. The first request reads the file and
// caches the rows of all its cameras, so requests for other cameras of the same hour and volume
// are answered from memory.
void FileSystem::LoadVolumeDetailIndex(DetailLoadContext& context, uint8_t volume, const std::string& path) {
    const auto start = Clock::now();
    const std::string indexPath = path + "/INDEX/" + context.hourKey + ".idx";
    std::vector<ChannelDirEntry> list;
    bool read = false;
    {
        std::unique_lock lock(m_detailIndexLock);
        auto found = m_detailIndexes.find(indexPath);
        if (found != m_detailIndexes.end()) {
            list = found->second;
        } else {
            // The lock is given up during the disk read so other hours are not held back. Two
            // threads may then read the same index at once; the later one simply stores its list
            // over the first.
            lock.unlock();
            if (!ReadHourIndex(path, context.hourKey, list)) {
                // No usable index for an hour the fast index names: its folder is read instead.
                list.clear();
                const std::string folder = SentaraFileSystem::HourFolderName(context.hourKey);
                std::vector<ChannelDirEntry> parsed;
                std::error_code error;
                if (std::filesystem::is_directory(path + "/" + folder, error)) {
                    // The collecting parse is used here because this code runs inside a Dir's own
                    // load. The ordinary parse would try to add entries to that same catalogue.
                    ParseHourDirectoryInto(volume, folder, parsed);
                    list = std::move(parsed);
                }
            }
            lock.lock();
            for (ChannelDirEntry& e : list) e.m_entry.volume = volume;
            // Empty results are cached too, so an hour with neither index nor folder is not looked
            // for on disk again. The volume number was set just before, so rows taken from the
            // cache already carry it.
            m_detailIndexes[indexPath] = list;
            read = true;
        }
    }
    uint64_t count = 0;
    {
        std::lock_guard lock(context.mutex);
        for (const ChannelDirEntry& e : list) {
            if (e.m_channel != context.camera) continue;
            // Only entries new to the set raise the volume's count, while the total includes the
            // repeated ones: ten rows of which two are already present add 8 to the count and 10
            // to the total.
            if (context.entries->insert(e.m_entry).second) ++(*context.counts)[volume];
            ++count;
        }
        context.total += count;
    }
    if (read)
        HALVIK_LOG_INFO("%s[INDEX] load detail index for cam %d from '%s'. Total indexes: %llu. Load duration: %lld ms.",
                        m_logPrefix.c_str(), context.camera, indexPath.c_str(), static_cast<unsigned long long>(count),
                        static_cast<long long>(MsSince(start)));
}

// --- hour folder parse ---

int32_t CameraFromFileExtension(const std::string& tag) {
    // Two digits are read as decimal, so 07 is camera 7 and 99 is camera 99. Hexadecimal carries
    // on from there: A0 is 160, less 60 gives camera 100. The digit test has to come first,
    // because 07 through 99 are valid hexadecimal as well.
    if (tag.size() == 2 && std::isdigit(static_cast<unsigned char>(tag[0])) &&
        std::isdigit(static_cast<unsigned char>(tag[1])))
        return std::stoi(tag);
    try {
        return static_cast<int32_t>(std::stol(tag, nullptr, 16)) - 60;
    } catch (...) {
        // Text without a leading hexadecimal digit gives -60, the same as a tag of zero would.
        // Trailing characters do not matter, since the conversion stops at the first one it can't
        // use.
        return -60;
    }
}

// Takes the UTC times of the first and last frame. The results are written after both have been
// checked, so a false return leaves begin and end as the caller had them. An empty file is refused
// before count - 1 could wrap around, and times of zero or below are refused before the unsigned
// casts.
bool FileSystem::ReadRecordFileTimes(const std::string& path, uint64_t& begin, uint64_t& end) {
    try {
        DynamicFramesReader reader(0);
        if (!reader.Open(path, -1)) return false;
        const uint64_t count = reader.GetFrameCount();
        if (count == 0) return false;
        const int64_t first = reader.UtcTimeOfIndex(0);
        const int64_t last = reader.UtcTimeOfIndex(count - 1);
        reader.Close();
        if (first <= 0 || last <= 0) return false;
        begin = static_cast<uint64_t>(first);
        end = static_cast<uint64_t>(last);
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("%s ReadRecordFileTimes(%s): %s", m_logPrefix.c_str(), path.c_str(), error.what());
        return false;
    }
    return true;
}

// Adds one parsed file to its camera's Dir and returns false when the Dir refuses it, which
// ParseFolder counts as a duplicate.
bool FileSystem::AddParsedEntry(int32_t camera, const DirEntry& entry, const std::string& volumePath,
                                const std::string& tag) {
    auto dir = GetChannelDir(camera, true);
    if (!dir) return false;
    bool known = false;
    {
        // Whether the volume already had this hour must be asked before the insertion, which
        // creates the hour. Forty files of a new hour thus append one row to the fast index, not
        // forty.
        std::lock_guard lock(dir->Lock());
        dir->ForEachHour(entry.volume, [&](uint64_t hour, SentaraFileSystem::HourInfo&) {
            if (static_cast<int32_t>(hour) == entry.Hour()) known = true;
        });
    }
    if (!dir->AddEntryLogged(entry, tag, FileName(entry, camera))) return false;
    // The fast index grows only under maintenance; in memory the Dir already holds the hour.
    if (!known && MayMaintain(entry.volume))
        m_fastIndex.Append(volumePath, HourEntry{0, camera, entry.Hour()});
    return true;
}

namespace {

// Holds the name found on disk next to the path the catalogue would build from the same fields.
// ParseFolder compares the two before it accepts a file from an hour folder.
struct ParsedFile {
    DirEntry entry;
    std::string rebuiltPath;
    std::string foundName;
    int32_t camera = 0;
};

std::string NamePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void FileSystem::ParseHourDirectoryInto(uint8_t volume, const std::string& folder, std::vector<ChannelDirEntry>& out) {
    ParseFolder(volume, folder, false, true, &out);
}

FileSystem::HourParseResult FileSystem::ParseHourDirectory(uint8_t volume, const std::string& folder, bool rebuild,
                                                           bool indexOnly) {
    return ParseFolder(volume, folder, rebuild, indexOnly, nullptr);
}

// Turns a folder into catalogue entries in two passes: the first finds each file's times, number
// and camera and groups files by camera and start; the second keeps the longest of each group and
// passes it on. With indexOnly the Dirs stay untouched, collected receives the accepted entries
// when given, and rebuild also saves the hour index on a volume that may be maintained.
FileSystem::HourParseResult FileSystem::ParseFolder(uint8_t volume, const std::string& folder, bool rebuild,
                                                    bool indexOnly, std::vector<ChannelDirEntry>* collected) {
    const auto start = Clock::now();
    HourParseResult result;
    const std::string volumePath = VolumePath(volume);
    const bool isProtected = folder == "PROTECTED";
    const std::string folderPath = volumePath + "/" + folder;
    std::map<std::string, std::map<uint64_t, ParsedFile>> groups;
    std::map<int32_t, std::set<DirEntry>> hidden;
    bool hiddenRead = false;
    std::map<int32_t, std::set<DirEntry>> rebuildMap;
    uint64_t files = 0, protectedCount = 0, duplicates = 0;
    double duplicateMb = 0;

    std::vector<linuxhost::FolderEntry> listing;
    linuxhost::ListFolder(folderPath, listing);
    // Gives a fixed outcome when two files share camera, start and end: the one later in name
    // order replaces the other in its group.
    std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& file : listing) {
        const std::string& name = file.name;
        // The mark splits the file number from the camera tag: 0000001A._07 is number 26
        // (hexadecimal 1A) of camera 7. Names without it are not record files and are ignored.
        const std::size_t tagAt = name.find("._");
        if (tagAt == std::string::npos) continue;
        if (name.size() >= 10 && name.compare(name.size() - 10, 10, ".protected") == 0) continue;
        if (!file.isFile) continue;
        const uint64_t size = file.size;
        const int64_t lastWriteMs = file.lastWriteNs / 1000000;
        const std::string fullPath = folderPath + "/" + name;
        const auto creationNs = linuxhost::GetCreationTime(fullPath);
        const int64_t creationMs = creationNs ? *creationNs / 1000000 : lastWriteMs;

        // Files in PROTECTED come from many hours, so each carries its hour in the first 11
        // characters of its name, and its number starts at position 12. In an hour folder the
        // folder name serves for all files.
        const std::string hourName = isProtected ? name.substr(0, std::min<std::size_t>(11, name.size())) : folder;
        const uint64_t nameHourStart = SentaraFileSystem::HourStartOfKey(SentaraFileSystem::RemoveDashesAndSpaces(hourName));
        // The file system's times are trusted just when the creation falls in the hour the name
        // states. A copied archive usually has the copy's creation times and fails here, and its
        // times are then read from the frames.
        bool plausible = nameHourStart != 0 &&
                         SentaraFileSystem::HourNumber(SentaraFileSystem::LocalTimeOf(static_cast<uint64_t>(creationMs))) ==
                             SentaraFileSystem::HourNumber(SentaraFileSystem::LocalTimeOf(nameHourStart));
        // A file belongs to one hour, so 59 minutes between creation and last write is accepted,
        // while 60 or more in either direction sends the file to the frame reader.
        const int64_t span = lastWriteMs - creationMs;
        // Equal times mean the system gave no creation time of its own (modification time stood in).
        if (plausible && (span >= 3600000 || span <= -3600000 || span == 0)) plausible = false;
        uint64_t begin = static_cast<uint64_t>(creationMs);
        uint64_t end = static_cast<uint64_t>(lastWriteMs);
        if (!plausible) {
            bool cached = false;
            {
                std::lock_guard lock(m_recordTimesLock);
                auto it = m_recordTimes.find(fullPath);
                // A cached pair of times holds as long as size and last write are unchanged. The
                // mtimeNs field is filled and compared in milliseconds here, so both places must
                // keep the same unit.
                if (it != m_recordTimes.end() && it->second.size == size && it->second.mtimeNs == lastWriteMs) {
                    begin = it->second.begin;
                    end = it->second.end;
                    cached = true;
                }
            }
            if (!cached) {
                // A file whose frames give no times is left out of the catalogue and not cached,
                // so the next parse tries it again.
                if (!ReadRecordFileTimes(fullPath, begin, end)) continue;
                // Kept in memory: the files' own times are never rewritten.
                std::lock_guard lock(m_recordTimesLock);
                m_recordTimes[fullPath] = RecordTimes{begin, end, size, lastWriteMs};
            }
        }
        DirEntry entry;
        entry.start = begin;
        entry.finish = end;
        // The length is counted from position 12 up to the mark: with the mark at 20, characters
        // 12 to 19 are the number. A name too short for that gives an empty text, the conversion
        // throws, and the file is skipped.
        const std::string numberText = isProtected ? (name.size() > 12 ? name.substr(12, tagAt - std::min<std::size_t>(12, tagAt)) : std::string())
                                                   : name.substr(0, tagAt);
        try {
            entry.fileNumber = static_cast<int32_t>(std::stoul(numberText, nullptr, 16));
        } catch (...) {
            continue;
        }
        entry.volume = volume;
        entry.isProtected = isProtected;
        entry.isHidden = false;
        // Carries the file size, which the second pass uses to add up the megabytes of duplicates.
        entry.reserved1 = size;
        entry.reserved2 = -1;
        entry.hourTime = nameHourStart;
        const int32_t camera = CameraFromFileExtension(name.substr(tagAt + 2));
        entry.camera = camera;
        // Read once, at the first file that gets this far, so a folder without usable files costs
        // no such read. In an hour folder the key is the same for each file.
        if (!hiddenRead) {
            hiddenRead = true;
            const std::string key = SentaraFileSystem::HourKeyOfUnixMs(entry.hourTime);
            for (const DirEntry& h : SentaraFileSystem::HiddenRecords::LoadHiddenEntries(volumePath, key + ".data"))
                hidden[h.camera].insert(h);
        }
        auto cameraHidden = hidden.find(camera);
        if (cameraHidden != hidden.end()) {
            auto h = cameraHidden->second.find(entry);
            if (h != cameraHidden->second.end()) entry.isHidden = h->isHidden;
        }
        ParsedFile parsed;
        parsed.entry = entry;
        parsed.camera = camera;
        parsed.foundName = name;
        {
            std::lock_guard lock(m_volumesLock);
            // A volume number beyond the mounted ones gives an empty path. In an hour folder that
            // can't match the name on disk, so the file is dropped in the second pass.
            parsed.rebuiltPath = volume < m_volumes.size()
                                     ? m_volumes[volume].GetRecordFileName(camera, entry.fileNumber, folder, '_')
                                     : std::string();
        }
        // The inner map is ordered by end time, so the longest file of a start comes last. Camera
        // 7 with a start of 1000 and ends of 31000 and 61000 gives one group, 7_1000, and the file
        // ending at 61000 is kept.
        groups[std::to_string(camera) + "_" + std::to_string(begin)][end] = parsed;
    }

    for (auto& [key, group] : groups) {
        if (group.empty()) continue;
        const ParsedFile& kept = group.rbegin()->second;
        // Shorter files of the same start are left on disk: a parse never deletes a record file.
        for (auto it = group.begin(); std::next(it) != group.end(); ++it)
            HALVIK_LOG_INFO("%s[RE-INDEX] duplicate file: %s kept on disk, not indexed. Part of biggest interval start = "
                            "%s finish = %s.",
                            m_logPrefix.c_str(), it->second.rebuiltPath.c_str(),
                            SentaraFileSystem::LocalTimeText(kept.entry.start).c_str(),
                            SentaraFileSystem::LocalTimeText(kept.entry.finish).c_str());
        // A file in an hour folder counts just when its name is exactly the one the engine would
        // build for that camera and number, since records are later opened by the built name.
        // Protected files are exempt because their names begin with the hour.
        if (!isProtected && NamePart(kept.rebuiltPath) != kept.foundName) continue;
        const DirEntry& entry = kept.entry;
        if (collected) collected->push_back(ChannelDirEntry{entry, kept.camera});
        if (isProtected) {
            if (!indexOnly) {
                auto dir = GetChannelDir(kept.camera, true);
                const std::string tag = m_logPrefix + "[ParseHourDirectory.Protected]";
                // A refusal means the Dir already holds a matching entry. It is removed and the
                // protected one added in its place, so the entry stands for the file in PROTECTED
                // afterwards.
                if (dir && !dir->AddEntryLogged(entry, tag, kept.rebuiltPath)) {
                    dir->RemoveEntryLogged(entry, tag, kept.rebuiltPath);
                    dir->AddEntryLogged(entry, m_logPrefix + "[ParseHourDirectory.Protected.Reset]", kept.rebuiltPath);
                }
            }
            ++protectedCount;
        } else if (!indexOnly) {
            if (!AddParsedEntry(kept.camera, entry, volumePath, m_logPrefix + "[ParseHourDirectory]")) {
                // Already registered (an index named it, or an equal record exists): one line, no deletion.
                ++duplicates;
                duplicateMb += static_cast<double>(entry.reserved1) / 1024.0 / 1024.0;
                HALVIK_LOG_INFO("%s[RE-INDEX] file %s already registered; kept on disk.", m_logPrefix.c_str(),
                                kept.rebuiltPath.c_str());
            }
        }
        // Entries the Dir refused as already registered are included as well: the saved index must
        // name each accepted file of the folder, not just the ones new to memory. The files count
        // follows the same rule.
        if (rebuild) rebuildMap[kept.camera].insert(entry);
        ++files;
    }

    const std::string indexPath = volumePath + "/INDEX/" + SentaraFileSystem::RemoveDashesAndSpaces(folder) + ".idx";
    if (rebuild && MayMaintain(volume)) {
        // Shares the lock with ReadHourIndex, so a reader in this process sees the old index or
        // the new one.
        std::lock_guard lock(m_indexLoadLock);
        std::vector<ChannelDirEntry> list;
        for (const auto& [camera, set] : rebuildMap)
            for (const DirEntry& e : set) list.push_back(ChannelDirEntry{e, camera});
        SentaraFileSystem::HourIndexFile file(m_logPrefix);
        // A failed save returns zero counts and m_valid false, although the Dirs may already have
        // received the entries above.
        if (!file.SaveIndex(indexPath, list)) return HourParseResult{};
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    HALVIK_LOG_INFO("%s[RE-INDEX] %s:: \tfinished building index %s. %llu files parsed (protected %llu). Duplicates %llu "
                    "(%f GB). Time %f sec.",
                    m_logPrefix.c_str(), m_clientName.c_str(), indexPath.c_str(), static_cast<unsigned long long>(files),
                    static_cast<unsigned long long>(protectedCount), static_cast<unsigned long long>(duplicates),
                    duplicateMb / 1024.0, seconds);
    result.m_files = files;
    result.m_duplicates = duplicates;
    result.m_duplicatesMb = duplicateMb;
    result.m_valid = true;
    return result;
}
