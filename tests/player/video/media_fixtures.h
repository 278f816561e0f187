#pragma once
// Small media files made at test time with the ffmpeg tool in a private folder, and the facts
// ffprobe tells about them, to check our readers against an outside reader.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace mediatest {

inline bool HaveTool(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string Capture(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// One packet of a video stream as ffprobe lists it.
struct ProbePacket {
    int64_t pts = 0;
    int32_t size = 0;
    bool key = false;
    bool operator==(const ProbePacket&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ProbePacket& p) {
    return os << "{" << p.pts << "," << p.size << "," << (p.key ? "K" : "_") << "}";
}

// Packets of the first video stream in time-stamp order (the order pictures are shown in).
inline std::vector<ProbePacket> ProbePackets(const std::string& file) {
    const std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,flags -of csv=p=0 " +
                                    Quote(file));
    std::vector<ProbePacket> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string pts, size, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        if (pts == "N/A") continue;
        packets.push_back({std::stoll(pts), std::stoi(size), !flags.empty() && flags[0] == 'K'});
    }
    std::stable_sort(packets.begin(), packets.end(), [](const ProbePacket& a, const ProbePacket& b) { return a.pts < b.pts; });
    return packets;
}

// One value of ffprobe's -show_entries for the first video stream, e.g. "stream=duration_ts".
inline std::string ProbeValue(const std::string& file, const std::string& entry) {
    std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries " + entry + " -of default=nw=1:nk=1 " +
                              Quote(file));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A private folder for one test's media files.
class MediaFolder {
public:
    MediaFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-video-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
    }
    ~MediaFolder() {
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    const std::string& Path() const { return m_folder; }
    std::string File(const std::string& name) const { return m_folder + "/" + name; }

    // ffmpeg <arguments> <folder>/<name>; the path, or empty when ffmpeg failed.
    std::string Make(const std::string& name, const std::string& arguments) const {
        const std::string path = File(name);
        const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + Quote(path) + " 2>&1";
        const std::string out = Capture(command);
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "ffmpeg failed: " << command << "\n" << out;
            return {};
        }
        return path;
    }

private:
    std::string m_folder;
};

// 2 s of test pattern at 25 fps, one key frame a second.
inline const char* const kTestSource = "-f lavfi -i testsrc=size=160x120:rate=25 -t 2";
inline const std::string kH264 = std::string(kTestSource) +
                                 " -c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -bf 0";
inline const std::string kH264BFrames = std::string(kTestSource) +
                                        " -c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -bf 2 -x264-params b-adapt=0";
inline const std::string kMpeg4 = std::string(kTestSource) + " -c:v mpeg4 -g 25";

inline std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mediatest

#define REQUIRE_FFMPEG()                                                     \
    do {                                                                     \
        if (!mediatest::HaveTool("ffmpeg") || !mediatest::HaveTool("ffprobe")) \
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";                 \
    } while (false)
