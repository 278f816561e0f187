#include "filesystem/commands/archivecommands.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/index/hournames.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/filereader.h"
#include "filesystem/reading/readerregistry.h"

namespace SentaraFileSystem {
namespace {

struct ParsedMsg {
    std::string type, id, action;
    Msg::ParamMap params;
    std::string Get(const std::string& name) const {
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    }
    int32_t GetInt(const std::string& name) const {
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
    return parsed;
}

uint64_t UnixMs(const TSS& time) {
    if (CalendarTime::IsEmpty(time)) return 0;
    return UnixMsOfLocal(time);
}

// The first entry at or after `time`, with the hour of `time` itself loaded first: the lookup
// alone loads only the hours after it.
DirEntry FirstEntryFrom(Dir& dir, uint64_t time) {
    dir.ForEachEntryOfHour(static_cast<int32_t>(time / kMillisecondsPerHour), [](DirEntry&) { return false; }, true);
    return dir.FindEntryFrom(time, true);
}

}  // namespace

ArchiveCommands::ArchiveCommands(FileSystem& engine, Handler others) : m_engine(engine), m_others(std::move(others)) {}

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
    const std::string& text = frame.m_sFileId;
    bool ok = false;
    switch (code) {
    case Halvik_FS::DELETE_RECORD: {
        TSS t{};
        CalendarTime::Parse(t, text);
        ok = DeleteRecords(camera, UnixMs(t), 0);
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

bool ArchiveCommands::DeleteRecords(int32_t camera, uint64_t from, uint64_t length) {
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const auto volumes = Volumes();
    std::map<uint8_t, std::vector<std::pair<DirEntry, std::string>>> plan;  // volume -> (entry, path)
    std::map<uint8_t, std::set<std::string>> hours;
    std::map<uint8_t, std::vector<ChannelDirEntry>> removed;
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
            dir->RemoveEntry(entry);
            plan[entry.volume].emplace_back(entry, path);
            hours[entry.volume].insert(folder);
            ChannelDirEntry item;
            item.m_entry = entry;
            item.m_channel = camera;
            removed[entry.volume].push_back(item);
        }
    }
    bool ok = !plan.empty() && !refused;
    m_slowestDeletionMs = 0;
    for (const auto& [volume, files] : plan) {
        auto commands = ForVolume(volumes, volume);
        commands.UpdateHourIndexes(removed[volume], true);
        for (const auto& [entry, path] : files) {
            m_engine.Readers().CloseReadersOfFile(path);
            ok = commands.DeleteRecordFile(path) && ok;
            m_slowestDeletionMs = std::max(m_slowestDeletionMs, commands.LastDeletionMs());
        }
        for (const auto& folder : hours[volume]) commands.UpdateHourAfterDeleting(folder);
        m_engine.SaveFastIndexAfterCommand(volume);
    }
    return ok;
}

bool ArchiveCommands::ProtectEntries(int32_t camera, std::vector<DirEntry> entries, bool protect) {
    const auto volumes = Volumes();
    bool ok = true;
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
        if (result == CommandResult::Changed) Refile(camera, before, entry);
        for (const auto& reader : closed) reader->ReopenFile(result == CommandResult::Changed ? entry : before);
        if (result == CommandResult::Failed) ok = false;
    }
    return ok;
}

bool ArchiveCommands::ProtectRecord(int32_t camera, const std::string& msgText, bool protect) {
    const ParsedMsg parsed = ParseText(msgText);
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    const DirEntry entry = FirstEntryFrom(*dir, UnixMs(parsed.Time("time")));
    return ProtectEntries(camera, {entry}, protect);
}

bool ArchiveCommands::HideRecord(int32_t camera, const std::string& msgText, bool hide) {
    const ParsedMsg parsed = ParseText(msgText);
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    DirEntry entry = FirstEntryFrom(*dir, UnixMs(parsed.Time("time")));
    if (entry.start == 0 || entry.finish == 0 || entry.isHidden == hide) return true;
    if (!Writable(entry.volume)) return false;
    const auto volumes = Volumes();
    std::vector<std::string> roots;
    for (const auto& volume : volumes) roots.push_back(volume.MakePath());
    const DirEntry before = entry;
    const CommandResult result =
        ForVolume(volumes, entry.volume).HideEntry(m_hidden, roots, camera, entry, hide, m_engine.WriteBufferSize());
    if (result != CommandResult::Changed) return result == CommandResult::NothingToDo;
    Refile(camera, before, entry);
    m_engine.SaveFastIndexAfterCommand(entry.volume);
    return true;
}

int32_t ArchiveCommands::DeleteReaderFile(const std::string& clientId, int32_t camera) {
    if (m_engine.ArchiveWriteLevel() < FileSystem::WritesCommands) {
        CatalogueLog(LogLevel::Warning, "%s archive is read-only", m_engine.LogPrefix().c_str());
        return 0;
    }
    const auto reader = m_engine.Readers().GetReader(clientId, camera);
    if (!reader || reader->IsPlaying()) return 0;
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
    if (!reader->ReadFrame(frame, 3, nullptr, 0)) reader->ReadFrame(frame, 1, nullptr, 0);
    // The entry of the noted file, wherever the step went.
    if (const auto dir = m_engine.GetChannelDir(camera, false)) {
        const uint64_t hourStart = HourStartOfKey(RemoveDashesAndSpaces(folder));
        DirEntry noted;
        dir->ForEachEntryOfHour(
            static_cast<int32_t>(hourStart / kMillisecondsPerHour),
            [&](DirEntry& e) {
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
    commands.UpdateHourAfterDeleting(folder);
    m_engine.SaveFastIndexAfterCommand(volume);
    return removed ? 1 : 0;
}

std::string ArchiveCommands::BookmarkFolder() const {
    const auto paths = m_engine.GetVolumePaths();
    const auto first = paths.find(0);
    return first == paths.end() ? std::string() : first->second + "/PROTECTED/";
}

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
    m_bookmarks.reset();
}

bool ArchiveCommands::StoreBookmark(int32_t camera, const VideoSystemBookmark& record, bool add, bool period) {
    const std::string folder = BookmarkFolder();
    if (folder.empty() || !Writable(0)) return false;
    auto holder = Holder();
    if (!holder) return false;
    bool failed = false;
    if (holder->RemoveBookmark(record.time_begin, record.time_end, camera, period, folder, failed)) {
        // The touched files were rewritten whole; read the set anew from them.
        std::lock_guard<std::mutex> guard(m_bookmarksLock);
        m_bookmarks = BookmarkHolder::Load(folder, [this](int32_t channel) { return m_engine.GetChannelDir(channel, false); });
        holder = m_bookmarks;
    }
    if (failed) return false;
    if (!add) return true;
    if (!BookmarkHolder::AppendBookmark(record, folder, camera)) return false;
    holder->InsertBookmark(record, camera, [this](int32_t channel) { return m_engine.GetChannelDir(channel, false); });
    return true;
}

bool ArchiveCommands::BookmarkRecords(int32_t camera, const std::string& msgText, bool add, bool period) {
    const ParsedMsg parsed = ParseText(msgText);
    const TSS t1 = parsed.Time("time1");
    const TSS t2 = parsed.Time("time2");
    const auto dir = m_engine.GetChannelDir(camera, false);
    if (!dir) return false;
    std::vector<DirEntry> entries;
    const uint64_t to = UnixMs(t2) + ((t2.millisecond & 0xFFFF) == 0 ? 1000 : 0);
    dir->ForEachEntryInRange(
        UnixMs(t1), to,
        [&entries](DirEntry& entry) {
            entries.push_back(entry);
            return true;
        },
        true);
    const bool unprotected = parsed.GetInt("is_unprotected") == 1;
    bool ok = true;
    if (!unprotected && (parsed.action == "ARCH_BOOKMARK_RECORD" || parsed.action == "ARCH_UNBOOKMARK_RECORD" ||
                         parsed.action == "ARCH_UNBOOKMARK_PERIOD")) {
        ok = ProtectEntries(camera, entries, parsed.action == "ARCH_BOOKMARK_RECORD");
    }
    VideoSystemBookmark record;
    record.comment = parsed.Get("comment");
    record.time_begin = t1;
    record.time_end = t2;
    record.color = parsed.GetInt("color");
    record.is_unprotected = unprotected;
    record.created = NewBookmarkStamp();
    return StoreBookmark(camera, record, add, period) && ok;
}

bool ArchiveCommands::RewriteBookmarkFiles() {
    const std::string folder = BookmarkFolder();
    if (folder.empty() || !Writable(0)) return false;
    const auto holder = Holder();
    return holder && holder->RewriteBookmarkFiles(folder);
}

bool ArchiveCommands::MarkBookmarkExported(int32_t camera, const std::string& msgText) {
    const ParsedMsg parsed = ParseText(msgText);
    const TSS t1 = parsed.Time("time1");
    const TSS t2 = parsed.Time("time2");
    const TSS te = parsed.Time("export_time");
    const auto holder = Holder();
    if (!holder) return false;
    const auto bookmark = holder->FindBookmark(camera, BookmarkBeginMs(t1));
    if (!bookmark) return true;
    const int64_t end = BookmarkBeginMs(bookmark->time_end);
    const int64_t reached = BookmarkBeginMs(t2);
    if (reached < end - 1000 || reached > end) return true;
    VideoSystemBookmark copy = *bookmark;
    copy.datetime_exported = CalendarTime::ToString(te, true, false);
    if (!StoreBookmark(camera, copy, true, parsed.GetInt("is_period") == 1)) return false;
    bookmark->datetime_exported = copy.datetime_exported;
    return true;
}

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
