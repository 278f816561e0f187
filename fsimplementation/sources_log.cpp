#include "fsimplementation/sources_log.h"

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/watchedlog.h"

namespace Storage {
namespace {

HalvikLog::WatchedLog<SourcesLogLevel> g_log;

// A reader that goes round in circles writes the same line without end: a line equal to the one
// before is counted, and the count is written before the next different line.
struct LastLine {
    std::mutex mutex;
    SourcesLogLevel level = SourcesLogLevel::Info;
    std::string text;
    uint64_t repeats = 0;
};

LastLine& Last() {
    static LastLine last;
    return last;
}

}  // namespace

bool SourcesLogWanted(SourcesLogLevel level) { return g_log.Wanted(level); }

void SourcesLog(SourcesLogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const auto wanted = g_log.TextIfWanted(level, [&] { return HalvikLog::FormatText(format, args); });
    va_end(args);
    if (!wanted) return;
    const std::string& text = *wanted;
    LastLine& last = Last();
    std::lock_guard lock(last.mutex);
    if (level == last.level && text == last.text) {
        ++last.repeats;
        return;
    }
    if (last.repeats > 0)
        g_log.Write(last.level, "The line before was repeated " + std::to_string(last.repeats) + " more time(s)");
    last.level = level;
    last.text = text;
    last.repeats = 0;
    g_log.Write(level, text);
}

void StringPrintf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = HalvikLog::FormatText(format, args);
    va_end(args);
}

void SetSourcesLogObserverForTest(SourcesLogObserver observer) {
    LastLine& last = Last();
    std::lock_guard lock(last.mutex);
    last.text.clear();
    last.repeats = 0;
    g_log.SetObserver(std::move(observer));
}

}  // namespace Storage
