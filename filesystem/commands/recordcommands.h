#pragma once
// The user's explicit commands on record files of one volume: deleting a record with its
// companions, moving it into or out of PROTECTED, hiding it, and bringing the hour's index up to
// date afterwards. Each writes only the files it names; every index is written whole and
// atomically, and a move never replaces a file that already exists.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/catalogue/dir.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/index/hiddenrecords.h"
#include "filesystem/index/hourindexfile.h"

namespace SentaraFileSystem {

// The accepted record entries of one hour folder as the files on disk give them; false when the
// folder cannot be read.
using HourParser = std::function<bool(const std::string& hourFolder, std::vector<ChannelDirEntry>& out)>;

enum class CommandResult {
    Changed,
    NothingToDo,  // no record, or already so
    Failed        // found but not changed; the files are as they were
};

// True when something (file, folder, link) is at the path.
bool PathExists(const std::string& path);

// "dd-mm-yy HH" of an entry's hour.
std::string EntryHourFolder(const DirEntry& entry);

// The entries a delete command at `from` (length 0: one record) takes: those of the range that
// are neither protected nor empty; when none, the first entry beginning in the same second.
std::vector<DirEntry> PlanDeletionByTime(Dir& dir, uint64_t from, uint64_t length);

class RecordCommands {
public:
    // volume: the record's volume (its archive folder is where every path is built).
    RecordCommands(Volume volume, uint8_t volumeIndex, HourParser parser, std::string logPrefix);

    // Path of an entry's file: in its hour folder, or in PROTECTED.
    std::string EntryFileName(int32_t camera, const DirEntry& entry, bool protectedForm, char letter) const;

    // Moves the record file, then its 'w' and 't' companions, sets or removes the marker, and on
    // unprotect puts the record back into its hour index. `entry` gets the new flag when moved.
    // Failed when the record file is missing or the destination exists.
    CommandResult ProtectEntry(int32_t camera, DirEntry& entry, bool protect);

    // Writes the hour's hidden-records file with the entry's new flag; refused (Failed) when the
    // old file exists but does not load. The caller refiles the Dir entry on Changed.
    CommandResult HideEntry(HiddenRecords& hidden, const std::vector<std::string>& volumeRoots, int32_t camera,
                            DirEntry& entry, bool hide, int32_t writeBufferMiB);

    // Removes the items from (remove) or adds them to (not remove) their hour indexes. An hour
    // whose index is missing or does not load is rebuilt whole from a parse of its folder.
    // False when an index could not be written.
    bool UpdateHourIndexes(const std::vector<ChannelDirEntry>& items, bool remove);

    // Removes the record's 'w' and 't' companions (named from the file name alone), then the
    // record file. A file already gone counts as removed and is logged so.
    bool DeleteRecordFile(const std::string& path);

    // After deletions in an hour folder: rewrites its index from the files left, or, when none is
    // left, removes the hour's index, marker and hidden-records files and the folder if empty.
    bool UpdateHourAfterDeleting(const std::string& hourFolder);

    // Milliseconds the last record file removal took; above the limit it is logged as a warning.
    int64_t LastDeletionMs() const { return m_lastDeletionMs; }
    // Of the last DeleteRecordFile: the failure text.
    const std::string& LastFailure() const { return m_lastFailure; }
    static constexpr int64_t kDeletionLimitMs = 1000;

private:
    bool RebuildHourIndex(const std::string& hourFolder, const std::string& indexPath);
    void Log(int level, const std::string& text) const;

    Volume m_volume;
    uint8_t m_volumeIndex;
    HourParser m_parser;
    std::string m_logPrefix;
    HourIndexFile m_indexFile;
    int64_t m_lastDeletionMs = 0;
    bool m_lastHadWCompanion = false;
    std::string m_lastFailure;
};

}  // namespace SentaraFileSystem
