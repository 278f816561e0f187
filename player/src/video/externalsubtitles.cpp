#include "player/src/video/externalsubtitles.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace filters {

namespace {

// "<stem> [<track up to its last blank>].srt"
std::string MakeBracketedFileName(const std::string& stem, const std::string& track) {
    const std::size_t blank = track.rfind(' ');
    const std::string cut = blank == std::string::npos ? track : track.substr(0, blank);
    return stem + " [" + cut + "].srt";
}

// "<stem before '[' less one character>-<last word of the track>.<n> <[...] of the stem>.srt"
std::string MakeNumberedFileName(const std::string& stem, const std::string& track, int number) {
    const std::size_t blank = track.rfind(' ');
    if (blank == std::string::npos) return {};
    std::string word = track.substr(blank + 1);
    const std::size_t dot = word.rfind('.');
    if (dot != std::string::npos) word[dot] = '_';
    const std::size_t open = stem.rfind('[');
    const std::size_t close = stem.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    const std::string head = open == 0 ? std::string() : stem.substr(0, open - 1);
    return head + "-" + word + "." + std::to_string(number) + " " + stem.substr(open, close - open + 1) + ".srt";
}

const std::regex& TimeLinePattern() {
    static const std::regex pattern(
        "([0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} --> [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3})");
    return pattern;
}

const std::regex& PositionPattern() {
    static const std::regex pattern("(?:X1:|X2:|Y1:|Y2:)");
    return pattern;
}

}  // namespace

std::optional<ExternalSubtitlesSource::Rect> ExternalSubtitlesSource::ParsePosition(const std::string& line) {
    std::smatch time;
    if (!std::regex_search(line, time, TimeLinePattern())) return std::nullopt;
    const std::string rest = time.suffix().str();
    const std::vector<std::string> parts(std::sregex_token_iterator(rest.begin(), rest.end(), PositionPattern(), -1),
                                         std::sregex_token_iterator());
    if (parts.size() < 5) return std::nullopt;
    int values[4] = {};
    try {
        for (int i = 0; i < 4; ++i) values[i] = std::stoi(parts[static_cast<std::size_t>(i) + 1]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The keys come in the order X1, X2, Y1, Y2; a size beyond int is no position.
    const long long width = static_cast<long long>(values[1]) - values[0];
    const long long height = static_cast<long long>(values[3]) - values[2];
    if (width != static_cast<int>(width) || height != static_cast<int>(height)) return std::nullopt;
    return Rect{values[0], values[2], static_cast<int>(width), static_cast<int>(height)};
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
        const std::filesystem::path path = video.parent_path() / name;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return {};
        return path.string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace filters
