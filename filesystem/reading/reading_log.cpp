/*
 * Sends the reading classes' lines through one shared WatchedLog, which also holds the test
 * observer; Log hands its variable arguments on, and LogWanted asks the same object about a level.
 */
#include "filesystem/reading/reading_log.h"

#include <cstdarg>
#include <utility>

#include "log/watchedlog.h"

namespace reading {
namespace {

HalvikLog::WatchedLog<LogLevel> g_log;

}  // namespace

bool LogWanted(LogLevel level) { return g_log.Wanted(level); }

void Log(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_log.WriteFormatted(level, format, args);
    va_end(args);
}

void SetLogObserverForTest(LogObserver observer) { g_log.SetObserver(std::move(observer)); }

}  // namespace reading
