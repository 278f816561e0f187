#include "plugins/common/windebuglogger.h"

#include <new>

#include "platform/process/debug_output.h"

namespace Halvik8 {

void WinDebugLogger::Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
    Log(level, message);
}

void WinDebugLogger::Log(uint32_t level, const char* message) {
    if (level == 0 || !message) return;
    linuxhost::DebugOutput(message);
}

// Never destroyed: it stays the current logger until the end of the process.
WinDebugLogger& WinDebugLogger::Instance() {
    alignas(WinDebugLogger) static unsigned char storage[sizeof(WinDebugLogger)];
    static WinDebugLogger* logger = ::new (storage) WinDebugLogger();
    return *logger;
}

}  // namespace Halvik8
