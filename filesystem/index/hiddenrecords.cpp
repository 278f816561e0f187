/*
 * Keeps the hidden marks of record files in small per-hour containers on each volume. Loading
 * turns the stored records into directory entries; saving groups the changed entries by volume and
 * hour file, merges each group into what that file already holds and rewrites it. One failed file
 * does not stop the others, but makes the overall result false.
 */
#include "filesystem/index/hiddenrecords.h"

#include <map>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/index/hournames.h"
#include "platform/files/atomic_file.h"

namespace SentaraFileSystem {

namespace {

// Sets only what the record stores plus reserved2; the volume and the hour are not in the record
// and are not filled in here.
DirEntry FromRecord(const serialize::DirEntryIndexEx& record) {
    DirEntry entry;
    entry.start = record.begin;
    entry.finish = record.end;
    entry.camera = record.camera;
    entry.isHidden = (record.flags & serialize::DirEntryIndexEx::kHiddenFlag) != 0;
    entry.reserved2 = -1;
    return entry;
}

}  // namespace

// No message event is set on this file object, so a failed load shows up only as an empty list.
std::vector<DirEntry> HiddenRecords::LoadHiddenEntries(const std::string& volumeRoot, const std::string& fileName) {
    HiddenRecordsFile file(kHiddenRecordsVersion, kHiddenRecordsSignature, fileName, kHiddenRecordsFolder);
    std::vector<DirEntry> entries;
    const auto result =
        file.Load(volumeRoot, [&](const serialize::DirEntryIndexEx& record) { entries.push_back(FromRecord(record)); });
    if (result.failed) entries.clear();
    return entries;
}

bool HiddenRecords::SaveHiddenEntries(const std::vector<std::string>& volumeRoots, const std::vector<DirEntry>& changed,
                                      int32_t writeBufferMiB) {
    std::lock_guard guard(m_writeLock);
    std::map<uint8_t, std::map<std::string, std::vector<DirEntry>>> groups;
    // The file name comes from the hour of the entry, so all changes to one file land in one group
    // and that file is rewritten once.
    for (const DirEntry& entry : changed) groups[entry.volume][HourKeyOfUnixMs(entry.hourTime) + ".data"].push_back(entry);
    bool allWritten = true;
    for (const auto& [volume, byName] : groups) {
        // The volume number is used as an index into volumeRoots, so it has to be checked before
        // the lookup below.
        if (volume >= volumeRoots.size()) {
            CatalogueLog(LogLevel::Error, "[HIDDEN] Entries of volume %u, which is not mounted, were not saved.",
                         static_cast<unsigned>(volume));
            allWritten = false;
            continue;
        }
        const std::string& root = volumeRoots[volume];
        for (const auto& [name, group] : byName) {
            HiddenRecordsFile file(kHiddenRecordsVersion, kHiddenRecordsSignature, name, kHiddenRecordsFolder);
            if (m_clock) file.SetClock(m_clock);
            if (m_messages) file.SetMessageEvent(m_messages);
            std::vector<DirEntry> current;
            uint64_t size = 0;
            // Load fails alike for an absent and for a damaged file. This check tells them apart:
            // an absent file means starting from an empty list, while a damaged one must not be
            // overwritten.
            const bool exists = linuxhost::FileSizeOf(file.FilePath(root), size);
            const auto result = file.Load(
                root, [&](const serialize::DirEntryIndexEx& record) { current.push_back(FromRecord(record)); });
            // A locked file also has failed set, so this test comes first to log the right reason.
            if (result.locked) {
                CatalogueLog(LogLevel::Error,
                             "[HIDDEN] \"%s\" stayed locked by another process; the change is not saved.",
                             file.FilePath(root).c_str());
                allWritten = false;
                continue;
            }
            if (exists && result.failed) {
                CatalogueLog(LogLevel::Error, "[HIDDEN] \"%s\" does not load; it is kept and the change is not saved.",
                             file.FilePath(root).c_str());
                allWritten = false;
                continue;
            }
            // Every changed entry is first taken out by start, finish and camera, then put back
            // only if it is hidden. With A and B stored, unhiding A and hiding C leaves B and C.
            for (const DirEntry& entry : group) {
                std::erase_if(current, [&](const DirEntry& e) {
                    return e.start == entry.start && e.finish == entry.finish && e.camera == entry.camera;
                });
            }
            for (const DirEntry& entry : group)
                if (entry.isHidden) current.push_back(entry);
            std::vector<serialize::DirEntryIndexEx> records;
            records.reserve(current.size());
            for (const DirEntry& entry : current) {
                serialize::DirEntryIndexEx record;
                record.camera = entry.camera;
                record.begin = entry.start;
                record.end = entry.finish;
                record.flags = entry.isHidden ? serialize::DirEntryIndexEx::kHiddenFlag : 0;
                records.push_back(record);
            }
            // If the last mark was taken away, the list is empty and Save deletes the file.
            if (!file.Save(root, records, writeBufferMiB)) allWritten = false;
        }
    }
    return allWritten;
}

}  // namespace SentaraFileSystem
