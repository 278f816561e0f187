#include "fsimplementation/sources_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "log/halviklogger.h"

namespace Storage {
namespace {

std::mutex g_observerLock;
SourcesLogObserver g_observer;
std::atomic<bool> g_hasObserver{false};

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(size));
}

}  // namespace

bool SourcesLogWanted(SourcesLogLevel level) {
    if (g_hasObserver.load(std::memory_order_relaxed)) return true;
    return HalvikLog::MainLogger()->IsEnabled(level == SourcesLogLevel::Info ? 2 : 1);
}

void SourcesLog(SourcesLogLevel level, const char* format, ...) {
    if (!SourcesLogWanted(level)) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    if (g_hasObserver.load(std::memory_order_relaxed)) {
        std::lock_guard lock(g_observerLock);
        if (g_observer) g_observer(level, text);
    }
    switch (level) {
    case SourcesLogLevel::Error: HALVIK_LOG_ERROR("%s", text.c_str()); break;
    case SourcesLogLevel::Warning: HALVIK_LOG_WARNING("%s", text.c_str()); break;
    case SourcesLogLevel::Info: HALVIK_LOG_INFO("%s", text.c_str()); break;
    }
}

void StringPrintf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = Format(format, args);
    va_end(args);
}

void SetSourcesLogObserverForTest(SourcesLogObserver observer) {
    std::lock_guard lock(g_observerLock);
    g_observer = std::move(observer);
    g_hasObserver.store(static_cast<bool>(g_observer));
}

}  // namespace Storage
