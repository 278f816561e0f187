/*
 * Keeps video bookmarks in memory and in small text files, with one line of parameters for each
 * bookmark and channel. Loading turns each line into a record through Msg and merges lines with
 * the same created stamp, so a bookmark set on several channels is one record with several channel
 * numbers. The holder has two maps under one lock: records by created stamp, and for each channel
 * an index from begin time to that stamp. Adding takes two separate calls, one that appends the
 * line to disk and one that inserts into memory. Removal writes the files first and changes the
 * maps only if that succeeded.
 */
#include "filesystem/commands/bookmarks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client/msg.h"
#include "filesystem/catalogue/catalogue_log.h"
#include "platform/files/atomic_file.h"

namespace SentaraFileSystem {
namespace {

// A .bkm file never comes near this; anything larger is not ours.
constexpr std::size_t kMaxBookmarkFileSize = 16u << 20;

// An invalid time is written as an empty value instead of being formatted.
std::string TimeText(const TSS& time) {
    return CalendarTime::IsValid(time) ? CalendarTime::ToString(time, true, true) : std::string();
}

// Would Msg's text reader give this value back unchanged?
bool PairsUp(const std::string& value) {
    // Counts open angle brackets. "a<b>c" returns to 0 and passes, "a>b<" fails at the first '>'
    // because the depth drops to -1, and "<<a>" ends at 1 and fails.
    int64_t depth = 0;
    for (const char c : value) {
        if (c == '\0') return false;
        if (c == '<') ++depth;
        if (c == '>' && --depth < 0) return false;
    }
    return depth == 0;
}

// The last line gets its newline too, so a line appended to the file later starts on its own row.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

// Fills the fields that travel as text and leaves chans and file_path alone; the loader sets those
// itself. The suffix selects one bookmark when several share a message.
void VideoSystemBookmark::FromMsg(const Msg& message, const std::string& suffix) {
    // Cleared first so that a reused object does not carry its old times into the parsing.
    time_begin = TSS{};
    time_end = TSS{};
    CalendarTime::Parse(time_begin, message.GetParam("time_begin" + suffix));
    CalendarTime::Parse(time_end, message.GetParam("time_end" + suffix));
    // A plain comment wins, and the escaped form is read only when the plain one is empty. ToMsg
    // writes only the escaped form, so lines from the bookmark files take the unescaping branch.
    const std::string plain = message.GetParam("comment" + suffix);
    comment = plain.empty() ? UnescapeComment(message.GetParam("escaped_comment" + suffix))
                            : ExpandCarriageReturns(plain);
    created = message.GetParam("created" + suffix);
    datetime_exported = message.GetParam("datetime_exported" + suffix);
    color = message.GetParamInt("color" + suffix);
    is_unprotected = message.GetParamInt("is_unprotected" + suffix) == 1;
    is_exists_video_in_archive = message.GetParamInt("is_exists_video_in_archive" + suffix) == 1;
}

void VideoSystemBookmark::ToMsg(Msg& message, const std::string& suffix) const {
    message.SetParam(("escaped_comment" + suffix).c_str(), EscapeComment(comment).c_str());
    message.SetParam(("time_begin" + suffix).c_str(), TimeText(time_begin).c_str());
    message.SetParam(("time_end" + suffix).c_str(), TimeText(time_end).c_str());
    message.SetParam(("created" + suffix).c_str(), created.c_str());
    message.SetParam(("datetime_exported" + suffix).c_str(), datetime_exported.c_str());
    message.SetParamInt("color" + suffix, color);
    message.SetParamInt("is_unprotected" + suffix, is_unprotected ? 1 : 0);
    message.SetParamInt("is_exists_video_in_archive" + suffix, is_exists_video_in_archive ? 1 : 0);
}

// Channels 1 and 5 give "1;5;", with a separator after the last number as well.
void VideoSystemBookmark::ToMsgWithChannels(Msg& message, const std::string& suffix) const {
    std::string list;
    for (const int32_t channel : chans) list += std::to_string(channel) + ";";
    message.SetParam(("chans" + suffix).c_str(), list.c_str());
    ToMsg(message, suffix);
}

// Bookmark files are split at newlines, so a line break inside a comment has to become two visible
// characters. The backslash is doubled to keep a typed backslash followed by 'n' distinct from a
// real line break when it is read back.
std::string EscapeComment(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string UnescapeComment(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone backslash at the very end has no partner and is kept as it is.
        if (i + 1 == text.size()) {
            out += '\\';
            break;
        }
        // Takes the character after the backslash and steps over it. A pair that EscapeComment
        // does not produce, such as backslash and 't', adds nothing to the result.
        const char next = text[++i];
        if (next == '\\') out += '\\';
        else if (next == 'n') out += '\n';
        else if (next == 'r') out += '\r';
    }
    return out;
}

// Puts a newline after each carriage return, so "a\rb" becomes "a\r\nb".
std::string ExpandCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\r') out += '\n';
    }
    return out;
}

std::string MakeBookmarkKey(const TSS& begin, const TSS& end, const std::string& userName,
                            const std::string& computer, const std::string& userId) {
    std::string key = computer + ";" + CalendarTime::ToString(begin, true, true) + "_" +
                      CalendarTime::ToString(end, true, true);
    // The user id goes in only together with a user name; without a name the key ends after the
    // two times.
    if (!userName.empty()) key += ";" + userName + ";" + userId;
    return key;
}

// The folder is joined as plain text, so it must already end with a separator. The time part stops
// at the second, so bookmarks of one channel that begin within the same second share a file.
std::string BookmarkFileName(const std::string& folder, const TSS& begin, int32_t channel) {
    std::string date;
    CalendarTime::FormatDate(begin, date, true);
    char time[32];
    std::snprintf(time, sizeof time, " %02d-%02d-%02d", begin.hour, begin.minute, begin.second);
    char tag[16];
    // Two decimal digits run out at 99, so higher channels switch to hexadecimal with an offset:
    // 99 gives "_99", 100 gives 160 and so "_A0". Because the first hexadecimal tag starts with a
    // letter, it cannot collide with a decimal one. Channel 195 gives "_FF", and from 196 the tag
    // grows to three digits ("_100").
    if (channel <= 99) std::snprintf(tag, sizeof tag, "_%02d", channel);
    else std::snprintf(tag, sizeof tag, "_%02X", static_cast<unsigned>(channel + 60));
    return folder + date + time + tag + ".bkm";
}

// Returns an empty string when one of the free texts would not survive being read back. Callers
// must treat that as "cannot be written", not as a blank line.
std::string BookmarkLine(const VideoSystemBookmark& bookmark, int32_t channel) {
    if (!PairsUp(EscapeComment(bookmark.comment)) || !PairsUp(bookmark.created) ||
        !PairsUp(bookmark.datetime_exported)) {
        return {};
    }
    Msg message("", "", "");
    bookmark.ToMsg(message, "");
    message.SetParamInt("chan", channel);
    // Sorted, so that writing the same bookmarks twice gives the same bytes.
    return message.ToText(true, true);
}

std::string NewBookmarkStamp() {
    // Two commands within one millisecond still get two stamps: the stamp identifies the bookmark.
    static std::mutex lock;
    // Shared by all callers in the process, hence the lock around it.
    static uint64_t last = 0;
    uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    {
        std::lock_guard<std::mutex> guard(lock);
        // Also covers a clock that was set back: with last at 5000 and the clock at 4000 the next
        // value is 5001, so the number keeps rising.
        if (ms <= last) ms = last + 1;
        last = ms;
    }
    const TSS stamp = LocalTimeOf(ms);
    std::string date;
    std::string time;
    CalendarTime::FormatDate(stamp, date, true);
    CalendarTime::FormatTime(stamp, time, true);
    return date + " " + time;
}

// Used for end times as well as begin times. The subtraction is signed, so a time before the Unix
// epoch comes out negative instead of wrapping to a huge number; ProbeVideo relies on this to
// reject such times.
int64_t BookmarkBeginMs(const TSS& time) {
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(time)) - static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

// Returns a holder in every case. A folder that cannot be listed ends the loop through the error
// code without an exception, leaving the holder with whatever names were collected, possibly none.
std::shared_ptr<BookmarkHolder> BookmarkHolder::Load(const std::string& folder, const ChannelDirGetter& getter) {
    auto holder = std::make_shared<BookmarkHolder>();
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 24 && name.compare(name.size() - 4, 4, ".bkm") == 0) names.push_back(name);
    }
    // Directory order is unspecified. When several files carry the same created stamp, the first
    // one read supplies the record's fields, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = folder + name;
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        int error = 0;
        // One unreadable file costs only its own bookmarks; the loop goes on with the next name.
        if (linuxhost::ReadWholeFile(path, kMaxBookmarkFileSize, bytes, size, error) != linuxhost::ReadStatus::Ok) {
            CatalogueLog(LogLevel::Warning, "[FILESYSTEM][BOOKMARKS] '%s' not read, error %d", path.c_str(), error);
            continue;
        }
        std::size_t start = 0;
        while (start < bytes.size()) {
            // Stops at the newline or at the end of the data, so a last line without a newline is
            // still read.
            std::size_t stop = start;
            while (stop < bytes.size() && bytes[stop] != '\n') ++stop;
            std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                             bytes.begin() + static_cast<std::ptrdiff_t>(stop));
            start = stop + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();  // files edited elsewhere
            if (line.empty()) continue;
            Msg message("", "", "");
            message.SetParamsFromText(line.c_str());
            VideoSystemBookmark bookmark;
            bookmark.FromMsg(message, "");
            // For a bookmark spread over several channel files, the merged record keeps the path
            // of the first file only.
            bookmark.file_path = path;
            holder->InsertBookmark(bookmark, message.GetParamInt("chan"), getter);
        }
    }
    return holder;
}

// True as soon as one of the bookmark's channels has an entry in its time range. InsertBookmark
// calls this with the holder's lock held, so the getter must not call back into a locking method
// of the holder: the mutex is not recursive.
bool BookmarkHolder::ProbeVideo(const VideoSystemBookmark& bookmark, const ChannelDirGetter& getter) const {
    if (!getter) return false;
    const int64_t from = BookmarkBeginMs(bookmark.time_begin);
    const int64_t to = BookmarkBeginMs(bookmark.time_end);
    // The range is passed on unsigned, where a negative value would become an enormous time.
    if (from < 0 || to < 0) return false;
    for (const int32_t channel : bookmark.chans) {
        const auto dir = getter(channel);
        // A channel without a directory does not decide the answer; the others are still tried.
        if (!dir) continue;
        bool hit = false;
        dir->ForEachEntryInRange(
            static_cast<uint64_t>(from), static_cast<uint64_t>(to),
            [&hit](DirEntry&) {
                hit = true;
                return false;
            },
            true);
        if (hit) return true;
    }
    return false;
}

// Merges by created stamp. For a stamp already known, only the channel is added and the other
// fields of the stored record stay, whatever the argument holds.
void BookmarkHolder::InsertBookmark(const VideoSystemBookmark& bookmark, int32_t channel,
                                    const ChannelDirGetter& getter) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t begin = BookmarkBeginMs(bookmark.time_begin);
    auto found = m_byCreated.find(bookmark.created);
    std::shared_ptr<VideoSystemBookmark> record;
    if (found == m_byCreated.end()) {
        record = std::make_shared<VideoSystemBookmark>(bookmark);
        // Replaces any channel set that came with the argument, so the record starts with just
        // this channel.
        record->chans = {channel};
        m_byCreated[bookmark.created] = record;
    } else {
        record = found->second;
        record->chans.insert(channel);
    }
    // The index has one slot for each channel and begin millisecond; a later bookmark with the
    // same pair takes the slot over.
    m_byChannel[channel][begin] = bookmark.created;
    // Probed again on each insert because the added channel may be the one that has video. The
    // result overrides the flag read from the file.
    record->is_exists_video_in_archive = ProbeVideo(*record, getter);
}

// Gives copies in order of begin time, so the caller can read or change them without the lock and
// without affecting the holder.
std::vector<std::shared_ptr<VideoSystemBookmark>> BookmarkHolder::GetChannelBookmarks(int32_t channel) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::shared_ptr<VideoSystemBookmark>> out;
    const auto found = m_byChannel.find(channel);
    if (found == m_byChannel.end()) return out;
    for (const auto& [begin, created] : found->second) {
        const auto record = m_byCreated.find(created);
        if (record != m_byCreated.end()) out.push_back(std::make_shared<VideoSystemBookmark>(*record->second));
    }
    return out;
}

// Needs the exact begin millisecond. Unlike GetChannelBookmarks it returns the holder's own
// record, so a change made through the pointer is seen by later file writes, until RemoveBookmark
// replaces that record with a copy.
std::shared_ptr<VideoSystemBookmark> BookmarkHolder::FindBookmark(int32_t channel, int64_t beginMs) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_byChannel.find(channel);
    if (found == m_byChannel.end()) return nullptr;
    const auto entry = found->second.find(beginMs);
    if (entry == found->second.end()) return nullptr;
    const auto record = m_byCreated.find(entry->second);
    return record == m_byCreated.end() ? nullptr : record->second;
}

// The caller must hold the lock. A record with three channels yields three lines under three
// paths. A path with no lines has no key at all, which RemoveBookmark uses to tell a file to
// delete from one to rewrite.
std::map<std::string, std::vector<std::string>> BookmarkHolder::FileLinesLocked(const std::string& folder) const {
    std::map<std::string, std::vector<std::string>> files;
    for (const auto& [created, record] : m_byCreated) {
        for (const int32_t channel : record->chans) {
            const std::string line = BookmarkLine(*record, channel);
            if (!line.empty()) files[BookmarkFileName(folder, record->time_begin, channel)].push_back(line);
        }
    }
    return files;
}

// A false result has two meanings, told apart by failed: false there means no bookmark matched,
// true means a file could not be written or removed.
bool BookmarkHolder::RemoveBookmark(const TSS& begin, const TSS& end, int32_t channel, bool byPeriod,
                                    const std::string& folder, bool& failed) {
    failed = false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto channelIt = m_byChannel.find(channel);
    const char* notFound = byPeriod ? "BookmarkHolder::RemoveBookmark - can`t find bookmark for delete by period"
                                    : "BookmarkHolder::RemoveBookmark - can`t find bookmark for delete";
    if (channelIt == m_byChannel.end()) {
        CatalogueLog(LogLevel::Error, "%s", notFound);
        return false;
    }
    auto& byBegin = channelIt->second;
    std::vector<int64_t> selected;
    const int64_t b = BookmarkBeginMs(begin);
    // Without a period only the begin time counts, matched to the millisecond; end is not looked
    // at.
    if (!byPeriod) {
        if (byBegin.count(b)) selected.push_back(b);
    } else {
        const int64_t e = BookmarkBeginMs(end);
        // Takes bookmarks that begin in [begin, end) and do not end after it. For 10:00 to 11:00,
        // one from 10:50 to 11:00 goes, while one from 10:50 to 11:05 and one beginning at 11:00
        // stay.
        for (auto it = byBegin.lower_bound(b); it != byBegin.end() && it->first < e; ++it) {
            const auto record = m_byCreated.find(it->second);
            if (record != m_byCreated.end() && CalendarTime::IsGreater(record->second->time_end, end)) continue;
            selected.push_back(it->first);
        }
    }
    if (selected.empty()) {
        CatalogueLog(LogLevel::Error, "%s", notFound);
        return false;
    }
    // Work on a copy; memory changes only when every touched file was written.
    auto byCreated = m_byCreated;
    auto byChannel = m_byChannel;
    std::set<std::string> touched;
    for (const int64_t key : selected) {
        const std::string created = byChannel[channel][key];
        byChannel[channel].erase(key);
        const auto record = byCreated.find(created);
        if (record == byCreated.end()) continue;
        // The path must be noted before the record can be erased below, since it is built from the
        // record's begin time.
        touched.insert(BookmarkFileName(folder, record->second->time_begin, channel));
        // Copying the map copied only pointers. Erasing the channel through the shared record
        // would change the live map before the files are written, so the record itself is
        // duplicated.
        auto copy = std::make_shared<VideoSystemBookmark>(*record->second);
        copy->chans.erase(channel);
        if (copy->chans.empty()) byCreated.erase(record);
        else record->second = copy;
    }
    if (byChannel[channel].empty()) byChannel.erase(channel);

    // FileLinesLocked reads the member map, so the planned state is swapped in for that call and
    // out again. The lock is held throughout, so other locking methods do not see the interim
    // state.
    std::swap(byCreated, m_byCreated);
    const auto files = FileLinesLocked(folder);
    std::swap(byCreated, m_byCreated);
    for (const auto& path : touched) {
        int error = 0;
        const auto lines = files.find(path);
        bool ok;
        // No remaining bookmark belongs in this file, so it is removed; otherwise it is replaced
        // with the lines that stay, for example another bookmark of the same second.
        if (lines == files.end()) {
            ok = linuxhost::RemoveFile(path, error);
        } else {
            const std::string text = Joined(lines->second);
            ok = linuxhost::ReplaceFileAtomically(path, text.data(), text.size(), error);
        }
        if (!ok) {
            CatalogueLog(LogLevel::Error, "BookmarkHolder::RemoveBookmark - can`t delete bookmark, error message - %s",
                         std::error_code(error, std::generic_category()).message().c_str());
            failed = true;
        }
    }
    // The maps are still untouched here, so they go on listing the selected bookmarks and a
    // repeated call can select them again.
    if (failed) return false;
    // Records handed out earlier keep their own copies; the holder's records for the other
    // channels stay the same objects where nothing changed.
    m_byCreated = std::move(byCreated);
    m_byChannel = std::move(byChannel);
    return true;
}

// Writes one channel's line to disk and leaves the maps alone; InsertBookmark is the step that
// makes the bookmark visible in memory. A bookmark on several channels needs one call for each.
bool BookmarkHolder::AppendBookmark(const VideoSystemBookmark& bookmark, const std::string& folder, int32_t channel) {
    const std::string line = BookmarkLine(bookmark, channel);
    if (line.empty()) {
        CatalogueLog(LogLevel::Error, "[FILESYSTEM][BOOKMARKS] bookmark '%s' cannot be written as a line",
                     bookmark.created.c_str());
        return false;
    }
    // The error code is not checked here; if the folder could not be made, the append below fails
    // and reports it.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    const std::string path = BookmarkFileName(folder, bookmark.time_begin, channel);
    const std::string text = line + "\n";
    int error = 0;
    if (!linuxhost::AppendToFile(path, {}, text.data(), text.size(), error)) {
        CatalogueLog(LogLevel::Error, "[FILESYSTEM][BOOKMARKS] '%s' not written: %s", path.c_str(),
                     std::error_code(error, std::generic_category()).message().c_str());
        return false;
    }
    return true;
}

// Regenerates each file that has at least one line from memory. Files for which memory holds no
// bookmark are neither visited nor deleted.
bool BookmarkHolder::RewriteBookmarkFiles(const std::string& folder) const {
    std::map<std::string, std::vector<std::string>> files;
    {
        // The lock covers only building the text, so slow disk writes do not hold up other users
        // of the holder.
        std::lock_guard<std::mutex> guard(m_lock);
        files = FileLinesLocked(folder);
    }
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    bool ok = true;
    for (const auto& [path, lines] : files) {
        const std::string text = Joined(lines);
        int error = 0;
        if (!linuxhost::ReplaceFileAtomically(path, text.data(), text.size(), error)) {
            CatalogueLog(LogLevel::Error, "[FILESYSTEM][BOOKMARKS] '%s' not rewritten: %s", path.c_str(),
                         std::error_code(error, std::generic_category()).message().c_str());
            // Remembers the failure but carries on, so one bad file does not keep the rest from
            // being rewritten.
            ok = false;
        }
    }
    return ok;
}

// Counts distinct created stamps: a bookmark on three channels counts once.
std::size_t BookmarkHolder::Size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_byCreated.size();
}

}  // namespace SentaraFileSystem
