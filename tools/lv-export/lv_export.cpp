// lv-export SOURCE DEST [--from T] [--to T] [--channels "1 2"] [--ffmpeg]: opens a source as the
// player does and exports the chosen channels and period into DEST, natively or, with --ffmpeg,
// by stream copy of plain video files; prints progress and the result.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <map>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "fsimplementation/sentarafilesystem.h"
#include "platform/process/stop_signal.h"
#include "platform/text/text_convert.h"
#include "player/src/export/ffmpegexport.h"
#include "player/src/export/nativeexport.h"
#include "player/src/controller/playerscontroller.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/video/videosource.h"

namespace {

const char* kUsage =
    "usage: lv-export SOURCE DEST [--from TIME] [--to TIME] [--channels \"1 2\"] [--quiet]\n"
    "       lv-export --ffmpeg FILE[|FILE...] DEST [--from TIME] [--to TIME] [--channels \"1\"] [--prefix P]\n"
    "  SOURCE  an archive folder (or roots joined by '|'), a folder of exported record files, or one file\n"
    "  FILE    a plain video file (MP4, Matroska, AVI) or a folder of them; a file that describes its\n"
    "          cameras gives their ids, else the digits at the end of <name> in \"<name> YYYY-MM-DD HH-MM-SS_mmm.ext\"\n"
    "          (local time) are its id; the chosen period is copied stream by stream\n"
    "  --prefix  the output name's prefix (default, and for an empty one, \"Exported 1\")\n"
    "  DEST    the folder to export into (created; must not lie inside the source)\n"
    "  TIME    UTC, \"YYYY-MM-DD HH:MM:SS\" or ISO \"YYYY-MM-DDTHH:MM:SS\"; absent: open end\n"
    "  --channels  channel numbers separated by spaces or commas; absent: every channel\n"
    "Prints 'progress N' lines, 'written PATH' for each file the FFmpeg road made (a taken name is never\n"
    "replaced: \"<name> 1.ext\", \"<name> 2.ext\" ... is written instead) and 'result kind=K value=V text=T'.\n"
    "SIGINT/SIGTERM cancel (kind 1).\n"
    "Exit status: 0 success; 2 usage; 22 nothing could start (no source); 240 cancelled; 130 a second\n"
    "  signal; else the value's low byte, or 100 + kind when that byte is 0, 2, 22, 130 or 240.\n";

bool ParseTime(const std::string& text, boost::posix_time::ptime& out) {
    std::string t = text;
    for (char& c : t)
        if (c == 'T') c = ' ';
    try {
        out = boost::posix_time::time_from_string(t);
        return !out.is_special();
    } catch (const std::exception&) {
        return false;
    }
}

// Plain-file video sources exactly as the player finds them: files (or folders of files) probed,
// described by their metadata or their names, grouped by channel and ordered by start.
std::vector<std::shared_ptr<filters::IVideoSource>> MakeFileSources(const std::string& list) {
    std::string absolute;
    std::stringstream paths(list);
    for (std::string path; std::getline(paths, path, '|');) {
        if (path.empty()) continue;
        if (!absolute.empty()) absolute += '|';
        absolute += std::filesystem::absolute(path).string();
    }
    SourceConfiguration configuration;
    configuration.Setup(absolute, SOURCE_AVI_FILES, PlayerOptions());
    return configuration.GetSources();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    Storage::ExportTask task;
    bool channelsGiven = false;
    bool quiet = false;
    bool ffmpeg = false;
    std::string prefix = "Exported 1";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool hasValue = i + 1 < argc;
        if ((a == "--from" || a == "--to") && hasValue) {
            if (!ParseTime(argv[++i], a == "--from" ? task.FromTime : task.ToTime)) {
                std::fprintf(stderr, "lv-export: bad time '%s'\n%s", argv[i], kUsage);
                return kExitUsage;
            }
        } else if (a == "--channels" && hasValue) {
            std::string list = argv[++i];
            for (char& c : list)
                if (c == ',') c = ' ';
            std::istringstream stream(list);
            for (std::string id; stream >> id;) task.ChannelIds.push_back(id);
            channelsGiven = true;
        } else if (a == "--prefix" && hasValue) {
            prefix = argv[++i];
            // As the player names a task without a name.
            if (prefix.empty()) prefix = "Exported 1";
        } else if (a == "--ffmpeg") {
            ffmpeg = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || (channelsGiven && task.ChannelIds.empty())) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Relative paths are taken against the start-up folder.
    std::string sourceText = positional[0];
    std::shared_ptr<Storage::IPlayerExport> exporter;
    if (ffmpeg) {
        av_log_set_level(quiet ? AV_LOG_ERROR : AV_LOG_WARNING);
        const auto sources = MakeFileSources(sourceText);
        if (sources.empty()) {
            std::fprintf(stderr, "lv-export: no video file in '%s'\n", sourceText.c_str());
            return kExitNotStarted;
        }
        if (!channelsGiven)
            for (const auto& source : sources) task.ChannelIds.push_back(linuxhost::WideToUtf8(source->GetId()));
        task.PrefixFileName = prefix;
        auto ffmpegExporter = std::make_shared<Storage::FFmpegExport>(sources);
        ffmpegExporter->Written.connect([](const Storage::IPlayerExport&, const std::string& path) {
            std::printf("written %s\n", path.c_str());
            std::fflush(stdout);
        });
        exporter = ffmpegExporter;
    }
    const std::string destination = std::filesystem::absolute(positional[1]).string();
    if (!exporter) {
        if (sourceText.find('|') == std::string::npos) sourceText = std::filesystem::absolute(sourceText).string();
        std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(sourceText);
        if (!source) {
            std::fprintf(stderr, "lv-export: the kind of '%s' cannot be told\n", sourceText.c_str());
            return kExitNotStarted;
        }
        int openCode = -1;
        std::string openText;
        source->Opened.connect([&](const Storage::ISentaraFileSystem&, const boost::system::system_error& result) {
            openCode = result.code().value();
            openText = result.what();
        });
        source->Open(false);
        if (openCode != 0 || !source->IsReady()) {
            std::fprintf(stderr, "lv-export: cannot open '%s': %s (error %d)\n", sourceText.c_str(), openText.c_str(),
                         openCode);
            return kExitNotStarted;
        }
        if (!channelsGiven) source->GetChannelIds(task.ChannelIds);
        exporter = Storage::CreateNativeExport(source);
    }
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Storage::ExportError result;
    exporter->Progress.connect([quiet](const Storage::IPlayerExport&, int percent, const Storage::ExportTask&) {
        if (!quiet) std::printf("progress %d\n", percent);
        std::fflush(stdout);
    });
    exporter->Completed.connect([&](const Storage::IPlayerExport&, const Storage::ExportError& error) {
        std::lock_guard guard(lock);
        result = error;
        finished = true;
        done.notify_all();
    });
    // A second stop signal ends the process at once.
    linuxhost::InstallStopSignalHandler(kExitSecondSignal);
    exporter->Start(destination, {task});
    bool cancelled = false;
    {
        std::unique_lock guard(lock);
        while (!done.wait_for(guard, std::chrono::milliseconds(20), [&] { return finished; })) {
            if (!cancelled && linuxhost::StopRequested()) {
                cancelled = true;
                exporter->Cancel();
            }
        }
    }
    // The worker has reported; let it end before the exporter goes.
    if (auto base = std::dynamic_pointer_cast<Storage::BasePlayerExport>(exporter)) base->Wait();
    std::printf("result kind=%d value=%d text=%s\n", result.kind, result.value, result.text.c_str());
    if (result.kind != 0 || result.value != 0)
        std::fprintf(stderr, "lv-export: export kind=%d value=%d text=%s\n", result.kind, result.value,
                 result.text.c_str());
    return ExitStatusOf(result);
}
