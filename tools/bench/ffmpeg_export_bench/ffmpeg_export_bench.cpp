// ffmpeg_export_bench [--keep] [--runs N]: makes a 10-minute and a 2-hour 640x360 4 Mbit/s
// Matroska file in a temporary folder, exports the 60 s window starting 10 s in with the FFmpeg
// exporter and with `ffmpeg -ss 10 -i IN -t 60 -map 0:v:0 -c copy` in the same run, and measures
// how long a cancel during the copy takes to end the export. The exporter's file lands durably
// (fsync of the file and its folder) and ffmpeg's does not: the share of that landing is measured
// by landing a fresh copy of the exported bytes the same way.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/files/output_landing.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/export/ffmpegexport.h"
#include "player/src/video/videosource.h"
#include "platform/files/folders.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace pt = boost::posix_time;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The plain-file source of one file, found the way the player finds it.
std::shared_ptr<filters::IVideoSource> FileSource(const std::string& path) {
    SourceConfiguration configuration;
    configuration.Setup(path, SOURCE_AVI_FILES, PlayerOptions());
    const auto sources = configuration.GetSources();
    return sources.empty() ? nullptr : sources.front();
}

struct Outcome {
    Storage::ExportError result;
    double seconds = 0;          // Start to Completed
    double cancelSeconds = -1;   // Cancel to Completed
};

// Runs one export; with a cancel delay it cancels from this thread that long after the start, as
// a user's cancel comes from the window's thread.
Outcome Export(const std::shared_ptr<filters::IVideoSource>& source, const fs::path& destination,
               const Storage::ExportTask& task, std::chrono::milliseconds cancelAfter = std::chrono::milliseconds(0)) {
    Storage::FFmpegExport exporter({source});
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Outcome outcome;
    Clock::time_point cancelled{};
    bool cancelAsked = false;
    exporter.Completed.connect([&](const Storage::IPlayerExport&, const Storage::ExportError& e) {
        const auto now = Clock::now();
        std::lock_guard guard(lock);
        outcome.result = e;
        if (cancelAsked) outcome.cancelSeconds = Seconds(now - cancelled);
        finished = true;
        done.notify_all();
    });
    const auto start = Clock::now();
    exporter.Start(destination.string(), {task});
    {
        std::unique_lock guard(lock);
        if (cancelAfter.count() > 0 && !done.wait_for(guard, cancelAfter, [&] { return finished; })) {
            cancelAsked = true;
            cancelled = Clock::now();
            exporter.Cancel();
        }
        done.wait(guard, [&] { return finished; });
    }
    outcome.seconds = Seconds(Clock::now() - start);
    exporter.Wait();
    return outcome;
}

// Seconds to land (fsync, rename without replacing, fsync of the folder) a freshly written copy of
// `file` beside it: what the exporter's landing of the same bytes costs. Negative on failure.
double LandingSeconds(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int err = 0;
    auto landing = linuxhost::LandingFile::Create(file.parent_path() / "landing-probe.mkv", err);
    if (!landing) return -1;
    {
        std::ofstream out(landing->TempPath(), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return -1;
    }
    landing->CloseFd();
    const auto start = Clock::now();
    fs::path written;
    if (!landing->Publish(written, err, true)) return -1;
    const double seconds = Seconds(Clock::now() - start);
    fs::remove(written);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool keep = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep") keep = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: ffmpeg_export_bench [--keep] [--runs N]\n");
            return 2;
        }
    }
    if (!Shell("command -v ffmpeg >/dev/null")) {
        std::fprintf(stderr, "ffmpeg_export_bench: the ffmpeg tool is needed\n");
        return 1;
    }
    ::setenv("TZ", "UTC", 1);
    av_log_set_level(AV_LOG_ERROR);
    const fs::path work = linuxhost::MakeTempFolder("ffmpeg-export-bench");
    if (work.empty()) return 1;
    std::printf("work folder %s\n", work.c_str());

    // The 2-hour file is the 10-minute one joined twelve times (stream copy), which takes seconds
    // instead of the minutes an encode would.
    const std::string script = std::string(HALVIK_SOURCE_DIR) + "/tests/support/ffmpeg_fixtures/make_ffmpeg_fixture.sh";
    auto made = Clock::now();
    if (!Shell("sh " + Quote(script) + " mkv-big " + Quote((work / "short").string()) + " 600 >/dev/null")) return 1;
    const std::string shortFile = (work / "short" / "Cam 1 2025-12-16 13-45-00_000.mkv").string();
    {
        std::ofstream list(work / "list.txt");
        for (int i = 0; i < 12; ++i) list << "file " << Quote(shortFile) << "\n";
    }
    fs::create_directories(work / "long");
    const std::string longFile = (work / "long" / "Cam 1 2025-12-16 13-45-00_000.mkv").string();
    if (!Shell("ffmpeg -nostdin -v error -y -f concat -safe 0 -i " + Quote((work / "list.txt").string()) +
               " -c copy " + Quote(longFile)))
        return 1;
    std::printf("inputs made in %.1f s: 10 min %.0f MB, 2 h %.0f MB\n", Seconds(Clock::now() - made),
                fs::file_size(shortFile) / 1e6, fs::file_size(longFile) / 1e6);

    Storage::ExportTask window;
    window.ChannelIds = {"1"};
    window.FromTime = pt::time_from_string("2025-12-16 13:45:10");
    window.ToTime = pt::time_from_string("2025-12-16 13:46:10");
    window.PrefixFileName = "Bench";

    struct Case {
        const char* name;
        std::string file;
        double ours = 0;
        double tool = 0;
        double landing = 0;
    };
    std::vector<Case> cases{{"10 min", shortFile}, {"2 h", longFile}};
    for (Case& c : cases) {
        const auto source = FileSource(c.file);
        if (!source) {
            std::fprintf(stderr, "no video source in %s\n", c.file.c_str());
            return 1;
        }
        Shell("cat " + Quote(c.file) + " >/dev/null");  // both start from a warm page cache
        std::vector<double> ours, tool, landing;
        for (int r = 0; r < runs; ++r) {
            const fs::path out = work / ("out-" + std::to_string(r));
            fs::remove_all(out);
            const Outcome o = Export(source, out, window);
            if (o.result.kind != 0) {
                std::fprintf(stderr, "export failed: kind %d value %d %s\n", o.result.kind, o.result.value,
                             o.result.text.c_str());
                return 1;
            }
            ours.push_back(o.seconds);
            for (const auto& entry : fs::directory_iterator(out))
                if (entry.path().extension() == ".mkv") landing.push_back(LandingSeconds(entry.path()));
            const auto start = Clock::now();
            Shell("ffmpeg -nostdin -v error -y -ss 10 -i " + Quote(c.file) + " -t 60 -map 0:v:0 -c copy " +
                  Quote((work / ("tool-" + std::to_string(r) + ".mkv")).string()));
            tool.push_back(Seconds(Clock::now() - start));
            fs::remove_all(out);
        }
        c.ours = Median(ours);
        c.tool = Median(tool);
        c.landing = Median(landing);
        std::printf("%-6s 60 s window at 10 s: exporter %.3f s, ffmpeg %.3f s (median of %d); landing (fsyncs) %.3f s = "
                    "%.0f%% of the export\n",
                    c.name, c.ours, c.tool, runs, c.landing, c.ours > 0 ? 100.0 * c.landing / c.ours : 0.0);
    }

    // Cancel during the copy of the whole 2-hour file.
    std::vector<double> latencies;
    const auto longSource = FileSource(longFile);
    if (!longSource) return 1;
    Storage::ExportTask whole;
    whole.ChannelIds = {"1"};
    whole.PrefixFileName = "Cancel";
    // The later the cancel, the larger the partial file that is removed before the result.
    const int delaysMs[] = {100, 250, 400, 550, 700, 2000};
    for (int r = 0; r < 6; ++r) {
        const fs::path out = work / "cancel";
        const Outcome o = Export(longSource, out, whole, std::chrono::milliseconds(delaysMs[r]));
        if (o.result.kind != 1) {
            std::fprintf(stderr, "cancel run %d ended with kind %d\n", r, o.result.kind);
        } else {
            latencies.push_back(o.cancelSeconds);
            std::printf("  cancel %.2f s after the start: %.1f ms\n", delaysMs[r] / 1000.0, o.cancelSeconds * 1000);
        }
        if (fs::exists(out) && !fs::is_empty(out)) std::fprintf(stderr, "cancel run %d left a file\n", r);
        fs::remove_all(out);
    }
    const double worst = latencies.size() < 6 ? -1 : *std::max_element(latencies.begin(), latencies.end());
    std::printf("cancel latency (Cancel to result, partial file removed): worst %.1f ms, median %.1f ms over %zu runs\n",
                worst * 1000, Median(latencies) * 1000, latencies.size());

    const bool goalTool = std::all_of(cases.begin(), cases.end(), [](const Case& c) { return c.ours <= 1.5 * c.tool + 0.5; });
    const bool goalLength = cases[1].ours <= 1.1 * cases[0].ours || cases[1].ours - cases[0].ours <= 0.02;
    std::printf("goals: <= 1.5 x ffmpeg + 0.5 s %s; 2 h within 10%% of 10 min %s; cancel <= 100 ms %s\n",
                goalTool ? "met" : "MISSED", goalLength ? "met" : "MISSED",
                worst >= 0 && worst <= 0.1 ? "met" : "MISSED");
    if (!keep) fs::remove_all(work);
    return 0;
}
