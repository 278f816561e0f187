// Re-index, the lost-folder checks and the cleanup timers. Below the maintenance level the
// re-index runs in memory only and the checks and cleanups change nothing; at the maintenance
// level record files and folders that still hold anything are never removed.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include "filesystem/engine/filesystem.h"
#include "filesystem/engine/foreachvolume.h"
#include "log/halviklogger.h"
#include "misc/files/properties.h"
#include "platform/files/atomic_file.h"
#include "platform/files/folder_listing.h"
#include "filesystem/engine/enginesettings.h"

using Halvik_FS::ForEachVolume;
using Halvik_FS::JoinPaths;

namespace {

// Rebuilds the in-memory catalogue of recordings from the hour folders on disk, decides at start
// whether that is needed, and deletes recordings older than their camera's limit. The start check
// tries its reasons in turn, and the first that holds leads to RebuildIndexes, which parses the
// chosen volumes and then saves their fast index. The daily cleanup runs both folder checks and
// does a full rebuild if either found something. The rebuild, both checks and the age cleanup each
// take m_maintenanceLock themselves, so they exclude one another and are chained here without
// holding it.
constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
using Clock = std::chrono::steady_clock;

// steady_clock never runs backwards, so a logged duration stays right when the system time is
// changed during a re-index. DeleteNoMore uses system_clock instead, because it compares with
// recording times.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The size is tested first because text.size() - n is unsigned and would wrap for a text shorter
// than the tail.
bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

// Shared by the ParseVolume calls of one re-index, which may overlap. progressLock guards found,
// done and lastPercent; totalsLock guards files, duplicates and duplicatesMb; share is set before
// the volumes start and only read afterwards.
struct FileSystem::RebuildContext {
    std::mutex progressLock;
    // Sum of the hour folders listed so far, not a total known in advance. A volume that lists its
    // folders later raises it, so the percentage can fall: 5 of 10 is 50, and after another 30
    // folders are found 5 of 40 is 13.
    uint64_t found = 0;
    uint64_t done = 0;
    uint64_t lastPercent = 0;
    std::mutex totalsLock;
    uint64_t files = 0;
    uint64_t duplicates = 0;
    double duplicatesMb = 0;
    double share = 0;

    // The caller must hold progressLock, because lastPercent is compared and changed here. An
    // unchanged percentage is not sent again, which spares a callback per folder on large volumes.
    void Report(FileSystem& engine, uint64_t doneNow, uint64_t total) {
        if (total == 0) {
            engine.m_reindexProgress(0);
            return;
        }
        // Adding 0.5 before the cast rounds to the nearest whole number: 2 of 3 gives 66.67 + 0.5
        // = 67.17, so 67.
        const uint64_t percent = static_cast<uint64_t>(static_cast<double>(doneNow) * 100.0 / static_cast<double>(total) + 0.5);
        if (percent != lastPercent) {
            lastPercent = percent;
            engine.m_reindexProgress(percent);
        }
    }
};

// RebuildIndexes takes an empty set as all volumes, so the first three reasons lead to a full
// rebuild, while failed index loads rebuild just the volumes that failed. LoadIndexes is reached
// only when no earlier reason asked for a re-index.
void FileSystem::CheckIndexesAtStart() {
    // Still nonzero here when an earlier writing re-index did not get to its last step.
    const int32_t rebuilding = Halvik_FS::ReadNumber(kVideoKey, "IndexRebuilding", 0);
    HALVIK_LOG_INFO("%s[INIT] \\SOFTWARE_Halvik_Sentara_Video\\IndexRebuilding=%s", m_logPrefix.c_str(),
                    rebuilding != 0 ? "1" : "0");
    bool reindex = false;
    std::set<uint8_t> volumes;
    if (rebuilding != 0) {
        reindex = true;
    } else if (CheckEmptyFolders(false)) {
        reindex = true;
    } else if (!CheckLostIndexFiles()) {
        reindex = true;
    } else {
        for (const auto& [volume, loaded] : LoadIndexes())
            if (!loaded) volumes.insert(volume);
        reindex = !volumes.empty();
    }
    // With a re-index, progress moves in two parts of 40: RebuildIndexes spends the first and the
    // closing report adds the second. Without one, the closing report adds all 80 at once.
    m_progressBudget = 40;
    if (reindex) RebuildIndexes(volumes);
    m_progressBudget = reindex ? 40 : 80;
    ReportProgress(m_progressBudget + m_progress);
}

void FileSystem::RebuildIndexes(const std::set<uint8_t>& wanted) {
    std::lock_guard lock(m_maintenanceLock);
    // The registry mark of an unfinished re-index belongs to a run that writes indexes.
    const bool writes = m_archiveWrites >= WritesMaintenance;
    // Set before anything is removed and cleared as the last step. A process that ends in between
    // leaves the 1 behind, and the next start answers with a full rebuild, even if only some
    // volumes were being done.
    if (writes) Halvik_FS::WriteNumber(kVideoKey, "IndexRebuilding", 1);
    std::map<uint8_t, std::string> volumes = GetVolumePaths();
    if (!wanted.empty()) {
        for (auto it = volumes.begin(); it != volumes.end();)
            it = wanted.count(it->first) ? std::next(it) : volumes.erase(it);
    } else {
        // Only a full run starts from empty catalogues. A partial one must keep them, since they
        // also hold what the other volumes have loaded.
        ClearCameraDirs();
    }
    const std::string joined = JoinPaths(volumes);
    HALVIK_LOG_INFO("%s:: rebuilding indexes on '%s' ... ", m_logPrefix.c_str(), joined.c_str());
    const auto start = Clock::now();
    RebuildContext context;
    // The cast keeps the fraction: a budget of 40 over 3 volumes gives 13.33 each. Zero volumes
    // are handled apart to avoid a division by zero.
    context.share = volumes.empty() ? 0.0 : m_progressBudget / static_cast<double>(volumes.size());
    // Fixed before the volumes add their shares, so the report after them lands on the starting
    // value plus the budget whatever the shares summed to, and also when there is no volume.
    const double endProgress = m_progressBudget + m_progress;
    if (!volumes.empty())
        ForEachVolume(volumes, [&](uint8_t index, const std::string& path) { ParseVolume(context, index, path); });
    ReportProgress(endProgress);
    if (volumes.empty())
        HALVIK_LOG_INFO("%s[INDEX] %s:: rebuilding indexes FAILED. No disk mounted.", m_logPrefix.c_str(),
                        m_clientName.c_str());
    // A full parse is the whole truth: the hours need no index read afterwards.
    if (wanted.empty()) {
        // A partial run must not do this: hours known from volumes it did not parse may still be
        // waiting for their index.
        std::lock_guard camerasLock(m_camerasLock);
        for (auto& [camera, dir] : m_cameraDirs)
            dir->ForEachHour(-1, [](uint64_t, SentaraFileSystem::HourInfo& info) { info.loaded = true; });
    }
    HALVIK_LOG_INFO("%s", (boost::format("%1%:: indexes rebuilt on '%2%'. %3% entries added. Ignore duplicates %4% (%5% "
                                         "GB). Duration %6% ms.") %
                           m_logPrefix % joined % (context.files - context.duplicates) % context.duplicates %
                           (context.duplicatesMb / 1024.0) % MsSince(start))
                              .str()
                              .c_str());
    if (writes) Halvik_FS::WriteNumber(kVideoKey, "IndexRebuilding", 0);
}

// The order matters: old index files go, the hour folders are listed and parsed, PROTECTED is
// parsed, and only then is the fast index saved from the catalogues. If MayMaintain refuses the
// volume, the removal steps are skipped and SaveFastIndex returns at once.
void FileSystem::ParseVolume(RebuildContext& context, uint8_t volume, const std::string& path) {
    HALVIK_LOG_INFO("%s:: parsing volume %s...", m_logPrefix.c_str(), path.c_str());
    const bool maintain = MayMaintain(volume);
    if (maintain) {
        // Goes first, so that a run cut short does not leave a fast index describing hour indexes
        // that are already deleted.
        m_fastIndex.Remove(path);
        std::error_code error;
        std::vector<std::string> doomed;
        // A missing INDEX folder sets error and yields an empty walk, so there is simply nothing
        // to remove. Paths are collected before deletion because the standard leaves open whether
        // a running directory_iterator notices removed entries.
        for (const auto& entry : std::filesystem::directory_iterator(path + "/INDEX", error)) {
            const std::string name = entry.path().filename().string();
            // Tests for .ini anywhere in the name, so x.ini.bak is kept as well as x.ini.
            if (name.find(".ini") != std::string::npos) continue;
            doomed.push_back(entry.path().string());
        }
        for (const std::string& file : doomed) {
            std::error_code removeError;
            if (std::filesystem::remove(file, removeError)) {
                HALVIK_LOG_INFO("%s[RE-INDEX] Index file: %s removed", m_logPrefix.c_str(), file.c_str());
            } else {
                const std::string text = (boost::format("%1%[RE-INDEX] Failed to delete index file: '%2%', error: %3%.") %
                                          m_logPrefix % file % removeError.message())
                                             .str();
                HALVIK_LOG_ERROR("%s", text.c_str());
                // A file that cannot be removed is reported, and the loop goes on with the next
                // one; the re-index is not abandoned.
                m_errorReport(-1, text, static_cast<uint32_t>(removeError.value()));
            }
        }
    }
    std::vector<std::string> folders;
    {
        std::vector<linuxhost::FolderEntry> entries;
        linuxhost::ListFolder(path, entries);
        for (const auto& entry : entries) {
            if (!entry.isFolder) continue;
            const std::string& name = entry.name;
            if (name.empty() || name[0] == '.' || name == "INDEX" || name == "PROTECTED") continue;
            if (SentaraFileSystem::IsHourFolderName(name)) folders.push_back(name);
        }
        // Sorting makes the parse order independent of the order in which the file system lists
        // the folders.
        std::sort(folders.begin(), folders.end());
    }
    {
        std::lock_guard lock(context.progressLock);
        context.found += folders.size();
    }
    uint64_t files = 0, duplicates = 0;
    double duplicatesMb = 0;
    for (const std::string& name : folders) {
        const HourParseResult result = ParseHourDirectory(volume, name, true, false);
        // The zero count alone is not enough: after a parse that did not succeed it proves nothing
        // about what the folder holds.
        if (maintain && result.m_valid && result.m_files == 0) {
            std::error_code error;
            // Only an empty folder goes; anything else in it keeps it.
            if (std::filesystem::remove(path + "/" + name, error))
                HALVIK_LOG_INFO("%s[RE-INDEX] Empty directory \"%s\" removed.", m_logPrefix.c_str(),
                                (path + "/" + name).c_str());
            else
                HALVIK_LOG_WARNING("%s[RE-INDEX] Failed to remove empty directory \"%s\". Error: %s.",
                                   m_logPrefix.c_str(), (path + "/" + name).c_str(), error.message().c_str());
        }
        {
            std::lock_guard lock(context.progressLock);
            // Reported before done is raised, so it counts the folders finished earlier. For a
            // single volume with 4 folders the loop sends 25, 50 and 75 (the first 0 equals the
            // initial lastPercent), and the report at the end of the method brings 100.
            context.Report(*this, context.done, context.found);
            ++context.done;
        }
        if (result.m_valid) {
            files += result.m_files;
            duplicates += result.m_duplicates;
            duplicatesMb += result.m_duplicatesMb;
        }
    }
    HALVIK_LOG_INFO("%s:: parsing volume %s - finished. %llu entries added.", m_logPrefix.c_str(), path.c_str(),
                    static_cast<unsigned long long>(files - duplicates));
    {
        // Totals are gathered in locals and added once per volume, so the folder loop never needs
        // this lock. The progress sum is also taken under it, which makes volumes that finish
        // together compute it one after another.
        std::lock_guard lock(context.totalsLock);
        context.files += files;
        context.duplicates += duplicates;
        context.duplicatesMb += duplicatesMb;
        ReportProgress(context.share + m_progress);
        // The count of PROTECTED goes to the log line alone; it enters neither the totals nor the
        // percentage.
        const HourParseResult protectedResult = ParseHourDirectory(volume, "PROTECTED", false, false);
        HALVIK_LOG_INFO("%s:: parsing PROTECTED for volume %s - finished. %llu entries added.", m_logPrefix.c_str(),
                        path.c_str(),
                        static_cast<unsigned long long>(protectedResult.m_valid ? protectedResult.m_files : 0));
    }
    SaveFastIndex(volume);
    std::lock_guard lock(context.progressLock);
    context.Report(*this, context.done, context.found);
    // When no hour folder was found at all, Report has just sent 0 and left lastPercent alone, so
    // this line supplies the closing 100.
    if (context.lastPercent != 100) m_reindexProgress(100);
}

// Entry for maintenance work. Two gates apply: MayMaintain here, then the volume's WritesCommands
// level in the method it calls.
void FileSystem::SaveFastIndex(uint8_t volume) {
    if (!MayMaintain(volume)) return;
    SaveFastIndexAfterCommand(volume);
}

// Updates the fast index for the given hours alone: reads the list on disk, drops those hours,
// rebuilds them from their own .idx files and writes the list back. Entries of other hours are
// carried over from the file and not from memory, so hours that this process has not catalogued
// survive.
void FileSystem::SaveFastIndexHours(uint8_t volume, const std::set<uint64_t>& hourStarts) {
    if (VolumeWriteLevel(volume) < WritesCommands) return;
    const std::string path = VolumePath(volume);
    if (path.empty()) return;
    std::vector<SentaraFileSystem::HourEntry> list;
    const auto loaded = m_fastIndex.Load(path, [&list](const SentaraFileSystem::HourEntry& e) { list.push_back(e); });
    if (loaded.failed) {
        // No usable file: start from this process's catalogue, as a whole save would.
        SaveFastIndexAfterCommand(volume);
        // A failed load may already have delivered some entries, so the list is emptied before the
        // newly saved file is read. If that read fails too, the method gives up without saving.
        list.clear();
        if (m_fastIndex.Load(path, [&list](const SentaraFileSystem::HourEntry& e) { list.push_back(e); }).failed)
            return;
    }
    std::set<int32_t> hours;
    // Entries store the hour as a count since 1970, so a start in milliseconds is divided down:
    // 1700000000000 / 3600000 gives 472222, with the remainder dropped.
    for (const uint64_t start : hourStarts)
        hours.insert(static_cast<int32_t>(start / SentaraFileSystem::kMillisecondsPerHour));
    std::erase_if(list, [&hours](const SentaraFileSystem::HourEntry& e) { return hours.count(e.epochHour) != 0; });
    SentaraFileSystem::HourIndexFile reader(m_logPrefix);
    for (const uint64_t start : hourStarts) {
        const std::string key = SentaraFileSystem::HourKeyOfUnixMs(start);
        std::vector<ChannelDirEntry> items;
        // An hour whose index cannot be loaded lost its old entries just above and gets no new
        // ones, so it drops out of the list.
        if (!reader.LoadIndex(path, path + "/INDEX/" + key + ".idx", key + ".data", items)) continue;
        std::map<int32_t, bool> cameras;
        // Folds all records of a camera in this hour into one flag: a single hidden record sets
        // it, and visible ones after it cannot clear it.
        for (const auto& item : items) cameras[item.m_channel] = cameras[item.m_channel] || item.m_entry.isHidden;
        for (const auto& [camera, hidden] : cameras)
            list.push_back(SentaraFileSystem::HourEntry{
                static_cast<uint8_t>(hidden ? SentaraFileSystem::HourEntry::kHiddenFlag : 0), camera,
                static_cast<int32_t>(start / SentaraFileSystem::kMillisecondsPerHour)});
    }
    // The rebuilt hours were appended at the end, so the whole list is put in order by camera,
    // then by hour.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.camera != b.camera ? a.camera < b.camera : a.epochHour < b.epochHour;
    });
    m_fastIndex.Save(path, list, m_writeBufferSize);
}

// Writes the volume's whole fast index from the catalogues in memory. The list is copied under
// m_camerasLock and saved after its release, so the disk write does not hold up other users of the
// catalogues.
void FileSystem::SaveFastIndexAfterCommand(uint8_t volume) {
    if (VolumeWriteLevel(volume) < WritesCommands) return;
    std::vector<SentaraFileSystem::HourEntry> list;
    {
        std::lock_guard lock(m_camerasLock);
        for (auto& [camera, dir] : m_cameraDirs)
            dir->ForEachHour(volume, [&, camera = camera](uint64_t hour, SentaraFileSystem::HourInfo& info) {
                // hiddenCounts is kept per volume, so hidden records of the same hour on another
                // volume do not mark this one. A volume without a count is taken as having none.
                auto hidden = info.hiddenCounts.find(volume);
                const bool hasHidden = hidden != info.hiddenCounts.end() && hidden->second > 0;
                list.push_back(SentaraFileSystem::HourEntry{static_cast<uint8_t>(hasHidden ? 1 : 0), camera,
                                                            static_cast<int32_t>(hour)});
            });
    }
    m_fastIndex.Save(VolumePath(volume), list, m_writeBufferSize);
}

// Returns true when an empty hour folder was found, even if removing it failed; both callers take
// that as a request for a re-index. forced overrides the registry switch but not the maintenance
// level.
bool FileSystem::CheckEmptyFolders(bool forced) {
    std::lock_guard lock(m_maintenanceLock);
    bool runs = forced;
    if (!forced) runs = Halvik_FS::ReadNumber(kVideoKey, "CheckLostFolders", 0) == 1;
    // Removing folders is maintenance; below that level the check requests nothing.
    if (m_archiveWrites < WritesMaintenance) runs = false;
    // Atomic because the callbacks for different volumes may add to them at the same time.
    std::atomic<uint64_t> folders{0};
    std::atomic<bool> found{false};
    if (runs) {
        std::map<uint8_t, std::string> volumes;
        for (const auto& [index, path] : GetVolumePaths())
            if (MayMaintain(index)) volumes.emplace(index, path);
        const std::string joined = JoinPaths(volumes);
        HALVIK_LOG_INFO("%s Start checking empty directories %s.", m_logPrefix.c_str(), joined.c_str());
        const auto start = Clock::now();
        if (!volumes.empty())
            ForEachVolume(volumes, [&](uint8_t index, const std::string& path) {
                CheckEmptyFoldersOfVolume(folders, found, index, path);
            });
        HALVIK_LOG_INFO("%s Stop checking empty directories %s. Total folders: %llu. Duration %lld ms.",
                        m_logPrefix.c_str(), joined.c_str(), static_cast<unsigned long long>(folders.load()),
                        static_cast<long long>(MsSince(start)));
    } else {
        HALVIK_LOG_INFO("%s Skip checking empty directories.", m_logPrefix.c_str());
    }
    if (found)
        HALVIK_LOG_WARNING("%s[RE-INDEX] Empty directories detected in VIDEO storage. RE-INDEX is to be made.",
                           m_logPrefix.c_str());
    return found;
}

void FileSystem::CheckEmptyFoldersOfVolume(std::atomic<uint64_t>& folders, std::atomic<bool>& found, uint8_t,
                                           const std::string& path) {
    std::error_code error;
    // The listing is completed before the loop removes anything, so removals cannot disturb the
    // walk.
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) entries.push_back(entry);
    for (const auto& entry : entries) {
        std::error_code kindError;
        if (!entry.is_directory(kindError)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || name == "INDEX" || name == "PROTECTED") continue;
        // Counted before the name test, so the total in the log includes folders that are then
        // skipped.
        ++folders;
        const std::string full = path + "/" + name;
        if (!SentaraFileSystem::IsHourFolderName(name)) {
            HALVIK_LOG_INFO("%s Directory: \"%s\" skipped. It is not ARCHIVE folder.", m_logPrefix.c_str(), full.c_str());
            continue;
        }
        {
            // A folder opened for recording can still be empty, and removing it would take it from
            // under the writer. The set is searched with the full path in lower case, so whatever
            // fills m_writingDirs must use the same form.
            std::lock_guard lock(m_writingDirsLock);
            std::string lower = full;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (m_writingDirs.count(lower)) {
                HALVIK_LOG_INFO("%s Directory: \"%s\" is writing now, skipped.", m_logPrefix.c_str(), full.c_str());
                continue;
            }
        }
        std::error_code listError;
        // One entry of any kind, a dot file or a subfolder included, makes the iterator differ
        // from the end and keeps the folder.
        if (std::filesystem::directory_iterator(full, listError) != std::filesystem::directory_iterator()) {
            HALVIK_LOG_INFO("%s Directory: \"%s\" skipped. It is not EMPTY folder.", m_logPrefix.c_str(), full.c_str());
            continue;
        }
        // Set before the removal is tried, so a folder that cannot be removed still asks for a
        // re-index.
        found = true;
        std::error_code removeError;
        if (std::filesystem::remove(full, removeError))
            HALVIK_LOG_INFO("%s Empty directory \"%s\" removed.", m_logPrefix.c_str(), full.c_str());
        else
            HALVIK_LOG_WARNING("%s Failed to remove empty directory \"%s\". Error: %s.", m_logPrefix.c_str(),
                               full.c_str(), removeError.message().c_str());
    }
}

// The result has the opposite sense to CheckEmptyFolders: true means nothing is lost, and it is
// also the answer when the check is switched off.
bool FileSystem::CheckLostIndexFiles() {
    std::lock_guard lock(m_maintenanceLock);
    std::atomic<bool> consistent{true};
    const bool runs = m_archiveWrites >= WritesMaintenance &&
                      Halvik_FS::ReadNumber(kVideoKey, "CheckLostFolders", 0) == 1;
    if (runs) {
        HALVIK_LOG_INFO("%s Start checking lost index files.", m_logPrefix.c_str());
        std::map<uint8_t, std::string> volumes;
        for (const auto& [index, path] : GetVolumePaths())
            if (MayMaintain(index)) volumes.emplace(index, path);
        if (!volumes.empty())
            ForEachVolume(volumes, [&](uint8_t index, const std::string& path) {
                CheckLostIndexFilesOfVolume(consistent, index, path);
            });
        HALVIK_LOG_INFO("%s Stop checking lost index files.", m_logPrefix.c_str());
    } else {
        HALVIK_LOG_INFO("%s Skip checking lost index files.", m_logPrefix.c_str());
    }
    if (!consistent)
        HALVIK_LOG_WARNING("%s[RE-INDEX] Lost index files detected. RE-INDEX will be made.", m_logPrefix.c_str());
    return consistent;
}

// Compares in both directions: every hour folder needs its .idx file, and every .idx file needs
// its hour folder. The first pass fills expected and the second depends on it, so they cannot
// change places.
void FileSystem::CheckLostIndexFilesOfVolume(std::atomic<bool>& consistent, uint8_t, const std::string& path) {
    std::set<std::string> expected;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        std::error_code kindError;
        if (!entry.is_directory(kindError)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || name == "INDEX" || name == "PROTECTED") continue;
        const std::string full = path + "/" + name;
        if (!SentaraFileSystem::IsHourFolderName(name)) {
            // Folders that are not ours are never removed, whatever they hold.
            HALVIK_LOG_INFO("%s Directory: \"%s\" skipped. It is not ARCHIVE folder.", m_logPrefix.c_str(), full.c_str());
            continue;
        }
        // Paths in expected are compared as plain strings with candidate in the second pass, so
        // both must be put together in the same way.
        const std::string indexPath = path + "/INDEX/" + SentaraFileSystem::RemoveDashesAndSpaces(name) + ".idx";
        std::error_code existsError;
        if (std::filesystem::exists(indexPath, existsError)) {
            expected.insert(indexPath);
            continue;
        }
        HALVIK_LOG_INFO("%s No index file found for \"%s\". Re-Index will be made.", m_logPrefix.c_str(), full.c_str());
        consistent = false;
        // The re-index that follows rebuilds the hour from its files; an empty folder alone goes.
        std::error_code removeError;
        if (std::filesystem::remove(full, removeError))
            HALVIK_LOG_INFO("%s Directory \"%s\" removed (reason: \"%s\" not exist).", m_logPrefix.c_str(), full.c_str(),
                            indexPath.c_str());
    }
    std::error_code indexError;
    for (const auto& entry : std::filesystem::directory_iterator(path + "/INDEX", indexError)) {
        const std::string name = entry.path().filename().string();
        if (name == "fastIndex.index") continue;
        // Only hour index files are judged; .ini, .ndx and the rest stay out of the check.
        if (!EndsWith(name, ".idx") || name.find(".idx") != name.size() - 4) continue;
        const std::string candidate = path + "/INDEX/" + name;
        if (expected.count(candidate)) continue;
        HALVIK_LOG_INFO("%s Index file: \"%s\" has no archive. Is to remove.", m_logPrefix.c_str(), candidate.c_str());
        // An index without a folder asks for a re-index whether or not the file can then be
        // removed.
        consistent = false;
        int removeError = 0;
        if (linuxhost::RemoveFile(candidate, removeError))
            HALVIK_LOG_INFO("%s Lost index file \"%s\" removed.", m_logPrefix.c_str(), candidate.c_str());
        else
            HALVIK_LOG_WARNING("%s Failed to remove lost index file: \"%s\". Error: %s.", m_logPrefix.c_str(),
                               candidate.c_str(), std::strerror(removeError));
    }
}

// Works in two stages: under m_camerasLock the over-age entries are taken out of the catalogues
// into plan, then without that lock their files are deleted and the touched hours parsed again.
// Returns true when at least one entry was planned.
bool FileSystem::DeleteNoMore() {
    std::lock_guard lock(m_maintenanceLock);
    const std::map<uint8_t, std::string> volumes = GetVolumePaths();
    if (GetInitState() != Started || volumes.empty()) return false;
    std::unique_lock camerasLock(m_camerasLock);
    bool any = false;
    // Looked at before the write level, so a program with no limit configured does not log the
    // skip message on each pass.
    for (const auto& [camera, limit] : m_deleteNoMoreLimits)
        if (limit.m_hours > 0) any = true;
    if (!any) return false;
    if (m_archiveWrites < WritesMaintenance) {
        HALVIK_LOG_INFO("%s::deleteNoMore skipped: the archive is not maintained by this program.", m_logPrefix.c_str());
        return false;
    }
    const auto passStart = std::chrono::system_clock::now();
    // One cut serves the whole pass, so cameras measured from now share the same moment however
    // long the pass takes.
    const uint64_t cutNow = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(passStart.time_since_epoch()).count());
    HALVIK_LOG_INFO("%s::deleteNoMore starting ...", m_logPrefix.c_str());
    HALVIK_LOG_INFO("%s::deleteNoMore stage 1 (delete from cache)...", m_logPrefix.c_str());
    std::vector<std::pair<SentaraFileSystem::DirEntry, std::string>> plan;
    for (auto& [camera, dir] : m_cameraDirs) {
        auto found = m_deleteNoMoreLimits.find(camera);
        // A limit of 0 or below cleans nothing (a negative one would take everything).
        if (found == m_deleteNoMoreLimits.end() || found->second.m_hours <= 0) continue;
        uint64_t base = cutNow;
        if (!found->second.m_fromNow) {
            // Measuring from the last recording lets a camera that stopped keep its final hours.
            // With a limit of 24 and a last record that finished ten days ago, the 24 hours before
            // that finish stay. Without a usable last entry the base remains the current time.
            const SentaraFileSystem::DirEntry last = dir->GetLastEntry(true);
            if (last.start != 0 && last.finish != 0) base = last.finish;
        }
        for (const auto& [volume, path] : volumes) {
            if (!MayMaintain(volume)) continue;
            std::vector<SentaraFileSystem::DirEntry> selected;
            // Entries come oldest first, so the first one within the limit ends the walk, while
            // protected ones are passed over. Matches are copied out and removed afterwards,
            // because removal would change the catalogue being walked.
            dir->ForEachEntryOldestFirst(volume, [&](SentaraFileSystem::DirEntry& entry) {
                if (entry.isProtected) return true;
                // Doubles give a negative age for a start later than base, where unsigned
                // subtraction would wrap. With a limit of 24, a start 90000000 ms before base is
                // 25 hours old and goes; one of exactly 24 hours stays.
                const double age = (static_cast<double>(base) - static_cast<double>(entry.start)) / 3600000.0;
                if (age > found->second.m_hours) {
                    selected.push_back(entry);
                    return true;
                }
                return false;
            });
            for (const auto& entry : selected) {
                // FileName takes m_volumesLock while m_camerasLock is held. Code that takes these
                // two in the opposite order could deadlock with this loop.
                const std::string file = FileName(entry, camera);
                dir->RemoveEntryLogged(entry, m_logPrefix + "[deleteNoMore]", file);
                plan.emplace_back(entry, file);
            }
        }
    }
    // Released before the slow disk work, and because SaveFastIndex below takes the same lock
    // itself.
    camerasLock.unlock();
    std::set<std::pair<uint8_t, std::string>> hours;
    for (const auto& [entry, file] : plan) {
        int error = 0;
        linuxhost::RemoveFile(file, error);
        const std::string companion = CompanionFileName(file);
        if (!companion.empty()) linuxhost::RemoveFile(companion, error);
        // The set keeps one item per volume and folder, so 60 files deleted from one hour cause
        // one new parse instead of 60.
        hours.insert({entry.volume, SentaraFileSystem::HourFolderName(SentaraFileSystem::HourKeyOfUnixMs(entry.hourTime))});
    }
    for (const auto& [volume, folder] : hours) {
        ParseHourDirectory(volume, folder, true, true);
        SaveFastIndex(volume);
    }
    HALVIK_LOG_INFO("%s::deleteNoMore - deleted %zu files.", m_logPrefix.c_str(), plan.size());
    return !plan.empty();
}

// An exception from a check or the rebuild ends this pass with a log line and does not reach the
// caller.
void FileSystem::DailyCleanup() {
    if (m_skipDiskCleanup) return;
    if (m_archiveWrites < WritesMaintenance) {
        HALVIK_LOG_INFO("%s Disk cleanup skipped: the archive is not maintained by this program.", m_logPrefix.c_str());
        return;
    }
    try {
        // Both results are stored before they are tested, so the index check runs even after empty
        // folders were found; at start the first hit skips it. Only the empty-folder check is
        // forced, the other still obeys the CheckLostFolders value.
        const bool empty = CheckEmptyFolders(true);
        const bool consistent = CheckLostIndexFiles();
        if (empty || !consistent) RebuildIndexes({});
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("[VIDEO] FileSystem::cleanup() - exception, error: '%s'", error.what());
    }
}
