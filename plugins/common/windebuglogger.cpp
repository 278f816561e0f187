#include "plugins/common/windebuglogger.h"

#include "platform/process/debug_output.h"

namespace Halvik8 {

void WinDebugLogger::Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
    Log(level, message);
}

void WinDebugLogger::Log(uint32_t level, const char* message) {
    if (level == 0 || !message) return;
    linuxhost::DebugOutput(message);
}

WinDebugLogger& WinDebugLogger::Instance() {
    static WinDebugLogger logger;
    return logger;
}

}  // namespace Halvik8
