#include "filesystem/reading/reading_log.h"

#include <cstdarg>

#include "log/watchedlog.h"

namespace reading {
namespace {

HalvikLog::WatchedLog<LogLevel> g_log;

}  // namespace

bool LogWanted(LogLevel level) { return g_log.Wanted(level); }

void Log(LogLevel level, const char* format, ...) {
    if (!g_log.Wanted(level)) return;
    va_list args;
    va_start(args, format);
    const std::string text = HalvikLog::FormatText(format, args);
    va_end(args);
    g_log.Write(level, text);
}

void SetLogObserverForTest(LogObserver observer) { g_log.SetObserver(std::move(observer)); }

}  // namespace reading
