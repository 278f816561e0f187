#pragma once
// The runtime base sits below the log writer, so it logs through this hook. The log channel
// installs itself here when it starts; until then lines go to the debugger output.
#include <cstdint>

#if defined(__GNUC__)
#define HALVIK_MISC_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define HALVIK_MISC_PRINTF(fmtIndex, firstArg)
#endif

namespace halvikmisc {

enum class LogKind : int32_t { Error = 0, Warning = 1, Info = 2, Detail = 3 };

struct LogSink {
    // True when a line of this kind would be written (errors always are).
    bool (*m_pEnabled)(LogKind kind);
    // One formatted line with its call site; timeStamp is the caller's build stamp.
    void (*m_pWrite)(LogKind kind, const char* file, int32_t line, const char* timeStamp, const char* text);
};

// Installs the sink (null puts the debugger-output fallback back). Safe from any thread.
void SetLogSink(const LogSink* sink);
bool LogEnabled(LogKind kind);
void LogLine(LogKind kind, const char* file, int32_t line, const char* timeStamp, const char* format, ...)
    HALVIK_MISC_PRINTF(5, 6);

}  // namespace halvikmisc

#define MISC_LOG_ERROR(...) \
    ::halvikmisc::LogLine(::halvikmisc::LogKind::Error, __FILE__, __LINE__, __TIMESTAMP__, __VA_ARGS__)
#define MISC_LOG_AT_(kind, ...)                                                                  \
    do {                                                                                         \
        if (::halvikmisc::LogEnabled(kind))                                                      \
            ::halvikmisc::LogLine(kind, __FILE__, __LINE__, __TIMESTAMP__, __VA_ARGS__);         \
    } while (false)
#define MISC_LOG_WARNING(...) MISC_LOG_AT_(::halvikmisc::LogKind::Warning, __VA_ARGS__)
#define MISC_LOG_INFO(...) MISC_LOG_AT_(::halvikmisc::LogKind::Info, __VA_ARGS__)
#define MISC_LOG_DETAIL(...) MISC_LOG_AT_(::halvikmisc::LogKind::Detail, __VA_ARGS__)
