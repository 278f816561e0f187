#include "filesystem/catalogue/catalogue_log.h"

#include <cstdarg>
#include <utility>

#include "log/watchedlog.h"

namespace SentaraFileSystem {

namespace {

HalvikLog::WatchedLog<LogLevel> g_log;

}  // namespace

void CatalogueLog(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = HalvikLog::FormatText(format, args);
    va_end(args);
    g_log.Write(level, text);
}

void SetLogObserverForTest(LogObserver observer) { g_log.SetObserver(std::move(observer)); }

}  // namespace SentaraFileSystem
