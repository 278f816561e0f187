#include "fsimplementation/sources_log.h"

#include <cstdarg>

#include "log/watchedlog.h"

namespace Storage {
namespace {

HalvikLog::WatchedLog<SourcesLogLevel> g_log;

}  // namespace

bool SourcesLogWanted(SourcesLogLevel level) { return g_log.Wanted(level); }

void SourcesLog(SourcesLogLevel level, const char* format, ...) {
    if (!g_log.Wanted(level)) return;
    va_list args;
    va_start(args, format);
    const std::string text = HalvikLog::FormatText(format, args);
    va_end(args);
    g_log.Write(level, text);
}

void StringPrintf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = HalvikLog::FormatText(format, args);
    va_end(args);
}

void SetSourcesLogObserverForTest(SourcesLogObserver observer) { g_log.SetObserver(std::move(observer)); }

}  // namespace Storage
