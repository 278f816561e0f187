// Writes log lines from eight threads through the main channel and says where they went.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "log/halviklogger.h"
#include "misc/files/properties.h"
#include "platform/threads/thread_start.h"
#include "tools/common/tool_cli.h"

namespace {

// Stores the log folder and size in the settings first and only then asks for the main logger, so
// the order of steps in main matters. Two bursts of threads write through that one logger, and
// each burst is joined before the flush that follows it. The log path is taken before the first
// line is written. After the last flush the tool looks for a file at that path, which tells a log
// still in place from one that rotation has renamed.
constexpr int kThreads = 8;

int PrintHelp() {
    const std::string text =
        "Usage: logdemo [--path <folder>] [--size <MiB>] [--lines <per thread>]\n"
        "Writes two bursts of lines from " + std::to_string(kThreads) + " threads, a warning and an error into the main log\n"
        "channel, then prints the log file's path.\n"
        "  --path <folder>   folder of the log file (stored in the settings as Debug\\Path; made when missing)\n"
        "  --size <MiB>      size at which the file is rotated; 0 rotates at every write\n"
        "                    (stored as DebugSize)\n"
        "  --lines <count>   lines per thread and burst (default 100)\n"
        "  -h, --help        this text\n"
        "The settings folder is $HALVIK_REGISTRY_DIR when set. The log file's path goes to stdout,\n"
        "errors to stderr. It fails when the log folder cannot be used.\n";
    return ToolCli::PrintHelp(text, false);
}

// Succeeds only when the whole text is a number from 0 to 1000000000, and leaves value untouched
// otherwise. An empty text gives end == text, and "12x" stops at the x, so both are refused. The
// upper bound keeps the cast to int lossless; a number too long for a long is clamped by strtol to
// a limit outside the range and so refused too.
bool ParseCount(const char* text, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 0 || number > 1000000000) return false;
    value = static_cast<int>(number);
    return true;
}

// Returns only after its threads have ended, so no writer of this burst is still running when the
// caller flushes. With the default of 100 lines a burst logs 8 x 100 = 800 lines, in no fixed
// order between threads.
void Burst(int linesPerThread, int burst) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambda copies t, burst and linesPerThread. A reference to t would read the loop
        // counter while the loop is still changing it.
        threads.push_back(linuxhost::StartThread([=] {
            for (int i = 0; i < linesPerThread; ++i) HALVIK_LOG_INFO("demo burst %d thread %d line %d", burst, t, i);
        }));
    }
    for (auto& thread : threads) thread.join();
}

bool Exists(const std::string& path) {
    // This overload reports through the error code instead of throwing, so a failed query counts
    // as an absent file.
    boost::system::error_code ignored;
    return boost::filesystem::exists(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    int linesPerThread = 100;
    // -1 marks an absent --size, because 0 is a valid size.
    int size = -1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return PrintHelp();
        const bool takesValue = option == "--path" || option == "--size" || option == "--lines";
        if (!takesValue) {
            return ToolCli::UnknownOption("logdemo", option);
        }
        if (i + 1 >= argc) {
            return ToolCli::MissingValue("logdemo", option);
        }
        const char* value = argv[++i];
        if (option == "--path") {
            path = value;
        } else if ((option == "--size" && !ParseCount(value, size)) ||
                   (option == "--lines" && !ParseCount(value, linesPerThread))) {
            return ToolCli::UsageError("logdemo", option + " takes a whole number, not '" + value + "'");
        }
    }
    // A folder that cannot be made would send the log to the channel's fallback folder: refused first.
    if (path) {
        // create_directories returns false for a folder that already exists, so the error code
        // decides and not the return value. is_directory reuses the same code, so the message
        // below names the failure of whichever call set it.
        boost::system::error_code made;
        boost::filesystem::create_directories(path, made);
        if (made || !boost::filesystem::is_directory(path, made)) {
            std::fprintf(stderr, "logdemo: cannot use the log folder %s: %s\n", path,
                         made ? made.message().c_str() : "not a folder");
            return 1;
        }
    }
    // Stored before the channel is built, so it picks them up.
    const std::string debugKey = std::string(HalvikLog::kProductKey) + "\\Debug";
    if (path) properties::ReadWriteConfig(debugKey, 0).SetString("Path", path);
    // Without --size nothing is written here and the stored DebugSize stays in force.
    if (size >= 0) properties::ReadWriteConfig(debugKey, 0).SetInt("DebugSize", size);

    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    const std::string logPath = log->GetLogPath();
    if (logPath.empty()) {
        std::fprintf(stderr, "logdemo: no folder for the log file could be used\n");
        return 1;
    }
    log->Warning("logdemo starts, %d threads x %d lines", kThreads, linesPerThread);
    // Two bursts with a write between them: with size 0 the first file becomes ".BAK" and the
    // second rotation zips it.
    Burst(linesPerThread, 1);
    log->Flush();
    Burst(linesPerThread, 2);
    HALVIK_LOG_ERROR("logdemo error line %d", 42);
    log->Flush();

    std::printf("log file: %s\n", logPath.c_str());
    if (!Exists(logPath)) {
        // Rotation renamed the file after the last write.
        std::printf("rotated: the last lines are in %s.BAK, older ones in zip archives beside it\n",
                    logPath.c_str());
    }
    return 0;
}
