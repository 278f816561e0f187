// navigation_bench: a folder of 40 short clips. (1) Their signature checks with the fake signing
// tool sleeping 2 s per file: the pool of four workers beside the same checks one after another,
// in the same run (goal: pool <= 0.3x serial). (2) Their previews made by the source browser
// beside `ffmpeg -threads 1` decoding and scaling the same first frames to the same size
// (goal: <= 1.5x). Runs in a settings folder and temporary folder of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>

#include "controller/signingkey.h"
#include "controller/sourceconfiguration.h"
#include "gui/navigationpanel.h"
#include "settings/applicationsettings.h"
#include "tools/bench/common/bench_timing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 40;

int Run(const std::string& command) { return std::system(command.c_str()); }

// Runs ffmpeg with -benchmark and gives its own real time of the work in ms (no process start).
double FfmpegWorkMs(const std::string& arguments) {
    double total = 0;
    if (FILE* pipe = ::popen(("ffmpeg -nostdin -benchmark " + arguments + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            if (const char* at = std::strstr(line, "rtime=")) total += std::atof(at + 6) * 1000.0;
        ::pclose(pipe);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string pattern = (fs::temp_directory_path() / "navigation-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    ::setenv("HALVIK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    QApplication app(argc, argv);

    // One clip, copied under 40 names: every file costs the same to probe, check and preview.
    const fs::path videos = dir / "videos";
    fs::create_directories(videos);
    if (Run("ffmpeg -nostdin -v error -y -f lavfi -i gradients=s=640x480:r=25:speed=0.02 -t 1 -pix_fmt yuv420p "
            "-c:v libx264 -bf 0 -g 25 '" + (videos / "clip.mp4").string() + "'") != 0)
        return 1;
    std::vector<QFileInfo> files;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = videos / ("Camera " + std::to_string(100 + i) + ".mp4");
        fs::copy_file(videos / "clip.mp4", file);
        files.emplace_back(QString::fromStdString(file.string()));
    }
    fs::remove(videos / "clip.mp4");

    // (1) The signature checks.
    const fs::path program = dir / "bin";
    fs::create_directories(program);
    fs::copy_file(fs::path(HALVIK_SOURCE_DIR) / "tests/support/signing_fixtures/fake_watermark.sh", program / "watermark");
    fs::permissions(program / "watermark", fs::perms::owner_all, fs::perm_options::replace);
    SourceConfiguration::SetProgramFolderForTests(program.string());
    ::setenv("FAKE_WATERMARK_SLEEP", "2", 1);
    if (!signing::StoreSigningKey("BENCHMARKKEYBENCHMARKKEY")) return 1;
    const auto poolStart = bench::Clock::now();
    const std::vector<bool> marks = SourceConfiguration::CheckSignedAll(files);
    const double pool = bench::Seconds(bench::Clock::now() - poolStart);
    const QString tool = QString::fromStdString((program / "watermark").string());
    const auto serialStart = bench::Clock::now();
    for (const QFileInfo& file : files)
        SourceConfiguration::RunSigningTool(tool, file, "BENCHMARKKEYBENCHMARKKEY", SourceConfiguration::kSigningWaitMs);
    const double serial = bench::Seconds(bench::Clock::now() - serialStart);
    int signedCount = 0;
    for (bool mark : marks) signedCount += mark ? 1 : 0;
    std::printf("signature checks of %d files, tool sleeping 2 s: pool of %d %.2f s, serial %.2f s, ratio %.3f "
                "(goal <= 0.3); %d answered signed\n",
                kFiles, SourceConfiguration::kSigningWorkers, pool, serial, pool / serial, signedCount);

    // (2) The previews, without signing (no tool is found).
    SourceConfiguration::SetProgramFolderForTests((dir / "none").string());
    SourceConfiguration configuration;
    configuration.Setup(videos.string(), SOURCE_AVI_FILES, PlayerOptions());
    const auto sources = configuration.GetSources();
    QNavigationPanel panel;
    QSize size;
    std::vector<double> ours, theirs, theirWork;
    for (int run = 0; run < 3; ++run) {
        const auto start = bench::Clock::now();
        for (const auto& source : sources) size = panel.MakeThumbnail(*source).size();
        ours.push_back(bench::Ms(bench::Clock::now() - start));
        const auto ffStart = bench::Clock::now();
        double work = 0;
        for (const QFileInfo& file : files)
            work += FfmpegWorkMs("-hide_banner -threads 1 -i '" + file.absoluteFilePath().toStdString() +
                                 "' -frames:v 1 -vf scale=" + std::to_string(size.width()) + ":" +
                                 std::to_string(size.height()) + ":flags=neighbor -f null -");
        theirs.push_back(bench::Ms(bench::Clock::now() - ffStart));
        theirWork.push_back(work);
    }
    const double a = bench::Median(ours), b = bench::Median(theirs), c = bench::Median(theirWork);
    std::printf("previews of %zu sources (%dx%d): %.1f ms; ffmpeg -threads 1: %.1f ms of its own work (-benchmark "
                "rtime), ratio %.3f (goal <= 1.5); %.1f ms with its process starts, ratio %.3f\n",
                sources.size(), size.width(), size.height(), a, c, a / c, b, a / b);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
