// Read-only questions answered from the camera catalogues: record lists, days, intervals, paths.
#include <filesystem>

#include <boost/lexical_cast.hpp>

#include "filesystem/engine/enginesettings.h"
#include "filesystem/engine/filesystem.h"
#include "log/halviklogger.h"
#include "misc/files/properties.h"
#include "misc/time/epoch.h"

namespace {

// Turns catalogue entries into record rows, dates, time periods and file paths, and also writes
// the channel settings to the volumes. The camera queries fetch the catalogue through
// GetChannelDir and add nothing for a camera that has none. An entry holds a volume number and an
// hour instead of a path, so the path methods combine it with m_volumes under m_volumesLock.
// Methods with an out parameter append to it and do not clear it first.
constexpr const char* kFileSystemKey = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem";

// Entry times count from 1970 while CalendarTime counts from its own base, so the offset is added
// before the conversion.
TSS LocalOf(uint64_t unixMs) {
    TSS out{};
    CalendarTime::FromMilliseconds(out, unixMs + CalendarTime::kUnixEpochMs);
    return out;
}

// Local calendar time, normalised through the zone rules, to ms since 1970 UTC.
uint64_t UnixMsOfLocalTss(const TSS& local) { return SentaraFileSystem::UnixMsOfLocal(local); }

int32_t ReadIgnoreUserRights() { return Halvik_FS::ReadNumber(kFileSystemKey, "IgnoreUserRights", 0); }

bool SameDate(const TSS& a, const TSS& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

}  // namespace

// Answers three kinds of question by query.date: the word last gives the newest record, a date of
// zeros gives the days that have records, and a real date gives that day's records with their
// paths.
std::deque<Halvik_FS::RecordInfo> FileSystem::QueryRecords(const Halvik_FS::RecordsQuery& query) {
    std::deque<Halvik_FS::RecordInfo> answer;
    auto dir = GetChannelDir(query.camera, false);
    if (!dir) return answer;
    const bool allowed = true;  // no rights check is installed in this program
    if (query.date == "last") {
        const SentaraFileSystem::DirEntry last = dir->GetLastEntry(allowed);
        if (last.start != 0 && last.finish != 0) {
            Halvik_FS::RecordInfo row;
            // Both ends carry the start of the newest record, so the row marks a moment and not
            // the record's length.
            row.begin = row.end = LocalOf(last.start);
            answer.push_back(row);
        }
        return answer;
    }
    TSS date{};
    if (!query.date.empty()) CalendarTime::ParseDate(date, query.date);
    // An empty date string leaves the zeros set above, which selects the list of days. Each day
    // becomes a row with equal begin and end and no path.
    if (date.day == 0 && date.month == 0 && date.year == 0) {
        bool allLoaded = true;
        if (m_useFastIndex != 0) {
            std::lock_guard lock(dir->Lock());
            dir->ForEachHour(-1, [&](uint64_t, SentaraFileSystem::HourInfo& info) {
                if (!info.loaded) allLoaded = false;
            });
        }
        const bool ignoreRights = ReadIgnoreUserRights() == 1;
        const bool includeHidden = allowed || (ignoreRights && !allLoaded);
        for (const TSS& day : dir->GetDates(query.lowerBound, includeHidden)) {
            Halvik_FS::RecordInfo row;
            row.begin = row.end = day;
            answer.push_back(row);
        }
        return answer;
    }
    // ToTimeT counts seconds and entries count milliseconds, hence the factor: 1700000000 becomes
    // 1700000000000. Zero stands for no bound.
    const uint64_t lower = CalendarTime::IsEmpty(query.lowerBound)
                               ? 0
                               : static_cast<uint64_t>(CalendarTime::ToTimeT(query.lowerBound)) * 1000;
    SentaraFileSystem::Dir::ForEachEntryOfDay(dir, date, allowed, [&](SentaraFileSystem::DirEntry& entry) {
        Halvik_FS::RecordInfo row;
        row.begin = LocalOf(entry.start);
        row.end = LocalOf(entry.finish);
        if (CalendarTime::IsEmpty(row.begin) || CalendarTime::IsEmpty(row.end)) return;
        // The start decides: a record that began before the bound is left out even if it finishes
        // after it.
        if (lower != 0 && entry.start < lower) return;
        // A date equal to the requested day is blanked, leaving the time alone. For a record from
        // 23:50 to 00:10 asked for by its first day, begin loses its date and end keeps the next
        // day's. The emptiness test has to come earlier, while the dates are still in place.
        if (SameDate(row.begin, date)) row.begin.year = 0, row.begin.month = 0, row.begin.day = 0;
        if (SameDate(row.end, date)) row.end.year = 0, row.end.month = 0, row.end.day = 0;
        row.path = FileName(entry, query.camera);
        row.isProtected = entry.isProtected;
        row.isHidden = entry.isHidden;
        answer.push_back(row);
    });
    return answer;
}

// Hidden records count here, and the empty lower bound leaves the days unrestricted. Boost's date
// constructor throws on a day that does not exist in the calendar.
void FileSystem::GetDates(int32_t camera, std::vector<boost::gregorian::date>& out) {
    auto dir = GetChannelDir(camera, false);
    if (!dir) return;
    for (const TSS& day : dir->GetDates(TSS{}, true))
        out.emplace_back(static_cast<unsigned short>(day.year), static_cast<unsigned short>(day.month),
                         static_cast<unsigned short>(day.day));
}

// Periods are plain millisecond offsets from Epoch(), without the CalendarTime conversion that
// QueryRecords applies. A boost time_period excludes its end point, so a record whose finish
// equals its start gives an empty period.
void FileSystem::GetIntervals(int32_t camera, const boost::gregorian::date& day,
                              std::vector<boost::posix_time::time_period>& out) {
    auto dir = GetChannelDir(camera, false);
    if (!dir) return;
    TSS start{};
    start.year = static_cast<int16_t>(day.year());
    start.month = day.month();
    start.day = day.day();
    const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
    SentaraFileSystem::Dir::ForEachEntryOfDay(dir, start, true, [&](SentaraFileSystem::DirEntry& entry) {
        const boost::posix_time::ptime begin = epoch + boost::posix_time::milliseconds(static_cast<int64_t>(entry.start));
        const boost::posix_time::ptime end = epoch + boost::posix_time::milliseconds(static_cast<int64_t>(entry.finish));
        out.emplace_back(begin, end);
    });
}

// Gives an empty string when the entry's volume number is outside m_volumes, so callers need to
// allow for that. DeleteNoMore calls it with m_camerasLock held, so that lock must not be taken in
// here.
std::string FileSystem::FileName(const SentaraFileSystem::DirEntry& entry, int32_t camera) const {
    const std::string hour = SentaraFileSystem::HourFolderName(SentaraFileSystem::HourKeyOfUnixMs(entry.hourTime));
    std::lock_guard lock(m_volumesLock);
    if (entry.volume >= m_volumes.size()) return {};
    return m_volumes[entry.volume].GetRecordFileName(camera, entry.fileNumber, hour, '_');
}

// Protected records are named from the hour as a time value, ordinary ones from the hour folder
// name, so isProtected must match where the record lies. An unknown volume gives an empty string.
std::string FileSystem::EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& entry, bool isProtected,
                                      char letter) const {
    std::lock_guard lock(m_volumesLock);
    if (entry.volume >= m_volumes.size()) return {};
    if (isProtected)
        return m_volumes[entry.volume].GetProtectedFileName(camera, entry.fileNumber,
                                                            SentaraFileSystem::HourNameTimeOf(entry.hourTime), letter);
    const std::string hour = SentaraFileSystem::HourFolderName(SentaraFileSystem::HourKeyOfUnixMs(entry.hourTime));
    return m_volumes[entry.volume].GetRecordFileName(camera, entry.fileNumber, hour, letter);
}

// An empty result means an unknown volume; SaveFastIndexHours relies on this to stop early.
std::string FileSystem::VolumePath(uint8_t volume) const {
    std::lock_guard lock(m_volumesLock);
    return volume < m_volumes.size() ? m_volumes[volume].MakePath() : std::string();
}

// The two locks are taken one after the other and never together, so this method sets no order
// between them.
void FileSystem::ClearCameraDirs() {
    {
        std::lock_guard lock(m_camerasLock);
        m_cameraDirs.clear();
    }
    std::lock_guard lock(m_detailIndexLock);
    m_detailIndexes.clear();
}

std::string FileSystem::CameraObjectType(int32_t camera) const {
    return camera > m_faceCaptureFirstCamera ? "CAM_FACECAPTURE" : "CAM";
}

void FileSystem::EnumerateChannelFiles(int32_t camera, const TSS& from, const TSS& to, std::deque<std::string>& out) {
    auto dir = GetChannelDir(camera, false);
    if (!dir) return;
    dir->ForEachEntryInRange(
        UnixMsOfLocalTss(from), UnixMsOfLocalTss(to),
        [&](SentaraFileSystem::DirEntry& entry) {
            out.push_back(EntryFileName(camera, entry, entry.isProtected, '_'));
            return true;
        },
        true);
}

// Groups the entries of all listed cameras by volume and hour. Text that is not a whole number
// makes lexical_cast throw, which ends the call with the groups of earlier cameras already in out.
void FileSystem::EnumerateCamerasFiles(const std::vector<std::string>& cameras, const TSS& from, const TSS& to,
                                       std::map<std::string, std::vector<ChannelDirEntry>>& out) {
    const uint64_t fromMs = UnixMsOfLocalTss(from);
    const uint64_t toMs = UnixMsOfLocalTss(to);
    for (const std::string& text : cameras) {
        const int32_t camera = boost::lexical_cast<int32_t>(text);
        auto dir = GetChannelDir(camera, false);
        if (!dir) continue;
        dir->ForEachEntryInRange(
            fromMs, toMs,
            [&](SentaraFileSystem::DirEntry& entry) {
                std::string key;
                {
                    std::lock_guard lock(m_volumesLock);
                    // Camera 1 and file number 0 are fixed so that records of every camera in one
                    // hour folder share a key; the key identifies the folder and need not name an
                    // existing file. Entries of an unknown volume gather under the empty key.
                    if (entry.volume < m_volumes.size())
                        key = m_volumes[entry.volume].GetRecordFileName(
                            1, 0, SentaraFileSystem::HourFolderName(SentaraFileSystem::HourKeyOfUnixMs(entry.hourTime)),
                            '_');
                }
                out[key].push_back(ChannelDirEntry{entry, camera});
                return true;
            },
            true);
    }
}

// Clearing running stops the loop before the next volume, and Save receives the same flag.
void FileSystem::SaveSettingsToVolumes(const std::atomic<bool>& running) {
    std::vector<std::pair<std::string, int32_t>> targets;
    {
        std::lock_guard lock(m_volumesLock);
        // Paths and levels are copied so that the files are written without m_volumesLock.
        // m_volumeWrites is read with the index of m_volumes, so the two must keep the same length
        // and order.
        for (std::size_t i = 0; i < m_volumes.size(); ++i) targets.emplace_back(m_volumes[i].MakePath(), m_volumeWrites[i]);
    }
    for (const auto& [folder, level] : targets) {
        if (!running) break;
        // Saving settings is an explicit command's write; a read-only archive refuses it.
        if (level < WritesCommands) {
            HALVIK_LOG_INFO("%s archive is read-only", m_logPrefix.c_str());
            continue;
        }
        // Caught per volume, so one disk that fails does not keep the settings from the others.
        try {
            m_channelSettings.Save(folder + "/" + FileSystemSettings::kFileName, running);
        } catch (const std::exception& error) {
            HALVIK_LOG_ERROR("%s Exception while saving filesystem settings: %s.", m_logPrefix.c_str(), error.what());
            m_errorReport(-1, std::string("Exception while saving filesystem settings: ") + error.what() + ".",
                          0xFFFFFFFFu);
        }
    }
}

// Empty parts are dropped, and the set sorts and removes duplicates: b,a,,b gives a and b. Spaces
// are kept as part of a name.
std::set<std::string> SplitList(const std::string& text) {
    std::set<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (c == ',') {
            if (!current.empty()) parts.insert(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last part has no comma after it, so it is added here.
    if (!current.empty()) parts.insert(current);
    return parts;
}

// Replaces each underscore after the last dot with w and returns the result only if such a file
// exists, otherwise an empty string. For x_1.d_t it looks for x_1.dwt; the underscore before the
// dot stays.
std::string CompanionFileName(const std::string& path) {
    std::string result = path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The dot must come after the last slash, so a dot in a folder name is not taken for the start
    // of an extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (std::size_t i = dot; i < result.size(); ++i)
            if (result[i] == '_') result[i] = 'w';
    std::error_code error;
    return std::filesystem::exists(result, error) ? result : std::string();
}
