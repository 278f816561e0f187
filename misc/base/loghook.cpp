/*
 * Formats printf-style lines and passes them to the installed sink, or to the platform's debug
 * output while none is set. The sink pointer is the only shared state.
 */
#include "misc/base/loghook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/process/debug_output.h"

namespace halvikmisc {
namespace {

std::atomic<const LogSink*> g_sink{nullptr};

const char* KindName(LogKind kind) {
    switch (kind) {
        case LogKind::Error: return "Error";
        case LogKind::Warning: return "Warning";
        case LogKind::Info: return "Info";
        case LogKind::Detail: return "Detail";
    }
    return "?";
}

}  // namespace

// Only the pointer is kept, so the sink must outlive every call that may have loaded it. Release
// pairs with the acquire loads: a logging thread sees the sink's fields filled in.
void SetLogSink(const LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

bool LogEnabled(LogKind kind) {
    if (const LogSink* sink = g_sink.load(std::memory_order_acquire)) return sink->m_pEnabled(kind);
    return linuxhost::DebugOutputEnabled();
}

void LogLine(LogKind kind, const char* file, int32_t line, const char* timeStamp, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (const LogSink* sink = g_sink.load(std::memory_order_acquire)) {
        sink->m_pWrite(kind, file, line, timeStamp, buffer);
        return;
    }
    if (!linuxhost::DebugOutputEnabled()) return;
    std::string text = std::string(KindName(kind)) + ": " + buffer + " (" + file + ":" + std::to_string(line) + ")\n";
    linuxhost::DebugOutput(text);
}

}  // namespace halvikmisc
