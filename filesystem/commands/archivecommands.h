#pragma once
// The engine's handler of the user's explicit archive commands (delete, bookmarks, protect,
// hide). It runs only where the archive write level allows (1 or 2 on the record's volume); at
// level 0 each command fails with its own dispatcher text and changes nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/catalogue/dir.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/commands/bookmarks.h"
#include "filesystem/commands/recordcommands.h"
#include "filesystem/index/hiddenrecords.h"

class FileSystem;
class VideoFrame;

namespace SentaraFileSystem {

// Who asked for a command, as its Msg says; carried into the events.
struct CommandUser {
    std::string computer;
    std::string userName;
    std::string userId;
};

class ArchiveCommands {
public:
    // Codes this object does not handle (the mask codes) go to `others` when given.
    using Handler = std::function<std::pair<bool, std::string>(int32_t code, const std::string& clientId,
                                                               VideoFrame& frame)>;

    // The engine must outlive this object.
    explicit ArchiveCommands(FileSystem& engine, Handler others = nullptr);

    // The dispatcher's engine handler: (success, error text; empty for the dispatcher's own).
    std::pair<bool, std::string> Handle(int32_t code, const std::string& clientId, VideoFrame& frame);

    // DELETE_RECORD: the unprotected records of [from, from + length], or the one beginning in
    // the second of `from`. False when nothing was planned or a file could not be removed.
    bool DeleteRecords(int32_t camera, uint64_t from, uint64_t length);
    // PROTECT/UNPROTECT and HIDE/UNHIDE of the first record at or after "time" of the Msg text.
    bool ProtectRecord(int32_t camera, const std::string& msgText, bool protect);
    bool HideRecord(int32_t camera, const std::string& msgText, bool hide);
    // Each entry: true when changed or nothing to do; false when found but not changed.
    bool ProtectEntries(int32_t camera, std::vector<DirEntry> entries, bool protect, const CommandUser& user = {});
    // BOOKMARK (add), UNBOOKMARK, UNBOOKMARK_PERIOD (period).
    bool BookmarkRecords(int32_t camera, const std::string& msgText, bool add, bool period);
    bool RewriteBookmarkFiles();
    // The reader's own deletion (slot 6): steps the client's reader of the camera off its file,
    // removes that file's entry (found by number, hour and volume) and deletes the file with its
    // companions; the hour's indexes follow. 0 while the reader plays or has no file.
    int32_t DeleteReaderFile(const std::string& clientId, int32_t camera);
    bool MarkBookmarkExported(int32_t camera, const std::string& msgText);
    // The Msg parameter text of a channel's bookmarks (suffixes 0, 1, ... and "count").
    std::string GetBookmarks(int32_t channel);
    // Drops the bookmark holder (a new set of volumes reloads it).
    void Reset();

    HiddenRecords& Hidden() { return m_hidden; }
    // The slowest single record file removal of the last delete command, in ms.
    int64_t SlowestDeletionMs() const { return m_slowestDeletionMs; }

private:
    std::vector<Volume> Volumes() const;
    std::vector<std::string> VolumeRoots() const;
    void PostRecordsEvent(int32_t camera, const char* action, uint64_t from, uint64_t to, const CommandUser& user);
    void PostBookmarkEvent(int32_t camera, const char* action, const VideoSystemBookmark& bookmark,
                           const CommandUser& user);
    bool Writable(uint8_t volume) const;
    RecordCommands ForVolume(const std::vector<Volume>& volumes, uint8_t volume);
    std::string BookmarkFolder() const;
    std::shared_ptr<BookmarkHolder> Holder();
    bool StoreBookmark(int32_t camera, const VideoSystemBookmark& record, bool add, bool period,
                       const CommandUser& user);
    void Refile(int32_t camera, const DirEntry& before, const DirEntry& after);

    FileSystem& m_engine;
    Handler m_others;
    std::mutex m_bookmarksLock;
    std::shared_ptr<BookmarkHolder> m_bookmarks;
    HiddenRecords m_hidden;
    int64_t m_slowestDeletionMs = 0;
};

}  // namespace SentaraFileSystem
