#pragma once
// Test files made by the ffmpeg tool, and checks of our output by ffprobe and ffmpeg: the
// expected values never come from the code under test.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

namespace ffmpegtest {

struct PipeClose {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Runs a shell command; its standard output (standard error joins it when merge is set).
inline std::string Sh(const std::string& command, bool merge = false) {
    std::unique_ptr<FILE, PipeClose> pipe(popen((command + (merge ? " 2>&1" : " 2>/dev/null")).c_str(), "r"));
    if (!pipe) return "<popen failed>";
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline bool HaveFfmpeg() { return Sh("command -v ffmpeg && command -v ffprobe").find("ffprobe") != std::string::npos; }

inline std::filesystem::path SourceDir() {
    if (const char* dir = std::getenv("HALVIK_SOURCE_DIR")) return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// A private folder, removed with its content.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-ffexport-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Makes a fixture with tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh; empty on failure.
inline std::string MakeFixture(const std::string& kind, const std::filesystem::path& folder) {
    const auto script = SourceDir() / "tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh";
    std::string out = Sh("sh " + Quote(script.string()) + " " + kind + " " + Quote(folder.string()));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return std::filesystem::exists(out) ? out : std::string();
}

// "index,codec,type[,title]" lines of every stream.
inline std::string StreamList(const std::string& file) {
    return Sh("ffprobe -v error -show_entries stream=index,codec_name,codec_type:stream_tags=title -of csv=p=0 " +
              Quote(file));
}

// Sizes and hashes of the video packets ("size hash" lines), through ffmpeg's framemd5.
inline std::string VideoPacketHashes(const std::string& file) {
    return Sh("ffmpeg -nostdin -v error -i " + Quote(file) +
              " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}'");
}

// The packets of the source a window [from, to) s must give: from the last key frame at or
// before from to the packet before the first key frame at or after to (ffprobe and awk).
inline std::string ExpectedSlice(const std::string& input, const std::string& from, const std::string& to) {
    const std::string lines = Sh(
        "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 " + Quote(input) +
        " | awk -F, -v f=" + from + " -v t=" + to +
        " '$2 ~ /^K/ { if ($1+0 <= f) s=NR; if (!e && $1+0 >= t) e=NR } END { if (!e) e=NR+1; print s \",\" e-1 }'");
    const auto comma = lines.find(',');
    if (comma == std::string::npos) return "<no slice>";
    const std::string s = lines.substr(0, comma);
    std::string e = lines.substr(comma + 1);
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return Sh("ffmpeg -nostdin -v error -i " + Quote(input) +
              " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}' | sed -n '" + s + "," +
              e + "p'");
}

inline std::string FirstVideoPacketFlags(const std::string& file) {
    std::string line = Sh("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                          Quote(file) + " | head -1");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// "packets,duration" of the first video stream.
inline std::string PacketCountAndDuration(const std::string& file) {
    return Sh("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets:format=duration "
              "-of csv=p=0 " +
              Quote(file) + " | tr '\\n' ' '");
}

// What a full decode of the file complains about; empty for a clean file.
inline std::string DecodeErrors(const std::string& file) {
    return Sh("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null -", true);
}

inline std::string Sha256OfVideo(const std::string& args) {
    return Sh("ffmpeg -nostdin -v error " + args + " -map 0:v:0 -c copy -f hash -hash sha256 -");
}

}  // namespace ffmpegtest
