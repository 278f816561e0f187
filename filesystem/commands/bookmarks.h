#pragma once
// Bookmarks: the record of one marked period, the in-memory set of all bookmarks of an archive,
// and their ".bkm" files (one LF-ended line per bookmark and channel, in the PROTECTED folder of
// the first volume).
//
// Files change only as whole files written atomically, or by one appended line; a file holds
// every line that maps to it, so removing one bookmark never drops another bookmark's line.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filesystem/catalogue/dir.h"
#include "misc/time/tss.h"

class Msg;

namespace SentaraFileSystem {

struct VideoSystemBookmark {
    std::string comment;
    std::string created;  // identifies the bookmark
    std::string datetime_exported;
    int32_t color = 0;
    TSS time_begin{};
    TSS time_end{};
    bool is_unprotected = false;
    bool is_exists_video_in_archive = false;
    std::string file_path;
    std::set<int32_t> chans;

    void FromMsg(const Msg& message, const std::string& suffix);
    void ToMsg(Msg& message, const std::string& suffix) const;
    void ToMsgWithChannels(Msg& message, const std::string& suffix) const;
};

std::string EscapeComment(const std::string& text);
std::string UnescapeComment(const std::string& text);
std::string ExpandCarriageReturns(const std::string& text);
std::string MakeBookmarkKey(const TSS& begin, const TSS& end, const std::string& userName,
                            const std::string& computer, const std::string& userId);
// "dd-mm-yy HH-MM-SS_NN.bkm" of the begin time and channel, appended to `folder` (which ends in
// a separator or is empty). The date part is empty for an invalid time.
std::string BookmarkFileName(const std::string& folder, const TSS& begin, int32_t channel);
// The line of one bookmark on one channel, without its LF. Empty when a value cannot be written
// in the line form (a comment whose "<" and ">" do not pair up).
std::string BookmarkLine(const VideoSystemBookmark& bookmark, int32_t channel);
// "dd-mm-yy HH:MM:SS.mmm" of the local time now: two bookmarks made within one second differ.
std::string NewBookmarkStamp();
// ms since 1970 UTC of a local time, as the holder keys begin times.
int64_t BookmarkBeginMs(const TSS& time);

class BookmarkHolder {
public:
    using ChannelDirGetter = std::function<std::shared_ptr<Dir>(int32_t channel)>;

    // Reads every "*.bkm" of the folder whose name has at least 24 characters. A file that
    // cannot be read contributes nothing.
    static std::shared_ptr<BookmarkHolder> Load(const std::string& folder, const ChannelDirGetter& getter);

    void InsertBookmark(const VideoSystemBookmark& bookmark, int32_t channel, const ChannelDirGetter& getter);
    std::vector<std::shared_ptr<VideoSystemBookmark>> GetChannelBookmarks(int32_t channel) const;
    // The holder's own record of the channel's bookmark that begins at `beginMs`; null when none.
    std::shared_ptr<VideoSystemBookmark> FindBookmark(int32_t channel, int64_t beginMs) const;

    // Removes the channel's bookmark that begins at `begin` (or, by period, every one beginning in
    // [begin, end) and not ending after `end`), and rewrites each touched file whole from the
    // bookmarks that remain in it (a file left with no line is deleted). When a file cannot be
    // written, memory stays as it was and `failed` is set. True when a bookmark left memory.
    bool RemoveBookmark(const TSS& begin, const TSS& end, int32_t channel, bool byPeriod, const std::string& folder,
                        bool& failed);
    // Appends the bookmark's line for the channel to its file in one write; false (nothing else
    // changed) when it cannot.
    static bool AppendBookmark(const VideoSystemBookmark& bookmark, const std::string& folder, int32_t channel);
    // Writes every file of the holder's bookmarks whole, atomically; the lines of a file in the
    // order of (created, channel). False when a file could not be written.
    bool RewriteBookmarkFiles(const std::string& folder) const;

    std::size_t Size() const;

private:
    // File name -> its lines (without LF), of the bookmarks in memory.
    std::map<std::string, std::vector<std::string>> FileLinesLocked(const std::string& folder) const;
    bool ProbeVideo(const VideoSystemBookmark& bookmark, const ChannelDirGetter& getter) const;

    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<VideoSystemBookmark>> m_byCreated;
    std::map<int32_t, std::map<int64_t, std::string>> m_byChannel;  // channel -> begin ms -> created
};

}  // namespace SentaraFileSystem
