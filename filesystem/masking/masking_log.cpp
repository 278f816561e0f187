/*
 * Forwards printf-style lines to one shared watched log and counts them in a process-wide atomic.
 * The count rises before the log is called, so it includes lines of levels for which Enabled
 * returns false.
 */
#include "filesystem/masking/masking_log.h"

#include <atomic>
#include <cstdarg>
#include <utility>

#include "log/watchedlog.h"

namespace Masking {

namespace {

HalvikLog::WatchedLog<LogLevel> g_log;
std::atomic<uint64_t> g_lines{0};

}  // namespace

void Log(LogLevel level, const char* format, ...) {
    g_lines.fetch_add(1, std::memory_order_relaxed);
    va_list args;
    va_start(args, format);
    g_log.WriteFormatted(level, format, args);
    va_end(args);
}

bool Enabled(LogLevel level) { return g_log.Wanted(level); }

uint64_t LogLineCount() { return g_lines.load(std::memory_order_relaxed); }

void SetLogObserverForTest(LogObserver observer) { g_log.SetObserver(std::move(observer)); }

}  // namespace Masking
