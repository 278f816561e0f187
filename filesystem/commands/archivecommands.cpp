/*
 * Carries out the commands that change a recorded archive: deleting, protecting, hiding and
 * bookmarking records. Handle checks the code and the write level, locks the volumes and passes
 * the command text on. A record command finds its entries in the camera's Dir, lets RecordCommands
 * change the disk, then brings the Dir in line and posts events. Bookmark commands drop the cached
 * BookmarkHolder once the lock is held and read the files anew, since other processes write them
 * too. Methods that change the archive take CommandLock themselves, so they also work when called
 * directly.
 */
#include "filesystem/commands/archivecommands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/commands/commandtime.h"
#include "filesystem/engine/eventsink.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/index/hournames.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/filereader.h"
#include "filesystem/reading/readerregistry.h"
#include "platform/files/advisory_lock.h"

namespace SentaraFileSystem {
namespace {

struct ParsedMsg {
    std::string type, id, action;
    Msg::ParamMap params;
    // A missing parameter reads as an empty string, so callers cannot tell it from an empty one.
    std::string Get(const std::string& name) const {
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    }
    int32_t GetInt(const std::string& name) const {
        // std::stol throws on empty or non-numeric text and on overflow, and all of these read as
        // 0. Trailing text is ignored: "12abc" gives 12.
        try {
            return static_cast<int32_t>(std::stol(Get(name)));
        } catch (const std::exception&) {
            return 0;
        }
    }
    TSS Time(const std::string& name) const {
        TSS t{};
        CalendarTime::Parse(t, Get(name));
        return t;
    }
};

ParsedMsg ParseText(const std::string& text) {
    ParsedMsg parsed;
    Msg::BlockMap blocks;
    try {
        Msg::Parse(text.c_str(), parsed.type, parsed.id, parsed.action, parsed.params, blocks);
    } catch (const std::exception& failure) {
        CatalogueLog(LogLevel::Warning, "[FILESYSTEM][COMMANDS] command text not read: %s", failure.what());
    }
    // After a parse failure this holds whatever was stored up to then, so callers have to check
    // the fields they need.
    return parsed;
}

CommandUser UserOf(const ParsedMsg& parsed) {
    return CommandUser{parsed.Get("computer"), parsed.Get("user_name"), parsed.Get("user_id")};
}


// Another process's command on the same archive holds its lock for a few writes and fsyncs.
constexpr std::chrono::milliseconds kCommandLockWait(30000);

// Commands nest (a bookmark protects its records); only the outermost takes the locks.
thread_local int t_commandLockDepth = 0;

// Every mounted volume's archive folder locked exclusively, in path order, for the whole of one
// command: each read-change-write of an hour's .idx, .data, of the fast index and of the
// bookmark files is then alone on the archive, across processes too. The folders are never
// removed while mounted, so every process locks the same ones.
class CommandLock {
public:
    // Sorting gives every process the same locking order, so two commands cannot each hold a
    // folder the other waits for. Equal roots are locked once. The first folder that stays locked
    // gives up those already taken, so a command runs with all its locks or with none.
    CommandLock(std::vector<std::string> roots, const std::string& logPrefix) {
        // A nested lock reports Held() without owning anything and relies on the outermost one.
        // The depth is raised even when locking fails, because the destructor lowers it in any
        // case; a caller must therefore return when Held() is false, or nested commands would run
        // unlocked.
        if (t_commandLockDepth++ > 0) return;
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        for (const auto& root : roots) {
            if (root.empty()) continue;
            auto lock = std::make_unique<linuxhost::FolderLock>(root, kCommandLockWait);
            if (!lock->Held()) {
                CatalogueLog(LogLevel::Error, "%s[COMMANDS] \"%s\" stayed locked by another process (%s); the command is not run",
                             logPrefix.c_str(), root.c_str(), std::strerror(lock->Error()));
                m_locks.clear();
                m_held = false;
                return;
            }
            m_locks.push_back(std::move(lock));
        }
    }
    ~CommandLock() { --t_commandLockDepth; }
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;
    bool Held() const { return m_held; }

private:
    std::vector<std::unique_ptr<linuxhost::FolderLock>> m_locks;
    bool m_held = true;
};

// The time a command names, or a refusal logged with the command's name.
bool CommandTime(const std::string& text, const char* command, const std::string& logPrefix, TSS& time,
                 uint64_t& unixMs) {
    if (ParseCommandTime(text, time, unixMs)) return true;
    CatalogueLog(LogLevel::Error, "%s[COMMANDS] %s refused: \"%s\" is not a date and time of a record",
                 logPrefix.c_str(), command, text.c_str());
    return false;
}

// The first entry at or after `time`, with the hour of `time` itself loaded first: the lookup
// alone loads only the hours after it.
DirEntry FirstEntryFrom(Dir& dir, uint64_t time) {
    // The callback ends the walk at the first entry, as only the loading of the hour is wanted
    // here.
    dir.ForEachEntryOfHour(static_cast<int32_t>(time / kMillisecondsPerHour), [](DirEntry&) { return false; }, true);
    return dir.FindEntryFrom(time, true);
}

}  // namespace

ArchiveCommands::ArchiveCommands(FileSystem& engine, Handler others) : m_engine(engine), m_others(std::move(others)) {}

std::vector<std::string> ArchiveCommands::VolumeRoots() const {
    std::vector<std::string> roots;
    for (const auto& [index, path] : m_engine.GetVolumePaths()) roots.push_back(path);
    return roots;
}

// Position in the list equals the volume index, so gaps are filled with volumes that have an empty
// root: indexes 0 and 2 give three elements, the middle one a filler. This relies on
// GetVolumePaths yielding its indexes in ascending order.
std::vector<Volume> ArchiveCommands::Volumes() const {
    std::vector<Volume> volumes;
    for (const auto& [index, path] : m_engine.GetVolumePaths()) {
        while (volumes.size() < index) volumes.emplace_back(true, std::string(), true);
        volumes.emplace_back(true, path, true);
    }
    return volumes;
}

bool ArchiveCommands::Writable(uint8_t volume) const {
    return m_engine.VolumeWriteLevel(volume) >= FileSystem::WritesCommands;
}

// Binds the file operations to one volume. The parser returns false when the volume is no longer
// mounted or the hour folder does not exist, which keeps that case apart from a folder that was
// parsed and held no records. It captures this object, so the result must not outlive it. An index
// past the list gets a volume with an empty root.
RecordCommands ArchiveCommands::ForVolume(const std::vector<Volume>& volumes, uint8_t volume) {
    HourParser parser = [this, volume](const std::string& folder, std::vector<ChannelDirEntry>& out) {
        const auto paths = m_engine.GetVolumePaths();
        const auto found = paths.find(volume);
        std::error_code ec;
        if (found == paths.end() || !std::filesystem::is_directory(found->second + "/" + folder, ec)) return false;
        m_engine.ParseHourDirectoryInto(volume, folder, out);
        return true;
    };
    return RecordCommands(volume < volumes.size() ? volumes[volume] : Volume(true, std::string(), true), volume,
                          std::move(parser), m_engine.LogPrefix());
}

// Swaps a record's old entry for its new one in memory. Both steps run under one hold of the Dir's
// lock, so another thread that takes the lock does not find the record missing in between. A
// camera without a Dir needs no change.
void ArchiveCommands::Refile(int32_t camera, const DirEntry& before, const DirEntry& after) {
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return;
    std::lock_guard<std::recursive_mutex> guard(dir->Lock());
    dir->RemoveEntry(before);
    DirEntry copy = after;
    copy.camera = camera;
    dir->AddEntry(copy);
}

std::pair<bool, std::string> ArchiveCommands::Handle(int32_t code, const std::string& clientId, VideoFrame& frame) {
    // The first test is a range, so it depends on the codes from DELETE_RECORD to UNPROTECT lying
    // together; a code in that range without a case below returns false. Foreign codes go to the
    // other handler before the write check, so they pass on a read-only archive as well.
    const bool ours = (code >= Halvik_FS::DELETE_RECORD && code <= Halvik_FS::UNPROTECT) || code == Halvik_FS::HIDE ||
                      code == Halvik_FS::UNHIDE;
    if (!ours) {
        if (m_others) return m_others(code, clientId, frame);
        return {false, std::string()};
    }
    if (m_engine.ArchiveWriteLevel() < FileSystem::WritesCommands) {
        CatalogueLog(LogLevel::Warning, "%s archive is read-only", m_engine.LogPrefix().c_str());
        return {false, std::string()};
    }
    const int32_t camera = frame.m_nChannel;
    // For DELETE_RECORD this field is the bare time; for the commands with parameters it is a
    // message text that ParseText takes apart.
    const std::string& text = frame.m_sFileId;
    // Held until the command returns; the locks taken further down then only count the nesting.
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return {false, std::string()};
    bool ok = false;
    switch (code) {
    case Halvik_FS::DELETE_RECORD: {
        TSS t{};
        uint64_t from = 0;
        ok = CommandTime(text, "DELETE_RECORD", m_engine.LogPrefix(), t, from) && DeleteRecords(camera, from, 0);
        break;
    }
    case Halvik_FS::BOOKMARK: ok = BookmarkRecords(camera, text, true, false); break;
    case Halvik_FS::UNBOOKMARK: ok = BookmarkRecords(camera, text, false, false); break;
    case Halvik_FS::UNBOOKMARK_PERIOD: ok = BookmarkRecords(camera, text, false, true); break;
    case Halvik_FS::EXPORT_PERIOD: ok = MarkBookmarkExported(camera, text); break;
    case Halvik_FS::WRITE_BOOKMARKS: ok = RewriteBookmarkFiles(); break;
    case Halvik_FS::PROTECT: ok = ProtectRecord(camera, text, true); break;
    case Halvik_FS::UNPROTECT: ok = ProtectRecord(camera, text, false); break;
    case Halvik_FS::HIDE: ok = HideRecord(camera, text, true); break;
    case Halvik_FS::UNHIDE: ok = HideRecord(camera, text, false); break;
    default: break;
    }
    return {ok, std::string()};
}

// Works in two phases. Under the Dir's lock the matching entries are taken out of memory and
// grouped by volume; the slow disk work follows without that lock. The result is true only when
// something was planned, no volume refused and every planned file was deleted.
bool ArchiveCommands::DeleteRecords(int32_t camera, uint64_t from, uint64_t length) {
    if (from == 0) {
        // 0 would make the range walk unbounded: every record of the camera.
        CatalogueLog(LogLevel::Error, "%s[COMMANDS] delete refused: no time given", m_engine.LogPrefix().c_str());
        return false;
    }
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    const auto volumes = Volumes();
    std::map<uint8_t, std::vector<std::pair<DirEntry, std::string>>> plan;  // volume -> (entry, path)
    std::map<uint8_t, std::set<std::string>> hours;
    bool refused = false;
    {
        std::lock_guard<std::recursive_mutex> guard(dir->Lock());
        for (const DirEntry& entry : PlanDeletionByTime(*dir, from, length)) {
            if (entry.volume >= volumes.size() || !Writable(entry.volume)) {
                refused = true;  // a read-only volume keeps its record, in memory too
                continue;
            }
            const std::string folder = EntryHourFolder(entry);
            const std::string path = volumes[entry.volume].GetRecordFileName(camera, entry.fileNumber, folder, '_');
            CatalogueLog(LogLevel::Info, "%s[deleteOtherFileByTime][DIR] Removing file %s from cash",
                         m_engine.LogPrefix().c_str(), path.c_str());
            // Taken out before the file is touched, so a lookup in the Dir no longer leads to a
            // record about to vanish.
            dir->RemoveEntry(entry);
            plan[entry.volume].emplace_back(entry, path);
        }
    }
    // An empty plan counts as failure: no record matched, or none could be written.
    bool ok = !plan.empty() && !refused;
    m_slowestDeletionMs = 0;
    const auto linked = m_engine.GetEventSink() ? m_engine.SnapshotFilesInUse() : std::map<int32_t, std::string>();
    for (auto& [volume, files] : plan) {
        auto commands = ForVolume(volumes, volume);
        // What this process planned from memory may have changed on disk meanwhile: a record
        // another process protected is not deleted, and the command says so.
        std::vector<ChannelDirEntry> removed;
        std::vector<std::pair<DirEntry, std::string>> kept;
        for (const auto& [entry, path] : files) {
            // A protected record lies under another name, so a missing plain file together with an
            // existing protected one shows that its state changed after memory was filled.
            if (!PathExists(path) && PathExists(commands.EntryFileName(camera, entry, true, '_'))) {
                CatalogueLog(LogLevel::Error,
                             "%s[deleteOtherFileByTime] \"%s\" was protected by another process; it is not deleted",
                             m_engine.LogPrefix().c_str(), path.c_str());
                // The entry left memory during planning, so it is put back, now marked protected
                // as on disk.
                DirEntry now = entry;
                now.isProtected = true;
                Refile(camera, entry, now);
                ok = false;
                continue;
            }
            kept.emplace_back(entry, path);
            hours[volume].insert(EntryHourFolder(entry));
            ChannelDirEntry item;
            item.m_entry = entry;
            item.m_channel = camera;
            removed.push_back(item);
        }
        // From here on the list holds just the records that really go, so protected ones get no
        // events and no deletion.
        files = kept;
        for (const auto& item : removed) {
            TSS begin{};
            CalendarTime::FromMilliseconds(begin, item.m_entry.start + CalendarTime::kUnixEpochMs);
            m_engine.PostArchDelete(begin, camera, 0, item.m_entry.start, item.m_entry.finish);
        }
        // One call covers the whole batch of this volume and comes before its first file is
        // deleted.
        if (!removed.empty()) commands.UpdateHourIndexes(removed, true);
        std::set<uint64_t> hourStarts;
        for (const auto& [entry, path] : files) {
            hourStarts.insert(entry.hourTime);
            // Closed first, so that no reader of this process keeps the file open while it is
            // deleted.
            m_engine.Readers().CloseReadersOfFile(path);
            const auto linkedId = linked.find(camera);
            // Builds the name of the sibling file by putting "w" in place of the underscore after
            // the last dot: "1A._05" becomes "1A.w05". The DELETE_FILE reaction is posted only
            // when the camera is in the snapshot and that sibling does not exist.
            if (linkedId != linked.end() && !PathExists(path.substr(0, path.rfind("._") + 1) + "w" +
                                                        path.substr(path.rfind("._") + 2))) {
                Msg reaction("OLXA_LINE", linkedId->second.c_str(), "DELETE_FILE");
                reaction.SetParamInt("cam", camera);
                reaction.SetParam("file", path.c_str());
                boost::intrusive_ptr<Msg> event(new Event("CORE", "", "DO_REACT"), false);
                Msg::MakeCoreReact(*event, reaction);
                m_engine.PostArchiveEvent(event, true);
            }
            const bool deleted = commands.DeleteRecordFile(path);
            // The delete has already run when ok is combined, so one failure marks the command as
            // failed without sparing the remaining files.
            ok = deleted && ok;
            if (!deleted) m_engine.PostFileRecError(camera, commands.LastFailure());
            // Times below 1000 ms become 0 in whole seconds and count as unset; such an entry is
            // not reported.
            if (EventSink* sink = m_engine.GetEventSink(); sink && entry.start / 1000 != 0 && entry.finish / 1000 != 0) {
                sink->m_deletedFile(camera, path, CalendarTime::FromTimeT(static_cast<int64_t>(entry.start / 1000)),
                                    CalendarTime::FromTimeT(static_cast<int64_t>(entry.finish / 1000)));
            }
            m_slowestDeletionMs = std::max(m_slowestDeletionMs, commands.LastDeletionMs());
        }
        // Runs once per hour after the volume's files are gone, not once per file; the set keeps
        // an hour with many deleted records from being handled repeatedly.
        for (const auto& folder : hours[volume]) commands.UpdateHourAfterDeleting(folder);
        m_engine.SaveFastIndexHours(volume, hourStarts);
    }
    return ok;
}

// Moves each entry to the wanted state and continues past failures, so false can mean that some of
// the records were changed. Entries with a zero time or already in that state are skipped and do
// not count as failures. The list is taken by value because ProtectEntry updates the entry it is
// given.
bool ArchiveCommands::ProtectEntries(int32_t camera, std::vector<DirEntry> entries, bool protect,
                                     const CommandUser& user) {
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    const auto volumes = Volumes();
    bool ok = true;
    uint64_t changedFrom = 0, changedTo = 0;
    for (DirEntry& entry : entries) {
        if (entry.start == 0 || entry.finish == 0 || entry.isProtected == protect) continue;
        if (!Writable(entry.volume)) {
            ok = false;
            continue;
        }
        const DirEntry before = entry;
        auto commands = ForVolume(volumes, entry.volume);
        // Readers of the file close it before the move and reopen it at its new place.
        const std::string old = commands.EntryFileName(camera, entry, !protect, '_');
        std::vector<std::shared_ptr<FileReader>> closed;
        for (const auto& reader : m_engine.Readers().ReadersOfCamera(camera)) {
            if (reader && reader->IsReadingFile(old) && reader->CloseFile(old)) closed.push_back(reader);
        }
        const CommandResult result = commands.ProtectEntry(camera, entry, protect);
        // Also when another process made the same change first: memory follows the disk.
        if (result != CommandResult::Failed && entry.isProtected != before.isProtected) Refile(camera, before, entry);
        // Reopened after a failure too: with the new entry if the state changed, otherwise with
        // the old one, so each reader closed above gets its file back.
        for (const auto& reader : closed) reader->ReopenFile(entry.isProtected != before.isProtected ? entry : before);
        if (result == CommandResult::Failed) ok = false;
        if (result == CommandResult::Changed) {
            // Zero stands for "nothing changed yet". One event covers the whole span: records of
            // 1000 to 2000 and 5000 to 7000 are reported as 1000 to 7000, the gap included.
            changedFrom = changedFrom == 0 ? entry.start : std::min(changedFrom, entry.start);
            changedTo = std::max(changedTo, entry.finish);
        }
    }
    if (changedFrom != 0 && changedTo != 0 && changedFrom != changedTo)
        PostRecordsEvent(camera, protect ? "ARCH_PROTECTED" : "ARCH_UNPROTECTED", changedFrom, changedTo, user);
    return ok;
}

void ArchiveCommands::PostRecordsEvent(int32_t camera, const char* action, uint64_t from, uint64_t to,
                                       const CommandUser& user) {
    // Without a sink nobody would receive the event, so it is not built.
    if (!m_engine.GetEventSink()) return;
    TSS begin{}, end{};
    CalendarTime::FromMilliseconds(begin, from + CalendarTime::kUnixEpochMs);
    CalendarTime::FromMilliseconds(end, to + CalendarTime::kUnixEpochMs);
    // The false makes the pointer adopt the new object's reference instead of adding one, which
    // would otherwise keep the object alive for good.
    boost::intrusive_ptr<Msg> event(new Event("CAM", std::to_string(camera).c_str(), action), false);
    event->SetParam("fromTime", CalendarTime::ToString(begin, true, true).c_str());
    event->SetParam("toTime", CalendarTime::ToString(end, true, true).c_str());
    event->SetParam("user_name", user.userName.c_str());
    event->SetParam("user_id", user.userId.c_str());
    event->SetParam("param0", MakeBookmarkKey(begin, end, user.userName, user.computer, user.userId).c_str());
    m_engine.PostArchiveEvent(event, true);
}

void ArchiveCommands::PostBookmarkEvent(int32_t camera, const char* action, const VideoSystemBookmark& bookmark,
                                        const CommandUser& user) {
    if (!m_engine.GetEventSink()) return;
    boost::intrusive_ptr<Msg> event(new Event("CAM", std::to_string(camera).c_str(), action), false);
    // The bookmark fills in its own fields first; the two times and the user id are set afterwards
    // in the event's form. The key in param0 names the user who gave the command, which need not
    // be the one who made the bookmark.
    bookmark.ToMsg(*event, "");
    event->SetParam("time1", CalendarTime::ToString(bookmark.time_begin, true, true).c_str());
    event->SetParam("time2", CalendarTime::ToString(bookmark.time_end, true, true).c_str());
    event->SetParam("param0", (bookmark.comment + ";" +
                               MakeBookmarkKey(bookmark.time_begin, bookmark.time_end, user.userName, user.computer,
                                               user.userId))
                                  .c_str());
    event->SetParam("user_id", user.userId.c_str());
    m_engine.PostArchiveEvent(event, true);
}

bool ArchiveCommands::ProtectRecord(int32_t camera, const std::string& msgText, bool protect) {
    const ParsedMsg parsed = ParseText(msgText);
    TSS t{};
    uint64_t time = 0;
    if (!CommandTime(parsed.Get("time"), protect ? "PROTECT" : "UNPROTECT", m_engine.LogPrefix(), t, time))
        return false;
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    // Looked up under the lock, so no other process holding it can move the file between the
    // lookup and the change. The command covers one record: the first at or after the given time.
    // If the lookup gives an entry with zero times, ProtectEntries skips it and the command still
    // succeeds.
    const DirEntry entry = FirstEntryFrom(*dir, time);
    return ProtectEntries(camera, {entry}, protect, UserOf(parsed));
}

// Hides or shows the first record at or after the given time. No such record, or one already in
// that state, counts as success; a read-only volume or a vanished file does not. Memory, the fast
// index and the event follow only after HideEntry reports a change.
bool ArchiveCommands::HideRecord(int32_t camera, const std::string& msgText, bool hide) {
    const ParsedMsg parsed = ParseText(msgText);
    TSS t{};
    uint64_t time = 0;
    if (!CommandTime(parsed.Get("time"), hide ? "HIDE" : "UNHIDE", m_engine.LogPrefix(), t, time)) return false;
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    DirEntry entry = FirstEntryFrom(*dir, time);
    if (entry.start == 0 || entry.finish == 0 || entry.isHidden == hide) return true;
    if (!Writable(entry.volume)) return false;
    const auto volumes = Volumes();
    auto commands = ForVolume(volumes, entry.volume);
    // Both names are tried because another process may have protected or unprotected the record
    // since memory was filled; only when neither exists is it gone.
    if (!PathExists(commands.EntryFileName(camera, entry, entry.isProtected, '_')) &&
        !PathExists(commands.EntryFileName(camera, entry, !entry.isProtected, '_'))) {
        CatalogueLog(LogLevel::Error, "%s[COMMANDS] the record of %s is gone (deleted by another process); not %s",
                     m_engine.LogPrefix().c_str(), LocalTimeText(entry.start).c_str(), hide ? "hidden" : "unhidden");
        return false;
    }
    std::vector<std::string> roots;
    for (const auto& volume : volumes) roots.push_back(volume.MakePath());
    // HideEntry works on the entry itself, and Refile needs the old form to find what it replaces.
    const DirEntry before = entry;
    const CommandResult result =
        commands.HideEntry(m_hidden, roots, camera, entry, hide, m_engine.WriteBufferSize());
    // "Nothing to do" is a success without an update of memory or an event; a failure returns
    // false.
    if (result != CommandResult::Changed) return result == CommandResult::NothingToDo;
    Refile(camera, before, entry);
    m_engine.SaveFastIndexHours(entry.volume, {entry.hourTime});
    PostRecordsEvent(camera, hide ? "ARCH_HIDDEN" : "ARCH_UNHIDDEN", entry.start, entry.finish, UserOf(parsed));
    return true;
}

// Deletes the file on which a client's reader stands and returns 1 if it was removed, otherwise 0.
// A reader that is playing is refused. The file is noted, the reader moved away, the entry taken
// out of memory and open readers closed, before the file is deleted.
int32_t ArchiveCommands::DeleteReaderFile(const std::string& clientId, int32_t camera) {
    if (m_engine.ArchiveWriteLevel() < FileSystem::WritesCommands) {
        CatalogueLog(LogLevel::Warning, "%s archive is read-only", m_engine.LogPrefix().c_str());
        return 0;
    }
    const auto reader = m_engine.Readers().GetReader(clientId, camera);
    if (!reader || reader->IsPlaying()) return 0;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return 0;
    // Number, hour folder and volume are noted before the step below, which can take the reader to
    // another file.
    const int32_t number = reader->FileNumber();
    const std::string folder = reader->HourFolder();
    const int32_t volumeIndex = reader->VolumeIndex();
    const auto volumes = Volumes();
    if (volumeIndex < 0 || static_cast<std::size_t>(volumeIndex) >= volumes.size() || folder.empty()) return 0;
    const auto volume = static_cast<uint8_t>(volumeIndex);
    if (!Writable(volume)) return 0;
    const std::string path = volumes[volume].GetRecordFileName(camera, number, folder, '_');
    // Step off the file; the frame the step reads is not delivered anywhere.
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
    // The second direction is tried only if the first step fails, as it may at an end of the
    // archive.
    if (!reader->ReadFrame(frame, 3, nullptr, 0)) reader->ReadFrame(frame, 1, nullptr, 0);
    // The entry of the noted file, wherever the step went.
    if (const auto dir = m_engine.GetChannelDir(camera, false)) {
        // The hour folder's name without dashes and spaces is the hour's key, which gives the
        // start of the hour in milliseconds; divided by the length of an hour it is the number the
        // Dir is searched by.
        const uint64_t hourStart = HourStartOfKey(RemoveDashesAndSpaces(folder));
        DirEntry noted;
        dir->ForEachEntryOfHour(
            static_cast<int32_t>(hourStart / kMillisecondsPerHour),
            [&](DirEntry& e) {
                // A file number alone is not enough: volume and hour must agree as well. Protected
                // entries are passed over, since the path being deleted is that of an unprotected
                // record.
                if (e.fileNumber == number && e.volume == volume && !e.isProtected && e.hourTime == hourStart) {
                    noted = e;
                    return false;
                }
                return true;
            },
            true);
        if (!noted.IsEmpty()) dir->RemoveEntryLogged(noted, m_engine.LogPrefix() + "[Delete]", path);
    }
    m_engine.Readers().CloseReadersOfFile(path);
    auto commands = ForVolume(volumes, volume);
    const bool removed = commands.DeleteRecordFile(path);
    if (!removed) m_engine.PostFileRecError(camera, commands.LastFailure());
    commands.UpdateHourAfterDeleting(folder);
    m_engine.SaveFastIndexHours(volume, {HourStartOfKey(RemoveDashesAndSpaces(folder))});
    return removed ? 1 : 0;
}

// Bookmarks of the whole archive are kept on volume 0, whichever volume holds the records. An
// empty string means that volume is not mounted.
std::string ArchiveCommands::BookmarkFolder() const {
    const auto paths = m_engine.GetVolumePaths();
    const auto first = paths.find(0);
    return first == paths.end() ? std::string() : first->second + "/PROTECTED/";
}

// Loads the bookmarks on first use and keeps them until Reset. The lock is held while loading, so
// two threads do not load the set twice. A missing volume 0 gives null and is not remembered, so a
// later call tries again.
std::shared_ptr<BookmarkHolder> ArchiveCommands::Holder() {
    std::lock_guard<std::mutex> guard(m_bookmarksLock);
    if (m_bookmarks) return m_bookmarks;
    const std::string folder = BookmarkFolder();
    if (folder.empty()) return nullptr;
    m_bookmarks = BookmarkHolder::Load(folder, [this](int32_t channel) { return m_engine.GetChannelDir(channel, false); });
    return m_bookmarks;
}

void ArchiveCommands::Reset() {
    std::lock_guard<std::mutex> guard(m_bookmarksLock);
    // Only the cached pointer goes; a caller that already got the set from Holder keeps it alive
    // through its own shared pointer.
    m_bookmarks.reset();
}

// Removes the bookmarks that match the record's times and, when adding, writes the record
// afterwards, so storing a bookmark that exists replaces it. Volume 0 must be writable even if the
// records lie elsewhere. Each bookmark that disappears gets its own event.
bool ArchiveCommands::StoreBookmark(int32_t camera, const VideoSystemBookmark& record, bool add, bool period,
                                    const CommandUser& user) {
    const std::string folder = BookmarkFolder();
    if (folder.empty() || !Writable(0)) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    // Another process may have changed the bookmark files since they were read: the change is
    // made on what the files hold now.
    Reset();
    auto holder = Holder();
    if (!holder) return false;
    bool failed = false;
    // Taken before the removal, as the events below need the contents of bookmarks that are then
    // gone from the files.
    const auto before = holder->GetChannelBookmarks(camera);
    if (holder->RemoveBookmark(record.time_begin, record.time_end, camera, period, folder, failed)) {
        // The touched files were rewritten whole; read the set anew from them.
        {
            std::lock_guard<std::mutex> guard(m_bookmarksLock);
            m_bookmarks =
                BookmarkHolder::Load(folder, [this](int32_t channel) { return m_engine.GetChannelDir(channel, false); });
            holder = m_bookmarks;
        }
        std::set<std::string> left;
        // The creation stamp identifies a bookmark across the two sets, whose objects are
        // different: stamps A and B before and only B afterwards mean one event, for A.
        for (const auto& bookmark : holder->GetChannelBookmarks(camera)) left.insert(bookmark->created);
        for (const auto& bookmark : before)
            if (!left.count(bookmark->created)) PostBookmarkEvent(camera, "ARCH_UNBOOKMARK_RECORD", *bookmark, user);
    }
    // A failed removal ends the command before the append; otherwise the old and the new form of a
    // bookmark could both stand in the files.
    if (failed) return false;
    if (!add) return true;
    // The file comes first: if the append fails, neither memory nor the listeners hear of a
    // bookmark that was not stored.
    if (!BookmarkHolder::AppendBookmark(record, folder, camera)) return false;
    PostBookmarkEvent(camera, "ARCH_BOOKMARK_RECORD", record, user);
    holder->InsertBookmark(record, camera, [this](int32_t channel) { return m_engine.GetChannelDir(channel, false); });
    return true;
}

// Serves three commands: add, remove one, and remove those of a period. After checking the times
// it protects or unprotects the records of the period, then changes the bookmark files. Times that
// cannot be read or a period that ends before it begins are refused before anything is changed.
bool ArchiveCommands::BookmarkRecords(int32_t camera, const std::string& msgText, bool add, bool period) {
    const ParsedMsg parsed = ParseText(msgText);
    const char* name = add ? "BOOKMARK" : period ? "UNBOOKMARK_PERIOD" : "UNBOOKMARK";
    TSS t1{}, t2{};
    uint64_t from = 0, to = 0;
    if (!CommandTime(parsed.Get("time1"), name, m_engine.LogPrefix(), t1, from)) return false;
    // An unbookmark names the bookmark by its begin; its end is optional there.
    const std::string endText = parsed.Get("time2");
    if (!add && !period && endText.find_first_not_of(' ') == std::string::npos) {
        t2 = t1;
        to = from;
    } else if (!CommandTime(endText, name, m_engine.LogPrefix(), t2, to)) {
        return false;
    }
    if (to < from) {
        CatalogueLog(LogLevel::Error, "%s[COMMANDS] %s refused: the period ends before it begins",
                     m_engine.LogPrefix().c_str(), name);
        return false;
    }
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    std::vector<DirEntry> entries;
    // An end without milliseconds stands for its whole second, so 1000 ms are added: 10:00:05.000
    // searches up to 10:00:06.000, while 10:00:05.250 stays as given.
    const uint64_t until = to + ((t2.millisecond & 0xFFFF) == 0 ? 1000 : 0);
    dir->ForEachEntryInRange(
        from, until,
        [&entries](DirEntry& entry) {
            // Copied out, since ProtectEntries removes and adds entries in the same Dir, which
            // must not happen during the walk.
            entries.push_back(entry);
            return true;
        },
        true);
    const bool unprotected = parsed.GetInt("is_unprotected") == 1;
    const CommandUser user = UserOf(parsed);
    bool ok = true;
    // The message's action, not the command code, decides about protection: with another action,
    // or with is_unprotected set to 1, the records stay as they are and just the bookmark changes.
    if (!unprotected && (parsed.action == "ARCH_BOOKMARK_RECORD" || parsed.action == "ARCH_UNBOOKMARK_RECORD" ||
                         parsed.action == "ARCH_UNBOOKMARK_PERIOD")) {
        ok = ProtectEntries(camera, entries, parsed.action == "ARCH_BOOKMARK_RECORD", user);
    }
    VideoSystemBookmark record;
    record.comment = parsed.Get("comment");
    record.time_begin = t1;
    record.time_end = t2;
    record.color = parsed.GetInt("color");
    record.is_unprotected = unprotected;
    record.created = NewBookmarkStamp();
    // StoreBookmark stands on the left so that it runs even if some records could not be
    // protected; the result is then still false.
    return StoreBookmark(camera, record, add, period, user) && ok;
}

bool ArchiveCommands::RewriteBookmarkFiles() {
    const std::string folder = BookmarkFolder();
    if (folder.empty() || !Writable(0)) return false;
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    // Dropping the cached set under the lock makes the rewrite start from what the files hold now,
    // not from older contents that would undo another process's change.
    Reset();
    const auto holder = Holder();
    return holder && holder->RewriteBookmarkFiles(folder);
}

// Stamps a bookmark with its export time once an export has reached its end. An unknown bookmark
// or an export that stopped elsewhere is no error and changes nothing. The stamped copy goes
// through StoreBookmark, which replaces the stored one and posts the events.
bool ArchiveCommands::MarkBookmarkExported(int32_t camera, const std::string& msgText) {
    const ParsedMsg parsed = ParseText(msgText);
    const TSS t1 = parsed.Time("time1");
    const TSS t2 = parsed.Time("time2");
    const TSS te = parsed.Time("export_time");
    const CommandLock lock(VolumeRoots(), m_engine.LogPrefix());
    if (!lock.Held()) return false;
    Reset();
    const auto holder = Holder();
    if (!holder) return false;
    const auto bookmark = holder->FindBookmark(camera, BookmarkBeginMs(t1));
    if (!bookmark) return true;
    const int64_t end = BookmarkBeginMs(bookmark->time_end);
    const int64_t reached = BookmarkBeginMs(t2);
    // The export may stop up to one second short of the end but not beyond it: for an end of 60000
    // ms, 59000 to 60000 is accepted.
    if (reached < end - 1000 || reached > end) return true;
    // The change is made on a copy, so the loaded bookmark stays as it was if storing fails.
    VideoSystemBookmark copy = *bookmark;
    copy.datetime_exported = CalendarTime::ToString(te, true, false);
    if (!StoreBookmark(camera, copy, true, parsed.GetInt("is_period") == 1, UserOf(parsed))) return false;
    bookmark->datetime_exported = copy.datetime_exported;
    return true;
}

// Puts all bookmarks of a channel into one message, numbered from "0", with the total in "count";
// without a bookmark folder the count is 0. It reads the cached set and takes no folder lock, so
// changes made by other processes show up after the next reload.
std::string ArchiveCommands::GetBookmarks(int32_t channel) {
    Msg answer("", "", "");
    int32_t count = 0;
    if (const auto holder = Holder()) {
        for (const auto& bookmark : holder->GetChannelBookmarks(channel))
            bookmark->ToMsgWithChannels(answer, std::to_string(count++));
    }
    answer.SetParamInt("count", count);
    return answer.ToText(true, true);
}

}  // namespace SentaraFileSystem
