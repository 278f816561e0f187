/*
 * Formats a message into a fixed buffer and hands it to the logger kept in an atomic global, or to
 * the debug output when none is set. Exceptions raised on the way are swallowed, so logging cannot
 * break the caller.
 */
#include "mediaconvertermanager/hostlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "compress_1/src/contract/halvik8_contract.h"
#include "platform/process/debug_output.h"

namespace mcm {

namespace {
std::atomic<Halvik8::ILogger*> g_logger{nullptr};
}

void SetHostLogger(Halvik8::ILogger* logger) { g_logger.store(logger, std::memory_order_release); }

Halvik8::ILogger* HostLogger() { return g_logger.load(std::memory_order_acquire); }

void HostLog(LogLevel level, const char* format, ...) {
    Halvik8::ILogger* logger = HostLogger();
    try {
        if (logger) {
            // With GetLevel() at 2, kInfo (1) is dropped before any formatting and kWarning (2)
            // passes.
            if (logger->GetLevel() > static_cast<int32_t>(level)) return;
        } else if (!linuxhost::DebugOutputEnabled()) {
            return;
        }
        char text[1024];
        va_list args;
        va_start(args, format);
        // Longer text is cut to 1023 characters plus the terminator.
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        const std::string line = std::string("[HOST] ") + text;
        if (logger) {
            logger->Log(level, line.c_str());
        } else {
            linuxhost::DebugOutput(line + "\n");
        }
    } catch (...) {
    }
}

}  // namespace mcm
