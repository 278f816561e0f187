/*
 * Formats printf-style catalogue messages into one log object shared by all callers, on which a
 * test can set an observer.
 */
#include "filesystem/catalogue/catalogue_log.h"

#include <cstdarg>
#include <utility>

#include "log/watchedlog.h"

namespace SentaraFileSystem {

namespace {

HalvikLog::WatchedLog<LogLevel> g_log;

}  // namespace

void SetLogObserverForTest(LogObserver observer) { g_log.SetObserver(std::move(observer)); }

void CatalogueLog(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_log.WriteFormatted(level, format, args);
    va_end(args);
}

}  // namespace SentaraFileSystem
