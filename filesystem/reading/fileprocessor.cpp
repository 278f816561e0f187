/*
 * Keeps one camera's current catalogue entry with its volume, number and hour folder, and builds
 * file paths and times from them. FindFileForTime() and SelectLastEntry() take an entry from the
 * camera's directory, check that its file is on the disk and make it current; the path methods
 * then work from that choice. The chosen file's state sits under one recursive lock, so that
 * methods holding it can call each other.
 */
#include "filesystem/reading/fileprocessor.h"

#include <atomic>

#include "filesystem/catalogue/dir.h"
#include "filesystem/index/hournames.h"
#include "filesystem/reading/reading_log.h"
#include "filesystem/reading/readerengine.h"
#include "misc/files/properties.h"

namespace {

constexpr char kVideoKey[] = "SOFTWARE\\Halvik\\Sentara\\Video";
std::atomic<int32_t> g_indexUpdateAttempts{100};
std::atomic<int32_t> g_fileSizeTimeLimit{0};

uint64_t UnixMsOf(const TSS& time) {
    return CalendarTime::ToMilliseconds(time) - CalendarTime::kUnixEpochMs;
}

}  // namespace

FileProcessor::FileProcessor(int32_t cameraNumber, IReaderEngine* owner, std::vector<Volume> volumeList)
    : volumes(std::move(volumeList)), camera(cameraNumber), engine(owner) {}

void FileProcessor::LoadSettings() {
    properties::ReadOnlyConfig config(kVideoKey);
    g_indexUpdateAttempts = config.GetInt("IndexUpdateAttempts", g_indexUpdateAttempts.load());
    g_fileSizeTimeLimit = config.GetInt("FileSizeTimeLimit", g_fileSizeTimeLimit.load());
}

int32_t FileProcessor::IndexUpdateAttempts() { return g_indexUpdateAttempts; }
int32_t FileProcessor::FileSizeTimeLimit() { return g_fileSizeTimeLimit; }

// The hook runs before this method takes the lock. Only the entry is cleared; number, volume and
// folder stay.
void FileProcessor::Close() {
    reading::Log(reading::LogLevel::Info, "%s::Close() this = %p", GetLogPrefix().c_str(), static_cast<void*>(this));
    OnClose();
    std::lock_guard guard(lock);
    currentEntry = SentaraFileSystem::Dir::EmptyEntry();
}

std::string FileProcessor::GetLogPrefix() const {
    return (engine ? engine->GetName() : std::string()) + "[" + GetName() + "]";
}

SentaraFileSystem::DirEntry FileProcessor::CurrentEntry() {
    std::lock_guard guard(lock);
    return currentEntry;
}

std::string FileProcessor::HourFolder() {
    std::lock_guard guard(lock);
    return hourFolder;
}

int32_t FileProcessor::FileNumber() {
    std::lock_guard guard(lock);
    return fileNumber;
}

int32_t FileProcessor::VolumeIndex() {
    std::lock_guard guard(lock);
    return volumeIndex;
}

// As the lock is recursive, a caller can hold it around this call and its own change of
// hourFolder, so that both appear as one change.
void FileProcessor::MakeCurrent(const SentaraFileSystem::DirEntry& e) {
    std::lock_guard guard(lock);
    fileNumber = e.fileNumber;
    volumeIndex = e.volume;
    isProtected = e.isProtected;
    currentEntry = e;
}

// Tries the engine's name for the file first, then the same number in a folder named by the first
// 8 characters of the hour folder. On false, folder is left untouched. engine must not be null,
// which both callers ensure by having found a directory first.
bool FileProcessor::EntryFileExists(const SentaraFileSystem::DirEntry& e, std::string& folder) {
    std::lock_guard guard(lock);
    const std::string path = engine->EntryFileName(camera, e, e.isProtected, '_');
    if (PathExists(path)) {
        folder = FormatArchiveTime(e.hourTime);
        return true;
    }
    // A file kept in the folder named by the date alone.
    const std::string shortFolder = FormatArchiveTime(e.hourTime).substr(0, 8);
    if (e.volume < volumes.size() && !shortFolder.empty()) {
        const std::string shortPath = volumes[e.volume].GetRecordFileName(camera, e.fileNumber, shortFolder, '_');
        if (PathExists(shortPath)) {
            folder = shortFolder;
            return true;
        }
    }
    return false;
}

// An entry whose file is gone is removed and the search repeated. If the removal fails the method
// gives up, so it does not circle on the same entry. The current entry is emptied at the start and
// stays empty on failure.
int32_t FileProcessor::FindFileForTime(const TSS& time, int32_t kind) {
    const uint64_t t = UnixMsOf(time);
    {
        std::lock_guard guard(lock);
        currentEntry = SentaraFileSystem::Dir::EmptyEntry();
    }
    auto dir = engine ? engine->FindChannelDir(camera) : nullptr;
    if (!dir) return 0;
    for (;;) {
        SentaraFileSystem::DirEntry e;
        bool inside = false;
        switch (kind) {
        case 0: e = dir->FindNearestEntry(t, includeHidden); break;
        case 1: e = dir->FindEntryBefore(t, includeHidden); break;
        case 2: e = dir->FindEntryFrom(t, includeHidden); break;
        case 3:
            e = dir->FindNearestEntry(t, includeHidden);
            // Only the finish is tested: for t = 5000 an entry ending at 6000 gives result 2, one
            // ending at 4000 gives 1.
            inside = e.finish >= t;
            break;
        default: return 0;
        }
        if (e.start == 0 || e.finish == 0) return 0;
        std::string folder;
        if (EntryFileExists(e, folder)) {
            std::lock_guard guard(lock);
            MakeCurrent(e);
            hourFolder = folder;
            return kind == 3 && inside ? 2 : 1;
        }
        // Gone from the disk: drop it from the catalogue (memory only) and look again.
        if (!dir->RemoveEntryLogged(e, GetLogPrefix(), engine->FileName(e, camera))) return 0;
    }
}

// Unlike the search by time, this neither removes an entry whose file is gone nor tries the one
// before it. In that case only currentEntry is cleared again; number, volume, folder and startTime
// keep the values of that entry.
int32_t FileProcessor::SelectLastEntry() {
    {
        std::lock_guard guard(lock);
        currentEntry = SentaraFileSystem::Dir::EmptyEntry();
    }
    auto dir = engine ? engine->FindChannelDir(camera) : nullptr;
    if (!dir) return 0;
    const SentaraFileSystem::DirEntry e = dir->GetLastEntry(includeHidden);
    if (e.start == 0 || e.finish == 0) return 0;
    std::lock_guard guard(lock);
    MakeCurrent(e);
    hourFolder = FormatArchiveTime(e.hourTime);
    // Catalogue times count from the Unix epoch, so the offset is added back, the reverse of
    // UnixMsOf().
    CalendarTime::FromMilliseconds(startTime, e.start + CalendarTime::kUnixEpochMs);
    std::string folder;
    if (EntryFileExists(e, folder)) {
        hourFolder = folder;
        return 1;
    }
    currentEntry = SentaraFileSystem::Dir::EmptyEntry();
    return 0;
}

std::string FileProcessor::GetProtectedFilePath(int32_t number) {
    std::lock_guard guard(lock);
    // volumeIndex is -1 until an entry has been made current, and the result is then empty.
    if (volumeIndex < 0 || static_cast<std::size_t>(volumeIndex) >= volumes.size()) return {};
    // Named by the recorder's local hour, which need not be this machine's.
    const TSS hour = SentaraFileSystem::HourNameTimeOf(currentEntry.hourTime);
    return volumes[volumeIndex].GetProtectedFileName(camera, number, hour, '_');
}

std::string FileProcessor::GetRecordFilePath(int32_t number, const std::string& folder) {
    std::lock_guard guard(lock);
    if (volumeIndex < 0 || static_cast<std::size_t>(volumeIndex) >= volumes.size()) return {};
    std::string text = folder;
    // Without a folder the current time supplies the name, unless the number is negative.
    if (text.empty() && number >= 0) {
        TSS now;
        CalendarTime::SetNow(now);
        CalendarTime::FormatDate(now, text, true);
    }
    return volumes[volumeIndex].GetRecordFileName(camera, number, text, '_');
}

TSS FileProcessor::GetFileTime(int32_t number, const std::string& folder) {
    std::lock_guard guard(lock);
    if (volumeIndex < 0 || static_cast<std::size_t>(volumeIndex) >= volumes.size()) return TSS{};
    return volumes[volumeIndex].GetFileTimeTSS(camera, number, folder, false);
}
