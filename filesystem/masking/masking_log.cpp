#include "filesystem/masking/masking_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "log/halviklogger.h"

namespace Masking {

namespace {

std::mutex g_observerMutex;
LogObserver g_observer;
std::atomic<uint64_t> g_lines{0};

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

void Log(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    g_lines.fetch_add(1, std::memory_order_relaxed);
    switch (level) {
        case LogLevel::Error: HALVIK_LOG_ERROR("%s", text.c_str()); break;
        case LogLevel::Warning: HALVIK_LOG_WARNING("%s", text.c_str()); break;
        case LogLevel::Info: HALVIK_LOG_INFO("%s", text.c_str()); break;
        case LogLevel::Detail: HALVIK_LOG_DETAIL("%s", text.c_str()); break;
    }
    LogObserver observer;
    {
        std::lock_guard lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer) observer(level, text);
}

bool Enabled(LogLevel level) {
    {
        std::lock_guard lock(g_observerMutex);
        if (g_observer) return true;
    }
    return HalvikLog::MainLogger()->IsEnabled(static_cast<int>(level));
}

uint64_t LogLineCount() { return g_lines.load(std::memory_order_relaxed); }

void SetLogObserverForTest(LogObserver observer) {
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

}  // namespace Masking
