#include "player/src/video/externalsubtitles.h"

#include <filesystem>
#include <string>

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

}  // namespace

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
