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
#include "misc/time/timetext.h"
#include "platform/process/stop_signal.h"
#include "platform/text/text_convert.h"
#include "tools/common/tool_cli.h"
#include "player/src/export/ffmpegexport.h"
#include "player/src/export/nativeexport.h"
#include "player/src/controller/destination_check.h"
#include "player/src/controller/exit_status.h"
#include "player/src/controller/filesources.h"
#include "player/src/controller/exit_status.h"
#include "player/src/video/videosource.h"

namespace {

// Turns the command line into one ExportTask and runs it on one of two exporters behind the same
// IPlayerExport interface: one over plain video files, the other over an opened file system. main
// connects to the exporter's signals, starts it and sleeps on a condition variable until the
// Completed handler reports, looking for a stop request meanwhile. The reported result, not the
// request to stop, decides the exit status and the closing message. Handlers have to be connected
// before Start, and the worker waited for before the exporter is released.
constexpr const char* kProgram = "lv-export";

const char* kUsage =
    "usage: lv-export SOURCE DEST [--from TIME] [--to TIME] [--channels \"1 2\"] [--quiet]\n"
    "       lv-export --ffmpeg FILE[|FILE...] DEST [--from TIME] [--to TIME] [--channels \"1\"] [--prefix P]\n"
    "  SOURCE  an archive folder (or roots joined by '|'), a folder of exported record files, or one file\n"
    "  FILE    a plain video file (MP4, Matroska, AVI) or a folder of them; a file that describes its\n"
    "          cameras gives their ids, else the digits at the end of <name> in \"<name> YYYY-MM-DD HH-MM-SS_mmm.ext\"\n"
    "          (local time) are its id; the chosen period is copied stream by stream\n"
    "  --prefix  the output name's prefix (default, and for an empty one, \"Exported 1\")\n"
    "  DEST    the folder to export into (created; must not lie inside the source)\n"
    "  TIME    \"YYYY-MM-DD HH:MM:SS[.mmm]\" in the local zone (TZ), as Lumenview reads it, or UTC when it\n"
    "          ends in Z (\"2026-03-29 00:30:00Z\", \"2026-03-29T00:30:00Z\"); absent: open end\n"
    "  --channels  channel numbers separated by spaces or commas; absent: every channel\n"
    "  --quiet   no progress lines\n"
    "  -h, --help  this text\n"
    "Standard output: 'written PATH' for each file the FFmpeg road made (a taken name is never replaced:\n"
    "\"<name> 1.ext\", \"<name> 2.ext\" ... is written instead) and, on success, 'result kind=0 value=0 text=T'.\n"
    "Standard error: 'progress N' lines and every message; a failure as 'lv-export: export failed: kind=K\n"
    "value=V text=T'. SIGINT, SIGTERM, SIGHUP and SIGPIPE (the reader of the output has gone) cancel the\n"
    "export and remove what it wrote.\n";

int UsageError(const std::string& message) {
    // The status returned here comes from ToolCli while the other returns use this tool's own
    // constants, so the build fails if the two usage codes ever differ.
    static_assert(int(ToolCli::kExitUsage) == int(kExitUsage), "one usage status for every tool");
    return ToolCli::UsageError(kProgram, message);
}

// The parser gives milliseconds since 1970 in UTC, which are added to the epoch to make a ptime:
// 90000 becomes 1970-01-01 00:01:30. When the text is refused, out keeps its former value.
bool ParseTime(const std::string& text, boost::posix_time::ptime& out, std::string& error) {
    int64_t utcMs = 0;
    if (!CalendarTime::ParseTimeText(text, utcMs, error)) return false;
    out = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::milliseconds(utcMs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    Storage::ExportTask task;
    // Kept apart from the id list because an empty list has two meanings: without the option it
    // stands for every channel, while a value such as "," names none and is refused after the
    // loop.
    bool channelsGiven = false;
    bool quiet = false;
    bool ffmpeg = false;
    std::string prefix = "Exported 1";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(ExitStatusHelp(), stdout);
            return kExitSuccess;
        }
        const bool hasValue = i + 1 < argc;
        // Checked before any branch advances i, so argv[++i] below has a value to read.
        if ((a == "--from" || a == "--to" || a == "--channels" || a == "--prefix") && !hasValue)
            return UsageError("option '" + a + "' needs a value");
        if (a == "--from" || a == "--to") {
            std::string error;
            // a is a copy of the option's name, so it still tells --from from --to after ++i has
            // moved on to the value.
            if (!ParseTime(argv[++i], a == "--from" ? task.FromTime : task.ToTime, error))
                return UsageError(a + ": " + error);
        } else if (a == "--channels") {
            std::string list = argv[++i];
            // Commas become blanks so that one extraction loop splits both forms: "1,2 3" gives 1,
            // 2 and 3, and doubled separators give no empty id.
            for (char& c : list)
                if (c == ',') c = ' ';
            std::istringstream stream(list);
            for (std::string id; stream >> id;) task.ChannelIds.push_back(id);
            channelsGiven = true;
        } else if (a == "--prefix") {
            prefix = argv[++i];
            // As the player names a task without a name.
            if (prefix.empty()) prefix = "Exported 1";
        } else if (a == "--ffmpeg") {
            ffmpeg = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" is refused here as well, while an empty argument falls through to the
            // positional ones.
            return UsageError("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (channelsGiven && task.ChannelIds.empty()) return UsageError("--channels names no channel");
    if (positional.size() < 2) return UsageError(positional.empty() ? "SOURCE and DEST are missing" : "DEST is missing");
    if (positional.size() > 2) return UsageError("one SOURCE and one DEST are taken; '" + positional[2] + "' is one too many");
    // From here a stop signal cancels (a second one ends the process at once), and a reader of the
    // output that goes away cancels too instead of killing the process with files half written.
    linuxhost::InstallStopSignalHandler();
    // Relative paths are taken against the start-up folder.
    std::string sourceText = positional[0];
    // Stays null unless --ffmpeg fills it; the test further down takes a null pointer as the sign
    // to build the native export.
    std::shared_ptr<Storage::IPlayerExport> exporter;
    if (ffmpeg) {
        // Sets the threshold for the FFmpeg libraries' own messages; with --quiet their errors
        // still come through.
        av_log_set_level(quiet ? AV_LOG_ERROR : AV_LOG_WARNING);
        std::string absolute;
        const auto sources = MakeVideoFileSources(sourceText, absolute);
        if (sources.empty()) {
            std::fprintf(stderr, "lv-export: no video file in '%s'\n", sourceText.c_str());
            return kExitNotStarted;
        }
        // Without --channels the ids of all sources are listed, so the task names its channels
        // explicitly. The native road does the same with GetChannelIds.
        if (!channelsGiven)
            for (const auto& source : sources) task.ChannelIds.push_back(linuxhost::WideToUtf8(source->GetId()));
        task.PrefixFileName = prefix;
        // Held by its concrete type until Written is connected, then handed to the interface
        // pointer that the rest of main works with.
        auto ffmpegExporter = std::make_shared<Storage::FFmpegExport>(sources);
        ffmpegExporter->Written.connect([](const Storage::IPlayerExport&, const std::string& path) {
            // Flushed after each line because standard output is fully buffered on a pipe, and a
            // reader would otherwise get the paths late.
            std::printf("written %s\n", path.c_str());
            std::fflush(stdout);
        });
        exporter = ffmpegExporter;
    }
    const std::string destination = std::filesystem::absolute(positional[1]).string();
    if (!exporter) {
        // Roots joined by '|' are not one path: making "a|b" absolute would put the current folder
        // before a only, so such a list is passed on as typed.
        if (sourceText.find('|') == std::string::npos) sourceText = std::filesystem::absolute(sourceText).string();
        std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(sourceText);
        if (!source) {
            std::fprintf(stderr, "lv-export: the kind of '%s' cannot be told\n", sourceText.c_str());
            return kExitNotStarted;
        }
        // Stays -1 if Opened never fires, which the test after Open counts as a failure just like
        // a reported error. The handler writes to these locals by reference, so it has to be
        // connected before Open is called.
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
    // Guards finished and result, which the Completed handler writes and the wait below depends
    // on. As finished is tested under the lock before sleeping, a completion that comes before the
    // wait begins is not missed.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Storage::ExportError result;
    // Progress goes to standard error, so standard output carries only the written paths and the
    // final result.
    exporter->Progress.connect([quiet](const Storage::IPlayerExport&, int percent, const Storage::ExportTask&) {
        if (!quiet) std::fprintf(stderr, "progress %d\n", percent);
    });
    // Copies the result before raising finished, both under the lock, so a waiter that sees
    // finished also sees the complete result.
    exporter->Completed.connect([&](const Storage::IPlayerExport&, const Storage::ExportError& error) {
        std::lock_guard guard(lock);
        result = error;
        finished = true;
        done.notify_all();
    });
    // Comes after both handlers are connected, so even an export that ends at once is reported.
    exporter->Start(destination, {task});
    bool cancelled = false;
    {
        std::unique_lock guard(lock);
        // Wakes after 20 ms without a report because a stop request is polled, not signalled
        // through done. Cancel is called once, guarded by cancelled, and the loop then goes on
        // until Completed arrives, so the exporter can finish its cancelling before main moves on.
        while (!done.wait_for(guard, std::chrono::milliseconds(20), [&] { return finished; })) {
            if (!cancelled && linuxhost::StopRequested()) {
                cancelled = true;
                exporter->Cancel();
            }
        }
    }
    // The worker has reported; let it end before the exporter goes.
    if (auto base = std::dynamic_pointer_cast<Storage::BasePlayerExport>(exporter)) base->Wait();
    const int status = ExitStatusOf(result);
    if (status == kExitSuccess) {
        std::printf("result kind=%d value=%d text=%s\n", result.kind, result.value, result.text.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "%s: export %s: kind=%d value=%d text=%s\n", kProgram,
                     status == kExitCancelled ? "cancelled" : "failed", result.kind, result.value, result.text.c_str());
        // A cancelled export gets no hints. For a failed one both checks are asked for a likelier
        // cause, and an empty answer prints nothing; the destination check gets the two paths as
        // typed, not the absolute ones.
        if (status == kExitFailed) {
            for (const std::string& problem : {DestinationProblem(positional[0], positional[1]),
                                               NothingRecordedProblem(result, task.FromTime, task.ToTime)})
                if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
        }
    }
    return status;
}
