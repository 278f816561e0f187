// What the stream copy does to files around it: it never writes to its own input, never takes the
// place of a file that was there, is never seen half written under its name, and reports a source
// that changed under it. And where each copy starts: ffmpeg's own "-ss -c copy" and ffprobe's packet
// lists are the reference.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ffmpeg_test_support.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegremuxer.h"

namespace {

using namespace ffmpegtest;
namespace fs = std::filesystem;
using Storage::ExportTask;
using Storage::FFmpegRemuxer;
using Storage::RemuxInput;

#define SKIP_WITHOUT_FFMPEG() \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

RemuxInput Window(int64_t from, int64_t to) {
    RemuxInput input;
    input.from = from;
    input.to = to;
    input.streamIndexes = {0};
    return input;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The source's video packets a window [from, to) s must give: from the last key frame shown at or
// before from to the packet before the first key frame whose decoding time reaches to (ffprobe, awk).
std::string KeyFrameRun(const std::string& input, const std::string& from, const std::string& to) {
    const std::string lines = Sh(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags -of csv=p=0 " +
        Quote(input) + " | awk -F, -v f=" + from + " -v t=" + to +
        " '$3 ~ /^K/ { d = ($2 == \"N/A\") ? $1 : $2; if ($1+0 <= f) s=NR; if (!e && d+0 >= t) e=NR }"
        " END { if (!e) e=NR+1; print s \",\" e-1 }'");
    const auto comma = lines.find(',');
    if (comma == std::string::npos || comma == 0) return "<no run: " + lines + ">";
    std::string e = lines.substr(comma + 1);
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return Sh("ffmpeg -nostdin -v error -i " + Quote(input) +
              " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5, $6}' | sed -n '" +
              lines.substr(0, comma) + "," + e + "p'");
}

// "n packets, first: <line>" of a packet list, for short failure messages.
std::string Summary(const std::string& packets) {
    const auto lines = std::count(packets.begin(), packets.end(), '\n');
    return std::to_string(lines) + " packets, first: " + packets.substr(0, packets.find('\n'));
}

std::string Sha256OfFile(const fs::path& file) { return Sh("sha256sum " + Quote(file.string()) + " | cut -c1-64"); }

class RemuxLanding : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) return;
        ASSERT_FALSE(m_folder.Path().empty());
        fs::create_directories(Dest());
    }
    std::string Make(const std::string& kind) {
        const std::string file = MakeFixture(kind, m_folder.Path() / ("in-" + kind));
        EXPECT_FALSE(file.empty()) << "fixture " << kind;
        return file;
    }
    fs::path Dest() const { return m_folder.Path() / "dest"; }

    TempFolder m_folder;
    ExportTask m_task;
};

// Re-exporting part of an earlier export into its own folder with the same start names the earlier
// file itself; also when it is reached through another name (a hard link).
TEST_F(RemuxLanding, OutputThatIsItsOwnInputIsRefusedAndNothingIsWritten) {
    SKIP_WITHOUT_FFMPEG();
    const std::string made = Make("mp4");
    ASSERT_FALSE(made.empty());
    const fs::path in = Dest() / "Exported 1 2025-12-16 13-45-04_000000.mp4";
    fs::rename(made, in);
    const fs::path link = Dest() / "Another name.mp4";
    fs::create_hard_link(in, link);
    const std::string before = Sha256OfFile(in);
    const auto sizeBefore = fs::file_size(in);
    for (const fs::path& out : {in, link}) {
        FFmpegRemuxer remuxer;
        try {
            remuxer.Remux(m_task, in.string(), Window(0, 4000), out.string());
            ADD_FAILURE() << "accepted " << out;
        } catch (const Storage::ExportFailure& e) {
            EXPECT_EQ(e.Kind(), Storage::ExportSamePath) << e.what();
            EXPECT_EQ(e.Value(), 143) << e.what();
            EXPECT_NE(std::string(e.what()).find("is the source file"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(fs::file_size(in), sizeBefore);
    EXPECT_EQ(Sha256OfFile(in), before);
    EXPECT_EQ(Names(Dest()), (std::vector<std::string>{"Another name.mp4", "Exported 1 2025-12-16 13-45-04_000000.mp4"}));
}

// A file of the planned name, whatever made it, stays as it was; the copy takes the next free name.
TEST_F(RemuxLanding, FileOfThePlannedNameIsKeptAndTheNextFreeNameIsTaken) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const fs::path out = Dest() / "Exported 1 2025-12-16 13-45-05_000000.mp4";
    FFmpegRemuxer remuxer;
    EXPECT_EQ(remuxer.Remux(m_task, in, Window(5000, 10000), out.string()), out.string());
    const std::string first = Sha256OfFile(out);
    EXPECT_EQ(remuxer.Remux(m_task, in, Window(5000, 7000), out.string()),
              (Dest() / "Exported 1 2025-12-16 13-45-05_000000 1.mp4").string());
    EXPECT_EQ(remuxer.Remux(m_task, in, Window(5000, 15000), out.string()),
              (Dest() / "Exported 1 2025-12-16 13-45-05_000000 2.mp4").string());
    EXPECT_EQ(Sha256OfFile(out), first);
    EXPECT_EQ(PacketCountAndDuration(out.string()), "125 5.000000 ");
    EXPECT_EQ(PacketCountAndDuration((Dest() / "Exported 1 2025-12-16 13-45-05_000000 1.mp4").string()),
              "50 2.000000 ");
    EXPECT_EQ(PacketCountAndDuration((Dest() / "Exported 1 2025-12-16 13-45-05_000000 2.mp4").string()),
              "250 10.000000 ");
    EXPECT_EQ(Names(Dest()).size(), 3u);
}

// While the copy runs only a hidden temporary name exists; the final name appears whole.
TEST_F(RemuxLanding, PartialFileIsNeverUnderItsFinalName) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const fs::path out = Dest() / "clip.mp4";
    FFmpegRemuxer remuxer;
    std::vector<std::vector<std::string>> seen;
    remuxer.ShareDone.connect([&](double, const ExportTask&) { seen.push_back(Names(Dest())); });
    remuxer.Remux(m_task, in, Window(0, 20000), out.string());
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {  // from the opened output to the last copy share
        ASSERT_EQ(seen[i].size(), 1u) << i;
        EXPECT_EQ(seen[i][0].rfind(".clip.mp4.", 0), 0u) << seen[i][0];
        EXPECT_EQ(fs::path(seen[i][0]).extension(), ".part");
    }
    EXPECT_EQ(Names(Dest()), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(DecodeErrors(out.string()), "");
}

// Two copies to one name at once: two whole files under two names, neither reported good wrongly.
TEST_F(RemuxLanding, ConcurrentCopiesToOneNameBothLandWhole) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const fs::path out = Dest() / "same.mp4";
    constexpr int kRuns = 4;
    std::vector<std::string> written(kRuns);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            FFmpegRemuxer remuxer;
            ++ready;
            while (ready.load() < kRuns) std::this_thread::yield();
            try {
                written[i] = remuxer.Remux(ExportTask{}, in, Window(0, 20000), out.string());
            } catch (const std::exception& e) {
                written[i] = std::string("failed: ") + e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), static_cast<std::size_t>(kRuns));
    const std::string expected = VideoPacketHashes(in);
    for (const std::string& file : written) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(DecodeErrors(file), "") << file;
        EXPECT_EQ(VideoPacketHashes(file), expected) << file;
    }
    EXPECT_EQ(Names(Dest()).size(), static_cast<std::size_t>(kRuns));
}

struct ChangeCase {
    const char* name;
    bool shrink;  // else only the modification time moves
};

class SourceChange : public RemuxLanding, public ::testing::WithParamInterface<ChangeCase> {};

// A source cut short or rewritten while it is read gives a wrong file: the task fails and leaves
// nothing behind.
TEST_P(SourceChange, FailsTheTaskAndRemovesItsOutput) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv");
    ASSERT_FALSE(in.empty());
    const fs::path out = Dest() / "changed.mkv";
    FFmpegRemuxer remuxer;
    int shares = 0;
    remuxer.ShareDone.connect([&](double, const ExportTask&) {
        if (++shares != 2) return;  // the output is open, the copy not begun
        if (GetParam().shrink) {
            fs::resize_file(in, fs::file_size(in) / 3);
        } else {
            const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
            ASSERT_EQ(::utimes(in.c_str(), later), 0);
        }
    });
    try {
        remuxer.Remux(m_task, in, Window(0, 20000), out.string());
        ADD_FAILURE() << "a changed source was reported as copied";
    } catch (const Storage::ExportFailure& e) {
        EXPECT_EQ(e.Kind(), Storage::ExportFailed) << e.what();
        EXPECT_EQ(e.Value(), 1006) << e.what();
        EXPECT_NE(std::string(e.what()).find("changed"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Names(Dest()).empty()) << ::testing::PrintToString(Names(Dest()));
}

INSTANTIATE_TEST_SUITE_P(Changes, SourceChange,
                         ::testing::Values(ChangeCase{"Shrunk", true}, ChangeCase{"Touched", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a copy starts and what it holds, for media whose first packets after a seek are hard:
// every start point of the table gives the packets of the source from the last key frame at or
// before the start (ffprobe), the same first packets as ffmpeg's own copy from that start, and
// clean decoding where the source's own copy decodes cleanly.
struct StartCase {
    const char* name;
    const char* kind;
    const char* extension;
    int64_t fromMs;
    int64_t toMs;
    const char* from;
    const char* to;
    bool sameAsFfmpeg;  // ffmpeg's copy starts at the same key frame
};

class StartPoint : public RemuxLanding, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartPoint, MatchesTheSourcesKeyFrameRunAndFfmpegsCopy) {
    SKIP_WITHOUT_FFMPEG();
    const StartCase& c = GetParam();
    const std::string in = Make(c.kind);
    ASSERT_FALSE(in.empty());
    const fs::path out = Dest() / (std::string("out") + c.extension);
    FFmpegRemuxer remuxer;
    try {
        remuxer.Remux(m_task, in, Window(c.fromMs, c.toMs), out.string());
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const std::string ours = VideoPacketHashes(out.string());
    const std::string run = KeyFrameRun(in, c.from, c.to);
    EXPECT_TRUE(ours == run) << "ours " << Summary(ours) << "; the source's run " << Summary(run);

    // ffmpeg's copy from the same start: the same packets from the first one on (its end rule differs).
    const fs::path theirs = Dest() / (std::string("ffmpeg") + c.extension);
    Sh("ffmpeg -nostdin -v error -ss " + std::string(c.from) + " -i " + Quote(in) + " -t 30 -map 0:v:0 -c copy " +
       Quote(theirs.string()));
    const std::string reference = VideoPacketHashes(theirs.string());
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(ours.empty());
    if (c.sameAsFfmpeg) {
        EXPECT_TRUE(reference.substr(0, ours.size()) == ours)
            << "ours " << Summary(ours) << "; ffmpeg's " << Summary(reference);
    }
    EXPECT_EQ(FirstVideoPacketFlags(out.string()).substr(0, 1), "K");
    if (DecodeErrors(theirs.string()).empty()) {
        EXPECT_EQ(DecodeErrors(out.string()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartPoint,
    ::testing::Values(
        StartCase{"HevcFirstGop", "hevc-bf2", ".mkv", 4500, 9000, "4.5", "9.0", true},
        StartCase{"HevcMidGop", "hevc-bf2", ".mkv", 11500, 16000, "11.5", "16.0", true},
        StartCase{"HevcLateInGop", "hevc-bf2", ".mkv", 13020, 18000, "13.02", "18.0", true},
        // With B-frames ffmpeg seeks 3/23 s before the start, and so can begin a GOP earlier.
        StartCase{"HevcOnKey", "hevc-bf2", ".mkv", 10000, 15000, "10.0", "15.0", false},
        // ffmpeg's copy leaves out the frame on screen at the start when it began before it.
        StartCase{"MjpegBetweenFrames", "mjpeg", ".avi", 5500, 8000, "5.5", "8.0", false},
        StartCase{"MjpegOnAFrame", "mjpeg", ".avi", 5480, 8000, "5.48", "8.0", true},
        StartCase{"MjpegJustBeforeAFrame", "mjpeg", ".avi", 5519, 8000, "5.519", "8.0", false},
        StartCase{"OpenGopMidGop", "mp4-opengop", ".mp4", 5300, 10300, "5.3", "10.3", true},
        StartCase{"OpenGopOnKey", "mp4-opengop", ".mp4", 6000, 9000, "6.0", "9.0", true},
        // The key frame at 6 s is decoded before 5.95 s but shown after it.
        StartCase{"OpenGopJustBeforeKey", "mp4-opengop", ".mp4", 5950, 9000, "5.95", "9.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
