/*
 * Finds and reads the SubRip file that belongs to a video's text track. Open takes the file name
 * from the track's title, resolves it inside the video's folder and has Load read it; MakeFileName
 * instead builds a name from the video and the track and returns its path. Both rely on
 * FileBesideVideo to keep names inside the folder. Load goes line by line: a timing line opens a
 * cue, the lines below it add text, and a blank line ends it, after which it is checked and passed
 * to AddCue. CloseCues follows the last cue.
 */
#include "player/src/video/externalsubtitles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>
#include <string>

#include "log/halviklogger.h"
#include "platform/text/text_convert.h"
#include "player/src/video/videochannelinfo.h"

namespace filters {

namespace {

// "<stem> [<track up to its last blank>].srt"
std::string MakeBracketedFileName(const std::string& stem, const std::string& track) {
    // For the stem "clip" and the track "Subs [eng]" the cut leaves "Subs", which gives "clip
    // [Subs].srt".
    const std::size_t blank = track.rfind(' ');
    const std::string cut = blank == std::string::npos ? track : track.substr(0, blank);
    return stem + " [" + cut + "].srt";
}

// "<stem before '[' less one character>-<last word of the track>.<n> <[...] of the stem>.srt"
std::string MakeNumberedFileName(const std::string& stem, const std::string& track, int number) {
    // For the stem "clip [a]", the track "Track 1.5" and number 2, the word "1.5" becomes "1_5"
    // and the result is "clip-1_5.2 [a].srt". A track without a blank or a stem without a bracket
    // pair gives an empty name, which MakeFileName passes on as no file.
    const std::size_t blank = track.rfind(' ');
    if (blank == std::string::npos) return {};
    std::string word = track.substr(blank + 1);
    const std::size_t dot = word.rfind('.');
    if (dot != std::string::npos) word[dot] = '_';
    const std::size_t open = stem.rfind('[');
    const std::size_t close = stem.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    // Leaves out the character before the bracket, normally a blank; a stem that starts with the
    // bracket has none, and open - 1 would wrap around.
    const std::string head = open == 0 ? std::string() : stem.substr(0, open - 1);
    return head + "-" + word + "." + std::to_string(number) + " " + stem.substr(open, close - open + 1) + ".srt";
}

// One group spans both times and the arrow, so a single match yields the start at its front and
// the end in its last 12 characters.
const std::regex& TimingPattern() {
    static const std::regex pattern("([0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} --> [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3})");
    return pattern;
}

// A whole signed number, blanks around it allowed.
bool ReadInteger(const std::string& text, int32_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    // long can be wider than 32 bits, so the range is checked before the cast. strtol skips
    // leading blanks itself; only trailing ones need the loop below.
    if (end == begin || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    value = static_cast<int32_t>(number);
    return true;
}

struct Cue {
    int64_t start = 0;
    int64_t end = 0;
    SubtitleEntry entry;
    std::string text;  // UTF-8 as read
    int line = 0;      // of the timing line
};

}  // namespace

std::string ExternalSubtitlesSource::FileBesideVideo(const std::string& videoPath, const std::string& name) {
    // With a separator or a dot name the path could leave the folder, and a zero byte would cut
    // the name short in system calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    try {
        std::error_code error;
        // A video path without a folder part means the current directory; canonical fails on an
        // empty path, hence the ".".
        const std::filesystem::path folder =
            std::filesystem::canonical(std::filesystem::path(videoPath).parent_path().empty()
                                           ? std::filesystem::path(".")
                                           : std::filesystem::path(videoPath).parent_path(),
                                       error);
        if (error) return {};
        const std::filesystem::path file = std::filesystem::canonical(folder / name, error);
        // canonical has followed the links by now, so a link in the folder that leads to a file
        // elsewhere shows a different parent and is refused. A missing file already fails with an
        // error.
        if (error || file.parent_path() != folder) return {};
        return file.string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string ExternalSubtitlesSource::MakeFileName(const std::string& videoPath, const std::string& track, int number) {
    try {
        const std::filesystem::path video(videoPath);
        const std::string stem = video.stem().string();
        const std::size_t bracket = track.rfind('[');
        const std::string name = bracket != std::string::npos && !track.empty() && track.back() == ']'
                                     ? MakeBracketedFileName(stem, track)
                                     : MakeNumberedFileName(stem, track, number);
        if (name.empty()) return {};
        // The track name comes from the container: it must not lead out of the video's folder.
        if (FileBesideVideo(videoPath, name).empty()) return {};
        // Returns the path in the caller's own form, not the canonical one used for the check.
        return (video.parent_path() / name).string();
    } catch (const std::exception&) {
        return {};
    }
}

bool ExternalSubtitlesSource::Open(const std::string& videoPath, const TextSourceInfo& info) {
    if (!m_videoPath.empty() && videoPath == m_videoPath && info.stream == m_info) return true;
    const std::string path = FileBesideVideo(videoPath, info.stream.title);
    if (path.empty()) {
        HALVIK_LOG_ERROR("Subtitle file refused: name(%s) is no file beside the video(%s)", info.stream.title.c_str(),
                         videoPath.c_str());
        return false;
    }
    if (!Load(path)) return false;
    m_videoPath = videoPath;
    m_info = info.stream;
    return true;
}

// "01:02:03,456" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 456 = 3723456. Separators are skipped by
// position and digits are not checked; Load passes only text that the timing pattern matched. Text
// shorter than 12 characters gives 0.
int64_t ExternalSubtitlesSource::ParseTime(const std::string& text) {
    if (text.size() < 12) return 0;
    const auto digits = [&](std::size_t at, std::size_t count) {
        int64_t value = 0;
        for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    return ((digits(0, 2) * 60 + digits(3, 2)) * 60 + digits(6, 2)) * 1000 + digits(9, 3);
}

SubtitleEntry ExternalSubtitlesSource::ParsePosition(const std::string& text) {
    static const std::regex labels("(?:X1:|X2:|Y1:|Y2:)");
    // The -1 asks for the text between the labels. Piece 0 is what stands before the first label,
    // so the four numbers are pieces 1 to 4, taken by order and not by label name.
    std::vector<std::string> pieces(std::sregex_token_iterator(text.begin(), text.end(), labels, -1),
                                    std::sregex_token_iterator());
    SubtitleEntry entry;
    if (pieces.size() < 5) return entry;
    int32_t v[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!ReadInteger(pieces[static_cast<std::size_t>(i) + 1], v[i])) {
            HALVIK_LOG_ERROR("Can't parse title position: line(%s)", text.c_str());
            return SubtitleEntry{};
        }
    }
    // "X1:10 X2:110 Y1:20 Y2:50" gives x 10, y 20, w 100 and h 30. The subtraction is done in
    // double because the difference of two int32 values may not fit in one.
    entry.x = v[0];
    entry.y = v[2];
    entry.w = static_cast<double>(v[1]) - v[0];
    entry.h = static_cast<double>(v[3]) - v[2];
    return entry;
}

bool ExternalSubtitlesSource::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Tested before Clear, so a file that cannot be opened leaves the cues loaded earlier in
    // place.
    if (!file) {
        HALVIK_LOG_ERROR("Can't open file(%s), message(%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    try {
        Clear();
        bool inCue = false;
        bool haveLast = false;
        int64_t lastStart = 0;
        int64_t lastEnd = 0;
        Cue cue;
        // Judges the finished cue against the last one kept; a cue left out does not change what
        // the next is compared with. Cues that share a start may overlap, others may not.
        const auto keep = [&] {
            const char* why = nullptr;
            if (!IsValidUtf8(cue.text)) why = "its text is no UTF-8";
            else if (cue.end < cue.start) why = "it ends before it starts";
            else if (haveLast && cue.start < lastStart) why = "it starts before the cue before it";
            else if (haveLast && cue.start != lastStart && cue.start < lastEnd) why = "it overlaps the cue before it";
            if (why != nullptr) {
                HALVIK_LOG_ERROR("Subtitle cue left out: file(%s), line(%d): %s", path.c_str(), cue.line, why);
                return;
            }
            // Gathering adds a line break after every line, so the last one is surplus.
            if (!cue.text.empty() && cue.text.back() == '\n') cue.text.pop_back();
            cue.entry.text = linuxhost::Utf8ToWide(cue.text);
            AddCue(cue.start, cue.end, cue.entry);
            haveLast = true;
            lastStart = cue.start;
            // The latest end so far counts, not that of the last cue: after cues 0-5000 and
            // 0-1000, one that starts at 3000 is still an overlap.
            lastEnd = std::max(lastEnd, cue.end);
        };
        std::string line;
        int number = 0;
        while (std::getline(file, line)) {
            ++number;
            // Without this a blank line in a file with CR LF endings would not be empty and the
            // cue would never end.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
            if (!inCue) {
                std::smatch match;
                // Outside a cue, lines without a timing, such as the cue numbers, are skipped.
                // Searching instead of matching the whole line lets a position follow the times.
                if (!std::regex_search(line, match, TimingPattern())) continue;
                const std::string timing = match[1].str();
                cue = Cue{};
                cue.start = ParseTime(timing);
                cue.end = ParseTime(timing.substr(timing.size() - 12));
                cue.line = number;
                const std::size_t after = static_cast<std::size_t>(match.position(0) + match.length(0));
                cue.entry = ParsePosition(line.substr(after));
                inCue = true;
            } else if (!line.empty()) {
                cue.text += line + "\n";
            } else {
                keep();
                inCue = false;
            }
        }
        if (inCue) HALVIK_LOG_WARNING("Subtitle cue left out: file(%s), line(%d): no blank line after it", path.c_str(), cue.line);
        CloseCues();
        return true;
    } catch (const std::exception& e) {
        HALVIK_LOG_ERROR("Can't parse file(%s), message(%s)", path.c_str(), e.what());
        // Cues added before the exception are dropped too, so no half-read file stays loaded.
        Clear();
        return false;
    }
}

}  // namespace filters
