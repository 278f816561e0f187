/*
 * Carries out deletion, protection and hiding of single records on one volume and keeps the hour
 * indexes in step with the files. For a delete, PlanDeletionByTime picks the entries,
 * DeleteRecordFile removes a record with its companions, and UpdateHourAfterDeleting then parses
 * the folder again, so it has to run after the files are gone. Protecting moves files between the
 * two name forms that EntryFileName builds, and unprotecting also goes through UpdateHourIndexes.
 * The caller's entry takes its new flag once the files on disk carry the change. The class holds
 * no lock, and each DeleteRecordFile call overwrites the failure text of the one before.
 */
#include "filesystem/commands/recordcommands.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/index/hournames.h"
#include "platform/files/atomic_file.h"
#include "platform/files/noreplace_rename.h"

namespace SentaraFileSystem {
namespace {


// The number is taken as an errno value, which generic_category turns into its message.
std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The path with the tag letter of its file name (the "_" after the last "._") replaced.
std::string WithLetter(const std::string& path, char letter) {
    // The search begins after the last slash, so a "._" in a folder name cannot match. With 'w',
    // "a._b/5._x" becomes "a._b/5.wx".
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find("._", nameStart);
    // An empty result means the name has no letter to swap, or nothing stands before the "._";
    // callers must test for it before using the path.
    if (dot == std::string::npos || dot == nameStart) return {};
    std::string out = path;
    out[dot + 1] = letter;
    return out;
}

}  // namespace

// symlink_status does not follow links, so a dangling link still counts as present and blocks a
// move onto it. An empty path, or one whose status cannot be read, gives false.
bool PathExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
           !ec;
}

std::string EntryHourFolder(const DirEntry& entry) { return HourFolderName(HourKeyOfUnixMs(entry.hourTime)); }

// Collecting into a set drops an entry that is met twice and returns the result in DirEntry order.
std::vector<DirEntry> PlanDeletionByTime(Dir& dir, uint64_t from, uint64_t length) {
    std::set<DirEntry> chosen;
    dir.ForEachEntryInRange(
        from, from + length,
        [&chosen](DirEntry& entry) {
            // A zero start or finish marks an entry that is not a usable record, and protected
            // records are never chosen.
            if (entry.start != 0 && entry.finish != 0 && !entry.isProtected) chosen.insert(entry);
            return true;
        },
        true);
    if (chosen.empty()) {
        const DirEntry next = dir.FindEntryFrom(from, true);
        // Times are in ms, so dividing by 1000 compares whole seconds: from 7000 takes a record
        // starting at 7400 (7 and 7) but not one at 8000 (8).
        if (next.start != 0 && next.finish != 0 && next.start / 1000 == from / 1000 && !next.isProtected)
            chosen.insert(next);
    }
    return {chosen.begin(), chosen.end()};
}

// m_indexFile is built from the member m_logPrefix, because the parameter has already been moved
// from. This relies on m_logPrefix being declared before m_indexFile in the class.
RecordCommands::RecordCommands(Volume volume, uint8_t volumeIndex, HourParser parser, std::string logPrefix)
    : m_volume(std::move(volume)),
      m_volumeIndex(volumeIndex),
      m_parser(std::move(parser)),
      m_logPrefix(std::move(logPrefix)),
      m_indexFile(m_logPrefix) {}

// Level 0 is used for failures, 1 for warnings and 2 for information. The text goes through "%s",
// so a percent sign in a path is not read as a format.
void RecordCommands::Log(int level, const std::string& text) const {
    CatalogueLog(static_cast<LogLevel>(level), "%s %s", m_logPrefix.c_str(), text.c_str());
}

std::string RecordCommands::EntryFileName(int32_t camera, const DirEntry& entry, bool protectedForm,
                                          char letter) const {
    if (protectedForm)
        return m_volume.GetProtectedFileName(camera, entry.fileNumber, HourNameTimeOf(entry.hourTime), letter);
    return m_volume.GetRecordFileName(camera, entry.fileNumber, EntryHourFolder(entry), letter);
}

// The flag is compared first, then the disk: if only the destination exists, the entry is
// corrected and nothing else is touched; if neither exists, the command fails; if both exist, the
// destination check below refuses it.
CommandResult RecordCommands::ProtectEntry(int32_t camera, DirEntry& entry, bool protect) {
    if (entry.start == 0 || entry.finish == 0 || entry.isProtected == protect) return CommandResult::NothingToDo;
    const std::string from = EntryFileName(camera, entry, !protect, '_');
    const std::string to = EntryFileName(camera, entry, protect, '_');
    if (!from.empty() && !to.empty() && !PathExists(from) && PathExists(to)) {
        // Another process made the change first: the record is already where it should be.
        Log(2, "record file '" + to + "' is already " + (protect ? "protected" : "unprotected"));
        entry.isProtected = protect;
        return CommandResult::NothingToDo;
    }
    if (from.empty() || to.empty() || !PathExists(from)) {
        Log(0, "record file '" + from + "' is missing; protection not changed");
        return CommandResult::Failed;
    }
    // Every destination is checked first, so a refused move leaves all files where they were.
    std::vector<std::pair<std::string, std::string>> moves{{from, to}};
    // Companions are optional, so only those found on disk join the list. The record itself stays
    // at index 0, which the move loop relies on.
    for (const char letter : {'w', 't'}) {
        const std::string companion = EntryFileName(camera, entry, !protect, letter);
        if (PathExists(companion)) moves.emplace_back(companion, EntryFileName(camera, entry, protect, letter));
    }
    for (const auto& move : moves) {
        if (PathExists(move.second)) {
            Log(0, "'" + move.second + "' already exists; '" + move.first + "' is not moved");
            return CommandResult::Failed;
        }
    }
    // The error code is not examined here: if the folder could not be made, the first rename fails
    // and reports it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        int error = 0;
        if (!linuxhost::RenameNoReplace(moves[i].first, moves[i].second, error)) {
            Log(0, "moving '" + moves[i].first + "' to '" + moves[i].second + "' failed: " + ErrorText(error));
            // Failing on the record itself ends the command with nothing moved. Once the record
            // has moved, a companion that cannot follow is only logged, and the result is still
            // Changed.
            if (i == 0) return CommandResult::Failed;
        }
    }
    entry.isProtected = protect;
    // The marker is named from the unprotected form in both directions, so protect and unprotect
    // address the same path wherever the record now lies.
    const std::string marker = EntryFileName(camera, entry, false, '_') + ".protected";
    int error = 0;
    if (protect) {
        if (!PathExists(marker) && !linuxhost::ReplaceFileAtomically(marker, "", 0, error))
            Log(0, "Failed to set protected file '" + marker + "'. Error: " + ErrorText(error) + ".");
    } else {
        if (!linuxhost::RemoveFile(marker, error))
            Log(0, "Failed to set protected file '" + marker + "'. Error: " + ErrorText(error) + ".");
        // The entry is copied after its flag was cleared above, so the index receives it as
        // unprotected.
        ChannelDirEntry item;
        item.m_entry = entry;
        item.m_channel = camera;
        UpdateHourIndexes({item}, false);
    }
    return CommandResult::Changed;
}

CommandResult RecordCommands::HideEntry(HiddenRecords& hidden, const std::vector<std::string>& volumeRoots,
                                        int32_t camera, DirEntry& entry, bool hide, int32_t writeBufferMiB) {
    if (entry.start == 0 || entry.finish == 0 || entry.isHidden == hide) return CommandResult::NothingToDo;
    // The change is made on a copy, so a failed save leaves the caller's entry with its old flag.
    DirEntry changed = entry;
    changed.isHidden = hide;
    changed.camera = camera;
    // The bounds check guards the indexing into volumeRoots.
    if (changed.volume < volumeRoots.size()) {
        std::error_code ec;
        std::filesystem::create_directories(volumeRoots[changed.volume] + "/" + kHiddenRecordsFolder, ec);
    }
    if (!hidden.SaveHiddenEntries(volumeRoots, {changed}, writeBufferMiB)) return CommandResult::Failed;
    entry.isHidden = hide;
    return CommandResult::Changed;
}

bool RecordCommands::RebuildHourIndex(const std::string& hourFolder, const std::string& indexPath) {
    std::vector<ChannelDirEntry> parsed;
    // Calling an empty std::function would throw, so a missing parser is handled like a folder
    // that cannot be read.
    if (!m_parser || !m_parser(hourFolder, parsed)) {
        Log(0, "hour folder '" + hourFolder + "' could not be parsed; '" + indexPath + "' left as it is");
        return false;
    }
    if (parsed.empty()) return true;  // an hour index is never made from nothing
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(indexPath).parent_path(), ec);
    return m_indexFile.SaveIndex(indexPath, parsed);
}

bool RecordCommands::UpdateHourIndexes(const std::vector<ChannelDirEntry>& items, bool remove) {
    // Grouping by hour key means an index is loaded and saved at most once per call, however many
    // items share the hour.
    std::map<std::string, std::vector<ChannelDirEntry>> byKey;
    for (const auto& item : items) byKey[HourKeyOfUnixMs(item.m_entry.hourTime)].push_back(item);
    const std::string root = m_volume.MakePath();
    bool ok = true;
    for (const auto& [key, group] : byKey) {
        const std::string indexPath = root + "/INDEX/" + key + ".idx";
        std::vector<ChannelDirEntry> loaded;
        // A rebuild ignores `remove` and the items, since the folder's files decide the content.
        // The files must therefore be moved or deleted before this is called.
        if (!m_indexFile.LoadIndex(root, indexPath, key + ".data", loaded)) {
            // The rebuild stands left of && so that it still runs after an earlier hour has
            // failed; the save below is written the same way.
            ok = RebuildHourIndex(HourFolderName(key), indexPath) && ok;
            continue;
        }
        for (auto& item : loaded) item.m_entry.volume = m_volumeIndex;
        // Start, finish and channel identify a record; flags and volume are not compared, so a
        // record whose flag changed still matches.
        const auto same = [](const ChannelDirEntry& a, const ChannelDirEntry& b) {
            return a.m_entry.start == b.m_entry.start && a.m_entry.finish == b.m_entry.finish &&
                   a.m_channel == b.m_channel;
        };
        const std::size_t before = loaded.size();
        if (remove) {
            // clang 14 cannot capture a structured binding.
            std::erase_if(loaded, [&same, &group = group](const ChannelDirEntry& e) {
                for (const auto& item : group)
                    if (same(e, item)) return true;
                return false;
            });
        } else {
            bool present = false;
            for (const auto& e : loaded)
                for (const auto& item : group) present = present || same(e, item);
            if (!present) loaded.insert(loaded.end(), group.begin(), group.end());
        }
        // A pass either only erases or only appends, so an equal count means nothing changed and
        // the write is skipped.
        if (loaded.size() != before) ok = m_indexFile.SaveIndex(indexPath, loaded) && ok;
    }
    return ok;
}

bool RecordCommands::DeleteRecordFile(const std::string& path) {
    m_lastFailure.clear();
    m_lastHadWCompanion = PathExists(WithLetter(path, 'w'));
    for (const char letter : {'w', 't'}) {
        const std::string companion = WithLetter(path, letter);
        int error = 0;
        // A companion that cannot be removed is logged but does not stop the deletion; the return
        // value depends on the record file alone.
        if (!companion.empty() && !linuxhost::RemoveFile(companion, error))
            Log(1, "Failed to remove file \"" + companion + "\" Error: " + ErrorText(error) + ".");
    }
    if (!PathExists(path)) {
        Log(2, "File \"" + path + "\" already gone.");
        return true;
    }
    int error = 0;
    // The steady clock keeps the duration right if the system time is changed meanwhile.
    const auto start = std::chrono::steady_clock::now();
    const bool removed = linuxhost::RemoveFile(path, error);
    m_lastDeletionMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The time is checked for failed removals too. Exactly 1000 ms passes without a warning; 1001
    // ms gives one.
    if (m_lastDeletionMs > kDeletionLimitMs)
        Log(1, "[deleteFile] " + std::to_string(m_lastDeletionMs) + " ms <><><><><><><>Deletion takes too long.");
    if (!removed) {
        m_lastFailure = "Failed to remove file \"" + path + "\" Error: " + ErrorText(error) + ".(2)";
        Log(0, "Failed to remove file \"" + path + "\" Error: " + ErrorText(error) + ".");
        return false;
    }
    Log(2, "File \"" + path + "\" successfully removed. Duration: " + std::to_string(m_lastDeletionMs) + " ms.");
    return true;
}

bool RecordCommands::UpdateHourAfterDeleting(const std::string& hourFolder) {
    std::vector<ChannelDirEntry> parsed;
    // A failed parse must not pass for an empty hour, because an empty result leads to removing
    // the index and the folder below.
    if (!m_parser || !m_parser(hourFolder, parsed)) {
        Log(1, "hour folder '" + hourFolder + "' could not be parsed; its index is left as it is");
        return false;
    }
    const std::string root = m_volume.MakePath();
    const std::string key = RemoveDashesAndSpaces(hourFolder);
    const std::string indexPath = root + "/INDEX/" + key + ".idx";
    if (!parsed.empty()) {
        for (auto& item : parsed) item.m_entry.volume = m_volumeIndex;
        return m_indexFile.SaveIndex(indexPath, parsed);
    }
    // One file that cannot be removed does not stop the others from being tried; it only turns the
    // result to false.
    bool ok = true;
    for (const std::string& path :
         {indexPath, root + "/INDEX/" + key + ".ndx", root + "/" + kHiddenRecordsFolder + "/" + key + ".data"}) {
        int error = 0;
        if (!linuxhost::RemoveFile(path, error)) {
            Log(1, "Failed to remove file \"" + path + "\". Error: " + ErrorText(error) + ".");
            ok = false;
        }
    }
    // Only an empty folder goes; anything else in it is not ours to remove.
    std::error_code ec;
    const std::string folder = root + "/" + hourFolder;
    if (PathExists(folder) && std::filesystem::is_empty(folder, ec) && !ec) {
        // remove() deletes a directory only while it is empty, so a file that appears after the
        // check makes it fail instead of being lost. The folder's fate does not affect the
        // returned value.
        if (std::filesystem::remove(folder, ec)) Log(2, "Directory \"" + folder + "\" removed.");
    } else if (PathExists(folder)) {
        Log(2, "Directory \"" + folder + "\" kept: it is not empty.");
    }
    return ok;
}

}  // namespace SentaraFileSystem
