// How a file reader chooses and opens its record file: by command word, time or path, and by
// walking to the adjacent file.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "filesystem/catalogue/dir.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/filereader.h"
#include "filesystem/reading/reading_log.h"
#include "filesystem/reading/readerengine.h"
#include "client/videofrm.h"
#include "misc/time/epoch.h"

using reading::Log;
using reading::LogLevel;

namespace {

// Runs of blanks count as one separator and blank text gives an empty list, so callers check or
// pad the size before they index a word.
std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

// Entries are matched by their time span alone; file number, volume and protection play no part.
bool SameEntry(const SentaraFileSystem::DirEntry& a, const SentaraFileSystem::DirEntry& b) {
    return a.start == b.start && a.finish == b.finish;
}

uint64_t UnixMsOf(const TSS& time) { return CalendarTime::ToMilliseconds(time) - CalendarTime::kUnixEpochMs; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for a negative char, which a
    // non-ASCII byte in a path can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads leading hex digits and stops at the first other character, so "1A.x" gives 1 * 16 + 10 =
// 26. Text with no leading hex digit gives 0. The sum is unsigned, so beyond eight digits the
// highest ones drop out instead of overflowing.
int32_t ParseHexPrefix(const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                              : std::toupper(c) - 'A' + 10);
    }
    return static_cast<int32_t>(value);
}

}  // namespace

bool FileReader::HasCurrentVolume() {
    std::lock_guard guard(lock);
    return volumeIndex >= 0 && static_cast<std::size_t>(volumeIndex) < volumes.size();
}

// The comparison is of exact text, so another spelling of the same path counts as a different
// file.
bool FileReader::IsReadingFile(const std::string& name) {
    std::lock_guard guard(readLock);
    return framesReader.GetFilePath() == name;
}

// The play thread is stopped before readLock is taken, since that thread may itself be waiting for
// the lock. The current entry is emptied first, under its own lock, which is released before the
// stop.
void FileReader::Close() {
    {
        std::lock_guard guard(lock);
        currentEntry = SentaraFileSystem::Dir::EmptyEntry();
    }
    SendPlayStopped();
    FileProcessor::Close();
    std::lock_guard guard(readLock);
    framesReader.Close();
}

// An empty name closes whatever is open. Any other name must equal the path being read, otherwise
// nothing is touched and the result is false.
bool FileReader::CloseFile(const std::string& name) {
    if (!name.empty() && !IsReadingFile(name)) return false;
    Log(LogLevel::Info, "%s::FileReader::CloseFile() name = %s, this = %p", GetLogPrefix().c_str(), name.c_str(),
        static_cast<void*>(this));
    Close();
    return true;
}

// A reader that already has a file open is left alone and reports 1, whichever file that is.
// Otherwise the entry becomes current and its file is opened; if that fails, the reader is closed
// completely.
int32_t FileReader::ReopenFile(const SentaraFileSystem::DirEntry& entry) {
    {
        std::lock_guard guard(readLock);
        if (framesReader.IsOpen()) return 1;
        std::string folder;
        {
            std::lock_guard entryGuard(lock);
            // The entry must be current before doOpenFile runs, because doOpenFile takes its time
            // hint from the current entry.
            MakeCurrent(entry);
            hourFolder = FormatArchiveTime(entry.hourTime);
            folder = hourFolder;
        }
        if (doOpenFile(entry.fileNumber, folder, std::string())) return 1;
    }
    // Outside the read lock: closing stops a play thread that may be waiting for it.
    Close();
    return 0;
}

// Opens one file and returns 1 or 0. A given path is used as it stands; with an empty path the
// name is built from the number, plus the hour folder unless the reader is in protected mode.
// Exceptions are logged and turned into 0, so callers see only the result code.
int32_t FileReader::doOpenFile(int32_t number, const std::string& folder, const std::string& path) {
    std::string name = path;
    if (name.empty()) {
        bool protectedFile;
        {
            std::lock_guard guard(lock);
            protectedFile = isProtected;
        }
        name = protectedFile ? GetProtectedFilePath(number) : GetRecordFilePath(number, folder);
    }
    Log(LogLevel::Info, "%s::doOpenFile() filename = %s, this = %p", GetLogPrefix().c_str(), name.c_str(),
        static_cast<void*>(this));
    try {
        // Asking for the file that is already open succeeds without a reload, so frameIndex keeps
        // its place and PlayInfoChanged is not called.
        if (framesReader.GetFilePath() == name && framesReader.IsOpen()) return 1;
        if (!PathExists(name)) {
            Log(LogLevel::Error, "%s File does not exist to read: %s", GetLogPrefix().c_str(), name.c_str());
            std::lock_guard guard(lock);
            // A missing file also loses its place as current entry. Callers that want to remove it
            // from the catalogue afterwards must have copied the entry before the call.
            currentEntry = SentaraFileSystem::Dir::EmptyEntry();
            return 0;
        }
        // The catalogue's time of the first frame settles a first frame in the repeated hour.
        const SentaraFileSystem::DirEntry entry = CurrentEntry();
        framesReader.SetTimeHint(entry.IsEmpty() ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(entry.start)));
        if (!framesReader.Open(name, ReaderAccessCode())) {
            Log(LogLevel::Error, "%s Can't open file to read: %s", GetLogPrefix().c_str(), name.c_str());
            framesReader.Close();
            return 0;
        }
        {
            std::lock_guard guard(lock);
            // Number and folder are stored here only after the file has opened, together under one
            // lock so that they stay a pair.
            fileNumber = number;
            hourFolder = folder;
        }
        // -1 means no position in the new file yet; openFileTime may replace it with the frame
        // found for its time.
        frameIndex = -1;
        PlayInfoChanged();
        return 1;
    } catch (const std::exception& error) {
        Log(LogLevel::Error, "%s doOpenFile error: %s", GetLogPrefix().c_str(), error.what());
        framesReader.Close();
        return 0;
    }
}

// Opens the first or last file that can really be opened. An entry whose file fails is removed
// from the catalogue and the selection is made again, so each pass meets a different candidate.
// The channel directory is used unchecked here; openFile makes sure beforehand that it exists.
int32_t FileReader::openEntryLoop(bool last) {
    auto dir = engine->FindChannelDir(camera);
    const char* suffix = last ? "[doOpenFile]" : "[openFile]";
    for (;;) {
        const int32_t found = last ? SelectLastEntry() : FindFileForTime(TSS{}, 0);
        const SentaraFileSystem::DirEntry entry = CurrentEntry();
        if (!found || entry.IsEmpty()) return 0;
        if (doOpenFile(FileNumber(), HourFolder(), std::string())) return 1;
        // Stop when the entry can't be removed: the next selection could return the same one and
        // the loop would not end.
        if (!dir->RemoveEntryLogged(entry, GetLogPrefix() + suffix, engine->FileName(entry, camera))) return 0;
    }
}

// Whole words are tried first, then the prefixes "time" and "find", and whatever is left is
// treated as a path. The order matters: a relative path that begins with "time" or "find" is taken
// as a command.
int32_t FileReader::openFile(const std::string& text, TSS& timeOut, int32_t code) {
    const std::string prefix = GetLogPrefix();
    if (text == "first" || text == "last") {
        const bool last = text == "last";
        if (!engine->FindChannelDir(camera)) {
            Log(LogLevel::Info, "%s FileReader::openFile(%d)", prefix.c_str(), last ? 3 : 1);
            return 0;
        }
        if (openEntryLoop(last)) return 1;
        Log(LogLevel::Info, "%s FileReader::openFile(%d)", prefix.c_str(), last ? 4 : 2);
        return 0;
    }
    if (text == "prev") return openNextFile(false);
    if (text == "next") return openNextFile(true);
    if (StartsWith(text, "time")) return openFileTime(text, timeOut, code);
    if (StartsWith(text, "find")) {
        std::vector<std::string> words = SplitBlanks(text);
        // Padding to five words makes the indexes below valid for short commands; a missing word
        // is simply empty. Date and time are the fourth and fifth words.
        words.resize(std::max<std::size_t>(words.size(), 5));
        if (words[1] == "first") {
            timeOut = TSS{};
        } else if (words[1] == "last") {
            CalendarTime::SetNow(timeOut);
        } else if (words[1] == "next" || words[1] == "prev") {
            timeOut = GetFileTime(FileNumber(), HourFolder());
        } else {
            CalendarTime::ParseDate(timeOut, words[3]);
            CalendarTime::ParseTime(timeOut, words[4]);
        }
        // The "find" commands only fill timeOut. They open nothing, so the result is 0 even when
        // the time was worked out.
        Log(LogLevel::Info, "%s FileReader::openFile(5)", prefix.c_str());
        return 0;
    }
    // A path. Names inside an archive keep their spelling; only the PROTECTED marker ignores case.
    std::vector<std::string> parts;
    {
        std::string part;
        for (char c : text) {
            if (c == '\\' || c == '/') {
                // Empty parts are dropped, so a leading or doubled separator makes no difference:
                // "/a//b" gives "a" and "b".
                if (!part.empty()) parts.push_back(part);
                part.clear();
            } else {
                part.push_back(c);
            }
        }
        if (!part.empty()) parts.push_back(part);
    }
    if (parts.size() < 2) {
        Log(LogLevel::Error, "%s::FileReader::openFile(). Incorrect path: %s, this = %p", prefix.c_str(), text.c_str(),
            static_cast<void*>(this));
        return 0;
    }
    const std::string name = parts.back();
    const std::string folder = parts[parts.size() - 2];
    const bool protectedPath = Upper(folder) == "PROTECTED";
    std::string numberText = name;
    if (protectedPath) {
        std::vector<std::string> words = SplitBlanks(name);
        // A protected name holds date, hour and hex number as separate words, so "D 13 1A" means
        // hour 13 and number 26. For an ordinary path the file name begins with the number, and
        // date and hour come from the folder.
        numberText = words.size() >= 3 ? words[2] : std::string();
    }
    const int32_t number = ParseHexPrefix(numberText);
    {
        std::lock_guard guard(lock);
        // The flag outlives this call: a later doOpenFile with an empty path uses it to choose
        // between the two ways of building a name.
        isProtected = protectedPath;
    }
    if (!doOpenFile(number, folder, text)) {
        Log(LogLevel::Info, "%s FileReader::openFile(6)", prefix.c_str());
        return 0;
    }
    auto dir = engine->FindChannelDir(camera);
    // The file is open by now, and the catalogue lookup only ties it to its entry. Without a
    // directory or a match the call still returns 1, but the entry found by an earlier call is not
    // replaced.
    if (dir) {
        std::vector<std::string> words = SplitBlanks(protectedPath ? name : folder);
        if (words.size() >= 2) {
            TSS date{};
            CalendarTime::ParseDate(date, words[0]);
            const int32_t hour = std::atoi(words[1].c_str());
            TSS hourStart = date;
            hourStart.hour = static_cast<uint16_t>(hour);
            // Whole hours since 1970, the key for the catalogue walk: 2 January 1970, hour 13,
            // gives 24 + 13 = 37.
            const int32_t epochHour = static_cast<int32_t>(UnixMsOf(hourStart) / SentaraFileSystem::kMillisecondsPerHour);
            bool matched = false;
            SentaraFileSystem::DirEntry found;
            dir->ForEachEntryOfHour(
                epochHour,
                [&](SentaraFileSystem::DirEntry& entry) {
                    if (!MatchPathEntry(entry, number, protectedPath, folder, date, hour)) return true;
                    found = entry;
                    matched = true;
                    return false;
                },
                includeHidden);
            if (matched) {
                std::lock_guard guard(lock);
                // Entry, volume, number and folder change under one lock, so that openNextFile can
                // walk on from the file just opened by path.
                currentEntry = found;
                volumeIndex = found.volume;
                fileNumber = number;
                hourFolder = folder;
            }
        }
    }
    return 1;
}

// The number alone doesn't identify a file, so protection, folder, and the date and hour of the
// first frame must agree too. The folder test is skipped for protected files, whose folder is the
// marker and not an hour.
bool FileReader::MatchPathEntry(const SentaraFileSystem::DirEntry& entry, int32_t number, bool protectedPath,
                                const std::string& folder, const TSS& date, int32_t hour) {
    if (entry.fileNumber != number || entry.isProtected != protectedPath) return false;
    if (!protectedPath && FormatArchiveTime(entry.hourTime) != folder) return false;
    TSS start;
    CalendarTime::FromMilliseconds(start, entry.start + CalendarTime::kUnixEpochMs);
    return start.hour == hour && start.year == date.year && start.month == date.month && start.day == date.day;
}

// Expects a command word, a date and a time. timeOut is filled before the validity check, so the
// caller gets the parsed value even when the result is 0.
int32_t FileReader::openFileTime(const std::string& text, TSS& timeOut, int32_t code) {
    const std::string prefix = GetLogPrefix();
    std::vector<std::string> words = SplitBlanks(text);
    words.resize(std::max<std::size_t>(words.size(), 3));
    TSS time{};
    const bool dateOk = CalendarTime::ParseDate(time, words[1]);
    const bool timeOk = CalendarTime::ParseTime(time, words[2]);
    timeOut = time;
    if (!dateOk || !timeOk || !CalendarTime::IsValid(time)) {
        Log(LogLevel::Error, "%s::FileReader can't open file %s. Filename is invalid", prefix.c_str(), text.c_str());
        return 0;
    }
    if (code == Halvik_FS::READ_TIME_EXACT || code == Halvik_FS::TIME_NEAREST || code == Halvik_FS::READ_TIME_FROM_EXACT) {
        const std::string folderBefore = HourFolder();
        const int32_t numberBefore = FileNumber();
        FindFileForTime(time, code == Halvik_FS::READ_TIME_FROM_EXACT ? 2 : 3);
        // This search is only a probe. If it lands on another file, the open one is closed; then
        // the old folder and number are put back, and the loop below makes the real choice.
        if ((HourFolder() != folderBefore || FileNumber() != numberBefore) && framesReader.IsOpen()) framesReader.Close();
        std::lock_guard guard(lock);
        hourFolder = folderBefore;
        fileNumber = numberBefore;
    }
    // Only the year is raised: 1 March 1970 is searched as 1 March 1975, while timeOut keeps 1970.
    if (time.year < 1975) time.year = 1975;
    auto dir = engine->FindChannelDir(camera);
    if (!dir) {
        Log(LogLevel::Error, "%s::FileReader::getDir for %d failed", prefix.c_str(), camera);
        return 0;
    }
    // Each pass searches again, because a file that failed to open has been removed from the
    // catalogue. The loop ends on success, when nothing is found, or when the removal fails.
    for (int32_t found = FindFileForTime(time, 3); found != 0; found = FindFileForTime(time, 3)) {
        if (found == 1 && (code == Halvik_FS::TIME_NEAREST || code == Halvik_FS::READ_TIME_FROM_EXACT)) {
            // For these two codes a result of 1 isn't accepted as it is; a second search in mode 2
            // decides, and the whole call gives up if that finds nothing.
            if (!FindFileForTime(time, 2)) break;
        }
        // Copied before the open, since doOpenFile empties the current entry when the file is
        // missing and the removal below still needs it.
        const SentaraFileSystem::DirEntry entry = CurrentEntry();
        if (doOpenFile(FileNumber(), HourFolder(), std::string())) {
            if (text.find("time_first") == std::string::npos) {
                try {
                    if (framesReader.IsOpen()) {
                        VideoFrame scratch("", camera);
                        const uint64_t j = framesReader.FindIndexByTime(scratch, time, false, false);
                        // Index 0 alone doesn't show that the time lies inside the file. With a
                        // first frame at 10:00:05 and a request for 10:00:00, frameIndex is left
                        // unchanged; the same goes for an index at or past the frame count.
                        const bool before = j == 0 && CalendarTime::IsLess(time, framesReader.TimeOfIndex(0));
                        if (!before && j < framesReader.GetFrameCount()) frameIndex = static_cast<int32_t>(j);
                    }
                } catch (const std::exception& error) {
                    // A failed positioning is only logged: the file is open, so the call still
                    // succeeds.
                    Log(LogLevel::Error, "%s::FileReader::openFileTime error: %s", prefix.c_str(), error.what());
                }
            }
            return 1;
        }
        if (entry.IsEmpty() || !dir->RemoveEntryLogged(entry, prefix + "[openFileTime]", engine->FileName(entry, camera)))
            break;
    }
    return 0;
}

// Walks the catalogue from the current entry to its neighbour, removing entries whose files won't
// open. When the walk finds nothing, it tries the adjacent file number in the same folder.
int32_t FileReader::openNextFile(bool forward) {
    const std::string prefix = GetLogPrefix();
    auto dir = engine->FindChannelDir(camera);
    if (!dir) {
        Log(LogLevel::Info, "%s Trying to open record-file for cam %d", prefix.c_str(), camera);
        return 0;
    }
    framesReader.Refresh();
    if (HasCurrentVolume()) {
        const SentaraFileSystem::DirEntry current = CurrentEntry();
        const SentaraFileSystem::DirEntry edge = forward ? dir->GetLastEntry(includeHidden) : dir->GetFirstEntry(includeHidden);
        // At the edge of the catalogue the call returns before anything changes, so the current
        // file stays open.
        if (!current.IsEmpty() && SameEntry(current, edge)) {
            Log(LogLevel::Info, "%s EOF%d cam: %d, forward: %d, file: %s.", prefix.c_str(), forward ? 1 : 2, camera,
                forward ? 1 : 0, engine->FileName(current, camera).c_str());
            return 0;
        }
    }
    // Taken before the walk, which can change the current number and folder; the check on the
    // adjacent number needs the time of the file we started from.
    const TSS openedTime = GetFileTime(FileNumber(), HourFolder());
    for (;;) {
        SentaraFileSystem::DirEntry entry = CurrentEntry();
        if (!HasCurrentVolume() || entry.IsEmpty()) break;
        // Moving one millisecond off the start keeps the walk from finding the same entry again:
        // from 5000 it searches from 5001 or before 4999. The test for more than 1 keeps the
        // backward time above zero.
        entry = forward ? dir->FindEntryFrom(entry.start + 1, includeHidden)
                        : (entry.start > 1 ? dir->FindEntryBefore(entry.start - 1, includeHidden)
                                           : SentaraFileSystem::Dir::EmptyEntry());
        if (entry.IsEmpty()) {
            std::lock_guard guard(lock);
            // With the empty entry stored, a repeated call skips the walk and goes straight to the
            // adjacent number.
            currentEntry = entry;
            break;
        }
        std::string folder;
        {
            std::lock_guard guard(lock);
            MakeCurrent(entry);
            folder = FormatArchiveTime(entry.hourTime);
        }
        if (doOpenFile(entry.fileNumber, folder, std::string())) return 1;
        if (!dir->RemoveEntryLogged(entry, prefix + "[openNextFile]", engine->FileName(entry, camera))) break;
        // The removed entry still orders the walk.
        std::lock_guard guard(lock);
        // doOpenFile may have emptied currentEntry, and the next pass would then stop instead of
        // going on from this start time.
        currentEntry = entry;
    }
    // A file being written is not in the catalogue yet: try the next number in the same folder.
    const int32_t number = FileNumber();
    if (!forward && number <= 0) return 0;
    const int32_t candidate = number + (forward ? 1 : -1);
    const std::string folder = HourFolder();
    const TSS candidateTime = GetFileTime(candidate, folder);
    if (CalendarTime::IsEmpty(candidateTime)) return 0;
    // The neighbour must also lie in the right direction in time. If the opened file is from
    // 10:00, a next number stamped 09:00 is refused; equal times pass.
    if (forward ? CalendarTime::IsLess(candidateTime, openedTime) : CalendarTime::IsGreater(candidateTime, openedTime))
        return 0;
    {
        std::lock_guard guard(lock);
        fileNumber = candidate;
    }
    return doOpenFile(candidate, folder, std::string());
}

// timeText is both input and output: it gives the time to search for, then receives the time of
// the file found. An empty path tells the caller that it failed. Asking also stops playback, and
// that happens before readLock is taken.
void FileReader::GetFileInfo(std::string& path, std::string& timeText) {
    try {
        std::lock_guard command(commandLock);
        SendPlayStopped();
        TSS time{};
        if (!timeText.empty()) CalendarTime::Parse(time, timeText);
        std::lock_guard read(readLock);
        if (!FindFileForTime(time, 2)) {
            path.clear();
            return;
        }
        std::string built;
        {
            std::lock_guard guard(lock);
            // The range is tested under the same hold of the lock as the use, so the index can't
            // change in between.
            if (volumeIndex >= 0 && static_cast<std::size_t>(volumeIndex) < volumes.size())
                built = volumes[volumeIndex].GetRecordFileName(camera, fileNumber, hourFolder, '_');
        }
        if (!PathExists(built)) {
            path.clear();
            return;
        }
        const TSS created = GetFileTime(FileNumber(), HourFolder());
        if (!CalendarTime::IsEmpty(created)) timeText = CalendarTime::ToString(created, true, false);
        path = built;
    } catch (const std::exception&) {
        path.clear();
    }
}

// With 1 it describes the entry after the current one, with other values the current entry itself.
// Default data comes back when there is no engine, directory, volume or matching entry.
Storage::PlayInfoData FileReader::GetPlayInfoData(int32_t which) {
    Storage::PlayInfoData data;
    auto dir = engine ? engine->FindChannelDir(camera) : nullptr;
    SentaraFileSystem::DirEntry e = CurrentEntry();
    if (!HasCurrentVolume() || e.IsEmpty() || !dir) return data;
    if (which == 1) e = dir->FindEntryFrom(e.start + 1, includeHidden);
    if (e.IsEmpty()) return data;
    const SentaraFileSystem::DirEntry next = dir->FindEntryFrom(e.start + 1, includeHidden);
    // Every play interval is UTC, and the second path is the audio companion (empty when absent),
    // so the players of every source kind read the record alike.
    const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
    auto utc = [&](uint64_t ms) { return epoch + boost::posix_time::milliseconds(static_cast<int64_t>(ms)); };
    // The interval runs up to the start of the next entry, so neighbours leave no gap: a file of
    // 1000 to 4000 followed by one at 5000 is reported as 1000 to 5000. The last entry ends at its
    // own finish.
    const uint64_t end = next.IsEmpty() ? e.finish : next.start;
    data.FilePath = GetRecordFilePath(e.fileNumber, FormatArchiveTime(e.hourTime));
    data.CompanionPath = CompanionFileName(data.FilePath);
    data.Interval = boost::posix_time::time_period(utc(e.start), utc(end));
    return data;
}
