// `archive_tool read` prints the frames the engine's readers answer, with their recorded times.
#include <array>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "reading_test_support.h"

using namespace readingtest;

namespace {

// The tool is looked for beside the running test binary, so the result doesn't depend on the
// working directory. Reading /proc/self/exe ties this to Linux.
std::string ToolPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "archive_tool").string();
}

// Gives stdout split into lines. If the pipe can't be opened the result is empty, and the exit
// status is dropped because pclose runs as the pointer's deleter. A line longer than 4095
// characters would come back as several entries.
std::vector<std::string> RunTool(const std::string& command) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return lines;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) {
        std::string line(buffer.data());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Size 69 is the 64 payload bytes set by the test plus 5 bytes for the key byte and the tag.
std::string Expected(int64_t utcMs, int index, int total, const std::string& path, bool key) {
    return "time=" + LocalText(utcMs) + " utc_ms=" + std::to_string(utcMs) + " size=69 key=" + (key ? "1" : "0") +
           " tag=H264 frame=" + std::to_string(index) + "/" + std::to_string(total) + " file=" + path;
}

}  // namespace

TEST(ArchiveReadTool, PrintsTheRecordedTimesOfEachStep) {
    if (!std::filesystem::exists(ToolPath())) GTEST_SKIP() << "archive_tool is not built";
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.cameras = 1;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 1800;
    o.frameBytes = 64;
    o.gop = 10;
    MountedArchive archive(o);
    const auto& r = archive.Records(1);
    const std::string root = archive.Folder().string();
    // TZ is set for the child process so that it reads and prints local times in the archive's
    // zone. Stderr is discarded, since each stdout line is counted as one answered command.
    const std::string command = "TZ=Europe/Berlin '" + ToolPath() + "' read '" + root +
                                "' --camera 1 first next prev last time '" + LocalText(r[1].begin + 61000) +
                                "' 2>/dev/null";
    const std::vector<std::string> lines = RunTool(command);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], Expected(r[0].begin, 0, 1800, archive.Path(r[0]), true));
    EXPECT_EQ(lines[1], Expected(r[0].begin + 1000, 1, 1800, archive.Path(r[0]), false));
    EXPECT_EQ(lines[2], Expected(r[0].begin, 0, 1800, archive.Path(r[0]), true));
    // 1800 seconds at one frame per second give indexes 0 to 1799, and the record's end is the
    // time of its last frame, not one step later.
    EXPECT_EQ(lines[3], Expected(r[1].end, 1799, 1800, archive.Path(r[1]), false));
    // 61000 ms is frame 61. With a key frame every 10 frames, 61 % 10 = 1, so key is 0.
    EXPECT_EQ(lines[4], Expected(r[1].begin + 61000, 61, 1800, archive.Path(r[1]), false));
}
